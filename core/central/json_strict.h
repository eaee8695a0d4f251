// core/central/json_strict.h: the JSON reader for agent files, which keeps
// what the user wrote: members in written order, every one of two equal keys,
// numbers as their text. Each member (key through value) and each element
// knows its byte range, so an edit can cut one out and leave every other
// byte as it was. A syntax error names the fault in one short phrase and its
// 1-based line and byte column. State files use core/json instead, which
// refuses equal keys. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace json_strict {

struct Value {
  enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };
  struct Member;

  Type type = Type::Null;
  bool boolean = false;
  std::string text;              // a String unescaped, a Number as written
  std::vector<Value> items;      // an Array's elements
  std::vector<Member> members;   // an Object's members, in written order
  std::size_t start = 0;         // the value's first byte in the text
  std::size_t end = 0;           // just past its last byte

  bool is(Type t) const { return type == t; }
  // The first member named `key`; nullptr when there is none or this is not
  // an object.
  const Value* find(std::string_view key) const;
};

struct Value::Member {
  std::string key;  // unescaped
  Value value;
  std::size_t start = 0;  // the key's opening quote; the member ends at value.end
};

// A syntax error: one of the reader's phrases ("trailing comma", "expected
// value", ...) and where it was found, both counted from 1, the column in
// bytes. At the end of the text the place is just past its last character
// that is not white space.
struct SyntaxError {
  std::string phrase;
  std::uint32_t line = 1;
  std::uint32_t column = 1;

  // "<phrase> at line <line> column <column>".
  std::string text() const;
};

struct Parsed {
  Value value;  // meaningful only without an error
  std::optional<SyntaxError> error;
};

// Reads one JSON value, white space allowed around it. Invalid UTF-8 inside
// a string reads as U+FFFD, and so does a lone surrogate escape, as a
// JavaScript reader takes them. Nesting deeper than 128 is an error rather
// than a risk to the stack.
Parsed read(std::string_view text);
// read() as a Result; the error's message is SyntaxError::text().
Result<Value> parse(std::string_view text);

// The value written with two spaces per level, members and number texts as
// read; no final line break.
std::string print(const Value& value);
// `text` as a JSON string literal, quotes included.
std::string quote(std::string_view text);

}  // namespace json_strict
