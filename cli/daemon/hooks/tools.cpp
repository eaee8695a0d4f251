/*
 * Turns a tool call reported by a hook into text for people, and checks two values taken from hook
 * events. Names and summaries come from the tool's name and its JSON input: summary_of tries
 * groups of known names in turn, and its result is then cut to one overall limit. The agent id is
 * checked by form alone, while a transcript path is checked by form first and then against the
 * disk. No state is kept between calls.
 */
#include "cli/daemon/hooks/tools.h"

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/chat/locate.h"
#include "cli/daemon/oauth/metadata.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/text.h"

namespace vorod::hooks {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t kSummaryLimit = 200;
constexpr std::size_t kAgentIdLimit = 80;

// A text member of a tool input or an event; "" for anything else.
std::string text(const Json& object, const char* key) { return oauth::text_member(object, key).value_or(""); }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// A file named by a tool call, as the user reads it.
std::string shown_path(const std::string& file, const fs::path& folder) {
  fs::path p(file);
  if (!folder.empty() && p.is_absolute()) {
    // With folder /w, /w/src/a.cpp becomes src/a.cpp. A file outside gives a path starting with
    // "..", and the folder itself gives ".", so both fall through to the tilde form.
    fs::path relative = p.lexically_relative(folder);
    if (!relative.empty() && *relative.begin() != ".." && relative != ".") return relative.string();
  }
  return paths::tildify(p);
}

std::string summary_of(std::string_view name, const Json& input, const fs::path& folder) {
  if (one_of(name, {"Bash", "BashOutput"})) return proto::first_line(text(input, "command"), 160);
  if (one_of(name, {"Read", "Edit", "Write", "MultiEdit", "NotebookEdit"})) {
    std::string file = text(input, "file_path");
    if (file.empty()) file = text(input, "notebook_path");
    return file.empty() ? std::string() : shown_path(file, folder);
  }
  if (one_of(name, {"Glob", "Grep"})) return text(input, "pattern");
  if (one_of(name, {"Task", "Agent"})) {
    std::string what = proto::first_line(text(input, "description"), 120);
    return what.empty() ? proto::first_line(text(input, "prompt"), 120) : what;
  }
  if (name == "WebFetch") return text(input, "url");
  if (name == "WebSearch") return text(input, "query");
  if (one_of(name, {"TodoWrite", "mcp__voro__voro_plan_set"})) return i18n::tr("task list");
  if (input.is_object()) {
    // ordered_json keeps members in insertion order, so this picks the first string in the input's
    // own order, not the first by name. An input without a string member gives an empty summary.
    for (const auto& [key, value] : input.items()) {
      if (value.is_string()) return proto::first_line(value.get_ref<const std::string&>(), 120);
    }
  }
  return {};
}

// Plain ASCII ranges, independent of the locale; the bytes of a multi-byte UTF-8 character fall in
// none of them.
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The components of `p` without "." ones.
std::vector<std::string> parts_of(const fs::path& p) {
  std::vector<std::string> parts;
  for (const fs::path& part : p) {
    if (part != ".") parts.push_back(part.string());
  }
  return parts;
}

}  // namespace

std::string tool_label(std::string_view name) {
  constexpr std::string_view kPrefix = "mcp__";
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::string(name);
  std::string_view rest = name.substr(kPrefix.size());
  // Splits at the first "__" after the prefix: "mcp__a__b__c" gives server "a" and tool "b__c".
  // Without a second "__" the whole rest is the server and the tool is empty.
  std::size_t cut = rest.find("__");
  std::string_view server = rest.substr(0, cut);
  std::string_view tool = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 2);
  return std::string(server) + " · " + std::string(tool);
}

std::string tool_summary(std::string_view name, const Json& input, const fs::path& folder) {
  return proto::truncate(summary_of(name, input, folder), kSummaryLimit);
}

bool records_itself(std::string_view name) {
  constexpr std::string_view kPrefix = "mcp__voro__";
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view tool = name.substr(kPrefix.size());
  // A name like "mcp__voro__x__y" passes whatever x and y are; one without a further "__" must be
  // in the list below.
  if (tool.find("__") != std::string_view::npos) return true;
  return one_of(tool, {"voro_show", "voro_http", "voro_ask", "voro_ask_agent", "voro_image", "voro_debug",
                       "voro_recall", "voro_remember", "voro_secret_list", "voro_artifact_read", "voro_artifact_list",
                       "voro_artifact_publish", "voro_run_with_secrets"});
}

std::optional<std::string> agent_id(const Json& event) {
  std::string id = text(event, "agent_id");
  if (id.empty() || id.size() > kAgentIdLimit) return std::nullopt;
  for (char c : id) {
    if (!is_id_char(c)) return std::nullopt;
  }
  return id;
}

bool transcript_path(const std::map<std::string, std::string>& environment, std::string_view text) {
  fs::path path{std::string(text)};
  if (text.empty() || text.front() != '/') return false;
  std::vector<std::string> parts = parts_of(path);
  for (const std::string& part : parts) {
    if (part == "..") return false;
  }
  // The last part is the file, the one before it the project folder and the rest the root, so the
  // indexing below needs this minimum. The leading "/" counts as a part.
  if (parts.size() < 3) return false;
  const std::string& file = parts.back();
  // The suffix is 6 bytes long, so a bare ".jsonl" is refused and "a.jsonl" passes.
  if (file.size() <= 6 || file.substr(file.size() - 6) != ".jsonl") return false;
  const std::string& project = parts[parts.size() - 2];
  if (project.empty()) return false;
  for (char c : project) {
    if (c != '-' && !(is_id_char(c) && c != '_')) return false;
  }
  const fs::path root = chat::projects_folder(environment);
  std::vector<std::string> root_parts = parts_of(root);
  // Compares whole components, so a sibling folder whose name merely begins like the root's does
  // not match.
  if (std::vector<std::string>(parts.begin(), parts.end() - 2) != root_parts) return false;
  std::error_code error;
  fs::path real_file = fs::canonical(path, error);
  if (error) return true;
  fs::path real_root = fs::canonical(root, error);
  if (error) return true;
  // Both paths have their symbolic links resolved here, so a link that leads out of the root
  // yields ".." first and is refused.
  fs::path inside = real_file.lexically_relative(real_root);
  return !inside.empty() && *inside.begin() != "..";
}

}  // namespace vorod::hooks
