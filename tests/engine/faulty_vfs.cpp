#include "faulty_vfs.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace korvane::testing {

std::atomic<int> FaultyVfs::fail_with{0};
std::atomic<int> FaultyVfs::writes_refused{0};

namespace {

sqlite3_vfs* real = nullptr;

struct File {
  sqlite3_file base;
  sqlite3_file* inner;  // the real VFS's file, right behind this struct
};

sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }

int refused() {
  const int rc = FaultyVfs::fail_with.load();
  if (rc != 0) ++FaultyVfs::writes_refused;
  return rc;
}

int x_close(sqlite3_file* f) {
  const int rc = inner(f)->pMethods ? inner(f)->pMethods->xClose(inner(f)) : SQLITE_OK;
  return rc;
}
int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  return inner(f)->pMethods->xRead(inner(f), p, n, off);
}
int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  if (const int rc = refused()) return rc;
  return inner(f)->pMethods->xWrite(inner(f), p, n, off);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = refused()) return rc;
  return inner(f)->pMethods->xTruncate(inner(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
  if (const int rc = refused()) return rc;
  return inner(f)->pMethods->xSync(inner(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return inner(f)->pMethods->xFileSize(inner(f), size);
}
int x_lock(sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); }
int x_unlock(sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); }
int x_check_reserved(sqlite3_file* f, int* out) {
  return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return inner(f)->pMethods->xFileControl(inner(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); }
int x_device_characteristics(sqlite3_file* f) {
  return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
}
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return inner(f)->pMethods->xShmMap(inner(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); }
int x_shm_unmap(sqlite3_file* f, int del) { return inner(f)->pMethods->xShmUnmap(inner(f), del); }

const sqlite3_io_methods kMethods = {
    2,           x_close,         x_read,     x_write,          x_truncate,
    x_sync,      x_file_size,     x_lock,     x_unlock,         x_check_reserved,
    x_file_control, x_sector_size, x_device_characteristics, x_shm_map, x_shm_lock,
    x_shm_barrier, x_shm_unmap,   nullptr,    nullptr,
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = reinterpret_cast<File*>(f);
  file->inner = reinterpret_cast<sqlite3_file*>(file + 1);
  std::memset(file->inner, 0, static_cast<std::size_t>(real->szOsFile));
  const int rc = real->xOpen(real, name, file->inner, flags, out_flags);
  // SQLite calls xClose only when pMethods is set.
  file->base.pMethods = file->inner->pMethods ? &kMethods : nullptr;
  return rc;
}
int x_delete(sqlite3_vfs*, const char* name, int sync) { return real->xDelete(real, name, sync); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return real->xAccess(real, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return real->xFullPathname(real, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return real->xDlOpen(real, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { real->xDlError(real, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* h, const char* name))(void) { return real->xDlSym(real, h, name); }
void x_dl_close(sqlite3_vfs*, void* h) { real->xDlClose(real, h); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return real->xRandomness(real, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return real->xSleep(real, us); }
int x_current_time(sqlite3_vfs*, double* out) { return real->xCurrentTime(real, out); }
int x_last_error(sqlite3_vfs*, int n, char* out) {
  return real->xGetLastError ? real->xGetLastError(real, n, out) : 0;
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return real->xCurrentTimeInt64(real, out);
}

sqlite3_vfs vfs;

}  // namespace

void FaultyVfs::install() {
  static std::once_flag once;
  std::call_once(once, [] {
    real = sqlite3_vfs_find(nullptr);
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = "faulty";
    vfs.xOpen = x_open;
    vfs.xDelete = x_delete;
    vfs.xAccess = x_access;
    vfs.xFullPathname = x_full_pathname;
    vfs.xDlOpen = x_dl_open;
    vfs.xDlError = x_dl_error;
    vfs.xDlSym = x_dl_sym;
    vfs.xDlClose = x_dl_close;
    vfs.xRandomness = x_randomness;
    vfs.xSleep = x_sleep;
    vfs.xCurrentTime = x_current_time;
    vfs.xGetLastError = x_last_error;
    vfs.xCurrentTimeInt64 = x_current_time_int64;
    sqlite3_vfs_register(&vfs, 1);
  });
}

}  // namespace korvane::testing
