// core/toml.h: the one TOML adapter. A text is read into plain values that
// keep the order in which the file writes them and the bytes each key and
// value occupies; entries are copied out of a file by their source bytes.
//
// The reader (core/toml_reader.cpp) takes TOML 1.0 (or, when asked, 1.1) in
// one pass and keeps byte spans as it goes, so files whose errors name "the
// first bad key" see file order, readers of [[x]] blocks can tell them from an inline array,
// and a copied entry keeps its values byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_error.h"

namespace toml_read {

// Byte offsets of a text's line starts, for turning places (1-based lines,
// columns counted in code points) into offsets.
class Lines {
 public:
  explicit Lines(std::string_view text);
  // The offset of `column` of `line`; the text's end for a line past it.
  std::size_t offset(std::size_t line, std::size_t column) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
  std::vector<bool> plain_;  // by line: ASCII only, so a column is a byte
};

enum class Kind : std::uint8_t { Table, Array, String, Integer, Float, Boolean, Date, Time, DateTime };

// Bytes [begin, end) of the text that was read.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

struct Entry;

// One TOML value.
struct Value {
  Kind kind = Kind::Table;
  std::optional<text::Position> at;  // where it starts; a [header] table: its header
  // The value's own bytes: a scalar, an inline table or an inline array as
  // written. A [header] or dotted table: its header or its first key part.
  Span span;
  // Table: written { ... } inline. Array: written [ ... ] in place, not
  // built from [[name]] headers.
  bool written_inline = false;
  std::string text;               // String
  std::int64_t integer = 0;       // Integer
  double number = 0;              // Float
  bool boolean = false;           // Boolean
  std::vector<Entry> entries;     // Table, in file order
  std::vector<Value> items;       // Array, in order

  // The entry named `key` of a table, or null.
  const Entry* find(std::string_view key) const;
  // A table made of [[name]] headers rather than written in place.
  bool is_header_array() const { return kind == Kind::Array && !written_inline; }
};

struct Entry {
  std::string key;
  std::optional<text::Position> at;  // where the key is written
  Span key_span;  // the key as written, quotes included; of a dotted key, this part
  Value value;
};

// Why a text is not TOML: one translated line, and where the reader found
// the problem (a place past the end is just after the last character).
struct Error {
  std::string description;
  std::optional<text::Position> at;
  std::optional<std::size_t> offset;  // `at` as a byte offset
};

// The root table of `text`, or why it is not TOML.
struct Document {
  std::optional<Value> root;
  Error error;
};

// What the reader takes beyond TOML 1.0. Only files whose format is written
// in TOML 1.1 turn it on: the others stay readable by every 1.0 reader.
struct Options {
  // TOML 1.1: inline tables may span lines, hold comments and end with a
  // comma; the escapes \e and \xHH; times may leave out their seconds.
  bool toml_1_1 = false;
};

Document read(std::string_view text, Options options = {});

// The byte offset of a place (1-based line, column in code points) in
// `text`; a place past a line's end stops at that line's end, a line past
// the last at the text's end.
std::size_t offset_of(std::string_view text, text::Position at);

// `key` as TOML writes it: bare when it is [A-Za-z0-9_-]+, else a basic
// string with escapes.
std::string key_text(std::string_view key);

// A small TOML document holding copies of entries of `root`, read from
// `source`. Tables that are not inline are written as [a."b"] headers (the
// parts of dotted keys too), arrays of [[x]] tables as [[x]] headers, and
// every other value as `key = ` and its source bytes, so the copy re-reads to
// the same values. Every line ends with "\n".
//
// The top-level keys of `keys` that `root` holds, in the order given.
std::string render_keys(const Value& root, std::string_view source, std::span<const std::string_view> keys);
// The entry `name` of the root's table (or inline table) `table`, under that
// table's name without a header of its own; "" when there is no such entry.
std::string render_entry(const Value& root, std::string_view source, std::string_view table, std::string_view name);

}  // namespace toml_read
