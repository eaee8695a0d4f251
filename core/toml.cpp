/*
 * Copies chosen entries of a parsed tree back out as TOML text, and turns line and column places
 * into byte offsets. The render functions look entries up by name and pass them to write_body,
 * which copies plain values by their source bytes and recurses through write_table for tables with
 * headers. One path vector, pushed and popped around each recursion, holds the names for the
 * current header. The source passed in must be the text the tree was read from, because spans are
 * offsets into it.
 */
#include "core/toml.h"

#include <algorithm>

namespace toml_read {

// Keeps only a view, so the text must outlive the object. The last line has no "\n" to close it,
// so its flag is pushed after the loop, leaving one flag for each start.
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

// Tables made by dotted keys count too: their span covers just a key part, so their values can't
// be copied as one run of bytes.
bool is_header_table(const Value& v) { return v.kind == Kind::Table && !v.written_inline; }

// Parts "a" and "b c" give a."b c". An empty part is written as "", so `out` is empty only before
// the first part.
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
    // substr throws when its start lies past the end, hence the clamp; it shortens an overlong
    // count itself.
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
        // Each item's own sub-tables are written before the next [[...]] line, since TOML attaches
        // them to the latest item.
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
  // Its header names the parent as well, as in [table.name], so no separate [table] line is
  // needed.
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
