#pragma once

#include <filesystem>
#include <string>

namespace korvane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes `dir` the working folder for the scope, then puts the old one back.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& dir);
  ~ScopedWorkingDir();
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path old_;
};

// The whole of `file`, byte for byte; empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& file);
// Makes `file` hold exactly `bytes`.
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace korvane::testing
