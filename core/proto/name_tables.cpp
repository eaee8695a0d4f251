/*
 * Looks names up in small tables and reads variant tags with them. variant_tag wraps a JSON value
 * in a reader and hands it to read_variant_tag, which finds strings through name_index and checks
 * integers against the table's size.
 */
#include "core/proto/name_tables.h"

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace proto {

std::optional<std::size_t> name_index(std::span<const std::string_view> names, std::string_view name) {
  // The first match wins, so a duplicate name later in the table is never returned.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

std::optional<std::size_t> read_variant_tag(json::Reader& r, std::span<const std::string_view> names) {
  if (r.failed()) return std::nullopt;
  const json::Token& t = r.peek();
  if (t.kind == json::TokenKind::String) {
    if (auto i = name_index(names, t.text)) {
      r.next();
      return i;
    }
    r.unknown_variant(t.text, std::vector<std::string_view>(names.begin(), names.end()));
    return std::nullopt;
  }
  // A value built in memory holds a small whole number as a signed integer.
  const bool whole = t.kind == json::TokenKind::Uint || (t.kind == json::TokenKind::Int && t.int_value >= 0);
  if (whole) {
    const std::uint64_t n = t.kind == json::TokenKind::Uint ? t.uint_value : static_cast<std::uint64_t>(t.int_value);
    // With five names, 4 is taken and 5 fails; a negative integer is not `whole` and ends as an
    // invalid type.
    if (n < names.size()) {
      r.next();
      return static_cast<std::size_t>(n);
    }
    r.invalid_value("variant index 0 <= i < " + std::to_string(names.size()));
    return std::nullopt;
  }
  r.invalid_type("variant identifier");
  return std::nullopt;
}

Result<std::size_t> variant_tag(const nlohmann::ordered_json& value, std::span<const std::string_view> names) {
  json::Reader r = json::Reader::from_value(value);
  auto i = read_variant_tag(r, names);
  // On a fresh reader, none comes only after a failure was recorded, so there is an error to give.
  if (!i) return r.error();
  return *i;
}

}  // namespace proto
