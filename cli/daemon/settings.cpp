#include "cli/daemon/settings.h"

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "core/paths.h"

namespace settings {

bool flag(std::string_view key, bool fallback) {
  std::ifstream in(paths::settings_path(), std::ios::binary);
  if (!in) return fallback;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fallback;
  // A half-written file fails to parse here and gives the default.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return fallback;
  auto it = doc.find(std::string(key));
  if (it == doc.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

}  // namespace settings
