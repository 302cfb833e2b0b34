#include "korvane/user_data/user_data_folder.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <QString>

#include "korvane/platform/platform.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// The header images the desk shows from its working folder.
constexpr const char* kHeaderImages[] = {"q2.png", "q3.jpg"};

}  // namespace

fs::path running_program_dir() {
  const fs::path program = platform::running_program();
  if (program.empty()) throw std::runtime_error("the running program's file is unknown");
  return program.parent_path();
}

std::optional<fs::path> installed_data_dir(const fs::path& program_dir) {
  const fs::path dir = (program_dir / KORVANE_BIN_TO_DATA_DIR).lexically_normal();
  std::error_code error;
  if (!fs::is_directory(dir, error)) return std::nullopt;
  return dir;
}

fs::path user_data_dir(const char* xdg_data_home, const char* home) {
  if (xdg_data_home != nullptr && fs::path(xdg_data_home).is_absolute()) {
    return fs::path(xdg_data_home) / "korvane";
  }
  const fs::path home_dir =
      home != nullptr && *home != '\0' ? fs::path(home) : platform::account_home();
  return home_dir / ".local" / "share" / "korvane";
}

fs::path user_data_dir() {
  // Windows: %APPDATA%\Korvane; elsewhere the XDG rule.
  const fs::path app_data = platform::app_data_dir();
  if (!app_data.empty()) return app_data / "Korvane";
  return user_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::optional<fs::path> enter_user_data_dir(const fs::path& program_dir, const fs::path& data_dir) {
  const std::optional<fs::path> shared = installed_data_dir(program_dir);
  if (!shared) return std::nullopt;
  // It will hold the credential file: nobody else's to list.
  if (fs::create_directories(data_dir)) {
    fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace);
  }
  for (const char* image : kHeaderImages) {
    const fs::path source = *shared / image;
    const fs::path target = data_dir / image;
    if (fs::exists(source) && !fs::exists(target)) fs::copy_file(source, target);
  }
  fs::current_path(data_dir);
  return data_dir;
}

bool enter_user_data_dir(ui::MessageBoxes& boxes) {
  try {
    enter_user_data_dir(running_program_dir(), user_data_dir());
    return true;
  } catch (const std::exception& e) {
    std::cerr << "korvane: cannot prepare the data folder: " << e.what() << std::endl;
    boxes.error(nullptr, QStringLiteral("错误"),
                ui::failure_text(QStringLiteral("无法创建数据文件夹"),
                                 QString::fromUtf8(e.what())));
    return false;
  }
}

fs::path program_log_dir() {
  const fs::path program = platform::running_program();
  if (program.empty() || !installed_data_dir(program.parent_path())) return {};
  return user_data_dir() / "logs";
}

}  // namespace korvane
