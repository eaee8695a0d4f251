// plugin-host/sandbox/kv.h: an extension's key-value store, `data.json` in
// its folder: a map from key to the Base64 text of the stored bytes, kept in
// memory for the life of the process and saved after every call that
// changed it. Not locked: the extension's shared record holds it behind its
// own mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

// The most the store may hold, in accounted bytes.
inline constexpr std::uint64_t kKvLimit = 1024 * 1024;

class Kv {
 public:
  // The store saved at `path`; empty when the file is missing, unreadable
  // or not an object of strings (the next save replaces it). Never fails.
  static Kv open(std::filesystem::path path);

  // The bytes stored under `key`; none when absent or when the stored text
  // is not canonical Base64.
  std::optional<std::string> get(std::string_view key) const;
  // Stores `value` under `key`, or removes the key when it is none. Answers
  // the refusal "The stored data would pass 1 MB." (and changes nothing)
  // when the accounted size would pass kKvLimit.
  std::optional<std::string> set(std::string_view key, std::optional<std::string_view> value);
  // Saves the store through data.tmp when it changed; the failure text
  // "Could not save the data: {}" otherwise (the store stays changed, so the
  // next save tries again).
  std::optional<std::string> flush();

  // Each entry counts its key's bytes and three quarters of its text's.
  std::uint64_t accounted() const { return accounted_; }
  bool dirty() const { return dirty_; }

 private:
  static std::uint64_t share(std::string_view key, std::string_view text) {
    return key.size() + text.size() * 3 / 4;
  }

  std::filesystem::path path_;
  std::map<std::string, std::string> map_;  // in the order of the keys' bytes
  std::uint64_t accounted_ = 0;
  bool dirty_ = false;
};

}  // namespace sandbox
