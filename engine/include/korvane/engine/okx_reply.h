#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane {

// Readers that give an exchange reply its meaning. None of them recurses on the reply: a value a
// client (or a test's fake) hands over may be nested arbitrarily deep.

// The reply's "data" when the reply is an object that has one.
const nlohmann::json* data_of(const nlohmann::json& reply);

// The rows of "data"; a "data" that is not a list is a failure.
const nlohmann::json& rows_of(const nlohmann::json& data);

// A row that must be an object; anything else is a failure.
const nlohmann::json& row_object(const nlohmann::json& row);

// A decimal text (or a JSON number) as a double; anything else is a failure naming the field.
double read_number(const nlohmann::json& value, const char* field);

bool is_empty_text(const nlohmann::json& value);

// A reply field exactly as received: the text itself, or the JSON of a non-text value (bounded).
std::string field_text(const nlohmann::json& value);

// Compact JSON of `value` for a log line or a failure text, safe on any input: invalid UTF-8 is
// replaced, a value nested deeper than 64 levels is not written out, and a text longer than
// `max_chars` is cut with a note of how much was left out.
inline constexpr std::size_t kReplyTextLimit = 16384;
std::string bounded_dump(const nlohmann::json& value, std::size_t max_chars = kReplyTextLimit);

// The member `name` of an object as field_text gives it; "" when it is absent or null, or when
// `object` is no object.
std::string member_text(const nlohmann::json& object, const char* name);

// The first row of the reply's "data", when "data" is a list that starts with an object.
const nlohmann::json* first_row(const nlohmann::json& reply);

// The reply's "code" and "msg" as texts ("" when absent or null; a non-text value as bounded
// JSON). The one reading of them for the engine and the client: a code that is there but not text
// (0.0, false) never reads as absent, which callers take for "no refusal".
std::string reply_code(const nlohmann::json& reply);
std::string reply_msg(const nlohmann::json& reply);

}  // namespace korvane
