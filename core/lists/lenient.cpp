#include "core/lists/lenient.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/utf8.h"

namespace lenient {

using Json = nlohmann::ordered_json;

std::vector<proto::BoardPost> board_lines(std::string_view text) {
  std::vector<proto::BoardPost> posts;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    Result<Json> value = json::parse(line);
    if (!value) continue;
    Result<proto::BoardPost> post = proto::from_json<proto::BoardPost>(*value);
    if (post) posts.push_back(std::move(*post));
  }
  return posts;
}

namespace {

std::string text_of(const Json& element, const char* key) {
  auto it = element.find(key);
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

float number_of(const Json& element, const char* key) {
  auto it = element.find(key);
  return it != element.end() && it->is_number() ? static_cast<float>(it->get<double>()) : 0.0f;
}

}  // namespace

std::vector<window::WindowInfo> window_entries(const Json& list) {
  std::vector<window::WindowInfo> windows;
  if (!list.is_array()) return windows;
  for (const Json& element : list) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    auto pid = element.find("pid");
    if (id == element.end() || pid == element.end()) continue;
    if (!id->is_number_unsigned() && !(id->is_number_integer() && id->get<std::int64_t>() >= 0)) continue;
    if (!pid->is_number_integer()) continue;
    window::WindowInfo w;
    w.id = static_cast<std::uint32_t>(id->get<std::uint64_t>());
    w.pid = static_cast<std::int32_t>(pid->is_number_unsigned() ? static_cast<std::int64_t>(pid->get<std::uint64_t>())
                                                                : pid->get<std::int64_t>());
    w.app = text_of(element, "app");
    w.bundle = text_of(element, "bundle");
    w.title = text_of(element, "title");
    w.frame = {number_of(element, "x"), number_of(element, "y"), number_of(element, "w"), number_of(element, "h")};
    windows.push_back(std::move(w));
  }
  return windows;
}

bool is_built_app(const std::filesystem::path& p) {
  const std::filesystem::path last = p.filename();
  const std::string name = last.string();
  if (name.empty() || name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "app") != 0) return false;
  return utf8::sanitize(name).find("Tests") == std::string::npos;
}

}  // namespace lenient
