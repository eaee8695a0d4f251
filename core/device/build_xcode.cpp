/*
 * Narrows a parsed scheme listing to one scheme, and a products folder to one app path. In both,
 * names that mark tests drop out before a choice is made, and the functions share no state.
 * Neither says why it found nothing: a listing of the wrong shape gives an empty vector, and a
 * folder that can't be opened gives nullopt.
 */
#include "core/device/build_xcode.h"

#include <nlohmann/json.hpp>

namespace device::xcode {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

SchemePick pick_scheme(const nlohmann::json& listing, std::string_view stem) {
  const nlohmann::json* object = &listing;
  if (listing.is_object()) {
    if (auto it = listing.find("workspace"); it != listing.end()) {
      object = &*it;
    } else if (auto p = listing.find("project"); p != listing.end()) {
      object = &*p;
    }
  }
  std::vector<std::string> schemes;
  std::string wanted(stem);
  if (object->is_object()) {
    if (auto it = object->find("schemes"); it != object->end() && it->is_array()) {
      for (const nlohmann::json& s : *it) {
        if (s.is_string()) schemes.push_back(s.get<std::string>());
      }
    }
    if (auto it = object->find("name"); it != object->end() && it->is_string()) wanted = it->get<std::string>();
  }
  std::vector<std::string> candidates;
  for (const std::string& s : schemes) {
    if (!ends_with(s, "Tests")) candidates.push_back(s);  // "UITests" ends with "Tests" too
  }
  // With "App" and "AppTests" listed, "App" is the lone candidate and wins even if it matches
  // neither name.
  if (candidates.size() == 1) return candidates.front();
  for (const std::string& c : candidates) {
    // If one candidate equals the listing's name and another the stem, the one listed first wins.
    if (c == wanted || c == stem) return c;
  }
  return schemes;
}

bool is_app_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "app" && name.find("Tests") == std::string_view::npos;
}

std::optional<std::filesystem::path> newest_app(const std::filesystem::path& products) {
  std::error_code ec;
  std::filesystem::directory_iterator it(products, ec);
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> kept;
  std::optional<std::filesystem::file_time_type> kept_time;
  // A failed increment ends the walk; the newest app found until then is still returned.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    if (!is_app_name(path.filename().string())) continue;
    // Kept apart from ec, so an app whose time can't be read still takes part.
    std::error_code tec;
    std::optional<std::filesystem::file_time_type> time;
    if (auto t = std::filesystem::last_write_time(path, tec); !tec) time = t;
    const bool keep_old = kept && ((kept_time && !time) || (kept_time && time && *kept_time > *time));
    if (!keep_old) {
      kept = path;
      kept_time = time;
    }
  }
  return kept;
}

}  // namespace device::xcode
