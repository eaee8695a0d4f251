/*
 * Carries out one window tool call for an agent and says what came of it. dispatch_window_tool
 * takes the agent's element references, runs the matching tool and puts them back. The acting
 * tools capture a baseline tree, send their steps through run_action and, apart from a scroll that
 * searches for text, compare a settled tree with the baseline; snapshot and screenshot only look.
 * capture_tree and run_action pick the app's DevTools link or the desktop helper anew on each
 * call. If the helper finds the window gone, refresh looks for it again and c.window is replaced,
 * so c.window must not be cached across a capture.
 */
#include "cli/daemon/window/acting.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <thread>

#include "cli/daemon/live/live.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/window/cdp_drive.h"
#include "cli/daemon/window/grants.h"
#include "cli/daemon/window/live.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pixels/pixels.h"
#include "core/proto/text.h"
#include "core/versioned.h"
#include "core/window/helpers.h"
#include "core/window_keys.h"

namespace windows {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Action = window::WindowToolAction;

// Given by run_action alone. Reading the tree and taking a picture do not pass through it, which
// is why those two still work.
constexpr std::string_view kTaken =
    "the user took over the window; wait for them to give it back (snapshot and screenshot still work)";

WindowFailure message_failure(std::string text) { return WindowFailure{WindowFailure::Message{std::move(text)}}; }

// The pointer leads into `r`, so the result must outlive it; callers copy the failure out with
// `return *f`. Null means that std::get of the value will succeed.
template <class T>
const WindowFailure* failed(const HelperResult<T>& r) {
  return std::get_if<WindowFailure>(&r);
}

bool is_gone(const WindowFailure& f) { return std::holds_alternative<WindowFailure::Gone>(f.kind); }

// A JSON number, or null for one that is not finite.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

long rounded(double v) { return std::lround(v); }

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// A description without its reference, for the user's notes.
std::string without_ref(const std::string& what) {
  // Cuts at the first " @w": button "Save" @w7 becomes button "Save". A point such as 120,40 has
  // no such mark and comes back whole.
  const std::size_t at = what.find(" @w");
  return at == std::string::npos ? what : what.substr(0, at);
}

// Works byte by byte. The cast matters because std::tolower does not accept the negative values
// that bytes above 127 have where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string point_text(const tree::Point& p) { return std::to_string(rounded(p.x)) + "," + std::to_string(rounded(p.y)); }

// The tree lines and answer lines of an arm that ends with the change report.
ToolOutcome with_report(WindowContext& c, const UiTree& before, WindowRefs& refs, std::string first) {
  // `before` must date from ahead of the action, since the report is its difference from the
  // settled tree. The action has already been sent here, so a failure from this step does not mean
  // that nothing was done.
  HelperResult<std::vector<std::string>> report = observe_window_change(c, before, refs);
  if (const WindowFailure* f = failed(report)) return *f;
  std::vector<std::string> lines{std::move(first)};
  for (std::string& l : std::get<std::vector<std::string>>(report)) lines.push_back(std::move(l));
  return joined(lines);
}

ToolOutcome snapshot(WindowContext& c, const Action::Snapshot& s, WindowRefs& refs) {
  const RenderOptions options{s.find, s.scope, s.all};
  if (!s.wait) {
    HelperResult<UiTree> t = capture_tree(c);
    if (const WindowFailure* f = failed(t)) return *f;
    const UiTree& tree = std::get<UiTree>(t);
    return render_window_snapshot(c.window, tree, render_lines(tree, refs, options));
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(s.wait->limit_ms);
  for (;;) {
    HelperResult<UiTree> t = capture_tree(c);
    if (const WindowFailure* f = failed(t)) return *f;
    const UiTree& tree = std::get<UiTree>(t);
    // An empty text list counts as seen, so a wait can be for `gone` alone. Otherwise one of the
    // texts is enough, and `gone` must be absent from the same tree: with texts Saved and Done and
    // gone Loading, a tree that shows Done and Loading keeps waiting.
    bool seen = s.wait->text.empty();
    for (const std::string& text : s.wait->text) seen = seen || has_text(tree, text);
    const bool left = !s.wait->gone || !has_text(tree, *s.wait->gone);
    if (seen && left) return render_window_snapshot(c.window, tree, render_lines(tree, refs, options));
    // Checked after the tree, so even a limit of 0 gets one look. The timeout answer is ordinary
    // text, not a failure. It ignores the caller's find and scope, which could hide what the
    // window shows instead, and is held to 12 lines.
    if (Clock::now() >= deadline) {
      std::vector<std::string> lines = render_lines(tree, refs, RenderOptions{});
      if (lines.size() > 12) lines.resize(12);
      return "waited " + std::to_string(s.wait->limit_ms / 1000) + " s and it did not happen; the window shows:\n" +
             render_window_snapshot(c.window, tree, lines);
    }
    std::this_thread::sleep_for(300ms);
  }
}

ToolOutcome click(WindowContext& c, const Action::Click& a, WindowRefs& refs) {
  HelperResult<UiTree> t = capture_tree(c);
  if (const WindowFailure* f = failed(t)) return *f;
  UiTree before = std::get<UiTree>(t);
  // resolve_window_target may replace `now` with newer trees while it waits; `before` stays
  // untouched as the baseline of the report.
  UiTree now = before;
  float x = 0, y = 0;
  std::string what;
  // A point is used as given, without checking what lies there. An element is hit at its centre: x
  // 100 and width 50 give 125.
  if (const auto* p = std::get_if<tree::Point>(&a.target)) {
    x = p->x;
    y = p->y;
    what = point_text(*p);
  } else {
    HelperResult<UiNode> r = resolve_window_target(c, now, refs, a.target);
    if (const WindowFailure* f = failed(r)) return *f;
    const UiNode& n = std::get<UiNode>(r);
    x = n.x + n.w / 2;
    y = n.y + n.h / 2;
    what = describe_element(n, refs);
  }
  // Only double and right clicks need a count and a button, so they go out as `click`; a plain one
  // goes out as `press`, as for the switches in fill. With both flags set, the count is 2, `right`
  // is true and the verb says right-clicked.
  Json action = a.double_click || a.right
                    ? Json{{"do", "click"}, {"x", number(x)}, {"y", number(y)}, {"count", a.double_click ? 2 : 1},
                           {"right", a.right}}
                    : Json{{"do", "press"}, {"x", number(x)}, {"y", number(y)}};
  HelperResult<std::string> done = run_action(c, action);
  if (const WindowFailure* f = failed(done)) return *f;
  const char* verb = a.right ? "right-clicked" : a.double_click ? "double-clicked" : "clicked";
  // The verb is part of the translation key and only %{what} is filled in, so each of the three
  // verbs needs its own catalogue entry to be translated.
  const std::string note_key = std::string(verb) + " %{what}";
  note(c.agent, i18n::tr(note_key, {{"what", without_ref(what)}}));
  return with_report(c, before, refs, std::string(verb) + " " + what);
}

// " On " is trimmed and lowered to "on" and means on. Any value outside the four words, the empty
// one included, means off.
bool wanted_on(const std::string& value) {
  const std::string v = lower(proto::trim(value));
  return v == "1" || v == "on" || v == "sim" || v == "true";
}

ToolOutcome fill(WindowContext& c, const Action::Fill& a, WindowRefs& refs) {
  HelperResult<UiTree> t = capture_tree(c);
  if (const WindowFailure* f = failed(t)) return *f;
  const UiTree before = std::get<UiTree>(t);
  UiTree now = before;
  std::vector<std::string> done;
  // Fields are handled in the order given and the first failure ends the call. Fields before it
  // keep their new values, and neither the submit key nor the user's note follows.
  for (const auto& [target, value] : a.fields) {
    float x = 0, y = 0;
    std::optional<UiNode> node;
    if (const auto* p = std::get_if<tree::Point>(&target)) {
      x = p->x;
      y = p->y;
    } else {
      HelperResult<UiNode> r = resolve_window_target(c, now, refs, target);
      if (const WindowFailure* f = failed(r)) return *f;
      node = std::get<UiNode>(r);
      x = node->x + node->w / 2;
      y = node->y + node->h / 2;
    }
    std::string what = node ? std::string(role_label(node->role)) +
                                  (node->label.empty() ? "" : " \"" + clean_text(node->label) + "\"")
                            : point_text(std::get<tree::Point>(target));
    // A point brings no role with it and is handled as a text field.
    const UiRole role = node ? node->role : UiRole::Field;
    if (role == UiRole::Switch || role == UiRole::Checkbox || role == UiRole::Option) {
      const bool want = wanted_on(value);
      std::optional<bool> state = node->toggle;
      // Without a toggle state the value text decides, and anything but true, on or 1 reads as
      // off. With neither, `state` stays empty; an empty optional differs from both true and
      // false, so the element is pressed once.
      if (!state && node->value) state = *node->value == "true" || *node->value == "on" || *node->value == "1";
      // A press flips the element, so one that is already as wanted must be left alone. It is
      // still listed in the answer with its state.
      if (state != want) {
        HelperResult<std::string> r = run_action(c, Json{{"do", "press"}, {"x", number(x)}, {"y", number(y)}});
        if (const WindowFailure* f = failed(r)) return *f;
      }
      done.push_back(what + (want ? " on" : " off"));
    } else if (role == UiRole::Slider || role == UiRole::Menu) {
      return message_failure(what + " cannot be filled in: use voro_window_click");
    } else {
      HelperResult<std::string> r = run_action(
          c, Json{{"do", "set"}, {"x", number(x)}, {"y", number(y)}, {"text", value}, {"clear", a.clear}});
      if (const WindowFailure* f = failed(r)) return *f;
      // The answer names the field but does not repeat the text that was set, for a password or
      // any other field.
      done.push_back(role == UiRole::PasswordField ? what + " (hidden)" : what);
    }
    // Setting one field can move, add or enable others, so the next target is looked up in a fresh
    // tree.
    HelperResult<UiTree> next = capture_tree(c);
    if (const WindowFailure* f = failed(next)) return *f;
    now = std::get<UiTree>(std::move(next));
  }
  if (a.submit) {
    std::optional<std::uint16_t> enter = window::mac_key_code("Enter");
    HelperResult<std::string> r = run_action(
        c, Json{{"do", "key"}, {"code", enter ? Json(*enter) : Json(nullptr)}, {"mods", Json::array()}, {"chord", "Enter"}});
    if (const WindowFailure* f = failed(r)) return *f;
  }
  // The user's note names only the first field, cut at " (" so that the (hidden) mark of a
  // password field stays out of it.
  std::string first = done.empty() ? i18n::tr("fields") : done.front().substr(0, done.front().find(" ("));
  note(c.agent, i18n::tr("filled in %{what}", {{"what", first}}));
  std::string line = "filled ";
  for (std::size_t i = 0; i < done.size(); ++i) line += (i ? " \u00b7 " : "") + done[i];
  return with_report(c, before, refs, line);
}

std::string_view direction_word(window::ScrollDirection d) {
  switch (d) {
    case window::ScrollDirection::Up: return "up";
    case window::ScrollDirection::Down: return "down";
    case window::ScrollDirection::Left: return "left";
    case window::ScrollDirection::Right: return "right";
  }
  return "down";
}

ToolOutcome scroll(WindowContext& c, const Action::Scroll& a, WindowRefs& refs) {
  HelperResult<UiTree> t = capture_tree(c);
  if (const WindowFailure* f = failed(t)) return *f;
  UiTree now = std::get<UiTree>(t);
  const UiTree before = now;
  float ax = 0, ay = 0, aw = now.width, ah = now.height;
  if (a.within) {
    // The two checks tell a reference this agent was never given from one whose element has since
    // left the window.
    if (!refs.elements.contains(*a.within)) {
      return message_failure(ref_text(*a.within) + " is not from a snapshot of this window");
    }
    const UiNode* area = by_ref(now, refs, *a.within);
    if (!area) return message_failure(ref_text(*a.within) + " is no longer in the window");
    ax = area->x;
    ay = area->y;
    aw = area->w;
    ah = area->h;
  }
  double dx = 0, dy = 0;
  switch (a.direction) {
    // A step is 60% of the area's height or width: an area 500 high scrolls by 300, down as 300
    // and up as -300, so that part of the old view stays in sight and nothing is skipped between
    // two steps.
    case window::ScrollDirection::Up: dy = -0.6 * ah; break;
    case window::ScrollDirection::Down: dy = 0.6 * ah; break;
    case window::ScrollDirection::Left: dx = -0.6 * aw; break;
    case window::ScrollDirection::Right: dx = 0.6 * aw; break;
  }
  const Json action{{"do", "scroll"}, {"x", number(ax + aw / 2)}, {"y", number(ay + ah / 2)},
                    {"dx", std::isfinite(dx) ? Json(std::round(dx)) : Json(nullptr)},
                    {"dy", std::isfinite(dy) ? Json(std::round(dy)) : Json(nullptr)}};
  const std::string word(direction_word(a.direction));
  note(c.agent, i18n::tr("scrolled %{direction}", {{"direction", word}}));
  if (!a.until) {
    HelperResult<std::string> r = run_action(c, action);
    if (const WindowFailure* f = failed(r)) return *f;
    return with_report(c, before, refs, "scrolled " + word);
  }
  const std::string want = lower(*a.until);
  // The tree is searched before the first scroll, so text already visible is answered with 0
  // scrolls, and eight scrolls come with nine searches. The search covers the visible nodes of the
  // whole window, also when `within` limits the scrolling to one area.
  for (int i = 0;; ++i) {
    for (const UiNode& n : now.nodes) {
      if (!n.visible || lower(n.label).find(want) == std::string::npos) continue;
      const std::string l = line(n, ref_text(intern(refs, n)));
      // Moves the line's first word, the reference, to the end of the answer.
      const std::size_t space = l.find(' ');
      return "appeared: " + l.substr(space + 1) + " " + l.substr(0, space) + " (" + std::to_string(i) + " " +
             (i == 1 ? "scroll" : "scrolls") + ")";
    }
    if (i == 8) return message_failure("\"" + *a.until + "\" did not appear in 8 scrolls");
    const std::uint64_t print = fingerprint(now);
    HelperResult<std::string> r = run_action(c, action);
    if (const WindowFailure* f = failed(r)) return *f;
    HelperResult<UiTree> next = settle_window_tree(c);
    if (const WindowFailure* f = failed(next)) return *f;
    now = std::get<UiTree>(std::move(next));
    // An unchanged fingerprint after settling means that the scroll moved nothing. That last
    // attempt is not counted: if the third scroll changes nothing, `i` is 2 and the message says 2
    // scrolls.
    if (fingerprint(now) == print) {
      return message_failure("\"" + *a.until + "\" did not appear: the area reached the end after " +
                             std::to_string(i) + " scrolls");
    }
  }
}

std::string keys_text(const std::vector<window::KeyStroke>& keys) {
  // The chords as the agent wrote them are not kept by the parser; say them back
  // from the strokes' modifiers and codes.
  std::string out;
  // A stroke with the modifier shift and code 7 reads "shift+#7"; strokes are separated by spaces.
  for (const window::KeyStroke& k : keys) {
    if (!out.empty()) out += " ";
    for (const std::string& m : k.mods) out += m + "+";
    out += "#" + std::to_string(k.code);
  }
  return out;
}

ToolOutcome press(WindowContext& c, const Action::Press& a, const std::string& keys, WindowRefs& refs) {
  HelperResult<UiTree> t = capture_tree(c);
  if (const WindowFailure* f = failed(t)) return *f;
  const UiTree before = std::get<UiTree>(t);
  // The strokes go out one after the other without waiting for the window between them; only the
  // report at the end lets it settle. A failed stroke ends the call with the earlier ones already
  // sent.
  for (const window::KeyStroke& k : a.keys) {
    Json mods = Json::array();
    for (const std::string& m : k.mods) mods.push_back(m);
    HelperResult<std::string> r = run_action(c, Json{{"do", "key"}, {"code", k.code}, {"mods", std::move(mods)}});
    if (const WindowFailure* f = failed(r)) return *f;
  }
  const std::string said = keys.empty() ? keys_text(a.keys) : keys;
  note(c.agent, i18n::tr("pressed %{keys}", {{"keys", said}}));
  return with_report(c, before, refs, "pressed " + said);
}

std::optional<std::string> read_capture(const std::filesystem::path& p, std::string& why) {
  Result<std::optional<std::string>> read = versioned::read_bytes(p);
  // `why` is set both for a failed read and for a read that succeeds but finds no file; the caller
  // puts it into its message whenever the result is none.
  if (!read) why = read.error().root_cause();
  if (read && !*read) why = std::strerror(ENOENT);
  return read ? std::move(*read) : std::nullopt;
}

ToolOutcome screenshot(WindowContext& c, const Action::Screenshot& a, WindowRefs& refs) {
  std::optional<std::array<float, 4>> crop;
  if (a.target) {
    if (!refs.elements.contains(*a.target)) {
      return message_failure(ref_text(*a.target) + " is not from a snapshot of this window");
    }
    HelperResult<UiTree> t = capture_tree(c);
    if (const WindowFailure* f = failed(t)) return *f;
    const UiNode* n = by_ref(std::get<UiTree>(t), refs, *a.target);
    if (!n) return message_failure(ref_text(*a.target) + " is no longer in the window");
    // In the window's own units; turned into picture pixels below, once the size of the capture is
    // known.
    crop = std::array<float, 4>{n->x, n->y, n->w, n->h};
  }
  const std::filesystem::path file = screenshot_path(paths::captures_dir(), std::time(nullptr));
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return message_failure(ec.message());
  HelperResult<std::pair<std::uint16_t, std::uint16_t>> shot = windows::shot(c.window, file, 1600);
  // A window that is gone may have been reopened: refresh finds its successor and the capture is
  // tried once more. A second failure is returned as it is.
  if (const WindowFailure* f = failed(shot); f && is_gone(*f)) {
    HelperResult<window::WindowInfo> again = refresh(c.agent);
    if (const WindowFailure* g = failed(again)) return *g;
    c.window = std::get<window::WindowInfo>(again);
    shot = windows::shot(c.window, file, 1600);
  }
  if (const WindowFailure* f = failed(shot)) return *f;
  auto [shot_w, shot_h] = std::get<std::pair<std::uint16_t, std::uint16_t>>(shot);
  std::string why;
  std::optional<std::string> bytes = read_capture(file, why);
  if (!bytes) return WindowFailure{WindowFailure::Message{"the capture was not saved: " + why}};
  if (crop && shot_w > 0 && c.window.frame[2] > 0) {
    // The picture's width over the window's width gives one scale for both axes. A window 800 wide
    // in a picture 1600 wide has scale 2, so an element at 100,50 of 200 by 30 is cut at 200,100
    // with 400 by 60. The limits of 0 and 1 are there because crop_jpeg refuses a negative corner
    // or an empty size.
    const double s = shot_w / double(c.window.frame[2]);
    const int x = int(std::max(0L, rounded(s * (*crop)[0]))), y = int(std::max(0L, rounded(s * (*crop)[1])));
    const int w = int(std::max(1L, rounded(s * (*crop)[2]))), h = int(std::max(1L, rounded(s * (*crop)[3])));
    // Without a cut, because the picture could not be decoded or encoded again, the answer carries
    // the whole window.
    if (std::optional<std::string> cut = crop_jpeg(*bytes, x, y, w, h)) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(cut->data(), std::streamsize(cut->size()));
      if (out.good()) bytes = std::move(cut);
    }
  }
  // Measured from the bytes that are sent, since after a crop the helper's size no longer fits;
  // that size is used only when the JPEG gives none.
  const auto size = vorod::live::jpeg_size(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  const unsigned w = size ? size->first : shot_w, h = size ? size->second : shot_h;
  note(c.agent, i18n::tr("took a screenshot of the window"));
  return ImageAnswer{"window of " + clean_text(c.window.app) + " (" + std::to_string(w) + "\u00d7" +
                         std::to_string(h) + ") saved to " + paths::tildify(file),
                     std::move(*bytes)};
}

}  // namespace

// Finds the granted window in a new window list and brings the agent's slot in line with it. The
// result is the same window with fresh data, its reopened successor, or Gone when neither is
// listed.
HelperResult<window::WindowInfo> refresh(const proto::SessionId& agent) {
  std::optional<window::WindowInfo> known = granted(agent);
  if (!known) {
    return message_failure(
        "no window has been granted to this agent; ask the user for one with voro_window_list and request (say the "
        "app and why)");
  }
  HelperResult<Listed> listed = list_windows();
  if (const WindowFailure* f = failed(listed)) return *f;
  set_access(access_flags(std::get<Listed>(listed).access));
  std::optional<std::pair<window::WindowInfo, bool>> found = window::find_again(*known, std::get<Listed>(listed).windows);
  {
    Locked t = table();
    Slot& s = slot(*t, agent);
    s.dirty = true;
    // The table is locked only after the listing, so the slot may by now hold another window. A
    // vanished or merely updated window changes the slot only if it is still the one that was
    // looked up.
    const bool same = s.window && s.window->id == known->id;
    if (!found) {
      if (same) {
        s.phase = proto::LivePhase::Closed;
        stop_stream(s);
      }
      return WindowFailure{WindowFailure::Gone{}};
    }
    if (!found->second) {
      if (same) {
        s.window = found->first;
        s.phase = proto::LivePhase::Live;
      }
      return found->first;
    }
    // The flag of find_again is set: this is another window of the app. It may need a different
    // drive and the running stream belongs to the old one, so both are renewed and the new window
    // is saved as the grant.
    s.drive = drive_of(found->first);
    s.window = found->first;
    s.phase = proto::LivePhase::Live;
    stop_stream(s);
    restream(s, agent);
    save_grants(*t);
  }
  // Logged and noted outside the block, after the table lock is released.
  vorod::log("window: " + found->first.app + " reopened; the one of " + agent.short_id() + " follows it");
  note(agent, i18n::tr("%{app} reopened; the window stays granted", {{"app", found->first.app}}));
  return found->first;
}

namespace {

// The app's DevTools link while the granted window is read from the inside;
// none for the desktop helper's path (also when the app's port does not
// answer).
std::shared_ptr<electron::AppLink> inside_link(const WindowContext& c) {
  {
    // Only the drive is read under the table lock; it is released before cdp_link is called.
    Locked t = table();
    if (slot(*t, c.agent).drive != window::WindowDrive::Cdp) return nullptr;
  }
  return cdp_link(c.window.pid);
}

}  // namespace

// The DevTools path returns its failures directly. On the helper's path a window that is gone is
// looked up once through refresh, which also updates c.window, and the tree is read again from the
// window found.
HelperResult<UiTree> capture_tree(WindowContext& c) {
  if (std::shared_ptr<electron::AppLink> link = inside_link(c)) {
    HelperResult<TreeReply> inside = cdp_tree(*link, c.agent);
    if (const WindowFailure* f = failed(inside)) return *f;
    const TreeReply& reply = std::get<TreeReply>(inside);
    return build_tree(reply.root, reply.width, reply.height);
  }
  HelperResult<TreeReply> r = tree(c.window);
  if (const WindowFailure* f = failed(r); f && is_gone(*f)) {
    HelperResult<window::WindowInfo> again = refresh(c.agent);
    if (const WindowFailure* g = failed(again)) return *g;
    c.window = std::get<window::WindowInfo>(again);
    r = tree(c.window);
  }
  if (const WindowFailure* f = failed(r)) return *f;
  const TreeReply& reply = std::get<TreeReply>(r);
  return build_tree(reply.root, reply.width, reply.height);
}

// Every input to the window passes here, so both checks are repeated for each step: a fill of five
// fields stops midway as soon as the user takes over. The lock covers the checks only and is
// released before the action is sent.
HelperResult<std::string> run_action(WindowContext& c, const Json& action) {
  {
    Locked t = table();
    Slot& s = slot(*t, c.agent);
    if (!s.window || s.window->id != c.window.id) {
      return message_failure("the granted window changed during the action; read it with voro_window_snapshot");
    }
    if (s.taken) return message_failure(std::string(kTaken));
  }
  if (std::shared_ptr<electron::AppLink> link = inside_link(c)) return cdp_act(*link, c.agent, action);
  return act(c.window, action);
}

HelperResult<UiNode> resolve_window_target(WindowContext& c, UiTree& tree, WindowRefs& refs,
                                           const tree::Target& target) {
  const Clock::time_point deadline = Clock::now() + 3s;
  for (;;) {
    // Read before the lookup, so the round that gives up has still examined a tree captured just
    // before it, and its message describes the latest state.
    const bool late = Clock::now() >= deadline;
    std::variant<const UiNode*, std::string> found = find_target(tree, refs, target);
    if (const UiNode* const* n = std::get_if<const UiNode*>(&found)) {
      // Returned by value, because the pointer leads into `tree`, which is replaced below. An
      // element that is found but disabled or out of view is waited for like a missing one.
      if ((*n)->enabled && (*n)->visible) return **n;
      if (late) {
        return message_failure(describe_element(**n, refs) +
                               ((*n)->enabled ? " is outside the visible area; scroll with voro_window_scroll"
                                              : " is disabled"));
      }
    } else if (late) {
      return message_failure(std::get<std::string>(found));
    }
    std::this_thread::sleep_for(250ms);
    HelperResult<UiTree> next = capture_tree(c);
    if (const WindowFailure* f = failed(next)) return *f;
    tree = std::get<UiTree>(std::move(next));
  }
}

std::string describe_element(const UiNode& n, WindowRefs& refs) {
  // Interning gives the element a reference the agent can use in its next call, so `refs` may grow
  // here, also when the description ends up in an error message.
  const std::string ref = ref_text(intern(refs, n));
  if (n.label.empty()) return std::string(role_label(n.role)) + " " + ref;
  return std::string(role_label(n.role)) + " \"" + clean_text(n.label) + "\" " + ref;
}

// Waits until two trees in a row have the same fingerprint, which takes at least two pauses of 120
// ms, or until the time limit, and then returns the newest tree.
HelperResult<UiTree> settle_window_tree(WindowContext& c) {
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(120ms);
  HelperResult<UiTree> first = capture_tree(c);
  if (const WindowFailure* f = failed(first)) return *f;
  UiTree last = std::get<UiTree>(std::move(first));
  bool busy = last.busy;
  // One busy tree is enough to raise the limit from 1.5 s to 5 s, counted from the start. `busy`
  // is not lowered again, so a spinner that comes and goes does not shorten the wait.
  auto limit = [&] { return start + (busy ? 5000ms : 1500ms); };
  if (Clock::now() >= limit()) return last;
  for (;;) {
    std::this_thread::sleep_for(120ms);
    HelperResult<UiTree> next = capture_tree(c);
    if (const WindowFailure* f = failed(next)) return *f;
    UiTree now = std::get<UiTree>(std::move(next));
    busy = busy || now.busy;
    if (fingerprint(now) == fingerprint(last) || Clock::now() >= limit()) return now;
    last = std::move(now);
  }
}

HelperResult<std::vector<std::string>> observe_window_change(WindowContext& c, const UiTree& before,
                                                             WindowRefs& refs) {
  HelperResult<UiTree> settled = settle_window_tree(c);
  if (const WindowFailure* f = failed(settled)) {
    // An action may close its own window, so this is reported as its effect, not as a failure.
    if (is_gone(*f)) return std::vector<std::string>{"the window closed after the action"};
    return *f;
  }
  const UiTree& after = std::get<UiTree>(settled);
  std::vector<std::string> changes = diff(before, after, refs);
  if (!changes.empty()) return std::vector<std::string>{join_lines("what changed in the window", fence_number(), changes)};
  // Nodes on either side show that the app does expose its tree, so an empty difference means no
  // change. With both trees empty nothing can be concluded, and the agent is sent to the
  // screenshot.
  if (!before.nodes.empty() || !after.nodes.empty()) {
    return std::vector<std::string>{
        "nothing changed in 1.5 s (the app may be waiting for something): use snapshot with text, or screenshot"};
  }
  return std::vector<std::string>{
      "the app does not expose its accessibility tree, so the effect does not show here: check with "
      "voro_window_screenshot"};
}

std::string render_window_snapshot(const window::WindowInfo& w, const UiTree& tree,
                                   const std::vector<std::string>& lines) {
  // A size that is not finite or not positive prints as 0; std::lround has no defined result for a
  // NaN.
  auto whole = [](float v) { return std::to_string(std::isfinite(v) && v > 0 ? std::lround(v) : 0L); };
  std::vector<std::string> block;
  if (!proto::trim(w.title).empty()) block.push_back("title \"" + clean_text(w.title, 80) + "\"");
  if (tree.section) block.push_back("section \"" + clean_text(*tree.section, 60) + "\"");
  block.insert(block.end(), lines.begin(), lines.end());
  return "window of " + clean_text(w.app) + " \u00b7 " + whole(w.frame[2]) + "\u00d7" + whole(w.frame[3]) + " pt\n" +
         join_lines("window text", fence_number(), block);
}

std::filesystem::path screenshot_path(const std::filesystem::path& captures, std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char day[16], name[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  std::strftime(name, sizeof name, "janela-%H%M%S", &local);
  const std::filesystem::path folder = captures / day;
  std::filesystem::path p = folder / (std::string(name) + ".jpg");
  std::error_code ec;
  // The name has a resolution of one second, so a second capture in that second gets "-2" before
  // the extension and a third "-3". With `ec`, exists answers false on an error, which ends the
  // search instead of throwing.
  for (int n = 2; std::filesystem::exists(p, ec); ++n) p = folder / (std::string(name) + "-" + std::to_string(n) + ".jpg");
  return p;
}

std::optional<std::string> crop_jpeg(const std::string& jpeg, int x, int y, int w, int h) {
  Result<pixels::Image> image = pixels::decode_jpeg(jpeg);
  // Checked before the casts below, where a negative number would become a huge unsigned one.
  if (!image || x < 0 || y < 0 || w <= 0 || h <= 0) return std::nullopt;
  // A corner past the picture is pulled back onto its last row or column.
  const auto cx = std::min(std::uint32_t(x), image->width - 1), cy = std::min(std::uint32_t(y), image->height - 1);
  const pixels::Image cut = pixels::crop(*image, cx, cy, std::uint32_t(w), std::uint32_t(h));
  if (cut.width == 0) return std::nullopt;
  Result<std::string> bytes = pixels::encode_jpeg(cut, 80);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

ToolOutcome dispatch_window_tool(WindowContext& c, const window::WindowToolAction& call) {
  // The tools work on this local set and add to it as they describe elements.
  WindowRefs refs = take_refs(c.agent);
  ToolOutcome out = std::visit(
      [&](const auto& a) -> ToolOutcome {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Action::Snapshot>) return snapshot(c, a, refs);
        if constexpr (std::is_same_v<T, Action::Click>) return click(c, a, refs);
        if constexpr (std::is_same_v<T, Action::Fill>) return fill(c, a, refs);
        if constexpr (std::is_same_v<T, Action::Scroll>) return scroll(c, a, refs);
        if constexpr (std::is_same_v<T, Action::Press>) return press(c, a, c.keys, refs);
        if constexpr (std::is_same_v<T, Action::Screenshot>) return screenshot(c, a, refs);
        return message_failure("voro_window_list is answered elsewhere");
      },
      call.action);
  // Tools return their failures as values, so a failed call gets here too and the references named
  // in its message are known to the next call.
  put_refs(c.agent, std::move(refs));
  return out;
}

}  // namespace windows
