#include "korvane/engine/okx_reply.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "korvane/common/bounded_json.h"
#include "korvane/engine/decimal_text.h"

namespace korvane {

using nlohmann::json;

namespace {

// Whether `value` nests deeper than `limit`, found without recursion.
bool deeper_than(const json& value, std::size_t limit) {
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth > limit) return true;
    for (const json& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

}  // namespace

const json* data_of(const json& reply) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find("data");
  return it == reply.end() ? nullptr : &*it;
}

const json& rows_of(const json& data) {
  if (!data.is_array()) throw std::runtime_error("data is not a list: " + bounded_dump(data, 200));
  return data;
}

const json& row_object(const json& row) {
  if (!row.is_object()) throw std::runtime_error("row is not an object: " + bounded_dump(row, 200));
  return row;
}

double read_number(const json& value, const char* field) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (auto parsed = parse_reply_decimal(value.get_ref<const std::string&>())) return *parsed;
  }
  throw std::runtime_error(std::string("could not convert ") + field +
                           " to a number: " + bounded_dump(value, 200));
}

bool is_empty_text(const json& value) {
  return value.is_string() && value.get_ref<const std::string&>().empty();
}

std::string field_text(const json& value) {
  return value.is_string() ? value.get<std::string>() : bounded_dump(value, 200);
}

std::string bounded_dump(const json& value, std::size_t max_chars) {
  if (deeper_than(value, kMaxJsonDepth))
    return "<JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels>";
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > max_chars) {
    const std::size_t left_out = text.size() - max_chars;
    text.resize(max_chars);
    // Do not end inside a UTF-8 sequence.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80) != 0) text.pop_back();
    text += "... (" + std::to_string(left_out) + " more characters)";
  }
  return text;
}

std::string member_text(const json& object, const char* name) {
  if (!object.is_object()) return "";
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return "";
  return field_text(*it);
}

const json* first_row(const json& reply) {
  const json* data = data_of(reply);
  if (data == nullptr || !data->is_array() || data->empty() || !data->front().is_object())
    return nullptr;
  return &data->front();
}

std::string reply_code(const json& reply) { return member_text(reply, "code"); }
std::string reply_msg(const json& reply) { return member_text(reply, "msg"); }

}  // namespace korvane
