// The settings file: what the window shows from it and the exact bytes a save writes.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>

#include <QCheckBox>
#include <QLineEdit>

#include "desk_test_support.h"
#include "korvane/desk/settings.h"

namespace korvane::testing {
namespace {

struct SettingsCase {
  const char* name;
  const char* file;  // nullptr: no file
  const char* symbols;
  const char* sz;
  const char* leverage;
  bool demo = false;
  bool start_fresh = false;
};

// The case name alone, so CTest names stay short and stable.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsShown : public DeskTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsShown, FillsTheEntriesOrTheDefaults) {
  const SettingsCase& c = GetParam();
  if (c.file) write_file("config.json", c.file);
  if (std::string(c.name) == "NestedTooDeep") {
    write_file("config.json", "{\"sz\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  }
  auto app = make_app();
  EXPECT_EQ(app->trade_symbols_entry->text(), QString::fromUtf8(c.symbols));
  EXPECT_EQ(app->sz_entry->text(), QString::fromUtf8(c.sz));
  EXPECT_EQ(app->leverage_entry->text(), QString::fromUtf8(c.leverage));
  EXPECT_EQ(app->demo_check->isChecked(), c.demo);
  EXPECT_EQ(app->start_fresh_check->isChecked(), c.start_fresh);
  EXPECT_EQ(app->windowTitle(), c.demo ? "Korvane [模拟盘]" : "Korvane");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsShown,
    ::testing::Values(
        SettingsCase{"NoFile", nullptr, "BTC-USDT-SWAP", "1", "20"},
        SettingsCase{"Saved", "{\n  \"trade_symbols\": \"ETH-USDT-SWAP, 币-USDT-SWAP\",\n"
                              "  \"sz\": \" 0.5 \",\n  \"leverage\": \"3\"\n}",
                     "ETH-USDT-SWAP, 币-USDT-SWAP", " 0.5 ", "3"},
        SettingsCase{"OneKeyEmptyOthersAbsent", R"({"sz": ""})", "BTC-USDT-SWAP", "", "20"},
        SettingsCase{"Array", R"(["ETH-USDT-SWAP", "2", "3"])", "BTC-USDT-SWAP", "1", "20"},
        SettingsCase{"BareNumber", "42", "BTC-USDT-SWAP", "1", "20"},
        SettingsCase{"ByteOrderMark", "\xEF\xBB\xBF{\"sz\": \"2\"}", "BTC-USDT-SWAP", "1", "20"},
        SettingsCase{"NotJson", "{\"sz\": \"2\",", "BTC-USDT-SWAP", "1", "20"},
        SettingsCase{"NotUtf8", "{\"sz\": \"\xff\"}", "BTC-USDT-SWAP", "1", "20"},
        SettingsCase{"Empty", "", "BTC-USDT-SWAP", "1", "20"},
        SettingsCase{"NumberValue", R"({"leverage": 10})", "BTC-USDT-SWAP", "1", "10"},
        SettingsCase{"DemoOn", R"({"sz": "2", "demo": true})", "BTC-USDT-SWAP", "2", "20", true},
        SettingsCase{"DemoOff", R"({"demo": false})", "BTC-USDT-SWAP", "1", "20", false},
        SettingsCase{"DemoNotABoolean", R"({"demo": "true"})", "BTC-USDT-SWAP", "1", "20", false},
        // A fresh start is one start: a saved true (an older desk's) is not shown again.
        SettingsCase{"StartFreshSavedTrue", R"({"demo": false, "start_fresh": true})",
                     "BTC-USDT-SWAP", "1", "20", false, false},
        SettingsCase{"StartFreshNotABoolean", R"({"start_fresh": 1})", "BTC-USDT-SWAP", "1",
                     "20", false, false},
        // Far deeper than the bounded reader allows: the defaults, and no crash.
        SettingsCase{"NestedTooDeep", nullptr, "BTC-USDT-SWAP", "1", "20"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Neither may block the window's start or be read without end (FIFOs and devices: POSIX).
#if !defined(_WIN32)
TEST_F(DeskTest, FifoOrDeviceAsSettingsFileGivesTheDefaults) {
  for (const bool fifo : {true, false}) {
    std::filesystem::remove("config.json");
    if (fifo) {
      ASSERT_EQ(::mkfifo("config.json", 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", "config.json");
    }
    auto app = make_app();
    EXPECT_EQ(app->trade_symbols_entry->text(), "BTC-USDT-SWAP");
    EXPECT_EQ(app->sz_entry->text(), "1");
  }
}
#endif

TEST_F(DeskTest, FourthKeyIsReadAndDroppedByTheNextSave) {
  write_file("config.json", R"({"trade_symbols": "A", "sz": "1", "leverage": "2", "note": "x"})");
  auto app = make_app();
  EXPECT_EQ(app->config_data.value("note", ""), "x");
  app->save_config();
  EXPECT_EQ(read_file("config.json"),
            "{\n  \"trade_symbols\": \"A\",\n  \"sz\": \"1\",\n  \"leverage\": \"2\",\n"
            "  \"demo\": false,\n  \"start_fresh\": false\n}");
  EXPECT_EQ(app->config_data.value("note", ""), "x");  // read once, never updated
}

TEST_F(DeskTest, SaveWritesTheEntryTextsAsTyped) {
  auto app = make_app();
  app->trade_symbols_entry->setText(QStringLiteral("BTC-USDT-SWAP，币 \"q\" \\"));
  app->sz_entry->setText(QStringLiteral(" 1 "));
  app->leverage_entry->setText(QStringLiteral("abc\t"));
  app->save_config();
  EXPECT_EQ(read_file("config.json"),
            "{\n"
            "  \"trade_symbols\": \"BTC-USDT-SWAP，币 \\\"q\\\" \\\\\",\n"
            "  \"sz\": \" 1 \",\n"
            "  \"leverage\": \"abc\\t\",\n"
            "  \"demo\": false,\n"
            "  \"start_fresh\": false\n"
            "}");
}

TEST_F(DeskTest, SaveWritesTheDemoChoiceLast) {
  auto app = make_app();
  app->demo_check->setChecked(true);
  app->save_config();
  EXPECT_EQ(read_file("config.json"),
            "{\n  \"trade_symbols\": \"BTC-USDT-SWAP\",\n  \"sz\": \"1\",\n  \"leverage\": \"20\",\n"
            "  \"demo\": true,\n  \"start_fresh\": false\n}");
  EXPECT_TRUE(make_app()->demo_check->isChecked());  // read back at the next start-up
}

// Remembered, the box would abandon every open cycle again at the start after a crash.
TEST_F(DeskTest, SaveNeverRemembersTheFreshStart) {
  auto app = make_app();
  EXPECT_EQ(app->start_fresh_check->text(), "忽略上次的梯子 (从头开始)");
  EXPECT_FALSE(app->start_fresh_check->isChecked());
  app->start_fresh_check->setChecked(true);
  app->save_config();
  EXPECT_EQ(read_file("config.json"),
            "{\n  \"trade_symbols\": \"BTC-USDT-SWAP\",\n  \"sz\": \"1\",\n  \"leverage\": \"20\",\n"
            "  \"demo\": false,\n  \"start_fresh\": false\n}");
  EXPECT_FALSE(make_app()->start_fresh_check->isChecked());
}

TEST_F(DeskTest, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
  write_file("config.json", std::string(4096, ' ') + "{}");
  auto app = make_app();
  app->save_config();
  EXPECT_EQ(read_file("config.json"),
            "{\n  \"trade_symbols\": \"BTC-USDT-SWAP\",\n  \"sz\": \"1\",\n  \"leverage\": \"20\",\n"
            "  \"demo\": false,\n  \"start_fresh\": false\n}");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::ElementsAre("config.json"));
}

TEST_F(DeskTest, SaveFailureReachesTheCallerAndKeepsTheOldFile) {
  std::filesystem::create_directory(dir_.path() / "config.json");
  auto app = make_app();
  EXPECT_THROW(app->save_config(), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "config.json"));
}

struct GovernorCase {
  const char* name;
  const char* file;
  GovernorSettings expected;
};

void PrintTo(const GovernorCase& c, std::ostream* os) { *os << c.name; }

class GovernorRead : public ::testing::TestWithParam<GovernorCase> {};

TEST_P(GovernorRead, LimitsOrOff) {
  const GovernorSettings g = settings_governor(nlohmann::json::parse(GetParam().file));
  const GovernorSettings& e = GetParam().expected;
  EXPECT_EQ(g.max_ladders, e.max_ladders);
  EXPECT_EQ(g.max_deep_ladders, e.max_deep_ladders);
  EXPECT_EQ(g.min_margin_ratio, e.min_margin_ratio);
  EXPECT_EQ(g.max_buys_per_hour, e.max_buys_per_hour);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GovernorRead,
    ::testing::Values(
        GovernorCase{"Absent", R"({"trade_symbols": "A", "demo": true})", {}},
        GovernorCase{"Numbers",
                     R"({"max_ladders": 3, "max_deep_ladders": 1, "min_margin_ratio": 2.5,
                         "max_buys_per_hour": 12})",
                     {3, 1, 2.5, 12}},
        // The desk's entries write texts; a limit typed there reads the same.
        GovernorCase{"Texts",
                     R"({"max_ladders": " 4 ", "min_margin_ratio": "1.5", "max_buys_per_hour": "6"})",
                     {4, 0, 1.5, 6}},
        GovernorCase{"ZeroIsOff", R"({"max_ladders": 0, "min_margin_ratio": 0})", {}},
        GovernorCase{"NegativeIsOff", R"({"max_ladders": -2, "min_margin_ratio": -1})", {}},
        // A count of ladders has no fraction; guessing one up or down would be a limit nobody set.
        GovernorCase{"FractionalCountIsOff", R"({"max_deep_ladders": 1.5, "max_ladders": "2.0"})",
                     {2, 0, 0, 0}},
        GovernorCase{"TooLargeIsOff", R"({"max_buys_per_hour": 1e12})", {}},
        GovernorCase{"NotANumberIsOff",
                     R"({"max_ladders": "two", "max_deep_ladders": true, "min_margin_ratio": "nan",
                         "max_buys_per_hour": [3]})",
                     {}},
        GovernorCase{"NotAnObject", R"([1, 2])", {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(DeskTest, SaveKeepsTheLimitsAfterTheDemoChoice) {
  write_file("config.json", R"({"max_buys_per_hour": "6", "sz": "2", "max_ladders": 3,
                                "min_margin_ratio": 1.5, "max_deep_ladders": 0})");
  auto app = make_app();
  app->save_config();
  EXPECT_EQ(read_file("config.json"),
            "{\n  \"trade_symbols\": \"BTC-USDT-SWAP\",\n  \"sz\": \"2\",\n  \"leverage\": \"20\",\n"
            "  \"demo\": false,\n  \"start_fresh\": false,\n  \"max_ladders\": 3,\n  \"min_margin_ratio\": 1.5,\n"
            "  \"max_buys_per_hour\": 6\n}");
  const GovernorSettings read_back = settings_governor(make_app()->config_data);
  EXPECT_EQ(read_back.max_ladders, 3);
  EXPECT_EQ(read_back.max_deep_ladders, 0);
  EXPECT_EQ(read_back.min_margin_ratio, 1.5);
  EXPECT_EQ(read_back.max_buys_per_hour, 6);
}

}  // namespace
}  // namespace korvane::testing
