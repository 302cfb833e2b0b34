#include "history_paging.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include "korvane/engine/exchange_client.h"
#include "korvane/engine/okx_reply.h"
#include "korvane/platform/platform.h"
#include "korvane/replay/minute_series.h"

namespace korvane::replay {

using nlohmann::json;

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::ifstream open_history_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw ReplayError(path + ": is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw ReplayError(path + ": cannot open: " +
                      (error ? std::generic_category().message(error) : std::string("unreadable")));
  }
  return in;
}

PagedHistory page_backwards(
    const std::string& what, std::int64_t from_ts, std::int64_t to_ts,
    const std::function<json(const std::string& after)>& fetch,
    const std::function<std::int64_t(const json& row, const std::string& page)>& read_row,
    const std::function<void()>& page_read) {
  PagedHistory walk;
  walk.oldest = to_ts;
  std::int64_t after = to_ts;
  for (;;) {
    const std::string page = what + " page before " + utc_minute(after);
    json reply;
    try {
      reply = fetch(std::to_string(after));
    } catch (const ExchangeError& e) {
      throw ReplayError(page + " failed: " + e.what());
    }
    const std::string code = reply_code(reply);
    ++walk.pages;
    if (code != "0")
      throw ReplayError(page + " refused: code " + (code.empty() ? "(none)" : code) + " " +
                        (reply.is_object() ? reply_msg(reply) : bounded_dump(reply, 200)));
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_array()) throw ReplayError(page + ": no list of rows");
    if (data->empty()) break;  // nothing older on the exchange

    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    for (const auto& row : *data) oldest = std::min(oldest, read_row(row, page));
    walk.oldest = std::min(walk.oldest, oldest);
    if (page_read) page_read();
    if (oldest >= after || oldest <= from_ts) break;  // no progress, or far enough back
    after = oldest;
  }
  return walk;
}

void write_cache_file(const std::filesystem::path& cache_dir, const std::filesystem::path& file,
                      const std::function<void(std::ostream&)>& write) {
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) throw ReplayError("cannot create " + path_utf8(cache_dir) + ": " + ec.message());
  const auto part = path_utf8(file) + ".part" + std::to_string(platform::process_id());
  {
    std::ofstream out(utf8_path(part), std::ios::binary | std::ios::trunc);
    write(out);
    out.close();
    if (!out) {
      std::filesystem::remove(utf8_path(part), ec);
      throw ReplayError("cannot write " + part);
    }
  }
  std::filesystem::rename(utf8_path(part), file, ec);
  if (ec) {
    std::filesystem::remove(utf8_path(part), ec);
    throw ReplayError("cannot write " + path_utf8(file));
  }
}

}  // namespace korvane::replay
