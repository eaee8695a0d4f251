// core/toml_read.h: a TOML text read into plain values that keep the order
// in which the file writes them. The TOML library sorts a table's keys;
// files whose errors name "the first bad key" need file order, and readers
// of [[x]] blocks need to tell them from an inline array. Only
// core/toml_read.cpp sees the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_error.h"

namespace toml_read {

enum class Kind : std::uint8_t { Table, Array, String, Integer, Float, Boolean, Date, Time, DateTime };

struct Entry;

// One TOML value.
struct Value {
  Kind kind = Kind::Table;
  std::optional<text::Position> at;  // where it starts; a [header] table: its header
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
  Value value;
};

// Why a text is not TOML: the first line of the library's description,
// trimmed, and where it found the problem.
struct Error {
  std::string description;
  std::optional<text::Position> at;
};

// The root table of `text`, or why it is not TOML.
struct Document {
  std::optional<Value> root;
  Error error;
};
Document read(std::string_view text);

}  // namespace toml_read
