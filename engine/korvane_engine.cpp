#include "korvane_engine.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include "number_text.h"
#include "okx_rest_client.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace korvane {

using nlohmann::json;

namespace {

// "INFO " and friends: spdlog 1.10 names levels in lower case and does not pad custom flags.
class PaddedLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const char* text = "INFO ";
    switch (msg.level) {
      case spdlog::level::trace: text = "TRACE"; break;
      case spdlog::level::debug: text = "DEBUG"; break;
      case spdlog::level::info: text = "INFO "; break;
      case spdlog::level::warn: text = "WARN "; break;
      case spdlog::level::err: text = "ERROR"; break;
      case spdlog::level::critical: text = "CRIT "; break;
      default: break;
    }
    dest.append(text, text + 5);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<PaddedLevelFlag>();
  }
};

// [time][pid][tid][level][file:line][function]: message
constexpr const char* kLinePattern = "[%Y-%m-%d %H:%M:%S,%e][%P][%t][%*][%s:%#][%!]: %v";

std::string log_file_name(std::time_t now) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[32];
  std::snprintf(buf, sizeof buf, "Korvane_%02d-%02d.txt", local.tm_mon + 1, local.tm_mday);
  return buf;
}

std::string what_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The reply's "data" when the reply is an object that has one.
const json* data_of(const json& reply) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find("data");
  return it == reply.end() ? nullptr : &*it;
}

// The rows of "data"; a "data" that is not a list is a failure.
const json& rows_of(const json& data) {
  if (!data.is_array()) throw std::runtime_error("data is not a list: " + data.dump());
  return data;
}

const json& row_object(const json& row) {
  if (!row.is_object()) throw std::runtime_error("row is not an object: " + row.dump());
  return row;
}

// Decimal text as a double, like Python's float(): surrounding blanks and one sign allowed.
// from_chars, not strtod: the desk's Qt sets the C locale from the environment, and a locale
// with a decimal comma would make strtod stop at the point.
std::optional<double> parse_decimal(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal text (or a JSON number) as a double; anything else is a failure naming the field.
double read_number(const json& value, const char* field) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (auto parsed = parse_decimal(value.get_ref<const std::string&>())) return *parsed;
  }
  throw std::runtime_error(std::string("could not convert ") + field +
                           " to a number: " + value.dump());
}

bool is_empty_text(const json& value) {
  return value.is_string() && value.get_ref<const std::string&>().empty();
}

// A reply field exactly as received: the text itself, or the JSON of a non-text value.
std::string field_text(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Neumaier's compensated sum, in the order given.
double neumaier_sum(const std::vector<double>& values) {
  double sum = 0.0;
  double compensation = 0.0;
  for (const double x : values) {
    const double t = sum + x;
    if (std::fabs(sum) >= std::fabs(x))
      compensation += (sum - t) + x;
    else
      compensation += (x - t) + sum;
    sum = t;
  }
  return sum + compensation;
}

std::mutex& channel_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::filesystem::path log_dir_beside_program() {
  std::filesystem::path program;
#if defined(_WIN32)
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  program = buf;
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) == 0) program = buf.c_str();
#else
  std::error_code ec;
  program = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (program.empty()) return std::filesystem::current_path() / "logs";
  return program.parent_path() / "logs";
}

void ensure_log_dir() { std::filesystem::create_directories(log_dir_beside_program()); }

KorvaneEngine::KorvaneEngine(std::string api_key, std::string secret_key, std::string passphrase,
                             std::vector<std::string> trade_symbols, double sz, int leverage,
                             std::function<void(const std::string&)> log_callback,
                             std::function<void(double)> pnl_callback, EngineOptions options)
    : trade_symbols_(std::move(trade_symbols)),
      sz_(sz),
      leverage_(leverage),
      log_callback_(std::move(log_callback)),
      pnl_callback_(std::move(pnl_callback)),
      client_(options.client ? std::move(options.client)
                             : std::make_shared<OkxRestClient>(
                                   std::move(api_key), std::move(secret_key),
                                   std::move(passphrase), default_okx_base_url())),
      sleep_(std::move(options.sleep)),
      log_dir_(options.log_dir.empty() ? log_dir_beside_program() : std::move(options.log_dir)) {
  logger_ = init_log();
  init_system();
  get_pnl();
}

KorvaneEngine::~KorvaneEngine() = default;

std::shared_ptr<spdlog::logger> KorvaneEngine::init_log() {
  // Channels are process-wide and found by name, like the engine's address; they are never
  // dropped, so a later engine at the same address reuses this one's channel and file.
  const std::string name = "Korvane_" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
  std::lock_guard guard(channel_mutex());
  std::shared_ptr<spdlog::logger> channel = spdlog::get(name);
  if (!channel) {
    channel = std::make_shared<spdlog::logger>(name);
    spdlog::register_logger(channel);
  }
  if (channel->sinks().empty()) {
    const auto path = log_dir_ / log_file_name(std::time(nullptr));
    // basic_file_sink_mt: one mutex per sink, held while one record is formatted and written.
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<PaddedLevelFlag>('*').set_pattern(kLinePattern);
    sink->set_formatter(std::move(formatter));
    channel->sinks().push_back(std::move(sink));
    channel->set_level(spdlog::level::trace);
    channel->flush_on(spdlog::level::trace);
  }
  return channel;
}

void KorvaneEngine::log_info(const std::string& message) {
  if (log_callback_) {
    try {
      log_callback_(message);
    } catch (...) {
    }
  }
  logger_->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info, message);
}

void KorvaneEngine::sleep_for(std::chrono::milliseconds duration) {
  if (sleep_)
    sleep_(duration);
  else
    std::this_thread::sleep_for(duration);
}

void KorvaneEngine::init_system() {
  for (const auto& id : trade_symbols_) {
    try {
      client_->set_leverage(id, leverage_, "cross");
    } catch (...) {
      log_info("设置杠杆失败 " + id + ": " + what_of(std::current_exception()));
    }
  }
  update_size();
  std::string map_text = "{";
  for (std::size_t i = 0; i < size_.size(); ++i) {
    if (i > 0) map_text += ", ";
    map_text += "'" + size_[i].first + "': '" + size_[i].second + "'";
  }
  map_text += "}";
  log_info("下单数量：" + map_text);
  update_position();
  print_usdt_total();
}

std::optional<std::pair<double, double>> KorvaneEngine::query_trade_size(
    const std::string& inst_id, const std::string& mgn_mode, const std::string& ccy) {
  try {
    const json reply = client_->get_max_size(inst_id, mgn_mode, ccy);
    const json* data = data_of(reply);
    if (data == nullptr || data->is_null() || data->empty()) return std::nullopt;
    const json& row = row_object(rows_of(*data).front());
    auto field = [&row](const char* name) {
      auto it = row.find(name);
      if (it == row.end()) throw std::runtime_error(std::string("missing field ") + name);
      return read_number(*it, name);
    };
    const double max_buy = field("maxBuy");
    const double max_sell = field("maxSell");
    return std::make_pair(max_buy, max_sell);
  } catch (...) {
    log_info("get_trade_size error " + what_of(std::current_exception()));
    return std::nullopt;
  }
}

std::pair<double, double> KorvaneEngine::get_trade_size(const std::string& inst_id,
                                                        const std::string& mgn_mode,
                                                        const std::string& ccy) {
  return query_trade_size(inst_id, mgn_mode, ccy).value_or(std::make_pair(0.0, 0.0));
}

void KorvaneEngine::update_size() {
  // The whole number 0 until a reply gives a figure; a failed or empty query sets it back.
  std::string last_max = "0";
  for (const auto& id : trade_symbols_) {
    const auto sizes = query_trade_size(id, "cross", "USDT");
    last_max = sizes ? number_text(sizes->first) : "0";
    const std::string size_text = number_text(sz_);
    auto entry = std::find_if(size_.begin(), size_.end(),
                              [&id](const auto& e) { return e.first == id; });
    if (entry == size_.end())
      size_.emplace_back(id, size_text);
    else
      entry->second = size_text;
  }
  log_info("最大下单数量：" + last_max);
}

bool KorvaneEngine::update_position() {
  if (trade_symbols_.empty()) return false;
  try {
    const json reply = client_->get_positions("SWAP", trade_symbols_.front());
    if (!reply.is_object() || reply.empty()) return false;
    const json* data = data_of(reply);
    if (data == nullptr) return false;
    for (const json& item : rows_of(*data)) {
      const json& row = row_object(item);
      auto ccy = row.find("ccy");
      if (ccy == row.end() || !ccy->is_string() || ccy->get_ref<const std::string&>() != "USDT")
        continue;
      for (const char* name : {"pos", "avgPx", "upl", "uplRatio", "liqPx"}) {
        auto it = row.find(name);
        if (it == row.end() || it->is_null() || is_empty_text(*it)) continue;
        read_number(*it, name);
      }
    }
    return true;
  } catch (...) {
    log_info("update position error " + what_of(std::current_exception()));
    return false;
  }
}

void KorvaneEngine::print_usdt_total(const std::string& ccy) {
  try {
    const json reply = client_->get_balance(ccy);
    std::string figure = "0";
    if (const json* data = data_of(reply); data != nullptr && data->is_array() && !data->empty()) {
      const json& first = data->front();
      if (first.is_object()) {
        if (auto it = first.find("totalEq"); it != first.end()) figure = field_text(*it);
      }
    }
    log_info("当前账户USDT权益：" + figure + " 连续亏损次数：" + std::to_string(loss_times_));
  } catch (...) {
    log_info("print_usdt_total error " + what_of(std::current_exception()));
  }
}

std::optional<PositionSnapshot> KorvaneEngine::get_position_data() {
  if (trade_symbols_.empty()) return std::nullopt;
  const std::string& id = trade_symbols_.front();
  static const std::pair<const char*, const char*> kEntries[] = {
      {"盈亏平衡价 (bePx)", "bePx"},
      {"持仓数量 (pos)", "pos"},
      {"浮动盈亏 (upl)", "upl"},
      {"已实现盈亏 (realizedPnl)", "realizedPnl"},
      {"爆仓价格 (liqPx)", "liqPx"}};
  auto snapshot = [&](const json* row) {
    PositionSnapshot out{{"交易对", id}};
    for (const auto& [label, field] : kEntries) {
      std::string value = "0";
      if (row != nullptr) {
        if (auto it = row->find(field); it != row->end()) value = field_text(*it);
      }
      out.push_back({label, value});
    }
    return out;
  };
  try {
    const json reply = client_->get_positions("SWAP", id);
    const json* data = data_of(reply);
    if (data == nullptr || !data->is_array() || data->empty()) return snapshot(nullptr);
    const json& row = row_object(data->front());
    return snapshot(&row);
  } catch (...) {
    log_info("get_position_data error " + what_of(std::current_exception()));
    return snapshot(nullptr);
  }
}

void KorvaneEngine::get_pnl() {
  double total = 0.0;
  for (const auto& id : trade_symbols_) {
    try {
      const json reply = client_->get_positions_history("SWAP", id);
      std::vector<double> pnls;
      if (const json* data = data_of(reply); data != nullptr) {
        for (const json& item : rows_of(*data)) {
          const json& row = row_object(item);
          auto it = row.find("realizedPnl");
          const bool absent = it == row.end() || it->is_null() || is_empty_text(*it);
          pnls.push_back(absent ? 0.0 : read_number(*it, "realizedPnl"));
        }
      }
      // No rows: the whole number 0; otherwise the double sum, "0.0" when it comes to zero.
      const double figure = pnls.empty() ? 0.0 : neumaier_sum(pnls);
      total += figure;
      log_info(id + " realized Pnl: " + (pnls.empty() ? std::string("0") : number_text(figure)));
    } catch (...) {
      log_info("get_pnl error for " + id + ": " + what_of(std::current_exception()));
    }
  }
  log_info("Total realized Pnl: " + number_text(total));
  if (pnl_callback_) {
    try {
      pnl_callback_(total);
    } catch (...) {
    }
  }
}

void KorvaneEngine::start() {
  running_.store(true);
  // A stop that came before this line would have been overwritten by it: honour it now.
  // stop() raises stop_requested_ before clearing running_, so every interleaving ends stopped.
  if (stop_requested_.load()) running_.store(false);
  log_info("Korvane 策略开始运行");
  while (running_.load()) {
    try {
      sleep_for(std::chrono::milliseconds(3000));
      if (!update_position()) continue;
      boll_open();
    } catch (...) {
      log_info("start error " + what_of(std::current_exception()));
    }
  }
  log_info("Korvane 策略已停止");
}

void KorvaneEngine::stop() {
  stop_requested_.store(true);
  running_.store(false);
}

}  // namespace korvane
