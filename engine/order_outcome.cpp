#include "order_outcome.h"

#include "korvane/engine/decimal_text.h"
#include "korvane/engine/okx_reply.h"

namespace korvane {

using nlohmann::json;

namespace {

bool outcome_unknown(const std::string& code) {
  return code == "50004" || code == "51149" || code == "50013" || code == "50011";
}

bool no_position(const std::string& code) { return code == "51169" || code == "51112"; }

}  // namespace

bool is_auth_code(const std::string& code) {
  return code.size() == 5 && code.compare(0, 3, "501") == 0 && code[3] >= '0' && code[3] <= '9' &&
         code[4] >= '0' && code[4] <= '9';
}

OrderOutcome classify_order_reply(const json& reply) {
  OrderOutcome out;
  out.code = reply_code(reply);
  out.msg = reply_msg(reply);
  const json* row = first_row(reply);
  if (row != nullptr) {
    const std::string s_code = member_text(*row, "sCode");
    if (out.code == "0" && s_code == "0") {
      out.kind = OrderOutcome::Kind::accepted;
      return out;
    }
    if (!s_code.empty() && s_code != "0") {
      out.code = s_code;
      out.msg = member_text(*row, "sMsg");
    }
  }
  // "0" without a row that says "0", or no code at all, is no answer about the order: it may have
  // been placed, so it is looked up rather than taken as refused (and sent again later).
  if (out.code == "0" || out.code.empty())
    out.kind = OrderOutcome::Kind::unknown;
  else if (is_auth_code(out.code))
    out.kind = OrderOutcome::Kind::auth;
  else if (outcome_unknown(out.code))
    out.kind = OrderOutcome::Kind::unknown;
  else if (no_position(out.code))
    out.kind = OrderOutcome::Kind::no_position;
  else
    out.kind = OrderOutcome::Kind::rejected;
  return out;
}

LookupAnswer classify_lookup_reply(const json& reply) {
  const std::string code = reply_code(reply);
  if (code == "51603") return LookupAnswer::not_found;
  const json* row = first_row(reply);
  if (code != "0" || row == nullptr) return LookupAnswer::no_answer;
  const std::string state = member_text(*row, "state");
  if (state == "order_failed") return LookupAnswer::ended_unfilled;
  if (state == "canceled" || state == "mmp_canceled") {
    // A market order row carries accFillSz; a conditional order has no fill of its own.
    const auto filled = row->find("accFillSz");
    if (filled == row->end()) return LookupAnswer::ended_unfilled;
    const auto size = parse_reply_decimal(field_text(*filled));
    if (!size || *size == 0) return LookupAnswer::ended_unfilled;
  }
  return LookupAnswer::found;
}

}  // namespace korvane
