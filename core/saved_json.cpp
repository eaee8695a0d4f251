/*
 * Turns parsed JSON into checked C++ values; a value of the wrong shape ends in fail(), whose
 * exception carries the reason. The pointer from optional_member() feeds texts() and boolean(),
 * which read null as an absent key and answer with an empty list or the given default.
 */
#include "core/saved_json.h"

#include <stdexcept>

#include "core/json.h"

namespace saved_json {

void fail(const std::string& text) { throw std::runtime_error(text); }

const Json& member(const Json& object, const char* key, const char* record) {
  if (!object.is_object()) fail(std::string("invalid type: expected struct ") + record);
  auto it = object.find(key);
  if (it == object.end()) fail(std::string("missing field `") + key + "`");
  return *it;
}

// The result points into `object` and is valid only as long as that is. A value that is not an
// object reads as a missing key here, whereas member() fails on it.
const Json* optional_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string text(const Json& value, const char* key) {
  if (!value.is_string()) fail(std::string("invalid type for `") + key + "`: expected a string");
  return value.get<std::string>();
}

std::vector<std::string> texts(const Json* value, const char* key) {
  std::vector<std::string> out;
  if (!value) return out;
  if (!value->is_array()) fail(std::string("invalid type for `") + key + "`: expected a sequence");
  for (const Json& item : *value) out.push_back(text(item, key));
  return out;
}

bool boolean(const Json* value, const char* key, bool otherwise) {
  if (!value) return otherwise;
  if (!value->is_boolean()) fail(std::string("invalid type for `") + key + "`: expected a boolean");
  return value->get<bool>();
}

bool is_utf8(const std::string& text) {
  // dump() throws on invalid UTF-8 under its default strict handling, so serialising is the test
  // and the text is dropped.
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

Result<std::string> written(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception&) {
    return Error("path contains invalid UTF-8 characters");
  }
}

Result<Json> parse(std::string_view source) { return json::parse(source); }

}  // namespace saved_json
