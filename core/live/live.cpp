#include "core/live/live.h"

#include <array>

#include "core/device/doing.h"
#include "core/i18n.h"
#include "core/proto/session_parts.h"
#include "core/proto/text.h"

namespace live {
namespace {

constexpr std::string_view kSeparator = " · ";
constexpr std::string_view kDeviceTool = "mcp__voro__voro_device_";
constexpr std::size_t kServerPrefix = 11;  // "mcp__voro__"
constexpr std::size_t kDetailMax = 60;
constexpr std::size_t kLineMax = 120;

struct Verb {
  std::string_view tool;
  std::string_view text;
};

// The English templates are the message keys.
constexpr std::array<Verb, 14> kTools{{
    {"Bash", "Running %{what}"},
    {"BashOutput", "Running %{what}"},
    {"Read", "Reading %{what}"},
    {"Edit", "Editing %{what}"},
    {"Write", "Editing %{what}"},
    {"MultiEdit", "Editing %{what}"},
    {"NotebookEdit", "Editing %{what}"},
    {"Grep", "Searching %{what}"},
    {"Glob", "Searching %{what}"},
    {"WebFetch", "Opening %{what}"},
    {"WebSearch", "Searching the web %{what}"},
    {"Task", "Delegating · %{what}"},
    {"Agent", "Delegating · %{what}"},
    {"TodoWrite", "Planning tasks"},
}};

constexpr std::array<Verb, 8> kRequests{{
    {"Bash", "Wants to run"},
    {"Read", "Wants to read"},
    {"Write", "Wants to create"},
    {"Edit", "Wants to edit"},
    {"MultiEdit", "Wants to edit"},
    {"NotebookEdit", "Wants to edit"},
    {"WebFetch", "Wants to open"},
    {"WebSearch", "Wants to search"},
}};

template <std::size_t N>
std::optional<std::string_view> find(const std::array<Verb, N>& table, std::string_view tool) {
  for (const Verb& v : table) {
    if (v.tool == tool) return v.text;
  }
  return std::nullopt;
}

}  // namespace

std::string describe_tool(std::string_view name, std::string_view detail) {
  if (std::optional<std::string_view> verb = find(kTools, name)) {
    return i18n::translate(*verb, {{"what", proto::first_line(detail, kDetailMax)}});
  }
  if (name.size() >= kDeviceTool.size() && name.starts_with(kDeviceTool)) {
    return device::tools::doing(name.substr(kServerPrefix));
  }
  if (detail.empty()) return std::string(name);
  return std::string(name) + std::string(kSeparator) + proto::first_line(detail, kDetailMax);
}

Lines request(std::string_view text) {
  const std::size_t at = text.find(kSeparator);
  if (at == std::string_view::npos) return {std::string(text), std::nullopt};
  std::optional<std::string_view> verb = find(kRequests, text.substr(0, at));
  if (!verb) return {std::string(text), std::nullopt};
  return {i18n::translate(*verb), std::string(proto::trim(text.substr(at + kSeparator.size())))};
}

Lines explained_request(const permission::Request& request) {
  if (request.subject) {
    const std::string_view subject = proto::trim(*request.subject);
    if (!subject.empty() && request.sentence.find(subject) == std::string::npos) {
      return {request.sentence, one_line(*request.subject)};
    }
  }
  return {request.sentence, std::nullopt};
}

std::string one_line(std::string_view text) {
  std::string line = proto::first_line(text, kLineMax);
  if (line == proto::trim(text) || line.ends_with("…")) return line;
  return line + " …";
}

}  // namespace live
