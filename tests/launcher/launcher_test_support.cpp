#include "launcher_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace korvane::testing {

QApplication& test_application() {
  static int argc = 1;
  static char name[] = "launcher_tests";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
  return application;
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
  qputenv(name_, value);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    qputenv(name_, old_);
  } else {
    qunsetenv(name_);
  }
}

namespace {

std::string read_text(std::istream& in) {
  size_t size = 0;
  in >> size;
  in.get();  // the line break after the length
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  in.get();
  return text;
}

}  // namespace

size_t finished_runs(const std::filesystem::path& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".out") ++n;
  }
  return n;
}

std::vector<StandInRun> wait_for_runs(const std::filesystem::path& dir, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (finished_runs(dir) < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<StandInRun> runs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".out") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    StandInRun run;
    for (std::string* text :
         {&run.credentials.api_key, &run.credentials.secret_key, &run.credentials.passphrase,
          &run.handover_failure, &run.cmdline, &run.working_dir, &run.handover_pipe,
          &run.child_environment, &run.child_descriptors}) {
      *text = read_text(in);
    }
    size_t argc = 0;
    in >> argc;
    in.get();
    for (size_t i = 0; i < argc; ++i) run.args.push_back(read_text(in));
    runs.push_back(run);
  }
  return runs;
}

std::optional<std::string> file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

QString stand_in_dir() { return QString::fromUtf8(KORVANE_DESK_STAND_IN_DIR); }

LauncherTest::LauncherTest() { test_application(); }

void LauncherTest::open(const QString& desk_dir) {
  root = std::make_unique<QWidget>();
  USDTAppOptions options;
  options.desk_program_dir =
      desk_dir.isEmpty() ? QString::fromStdString(empty_dir.path().string()) : desk_dir;
  options.message_boxes = boxes;
  app = std::make_unique<USDTApp>(root.get(), options);
}

QString LauncherTest::status() const { return app->user_api_status_label->text(); }

void LauncherTest::type(QLineEdit* entry, const QString& text) {
  entry->selectAll();
  entry->insert(text);
}

}  // namespace korvane::testing
