#include "cli/daemon/settings.h"

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "core/paths.h"

namespace settings {

namespace {

// The top-level object of settings.json; null when it cannot be read or is
// no object. A half-written file fails to parse here and counts as none.
nlohmann::json document() {
  std::ifstream in(paths::settings_path(), std::ios::binary);
  if (!in) return nullptr;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return nullptr;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return nullptr;
  return doc;
}

}  // namespace

bool flag(std::string_view key, bool fallback) {
  nlohmann::json doc = document();
  if (!doc.is_object()) return fallback;
  auto it = doc.find(std::string(key));
  if (it == doc.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

std::optional<std::string> text(std::string_view key) {
  nlohmann::json doc = document();
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(std::string(key));
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::uint64_t number(std::string_view key, std::uint64_t fallback) {
  nlohmann::json doc = document();
  if (!doc.is_object()) return fallback;
  auto it = doc.find(std::string(key));
  if (it == doc.end() || !it->is_number_unsigned()) return fallback;
  return it->get<std::uint64_t>();
}

}  // namespace settings
