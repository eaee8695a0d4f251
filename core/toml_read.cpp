// The one unit of the file readers that includes toml++ (heavy, header-only
// here, without exceptions).
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
// The reader asserts on some malformed keys it then reports as errors
// anyway; a user's broken file must give that error, never abort.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include "core/toml_read.h"

#include <algorithm>

namespace toml_read {
namespace {

std::optional<text::Position> position_of(const toml::source_region& source) {
  if (!source.begin) return std::nullopt;
  return text::Position{static_cast<std::uint32_t>(source.begin.line),
                        static_cast<std::uint32_t>(source.begin.column)};
}

// toml++ positions compare line first, then column.
bool before(const std::optional<text::Position>& a, const std::optional<text::Position>& b) {
  if (!a || !b) return a.has_value() < b.has_value();  // unknown places first, as toml++ keeps them
  return a->line != b->line ? a->line < b->line : a->column < b->column;
}

Value convert(const toml::node& node);

Value convert_table(const toml::table& table) {
  Value v;
  v.kind = Kind::Table;
  v.at = position_of(table.source());
  v.written_inline = table.is_inline();
  v.entries.reserve(table.size());
  for (auto&& [key, child] : table) {
    v.entries.push_back(Entry{std::string(key.str()), position_of(key.source()), convert(child)});
  }
  std::stable_sort(v.entries.begin(), v.entries.end(),
                   [](const Entry& a, const Entry& b) { return before(a.at, b.at); });
  return v;
}

Value convert_array(const toml::array& array) {
  Value v;
  v.kind = Kind::Array;
  v.at = position_of(array.source());
  // [[name]] headers make an array of tables that were not written inline;
  // an array written in place holds inline tables or other values, or nothing.
  bool headers = !array.empty();
  v.items.reserve(array.size());
  for (const toml::node& item : array) {
    const toml::table* t = item.as_table();
    if (!t || t->is_inline()) headers = false;
    v.items.push_back(convert(item));
  }
  v.written_inline = !headers;
  return v;
}

Value convert(const toml::node& node) {
  if (const toml::table* t = node.as_table()) return convert_table(*t);
  if (const toml::array* a = node.as_array()) return convert_array(*a);
  Value v;
  v.at = position_of(node.source());
  switch (node.type()) {
    case toml::node_type::string:
      v.kind = Kind::String;
      v.text = std::string(node.as_string()->get());
      break;
    case toml::node_type::integer:
      v.kind = Kind::Integer;
      v.integer = node.as_integer()->get();
      break;
    case toml::node_type::floating_point:
      v.kind = Kind::Float;
      v.number = node.as_floating_point()->get();
      break;
    case toml::node_type::boolean:
      v.kind = Kind::Boolean;
      v.boolean = node.as_boolean()->get();
      break;
    case toml::node_type::date:
      v.kind = Kind::Date;
      break;
    case toml::node_type::time:
      v.kind = Kind::Time;
      break;
    default:
      v.kind = Kind::DateTime;
      break;
  }
  return v;
}

std::string first_line_trimmed(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

const Entry* Value::find(std::string_view key) const {
  for (const Entry& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

Document read(std::string_view text) {
  Document doc;
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    doc.error.description = first_line_trimmed(parsed.error().description());
    doc.error.at = position_of(parsed.error().source());
    return doc;
  }
  doc.root = convert_table(parsed.table());
  return doc;
}

}  // namespace toml_read
