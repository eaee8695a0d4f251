// The one unit that includes toml++ (heavy, header-only here, without
// exceptions). Its formatter is never used: it sorts keys and re-styles
// values, and entries copied out of a user's file must keep their bytes.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
// The reader asserts on some malformed keys it then reports as errors
// anyway; a user's broken file must give that error, never abort.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include "core/toml.h"

#include <algorithm>

namespace toml_read {

Lines::Lines(std::string_view text) : text_(text) {
  starts_.push_back(0);
  bool wide = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      plain_.push_back(!wide);
      starts_.push_back(i + 1);
      wide = false;
    } else if (static_cast<unsigned char>(text[i]) >= 0x80) {
      wide = true;
    }
  }
  plain_.push_back(!wide);
}

std::size_t Lines::offset(std::size_t line, std::size_t column) const {
  if (line == 0 || line > starts_.size()) return text_.size();
  std::size_t at = starts_[line - 1];
  if (plain_[line - 1]) {
    // One byte a column, up to the line's end.
    const std::size_t end = line < starts_.size() ? starts_[line] - 1 : text_.size();
    return column == 0 ? at : std::min(at + (column - 1), end);
  }
  // Each column is one code point: step over its continuation bytes.
  for (std::size_t c = 1; c < column && at < text_.size() && text_[at] != '\n'; ++c) {
    ++at;
    while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

namespace {

std::optional<text::Position> position_of(const toml::source_region& source) {
  if (!source.begin) return std::nullopt;
  return text::Position{static_cast<std::uint32_t>(source.begin.line),
                        static_cast<std::uint32_t>(source.begin.column)};
}

Span span_of(const Lines& lines, const toml::source_region& source) {
  if (!source.begin) return {};
  const std::size_t begin = lines.offset(source.begin.line, source.begin.column);
  const std::size_t end = source.end ? lines.offset(source.end.line, source.end.column) : begin;
  return {begin, std::max(begin, end)};
}

// toml++ positions compare line first, then column.
bool before(const std::optional<text::Position>& a, const std::optional<text::Position>& b) {
  if (!a || !b) return a.has_value() < b.has_value();  // unknown places first, as toml++ keeps them
  return a->line != b->line ? a->line < b->line : a->column < b->column;
}

Value convert(const Lines& lines, const toml::node& node);

Value convert_table(const Lines& lines, const toml::table& table) {
  Value v;
  v.kind = Kind::Table;
  v.at = position_of(table.source());
  v.span = span_of(lines, table.source());
  v.written_inline = table.is_inline();
  // The library keeps keys sorted: put them in the order the text writes
  // them first, then convert each once, in that order.
  struct Child {
    std::optional<text::Position> at;
    const toml::key* key;
    const toml::node* node;
  };
  std::vector<Child> children;
  children.reserve(table.size());
  for (auto&& [key, child] : table) children.push_back({position_of(key.source()), &key, &child});
  std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return before(a.at, b.at); });
  v.entries.reserve(children.size());
  for (const Child& c : children) {
    v.entries.push_back(Entry{std::string(c.key->str()), c.at, span_of(lines, c.key->source()), convert(lines, *c.node)});
  }
  return v;
}

Value convert_array(const Lines& lines, const toml::array& array) {
  Value v;
  v.kind = Kind::Array;
  v.at = position_of(array.source());
  v.span = span_of(lines, array.source());
  // [[name]] headers make an array of tables that were not written inline;
  // an array written in place holds inline tables or other values, or nothing.
  bool headers = !array.empty();
  v.items.reserve(array.size());
  for (const toml::node& item : array) {
    const toml::table* t = item.as_table();
    if (!t || t->is_inline()) headers = false;
    v.items.push_back(convert(lines, item));
  }
  v.written_inline = !headers;
  return v;
}

Value convert(const Lines& lines, const toml::node& node) {
  if (const toml::table* t = node.as_table()) return convert_table(lines, *t);
  if (const toml::array* a = node.as_array()) return convert_array(lines, *a);
  Value v;
  v.at = position_of(node.source());
  v.span = span_of(lines, node.source());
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

bool is_header_table(const Value& v) { return v.kind == Kind::Table && !v.written_inline; }

std::string header_of(const std::vector<std::string_view>& path) {
  std::string out;
  for (const std::string_view part : path) {
    if (!out.empty()) out += '.';
    out += key_text(part);
  }
  return out;
}

void write_body(std::string& out, std::string_view source, std::vector<std::string_view>& path,
                const std::vector<const Entry*>& entries);

void write_table(std::string& out, std::string_view source, std::vector<std::string_view>& path, const Value& table) {
  out += '[' + header_of(path) + "]\n";
  std::vector<const Entry*> entries;
  for (const Entry& e : table.entries) entries.push_back(&e);
  write_body(out, source, path, entries);
}

// Key-value lines first: once a header is written, every later line belongs
// to it.
void write_body(std::string& out, std::string_view source, std::vector<std::string_view>& path,
                const std::vector<const Entry*>& entries) {
  for (const Entry* e : entries) {
    if (is_header_table(e->value) || e->value.is_header_array()) continue;
    const Span s = e->value.span;
    out += key_text(e->key) + " = " + std::string(source.substr(std::min(s.begin, source.size()), s.end - s.begin)) +
           '\n';
  }
  for (const Entry* e : entries) {
    if (!is_header_table(e->value) && !e->value.is_header_array()) continue;
    path.push_back(e->key);
    if (is_header_table(e->value)) {
      write_table(out, source, path, e->value);
    } else {
      for (const Value& item : e->value.items) {
        out += "[[" + header_of(path) + "]]\n";
        std::vector<const Entry*> inner;
        for (const Entry& x : item.entries) inner.push_back(&x);
        write_body(out, source, path, inner);
      }
    }
    path.pop_back();
  }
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
  const Lines lines(text);
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    doc.error.description = first_line_trimmed(parsed.error().description());
    doc.error.at = position_of(parsed.error().source());
    if (doc.error.at) doc.error.offset = lines.offset(doc.error.at->line, doc.error.at->column);
    return doc;
  }
  doc.root = convert_table(lines, parsed.table());
  return doc;
}

std::size_t offset_of(std::string_view text, text::Position at) { return Lines(text).offset(at.line, at.column); }

std::string key_text(std::string_view key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (bare) return std::string(key);
  std::string out = "\"";
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::string render_keys(const Value& root, std::string_view source, std::span<const std::string_view> keys) {
  std::vector<const Entry*> entries;
  for (const std::string_view key : keys) {
    if (const Entry* e = root.find(key)) entries.push_back(e);
  }
  std::string out;
  std::vector<std::string_view> path;
  write_body(out, source, path, entries);
  return out;
}

std::string render_entry(const Value& root, std::string_view source, std::string_view table, std::string_view name) {
  const Entry* t = root.find(table);
  if (!t || t->value.kind != Kind::Table) return "";
  const Entry* e = t->value.find(name);
  if (!e) return "";
  std::string out;
  std::vector<std::string_view> path{table};
  if (is_header_table(e->value)) {
    path.push_back(e->key);
    write_table(out, source, path, e->value);
    return out;
  }
  // Any other value stays as written, under its table's header.
  out = '[' + header_of(path) + "]\n";
  write_body(out, source, path, {e});
  return out;
}

}  // namespace toml_read
