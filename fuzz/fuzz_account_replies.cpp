// Every account reply reader of the engine, through its public operations: the input is the
// reply of every exchange call, parsed as the real client parses a body.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "korvane/common/bounded_json.h"
#include "korvane/engine/exchange_client.h"
#include "fuzz_support.h"
#include "korvane/engine/instrument_rules.h"
#include "korvane/engine/korvane_engine.h"

namespace {

using namespace korvane;
using nlohmann::json;

// The real client's reading of a body: too deep is a failed request, other text that is not a
// JSON object is a null reply.
class InputExchange : public ExchangeClient {
 public:
  void set_body(std::string_view body) {
    failure_.clear();
    reply_ = json();
    try {
      json parsed = parse_bounded_json(body);
      if (parsed.is_object()) reply_ = std::move(parsed);
    } catch (const JsonTooDeep& e) {
      failure_ = e.what();
    } catch (const json::exception&) {
    }
  }
  const json& reply() const { return reply_; }

  json set_leverage(const std::string&, int, const std::string&) override { return answer(); }
  json get_max_size(const std::string&, const std::string&, const std::string&) override { return answer(); }
  json get_positions(const std::string&, const std::string&) override { return answer(); }
  json get_candles(const std::string&, const std::string&, int) override { return answer(); }
  json place_order(const OrderRequest&) override { return answer(); }
  json place_algo_order(const AlgoOrderRequest&) override { return answer(); }
  json get_balance(const std::string&) override { return answer(); }
  json get_positions_history(const std::string&, const std::string&) override { return answer(); }
  json get_instruments(const std::string&, const std::string&) override { return answer(); }
  json get_order(const std::string&, const std::string&) override { return answer(); }
  json get_algo_order(const std::string&) override { return answer(); }
  json get_history_candles(const std::string&, const std::string&, const std::string&, int) override {
    return answer();
  }
  json get_funding_rate_history(const std::string&, const std::string&, int) override {
    return answer();
  }

 private:
  json answer() const {
    if (!failure_.empty()) throw ExchangeError(failure_);
    return reply_;
  }
  json reply_;
  std::string failure_;
};

constexpr const char* kSecrets[] = {"fuzzApiKey7Q2", "fuzzSecretKey9X4", "fuzzPassphrase3M8"};

// Every line the engine hands its sink has the credential removed, whatever the reply held.
void check_line(const std::string& line) {
  for (const char* secret : kSecrets) {
    if (line.find(secret) != std::string::npos) fuzz::broken("a secret reached a log line");
  }
}

// Every input's engine is built at the same address, as engines at a freed address are in the
// desk: each must still write to its own log.
alignas(KorvaneEngine) unsigned char engine_storage[sizeof(KorvaneEngine)];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto exchange = std::make_shared<InputExchange>();
  static const std::filesystem::path log_dir = [] {
    auto dir = fuzz::scratch_dir() / "logs";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  exchange->set_body(fuzz::as_text(data, size));

  EngineOptions options;
  options.client = exchange;
  options.sleep = [](std::chrono::milliseconds) {};
  options.log_dir = log_dir;
  options.journal_path = log_dir / "korvane.db";
  auto* engine = new (engine_storage)
      KorvaneEngine(kSecrets[0], kSecrets[1], kSecrets[2], {"BTC-USDT-SWAP", "ETH-USDT-SWAP"}, 1.0,
                    10, check_line, [](double) {}, options);
  engine->update_size();
  engine->get_trade_size("BTC-USDT-SWAP");
  engine->update_position();
  engine->print_usdt_total();
  engine->get_position_data();
  engine->get_pnl();
  engine->update_kline("BTC-USDT-SWAP", "1m");
  engine->boll_open();
  engine->~KorvaneEngine();

  try {
    read_instrument_reply(exchange->reply(), "BTC-USDT-SWAP");
  } catch (const std::exception&) {
    fuzz::broken("read_instrument_reply threw");
  }
  fuzz::empty_files_in(log_dir);
  return 0;
}
