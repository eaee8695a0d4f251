// core/saved_json.h: the readers of the saved files of the agents' browsers
// (browser.json, park files, the saved-login list). Keys come in any order and unknown ones are
// skipped; a missing required key, a key given twice, a value of the wrong
// type or text after the value fails the whole file, with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/proto/codec.h"
#include "core/result.h"

namespace saved_json {

using Json = nlohmann::ordered_json;

// The readers below throw std::runtime_error with the reason; read() turns
// it into the Result.
[[noreturn]] void fail(const std::string& text);

// `key` of `object`, which must be a record named `record`; "missing field".
const Json& member(const Json& object, const char* key, const char* record);
// `key` of `object`; none when missing or null.
const Json* optional_member(const Json& object, const char* key);
std::string text(const Json& value, const char* key);
std::vector<std::string> texts(const Json* value, const char* key);
bool boolean(const Json* value, const char* key, bool otherwise);

template <class T>
T number(const Json& value, const char* key) {
  if (!value.is_number_integer()) fail(std::string("invalid type for `") + key + "`: expected an integer");
  const bool fits = value.is_number_unsigned() ? std::in_range<T>(value.get<std::uint64_t>())
                                               : std::in_range<T>(value.get<std::int64_t>());
  if (!fits) fail(std::string("invalid value for `") + key + "`: out of range");
  return value.get<T>();
}

// A protocol record, its default when the key is missing or null.
template <class T>
T record(const Json* value, const char* key) {
  if (!value) return T{};
  Result<T> read = proto::from_json<T>(*value);
  if (!read) fail(std::string(key) + ": " + read.error().text());
  return std::move(*read);
}

// The compact text of `value`; fails with "path contains invalid UTF-8
// characters" when a text in it is not valid UTF-8.
Result<std::string> written(const Json& value);

// Whether `text` can be written as a JSON string (valid UTF-8).
bool is_utf8(const std::string& text);

// Parses `source` strictly: a key given twice fails.
Result<Json> parse(std::string_view source);

// The record that `body` reads from the parsed `source`; what it throws
// through fail() is the error.

template <class T, class Body>
Result<T> read(std::string_view source, Body&& body) {
  Result<Json> value = parse(source);
  if (!value) return std::move(value).error();
  try {
    return body(*value);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace saved_json
