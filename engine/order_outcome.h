#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace korvane {

// 501xx: key, passphrase, signature, IP or environment refused.
bool is_auth_code(const std::string& code);

// What an order reply says happened to the order.
struct OrderOutcome {
  enum class Kind {
    accepted,     // "code" "0" and the first row's "sCode" "0"
    rejected,     // refused; the ladder stays
    no_position,  // a sell or hand-off with no long position to close (51169, 51112)
    unknown,      // the exchange may or may not have taken it (50004, 51149, 50013, 50011;
                  // "0" or no code without an accepted row)
    auth,         // 501xx: the request was refused unread
  } kind = Kind::rejected;
  std::string code;  // the row's sCode when there is one, else the top-level code
  std::string msg;   // sMsg or msg, likewise
};
OrderOutcome classify_order_reply(const nlohmann::json& reply);

// What a lookup by client id says about the order.
enum class LookupAnswer {
  found,       // "code" "0" with a row: the exchange has the order
  ended_unfilled,  // it has it, but it ended without a fill (a canceled market order with
                   // nothing filled, a canceled or failed conditional order): nothing was bought
                   // or sold, so the ladder stays
  not_found,   // 51603 "Order does not exist"
  no_answer,   // anything else: ask again
};
LookupAnswer classify_lookup_reply(const nlohmann::json& reply);

}  // namespace korvane
