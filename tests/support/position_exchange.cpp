#include "position_exchange.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cmath>
#include <memory>
#include <mutex>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "fake_exchange.h"
#include "korvane/engine/decimal_text.h"
#include "korvane/engine/number_text.h"

namespace korvane::testing {

using nlohmann::json;

namespace {

// The book's lock between the processes that share one book file, held for the object's life.
class BookLock {
 public:
#if defined(_WIN32)
  explicit BookLock(const std::filesystem::path& file)
      : handle_(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    OVERLAPPED at{};
    if (handle_ == INVALID_HANDLE_VALUE ||
        !LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
      throw std::runtime_error("position exchange: lock");
    }
  }
  ~BookLock() { CloseHandle(handle_); }

 private:
  HANDLE handle_;
#else
  explicit BookLock(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("position exchange: lock");
    }
  }
  ~BookLock() { ::close(fd_); }  // releases the lock

 private:
  int fd_;
#endif

 public:
  BookLock(const BookLock&) = delete;
  BookLock& operator=(const BookLock&) = delete;
};

json ok(json data) { return json{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }

json order_refused(const std::string& id_field, const std::string& id, const std::string& code,
                   const std::string& msg) {
  return json{{"code", "1"},
              {"msg", "All operations failed"},
              {"data", json::array({{{id_field, id}, {"ordId", ""}, {"sCode", code}, {"sMsg", msg}}})}};
}

json empty_book() {
  return json{{"instruments", json::object()}, {"positions", json::object()},
              {"orders", json::object()},     {"algos", json::object()},
              {"walk", {{"seed", 0}, {"count", 0}, {"step", 0.0}}}, {"next_id", 1},
              {"received", json::array()}};
}

double lot_of(const json& book, const std::string& inst_id) {
  const auto it = book["instruments"].find(inst_id);
  const std::string lot = it == book["instruments"].end() ? "0.01" : (*it)["lot_sz"].get<std::string>();
  return parse_reply_decimal(lot).value_or(0.01);
}

long long lots(const json& book, const std::string& inst_id, const std::string& contracts) {
  const auto v = parse_reply_decimal(contracts);
  if (!v) throw std::runtime_error("position exchange: size " + contracts);
  return std::llround(*v / lot_of(book, inst_id));
}

std::string contracts_text(const json& book, const std::string& inst_id, long long n) {
  // Whole lots back to a short decimal text ("4", "0.3").
  const double lot = lot_of(book, inst_id);
  std::ostringstream out;
  out.precision(12);
  out << static_cast<double>(n) * lot;
  return out.str();
}

long long position_of(const json& book, const std::string& inst_id) {
  const auto it = book["positions"].find(inst_id);
  return it == book["positions"].end() ? 0 : it->get<long long>();
}

long long live_lots(const json& book, const std::string& inst_id) {
  long long n = 0;
  for (const auto& [id, a] : book["algos"].items())
    if (a["instId"] == inst_id && a["state"] == "live") n += a["lots"].get<long long>();
  return n;
}

std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// One step of the walk: roughly normal, from the sum of four uniforms.
double walk_step(json& walk) {
  const std::uint64_t seed = walk["seed"].get<std::uint64_t>();
  std::uint64_t count = walk["count"].get<std::uint64_t>();
  double sum = 0;
  for (int i = 0; i < 4; ++i)
    sum += static_cast<double>(splitmix(seed * 1000003ULL + count * 4 + static_cast<std::uint64_t>(i)) >> 11) /
           9007199254740992.0;
  walk["count"] = count + 1;
  return (sum - 2.0) * walk["step"].get<double>() * 1.7;
}

// A waiting conditional sell whose trigger the price reached sells its units.
void trigger_algos(json& book, const std::string& inst_id, double price) {
  for (auto& [id, a] : book["algos"].items()) {
    if (a["instId"] != inst_id || a["state"] != "live") continue;
    const double trigger = parse_reply_decimal(a["tpTriggerPx"].get<std::string>()).value_or(1e300);
    if (price < trigger) continue;
    const long long pos = position_of(book, inst_id);
    const long long n = std::min(pos, a["lots"].get<long long>());
    book["positions"][inst_id] = pos - n;
    a["state"] = n > 0 ? "effective" : "order_failed";
  }
}

}  // namespace

void answer_positions_from_orders(FakeExchange& fake, json accepted) {
  auto held = std::make_shared<std::pair<std::mutex, std::map<std::string, double>>>();
  fake.on("order", [held, accepted = std::move(accepted)](const json& fields) {
    const double sz = parse_reply_decimal(fields.value("sz", "")).value_or(0);
    std::lock_guard lock(held->first);
    held->second[fields.value("instId", "")] += fields.value("side", "") == "buy" ? sz : -sz;
    return accepted;
  });
  fake.on("positions", [held](const json& fields) {
    const std::string asked = fields.value("instId", "");
    json rows = json::array();
    std::lock_guard lock(held->first);
    for (const auto& [id, pos] : held->second) {
      if ((!asked.empty() && id != asked) || !(pos > 1e-12)) continue;
      rows.push_back({{"instId", id}, {"instType", "SWAP"}, {"mgnMode", "cross"}, {"posSide", "long"},
                      {"ccy", "USDT"}, {"pos", number_text(pos)}, {"avgPx", "100"}, {"upl", "0"},
                      {"uplRatio", "0"}, {"liqPx", ""}});
    }
    return ok(rows);
  });
}

PositionExchange::PositionExchange(std::filesystem::path state_file)
    : state_file_(std::move(state_file)), book_(empty_book()) {}

json PositionExchange::with_book(const std::string& op, const std::function<json(json&)>& change,
                                 bool save) {
  std::lock_guard guard(mutex_);
  ++counts_[op];
  if (state_file_.empty()) return change(book_);
  std::filesystem::path lock_path = state_file_;
  lock_path += ".lock";
  const BookLock lock(lock_path);
  json book = empty_book();
  {
    std::ifstream in(state_file_);
    if (in) book = json::parse(in);
  }
  json reply;
  try {
    reply = change(book);
  } catch (...) {
    queued_lines_.clear();
    throw;
  }
  // The record of the orders goes in the book, so one rename keeps both: a kill between a
  // saved book and a record written after it would lose an order the book holds.
  std::vector<json> lines;
  lines.swap(queued_lines_);
  for (auto& line : lines) book["received"].push_back(std::move(line));
  if (save || !lines.empty()) {
    const std::string tmp = state_file_.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << book.dump();
    }
    std::filesystem::rename(tmp, state_file_);
  }
  return reply;
}

void PositionExchange::append_order(const json& line) {
  if (state_file_.empty()) {
    orders_.push_back(line);
    return;
  }
  queued_lines_.push_back(line);
}

void PositionExchange::add_instrument(const std::string& inst_id, Instrument instrument) {
  with_book("setup", [&](json& b) {
    b["instruments"][inst_id] = {{"lot_sz", instrument.lot_sz}, {"tick_sz", instrument.tick_sz},
                                 {"closes", instrument.closes}};
    return json();
  });
}

void PositionExchange::set_position(const std::string& inst_id, const std::string& contracts) {
  with_book("setup", [&](json& b) {
    b["positions"][inst_id] = lots(b, inst_id, contracts);
    return json();
  });
}

void PositionExchange::set_closes(const std::string& inst_id, std::vector<double> closes) {
  with_book("setup", [&](json& b) {
    b["instruments"][inst_id]["closes"] = closes;
    return json();
  });
}

void PositionExchange::random_walk(std::uint64_t seed, double step) {
  with_book("setup", [&](json& b) {
    b["walk"] = {{"seed", seed}, {"count", 0}, {"step", step}};
    return json();
  });
}

void PositionExchange::cancel_algo(const std::string& id) {
  with_book("setup", [&](json& b) {
    if (b["algos"].contains(id)) b["algos"][id]["state"] = "canceled";
    return json();
  });
}

void PositionExchange::set_lookups_fail(bool fail) {
  with_book("setup", [&](json& b) {
    b["lookups_fail"] = fail;
    return json();
  });
}

std::string PositionExchange::position(const std::string& inst_id) {
  return with_book("read", [&](json& b) { return json(contracts_text(b, inst_id, position_of(b, inst_id))); },
                   false)
      .get<std::string>();
}

long long PositionExchange::position_lots(const std::string& inst_id) {
  return with_book("read", [&](json& b) { return json(position_of(b, inst_id)); }, false)
      .get<long long>();
}

long long PositionExchange::live_algo_lots(const std::string& inst_id) {
  return with_book("read", [&](json& b) { return json(live_lots(b, inst_id)); }, false)
      .get<long long>();
}

std::set<std::string> PositionExchange::live_algo_ids(const std::string& inst_id) {
  const json ids = with_book("read", [&](json& b) {
    json out = json::array();
    for (const auto& [id, a] : b["algos"].items())
      if (a["instId"] == inst_id && a["state"] == "live") out.push_back(id);
    return out;
  }, false);
  return ids.get<std::set<std::string>>();
}

std::vector<json> PositionExchange::orders_received() {
  std::lock_guard guard(mutex_);
  if (state_file_.empty()) return orders_;
  std::ifstream in(state_file_);
  if (!in) return {};
  const json book = json::parse(in);
  const auto it = book.find("received");
  return it == book.end() ? std::vector<json>{} : it->get<std::vector<json>>();
}

std::size_t PositionExchange::count(const std::string& op) {
  std::lock_guard guard(mutex_);
  return counts_[op];
}

json PositionExchange::set_leverage(const std::string& inst_id, int lever, const std::string& mgn_mode) {
  return with_book("set_leverage", [&](json&) {
    return ok(json::array({{{"instId", inst_id}, {"lever", std::to_string(lever)}, {"mgnMode", mgn_mode}}}));
  }, false);
}

json PositionExchange::get_max_size(const std::string& inst_id, const std::string&, const std::string&) {
  return with_book("max_size", [&](json&) {
    return ok(json::array({{{"instId", inst_id}, {"maxBuy", "1000"}, {"maxSell", "1000"}}}));
  }, false);
}

json PositionExchange::get_positions(const std::string&, const std::string& inst_id) {
  return with_book("positions", [&](json& b) {
    json rows = json::array();
    for (const auto& [id, n] : b["positions"].items()) {
      if (!inst_id.empty() && id != inst_id) continue;
      if (n.get<long long>() == 0) continue;  // a closed position has no row
      rows.push_back({{"instId", id}, {"instType", "SWAP"}, {"mgnMode", "cross"}, {"posSide", "long"},
                      {"ccy", "USDT"}, {"pos", contracts_text(b, id, n.get<long long>())},
                      {"avgPx", "100"}, {"upl", "0"}, {"uplRatio", "0"}, {"liqPx", ""}});
    }
    return ok(rows);
  }, false);
}

json PositionExchange::get_candles(const std::string& inst_id, const std::string& bar, int limit) {
  return with_book("candles", [&](json& b) {
    auto it = b["instruments"].find(inst_id);
    if (it == b["instruments"].end())
      return json{{"code", "51001"}, {"msg", "Instrument ID doesn't exist."}, {"data", json::array()}};
    auto closes = (*it)["closes"].get<std::vector<double>>();
    if (bar == "1m" && b["walk"]["step"].get<double>() > 0 && !closes.empty()) {
      // The price moves once per pass (each pass reads "1m" first).
      const double next = std::round(closes.back() * (1.0 + walk_step(b["walk"])) * 1000.0) / 1000.0;
      closes.push_back(next);
      if (closes.size() > 200) closes.erase(closes.begin());
      (*it)["closes"] = closes;
      trigger_algos(b, inst_id, next);
    }
    if (limit > 0 && closes.size() > static_cast<std::size_t>(limit))
      closes.erase(closes.begin(), closes.end() - limit);
    return candle_reply(closes);
  });
}

json PositionExchange::place_order(const OrderRequest& o) {
  if (hook) hook("received");
  json reply = with_book("order", [&](json& b) {
    const long long n = lots(b, o.inst_id, o.sz);
    const long long before = position_of(b, o.inst_id);
    json line = {{"kind", "order"},     {"clOrdId", o.cl_ord_id}, {"instId", o.inst_id},
                 {"side", o.side},      {"lots", n},              {"position_before", before},
                 {"live_algo_before", live_lots(b, o.inst_id)}};
    if (b["orders"].contains(o.cl_ord_id)) {
      line["duplicate"] = true;
      append_order(line);
      return order_refused("clOrdId", o.cl_ord_id, "51016", "Client order ID already exists.");
    }
    json refused;
    if (o.side == "sell" && before == 0)
      refused = order_refused("clOrdId", o.cl_ord_id, "51169",
                              "Order failed because you don't have any positions in this direction for this contract to reduce or close.");
    else if (o.side == "sell" && before < n)
      refused = order_refused("clOrdId", o.cl_ord_id, "51112", "Close order size exceeds available size for this position.");
    const std::string ord_id = std::to_string(b["next_id"].get<long long>());
    b["next_id"] = b["next_id"].get<long long>() + 1;
    line["refused"] = !refused.is_null();
    append_order(line);
    if (!refused.is_null()) return refused;
    b["positions"][o.inst_id] = o.side == "buy" ? before + n : before - n;
    b["orders"][o.cl_ord_id] = {{"instId", o.inst_id}, {"ordId", ord_id}, {"side", o.side},
                                {"sz", o.sz}, {"state", "filled"}};
    return ok(json::array({{{"clOrdId", o.cl_ord_id}, {"ordId", ord_id}, {"tag", o.tag},
                            {"sCode", "0"}, {"sMsg", ""}}}));
  });
  if (hook) hook("placed");
  return reply;
}

json PositionExchange::place_algo_order(const AlgoOrderRequest& o) {
  if (hook) hook("received");
  json reply = with_book("algo_order", [&](json& b) {
    const long long n = lots(b, o.inst_id, o.sz);
    json line = {{"kind", "algo"},          {"algoClOrdId", o.algo_cl_ord_id}, {"instId", o.inst_id},
                 {"side", o.side},          {"lots", n}, {"position_before", position_of(b, o.inst_id)},
                 {"live_algo_before", live_lots(b, o.inst_id)}, {"tpTriggerPx", o.tp_trigger_px}};
    if (b["algos"].contains(o.algo_cl_ord_id)) {
      line["duplicate"] = true;
      append_order(line);
      return order_refused("algoClOrdId", o.algo_cl_ord_id, "51065", "algoClOrdId already exists.");
    }
    append_order(line);
    const std::string algo_id = std::to_string(b["next_id"].get<long long>());
    b["next_id"] = b["next_id"].get<long long>() + 1;
    b["algos"][o.algo_cl_ord_id] = {{"instId", o.inst_id}, {"algoId", algo_id}, {"lots", n},
                                    {"sz", o.sz}, {"tpTriggerPx", o.tp_trigger_px}, {"state", "live"}};
    return ok(json::array({{{"algoId", algo_id}, {"algoClOrdId", o.algo_cl_ord_id}, {"sCode", "0"},
                            {"sMsg", ""}, {"tag", o.tag}}}));
  });
  if (hook) hook("placed");
  return reply;
}

json PositionExchange::get_balance(const std::string&) {
  return with_book("balance", [](json&) { return ok(json::array({{{"totalEq", "10000"}}})); }, false);
}

json PositionExchange::get_positions_history(const std::string&, const std::string&) {
  return with_book("positions_history", [](json&) { return ok(json::array()); }, false);
}

json PositionExchange::get_instruments(const std::string&, const std::string& inst_id) {
  return with_book("instruments", [&](json& b) {
    const auto it = b["instruments"].find(inst_id);
    if (it == b["instruments"].end())
      return json{{"code", "51001"}, {"msg", "Instrument ID doesn't exist."}, {"data", json::array()}};
    const std::string lot = (*it)["lot_sz"].get<std::string>();
    return instrument_reply(inst_id, lot, lot, (*it)["tick_sz"].get<std::string>());
  }, false);
}

json PositionExchange::get_order(const std::string& inst_id, const std::string& cl_ord_id) {
  return with_book("get_order", [&](json& b) {
    if (b.value("lookups_fail", false)) throw ExchangeError("lookup: connection reset");
    const auto it = b["orders"].find(cl_ord_id);
    if (it == b["orders"].end() || (*it)["instId"] != inst_id)
      return json{{"code", "51603"}, {"msg", "Order does not exist"}, {"data", json::array()}};
    const json& o = *it;
    return ok(json::array({{{"instId", inst_id}, {"clOrdId", cl_ord_id}, {"ordId", o["ordId"]},
                            {"state", o["state"]}, {"side", o["side"]}, {"sz", o["sz"]},
                            {"accFillSz", o["sz"]}, {"avgPx", "100"}}}));
  }, false);
}

json PositionExchange::get_algo_order(const std::string& algo_cl_ord_id) {
  return with_book("get_algo_order", [&](json& b) {
    if (b.value("lookups_fail", false)) throw ExchangeError("lookup: connection reset");
    const auto it = b["algos"].find(algo_cl_ord_id);
    if (it == b["algos"].end())
      return json{{"code", "51603"}, {"msg", "Order does not exist"}, {"data", json::array()}};
    const json& a = *it;
    return ok(json::array({{{"instId", a["instId"]}, {"algoClOrdId", algo_cl_ord_id},
                            {"algoId", a["algoId"]}, {"ordType", "conditional"}, {"sz", a["sz"]},
                            {"tpTriggerPx", a["tpTriggerPx"]}, {"tpOrdPx", "-1"}, {"state", a["state"]}}}));
  }, false);
}

json PositionExchange::get_history_candles(const std::string&, const std::string&, const std::string&, int) {
  return with_book("history_candles", [](json&) { return ok(json::array()); }, false);
}

json PositionExchange::get_funding_rate_history(const std::string&, const std::string&, int) {
  return with_book("funding_rate_history", [](json&) { return ok(json::array()); }, false);
}

}  // namespace korvane::testing
