#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvane {

// An enum's texts as one table, read both ways, so the name written and the name read back can
// never drift apart the way two hand-written switches can.
template <typename E>
struct EnumName {
  E value;
  std::string_view name;
};

// The table's name for `value`, or `unknown` when the table lacks it.
template <typename E, std::size_t N>
constexpr std::string_view enum_name(const EnumName<E> (&table)[N], E value,
                                     std::string_view unknown = {}) {
  for (const auto& row : table)
    if (row.value == value) return row.name;
  return unknown;
}

// The value named `name` exactly, if the table has it.
template <typename E, std::size_t N>
constexpr std::optional<E> enum_value(const EnumName<E> (&table)[N], std::string_view name) {
  for (const auto& row : table)
    if (row.name == name) return row.value;
  return std::nullopt;
}

}  // namespace korvane
