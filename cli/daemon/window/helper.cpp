/*
 * Runs the desktop helper as a child process and turns its output into typed results. Each call
 * goes through helper(), which finds the program, runs it with a time limit and gives the output
 * to read_reply; that yields either one JSON value or a WindowFailure. The calls then pick their
 * fields leniently, with defaults for missing ones. Failures are worded separately for the agent
 * and the user, and a missing permission found while wording one is also stored in the shared
 * table.
 */
#include "cli/daemon/window/helper.h"

#include "cli/daemon/runtime/log.h"
#include "cli/daemon/window/table.h"
#include "core/ai/helper.h"
#include "core/i18n.h"

namespace windows {
namespace {

using i18n::tr;

// Any name other than "tela" is treated as the accessibility permission, both in the labels and in
// permission_lost.
bool is_screen(std::string_view name) { return name == "tela"; }

// The English name of a permission, as the agent reads it.
std::string agent_label(std::string_view name) {
#ifdef __APPLE__
  return is_screen(name) ? "Screen Recording" : "Accessibility";
#else
  return is_screen(name) ? "X display" : "accessibility bus";
#endif
}

// None for a reply that is not an object, a missing key or a value that is not a string, so
// callers can choose a default with value_or.
std::optional<std::string> text_of(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

// contains() is false for a value that is not an object, so the && keeps the indexing from being
// reached on one.
bool flag_of(const Json& j, const char* key) { return j.contains(key) && j[key].is_boolean() && j[key].get<bool>(); }

float number_of(const Json& j, const char* key) {
  return j.contains(key) && j[key].is_number() ? j[key].get<float>() : 0.0f;
}

}  // namespace

// Tests three kinds and takes Message as what is left. A new kind in the variant needs its own
// branch before the last line, or std::get throws.
std::string WindowFailure::message() const {
  if (std::holds_alternative<HelperMissing>(kind)) {
    return "the voro-ai helper is not installed next to Voro, and the window depends on it";
  }
  if (const auto* p = std::get_if<PermissionMissing>(&kind)) {
#ifdef __APPLE__
    return "macOS has not given Voro the " + agent_label(p->name) +
           " permission yet; the user grants it in System Settings through the agent's live panel. Do not try to "
           "grant it yourself.";
#else
    return "this desktop does not give Voro the " + agent_label(p->name) +
           " yet; the user sets it up through the agent's live panel. Do not try to set it up yourself.";
#endif
  }
  if (std::holds_alternative<Gone>(kind)) {
    return "the granted window closed; ask for another with voro_window_list and request";
  }
  return std::get<Message>(kind).text;
}

// HelperMissing and PermissionMissing have translated texts; the other kinds fall back to the
// English of message(). The table lock is taken inside permission_lost.
std::string WindowFailure::user_text() const {
  permission_lost(*this);
  if (std::holds_alternative<HelperMissing>(kind)) return tr("The voro-ai helper is not installed next to Voro.");
  if (const auto* p = std::get_if<PermissionMissing>(&kind)) {
#ifdef __APPLE__
    return tr("macOS has not given Voro the %{permission} permission yet.", {{"permission", permission_label(p->name)}});
#else
    return tr("Voro cannot use the %{permission} on this desktop yet.", {{"permission", permission_label(p->name)}});
#endif
  }
  return message();
}

// The agent gets the English message, while the note left for the user is translated.
std::string WindowFailure::text(const proto::SessionId& agent) const {
  permission_lost(*this);
  if (const auto* p = std::get_if<PermissionMissing>(&kind)) {
    note(agent, tr("tried to use the window without the %{permission} permission",
                   {{"permission", permission_label(p->name)}}));
  }
  return message();
}

std::string permission_label(std::string_view name) {
#ifdef __APPLE__
  return is_screen(name) ? tr("Screen Recording") : tr("Accessibility");
#else
  return is_screen(name) ? tr("X display") : tr("accessibility bus");
#endif
}

// Starts from the stored access so that the other permission keeps its value, then clears the one
// named by the failure.
void permission_lost(const WindowFailure& failure) {
  const auto* p = std::get_if<WindowFailure::PermissionMissing>(&failure.kind);
  if (!p) return;
  window::WindowAccess a;
  {
    // The lock covers just the copy; it is released at the end of this block, before set_access is
    // called.
    Locked t = table();
    a = t->access;
  }
  if (is_screen(p->name)) {
    a.screen = false;
  } else {
    a.accessibility = false;
  }
  a.checked = true;
  set_access(access_flags(a));
}

// Lines that are not JSON are skipped, and the first one that parses settles the result. For
// example, "starting" followed by {"t":"state","state":"denied"} skips the first line and gives
// PermissionMissing with "tela", since "what" is absent. Output with no JSON line at all becomes a
// "did not respond" message.
HelperResult<Json> read_reply(std::string_view out) {
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    std::string_view line = out.substr(start, end - start);
    // May end up one past the end when the last line has no newline; the loop condition stops
    // there.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    const std::optional<std::string> t = text_of(j, "t");
    // An empty optional equals no string, so a reply without "t" passes both tests and is returned
    // as data.
    if (t == "error") {
      if (text_of(j, "code") == "gone") return WindowFailure{WindowFailure::Gone{}};
      return WindowFailure{WindowFailure::Message{text_of(j, "message").value_or("voro-ai failed")}};
    }
    if (t == "state" && text_of(j, "state") == "denied") {
      return WindowFailure{WindowFailure::PermissionMissing{text_of(j, "what").value_or("tela")}};
    }
    return j;
  }
  return WindowFailure{WindowFailure::Message{"voro-ai did not respond"}};
}

// The three ways to fail stay apart: no program gives HelperMissing, a run that failed gives its
// error as a Message, and a run that worked can still report a failure in its output.
HelperResult<Json> helper(const std::vector<std::string>& args, const std::string& input,
                          std::chrono::seconds limit) {
  std::optional<std::filesystem::path> program = ai::helper_path();
  if (!program) return WindowFailure{WindowFailure::HelperMissing{}};
  Result<std::string> out = ai::run_helper_at(*program, args, input, limit);
  if (!out) return WindowFailure{WindowFailure::Message{out.error().message()}};
  return read_reply(*out);
}

// A flag that is missing or not a boolean counts as not granted, and checked is set regardless.
window::WindowAccess access_of(const Json& reply) {
  window::WindowAccess a;
  a.screen = flag_of(reply, "screen");
  a.accessibility = flag_of(reply, "accessibility");
  a.checked = true;
  return a;
}

// An entry with a missing or out-of-range id, pid or text is left out and the rest are kept.
// Position and size are softer: a missing number reads as 0.
std::vector<window::WindowInfo> windows_of(const Json& reply) {
  std::vector<window::WindowInfo> out;
  if (!reply.contains("windows") || !reply["windows"].is_array()) return out;
  for (const Json& e : reply["windows"]) {
    if (!e.is_object()) continue;
    std::optional<std::string> app = text_of(e, "app"), bundle = text_of(e, "bundle"), title = text_of(e, "title");
    if (!app || !bundle || !title) continue;
    if (!e.contains("id") || !e["id"].is_number_unsigned() || e["id"].get<std::uint64_t>() > UINT32_MAX) continue;
    if (!e.contains("pid") || !e["pid"].is_number_integer()) continue;
    const std::int64_t pid = e["pid"].get<std::int64_t>();
    if (pid < INT32_MIN || pid > INT32_MAX) continue;
    window::WindowInfo w;
    w.id = e["id"].get<std::uint32_t>();
    w.pid = static_cast<std::int32_t>(pid);
    w.app = *app;
    w.bundle = *bundle;
    w.title = *title;
    w.frame = {number_of(e, "x"), number_of(e, "y"), number_of(e, "w"), number_of(e, "h")};
    out.push_back(std::move(w));
  }
  return out;
}

HelperResult<window::WindowAccess> status() {
  HelperResult<Json> r = helper({"window", "status"}, "", std::chrono::seconds(10));
  if (auto* f = std::get_if<WindowFailure>(&r)) return *f;
  return access_of(std::get<Json>(r));
}

// Windows and permissions come from the same reply, so one run of the helper gives both.
HelperResult<Listed> list_windows() {
  HelperResult<Json> r = helper({"window", "list"}, "", std::chrono::seconds(10));
  if (auto* f = std::get_if<WindowFailure>(&r)) return *f;
  const Json& j = std::get<Json>(r);
  return Listed{windows_of(j), access_of(j)};
}

std::string pid_text(std::int32_t pid) { return std::to_string(pid); }

// The action goes to the helper's standard input as one line, since dump() without an indent adds
// no line breaks. The answer is the helper's "how", or "event" when it gives none.
HelperResult<std::string> act(const window::WindowInfo& w, const Json& action) {
  HelperResult<Json> r = helper({"window", "act", "--pid", pid_text(w.pid), "--window", std::to_string(w.id)},
                                action.dump() + "\n", std::chrono::seconds(10));
  if (auto* f = std::get_if<WindowFailure>(&r)) return *f;
  return text_of(std::get<Json>(r), "how").value_or("event");
}

// Sizes missing from the reply are taken from the granted frame, where index 2 is the width and 3
// the height. A reply without a root still succeeds, with root left empty.
TreeReply tree_of(const Json& reply, const window::WindowInfo& w) {
  TreeReply out;
  out.width = reply.contains("w") && reply["w"].is_number() ? reply["w"].get<float>() : w.frame[2];
  out.height = reply.contains("h") && reply["h"].is_number() ? reply["h"].get<float>() : w.frame[3];
  if (!reply.contains("root")) return out;
  const Json& root = reply["root"];
  if (root.is_object()) {
    out.root = window::node_from_json(root);
  } else if (root.is_array()) {
    // An array of roots is wrapped in one "Other" node of the window's size, so callers get a
    // single tree. Elements that node_from_json refuses are dropped.
    window::WindowNode top;
    top.role = "Other";
    top.w = out.width;
    top.h = out.height;
    for (const Json& e : root) {
      if (std::optional<window::WindowNode> n = window::node_from_json(e)) top.children.push_back(std::move(*n));
    }
    out.root = std::move(top);
  }
  return out;
}

// Allows 20 seconds, twice the limit of the other calls here.
HelperResult<TreeReply> tree(const window::WindowInfo& w) {
  HelperResult<Json> r = helper({"window", "tree", "--pid", pid_text(w.pid), "--window", std::to_string(w.id)}, "",
                                std::chrono::seconds(20));
  if (auto* f = std::get_if<WindowFailure>(&r)) return *f;
  return tree_of(std::get<Json>(r), w);
}

HelperResult<std::pair<std::uint16_t, std::uint16_t>> shot(const window::WindowInfo& w,
                                                           const std::filesystem::path& out, unsigned max) {
  HelperResult<Json> r = helper(
      {"window", "shot", "--window", std::to_string(w.id), "--out", out.string(), "--max", std::to_string(max)}, "",
      std::chrono::seconds(10));
  if (auto* f = std::get_if<WindowFailure>(&r)) return *f;
  const Json& j = std::get<Json>(r);
  // 0 stands for a size that is missing, not unsigned or above 65535; the shot still counts as a
  // success.
  auto dim = [&](const char* key) -> std::uint16_t {
    if (!j.contains(key) || !j[key].is_number_unsigned() || j[key].get<std::uint64_t>() > UINT16_MAX) return 0;
    return j[key].get<std::uint16_t>();
  };
  return std::pair{dim("w"), dim("h")};
}

// On failure the stored permissions stay as they were, so a helper that did not answer is not
// taken for a refusal.
void refresh_access() {
  HelperResult<window::WindowAccess> r = status();
  if (auto* f = std::get_if<WindowFailure>(&r)) {
    vorod::log("window: could not read the permissions: " + f->message());
    return;
  }
  set_access(access_flags(std::get<window::WindowAccess>(r)));
}

}  // namespace windows
