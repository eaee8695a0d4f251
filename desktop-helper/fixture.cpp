/*
 * Looks up one member of the JSON file named by an environment variable, reading the file again on
 * each call, so nothing is cached between calls.
 */
#include "desktop-helper/fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace fixture {

std::optional<helper::Json> section(const char* name) {
  const char* file = std::getenv("VORO_AI_FIXTURE");
  // An empty value counts as unset.
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  std::optional<helper::Json> all = helper::json_text::object(text.str());
  if (!all || !all->contains(name)) return std::nullopt;
  return (*all)[name];
}

}  // namespace fixture
