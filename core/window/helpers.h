// core/window/helpers.h: small operations the window manager and the window
// tool dispatcher lean on: a window's label, finding a granted window again,
// the apps never granted, the element reference map, and three lookups on
// the local machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/proto/window.h"

namespace window {

// "<app> · <title>" with the title trimmed, or the app alone when the title is blank.
std::string label(const WindowInfo& window);

// The window a grant points to in a fresh list: by id and pid (flag false);
// else, when no window of that process is left, the one entry of the same
// bundle and title (flag true). None otherwise.
std::optional<std::pair<WindowInfo, bool>> find_again(const WindowInfo& known, const std::vector<WindowInfo>& fresh);

// False for the product's own apps and the system's password, keychain,
// settings and login apps, and their Linux counterparts (each with its
// "."-suffixed helpers).
bool grantable(std::string_view bundle);

// Element numbers for one target ("@wN" for a window, "@dN" for a device):
// the key of an element to its number, the number to the element.
template <class Element>
struct RefMap {
  std::unordered_map<std::string, std::uint32_t> numbers;
  std::unordered_map<std::uint32_t, Element> elements;
  std::uint32_t counter = 0;
  char prefix = 'w';

  static RefMap make(char prefix_letter) {
    RefMap map;
    map.prefix = prefix_letter;
    return map;
  }
  // The number already given to `key` (its element replaced), else the next one.
  std::uint32_t intern(const std::string& key, Element element) {
    auto it = numbers.find(key);
    if (it != numbers.end()) {
      elements.insert_or_assign(it->second, std::move(element));
      return it->second;
    }
    const std::uint32_t n = ++counter;
    numbers.emplace(key, n);
    elements.insert_or_assign(n, std::move(element));
    return n;
  }
};

}  // namespace window

namespace paths {
// The target of /proc/<pid>/exe; none on any failure.
std::optional<std::filesystem::path> process_exe(std::int32_t pid);
}  // namespace paths

// The text of the first of `names` inside `folder` that reads as a non-empty
// named file, trimmed; absent, empty and unreadable entries are skipped.
std::optional<std::string> first_named_text(const std::filesystem::path& folder, const std::vector<std::string>& names);

// A file name whose extension is exactly "yaml" or "yml".
bool is_yaml_path(const std::filesystem::path& path);
