/*
 * Builds the permission request for one tool call, choosing the wording, risk, undo and rule by
 * the tool's name. Shell commands go through command_request, which joins the description from
 * describe_line with the rating from risk::read. Other tools are described here and then rated by
 * risk::of_tool. On both paths the verdict is settled last, because it depends on the finished
 * risk.
 */
#include "core/permission/tool.h"

#include <filesystem>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/mcp/servers.h"
#include "core/permission/line.h"
#include "core/proto/text.h"
#include "core/risk/risk.h"

namespace permission {

namespace {

// A missing key, a value that is not text and an input that is not an object all come back as an
// empty string, so callers need no checks of their own.
std::string text_field(const nlohmann::ordered_json& input, const char* key) {
  if (!input.is_object()) return {};
  const auto it = input.find(key);
  return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The first text field of the input, in its own order: its first line that
// is not blank, trimmed and cut to 200 characters.
std::optional<std::string> first_text_line(const nlohmann::ordered_json& input) {
  if (!input.is_object()) return std::nullopt;
  for (const auto& [key, value] : input.items()) {
    if (!value.is_string()) continue;
    std::string line = proto::first_line(value.get_ref<const std::string&>(), 200);
    // A blank first text field ends the search; later fields are not tried.
    if (line.empty()) return std::nullopt;
    return line;
  }
  return std::nullopt;
}

bool inside(const Workspace& ws, const std::string& path) {
  // The slash test is needed because is_under also matches a relative path against a relative
  // folder.
  return path.starts_with("/") && is_under(path, base_folder(ws));
}

bool exists(const std::string& path) {
  // With the error code the check does not throw on a file system error; such a path counts as
  // missing, and a Write to it is described as creating.
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

Request read_request(const nlohmann::ordered_json& input, const Workspace& ws) {
  const std::string path = resolve_path(ws.cwd, text_field(input, "file_path"));
  const std::string what = show_path(ws, path);
  Request r;
  // Tested before the location, so a key file inside the project is Medium too.
  if (may_hold_passwords(path)) {
    r.sentence = i18n::translate("Will read %{what}, which may hold passwords", {{"what", what}});
    r.risk = Risk::Medium;
  } else if (inside(ws, path)) {
    r.sentence = i18n::translate("Will read %{what}", {{"what", what}});
  } else {
    r.sentence = i18n::translate("Will read %{what}, %{loc}", {{"what", what}, {"loc", outside_phrase(ws.in_worktree)}});
  }
  r.undo = Undo::Nothing;
  r.subject = what;
  return r;
}

Request edit_request(std::string_view name, const nlohmann::ordered_json& input, const Workspace& ws) {
  const std::string path =
      resolve_path(ws.cwd, text_field(input, name == "NotebookEdit" ? "notebook_path" : "file_path"));
  const std::string what = show_path(ws, path);
  // Only Write can create a file here; the other edit tools are always described as editing.
  const bool creating = name == "Write" && !exists(path);
  Request r;
  // Scratch folders are as low a risk as the project itself, yet they lie outside the root and so
  // get no undo below. With the root /w/app, a Write to /tmp/x is Low with Undo::No.
  if (inside(ws, path) || is_scratch(ws, path)) {
    r.sentence = i18n::translate(creating ? "Will create %{what}" : "Will edit %{what}", {{"what", what}});
    r.risk = Risk::Low;
  } else {
    r.sentence = i18n::translate(creating ? "Will create %{what}, %{loc}" : "Will edit %{what}, %{loc}",
                                 {{"what", what}, {"loc", outside_phrase(ws.in_worktree)}});
    r.risk = Risk::High;
  }
  // Asks for the real root, not base_folder: without a root there is no restore, even for a path
  // under the working folder. An ignored path is not restored either.
  if (ws.root && path.starts_with("/") && is_under(path, *ws.root))
    r.undo = ws.ignored && ws.ignored({path}) ? Undo::No : Undo::Restore;
  else
    r.undo = Undo::No;
  r.subject = what;
  return r;
}

// Splits at the first `sep` and drops it; without one the whole text is returned and `after` is
// empty. Both parts are slices of `text`.
std::string_view before(std::string_view text, std::string_view sep, std::string_view* after) {
  const auto at = text.find(sep);
  if (at == std::string_view::npos) {
    *after = {};
    return text;
  }
  *after = text.substr(at + sep.size());
  return text.substr(0, at);
}

bool read_only_tool(std::string_view tool) {
  // A case-sensitive prefix test: "list_issues" passes, "issue_list" does not. Passing makes the
  // request Low with nothing to undo.
  for (std::string_view p : {"get", "list", "read", "search", "fetch", "find", "query", "view", "describe", "show",
                             "browser_snapshot", "browser_take"})
    if (tool.starts_with(p)) return true;
  return false;
}

// The name an outside tool server was given, by its id; servers.json is read
// on each call and an unreadable one counts as empty.
std::string server_name(std::string_view id) {
  if (auto servers = mcp::load_servers(); servers.ok())
    for (const auto& s : *servers)
      if (s.id == id && s.name.find_first_not_of(" \t\r\n") != std::string::npos) return s.name;
  return std::string(id);
}

Request server_tool_request(std::string_view name, const nlohmann::ordered_json& input) {
  std::string_view tool;
  // The caller has checked for "mcp__", the five characters dropped here. "mcp__notes__list_all"
  // gives the server "notes" and the tool "list_all".
  const std::string_view server = before(name.substr(5), "__", &tool);
  std::string shown;
  if (server == "voro") {
    if (tool.find("__") != std::string_view::npos) {
      std::string_view inner;
      const std::string_view sub = before(tool, "__", &inner);
      shown = sub == "project" ? i18n::translate("Project") : server_name(sub);
      // Names under "voro" can hold a second server: "voro__abc__get_x" has the sub-server "abc"
      // and the tool "get_x". Without this step the read-only test would see "abc__get_x" and
      // fail.
      tool = inner;
    } else {
      shown = "Voro";
    }
  } else {
    shown = std::string(server);
  }
  Request r;
  r.sentence = i18n::translate("Will use %{name} (%{server})", {{"name", tool}, {"server", shown}});
  const bool read_only = read_only_tool(tool);
  r.risk = read_only ? Risk::Low : Risk::Medium;
  r.undo = read_only ? Undo::Nothing : Undo::No;
  r.subject = first_text_line(input);
  r.rule = std::string(name);
  return r;
}

}  // namespace

Request command_request(std::string_view command, const Workspace& ws) {
  Request r = describe_line(command, ws.cwd, ws, 0);
  const risk::Risk rating = risk::read(command, 0);
  // Anything not rated Safe loses its rule and is at least Medium; a risk that is already Medium
  // or High stays.
  if (rating != risk::Risk::Safe) {
    r.rule.reset();
    if (r.risk == Risk::Low) r.risk = Risk::Medium;
  }
  // Keeps the verdict in step with the risk: a line rated Safe but described as High becomes
  // Unknown, while Destructive stands.
  r.verdict = r.risk == Risk::High && rating != risk::Risk::Destructive ? risk::Risk::Unknown : rating;
  return r;
}

Request describe_tool(std::string_view name, const nlohmann::ordered_json& input, const Workspace& ws) {
  // Returns at once, since command_request sets the verdict itself.
  if (name == "Bash") return command_request(text_field(input, "command"), ws);
  Request r;
  if (name == "Read") {
    r = read_request(input, ws);
  } else if (name == "Edit" || name == "MultiEdit" || name == "Write" || name == "NotebookEdit") {
    r = edit_request(name, input, ws);
  } else if (name == "WebFetch") {
    const std::string url = text_field(input, "url");
    const std::string host = url_host(url);
    r.sentence = i18n::translate("Will open a page from %{host}", {{"host", host}});
    r.subject = url;
    if (!host.empty()) r.rule = "WebFetch(domain:" + host + ")";
  } else if (name == "WebSearch") {
    r.sentence = i18n::translate("Will search the web");
    if (auto q = text_field(input, "query"); !q.empty()) r.subject = std::move(q);
    r.rule = "WebSearch";
  } else if (name == "Task" || name == "Agent") {
    r.sentence = i18n::translate("Will start a subagent");
    if (auto d = text_field(input, "description"); !d.empty()) r.subject = std::move(d);
  } else if (name.starts_with("mcp__")) {
    r = server_tool_request(name, input);
  } else {
    r.sentence = i18n::translate("Will use %{tool}", {{"tool", name}});
    r.subject = first_text_line(input);
    // An unknown tool could do anything, so it gets Medium and no promise of undo.
    r.risk = Risk::Medium;
    r.undo = Undo::No;
  }
  const risk::Risk rating = risk::of_tool(name, {});
  r.verdict = r.risk == Risk::High && rating != risk::Risk::Destructive ? risk::Risk::Unknown : rating;
  return r;
}

}  // namespace permission
