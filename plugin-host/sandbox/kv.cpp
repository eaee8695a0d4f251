// plugin-host/sandbox/kv.cpp
#include "plugin-host/sandbox/kv.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/versioned.h"
#include "plugin-host/sandbox/files.h"

namespace sandbox {

// Holds an extension's data as Base64 texts in memory, read from a JSON file by `open` and written
// back whole by `flush`. `set` maintains a running size, so the limit is checked without walking
// the map, and marks the store dirty; `flush` clears that mark only once the file is replaced.
Kv Kv::open(std::filesystem::path path) {
  Kv kv;
  kv.path_ = std::move(path);
  auto text = versioned::read_file(kv.path_);
  if (!text || !*text) return kv;
  // With exceptions off, a text that doesn't parse gives a discarded value, which the object check
  // below turns away.
  nlohmann::json doc = nlohmann::json::parse(**text, nullptr, false);
  if (!doc.is_object()) return kv;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) {
      // One value of another type empties the whole store instead of loading part of it. The size
      // is summed later, so it is still 0 here.
      kv.map_.clear();
      return kv;
    }
    kv.map_.emplace(key, value.get<std::string>());
  }
  for (const auto& [key, text] : kv.map_) kv.accounted_ += share(key, text);
  return kv;
}

std::optional<std::string> Kv::get(std::string_view key) const {
  auto found = map_.find(std::string(key));
  if (found == map_.end()) return std::nullopt;
  auto bytes = base64::decode(found->second);
  // The decoder lets stray bits pass in the last group: only a text that
  // encodes back to itself is canonical.
  if (!bytes || base64::encode(*bytes) != found->second) return std::nullopt;
  return *bytes;
}

std::optional<std::string> Kv::set(std::string_view key, std::optional<std::string_view> value) {
  std::string k(key);
  auto found = map_.find(k);
  std::uint64_t old = found == map_.end() ? 0 : share(found->first, found->second);
  // The old entry's share comes off first, so a replacement is charged only the difference. With
  // 100 accounted, key "ab" going from 6 bytes (8 characters, share 2 + 6) to 3 bytes (share 2 +
  // 3) gives 92 + 5 = 97.
  std::uint64_t rest = accounted_ - old;
  std::string text = value ? base64::encode(*value) : std::string();
  std::uint64_t total = value ? rest + share(k, text) : rest;
  if (total > kKvLimit) return "The stored data would pass 1 MB.";
  if (value) {
    map_[k] = std::move(text);
  } else if (found != map_.end()) {
    map_.erase(found);
  }
  accounted_ = total;
  dirty_ = true;
  return std::nullopt;
}

std::optional<std::string> Kv::flush() {
  if (!dirty_) return std::nullopt;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, text] : map_) doc[key] = text;
  // `replace` writes invalid UTF-8 in a key as U+FFFD, where the default handler would throw.
  std::string bytes = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (int err = replace_through_tmp(path_, bytes)) {
    return std::string("Could not save the data: ") + std::strerror(err);
  }
  dirty_ = false;
  return std::nullopt;
}

}  // namespace sandbox
