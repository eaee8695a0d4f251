#include "core/portals/dev_lines.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/proto/text.h"
#include "core/versioned.h"

namespace portals {
namespace {

// `text` without Unicode white space at either end.
std::string_view trimmed(std::string_view text) {
  const std::vector<std::string_view> words = proto::split_on_space(text);
  if (words.empty()) return {};
  const char* first = words.front().data();
  const char* last = words.back().data() + words.back().size();
  return std::string_view(first, static_cast<std::size_t>(last - first));
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_process_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = trimmed(line.substr(0, colon));
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (!name_char(c)) return std::nullopt;
  }
  const std::string_view command = trimmed(line.substr(colon + 1));
  if (command.empty()) return std::nullopt;
  return std::make_pair(std::string(name), std::string(command));
}

bool has_dev_script(const std::filesystem::path& folder) {
  const std::optional<std::string> text = versioned::read_bytes_or_none(folder / "package.json");
  if (!text) return false;
  const nlohmann::json package = nlohmann::json::parse(*text, nullptr, false);
  if (!package.is_object()) return false;
  auto scripts = package.find("scripts");
  return scripts != package.end() && scripts->is_object() && scripts->contains("dev");
}

}  // namespace portals
