/*
 * Reads a device's screen, app state and logs, and turns them into the text an agent sees. Most of
 * it builds on read_tree: settle repeats it until the screen rests, wait_for_target until an
 * element can be touched, and observe_after compares a settled screen with an earlier one. Refs
 * handed out through the RefMap are how a later call names an element it was shown. Facts about
 * the app live in the shared device table, which is locked briefly to copy or update them and not
 * while the device is being read.
 */
#include "cli/daemon/devices/tools/observe.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/ios.h"
#include "core/device/tree/readers.h"
#include "core/device/tree/text.h"
#include "core/paths.h"
#include "core/proto/ids.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/versioned.h"

namespace device {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void pause(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// Returns a copy, so callers can do slow device work without the table lock. Empty when there is
// no record or no opened app.
std::optional<devices::AppRecord> opened_app(const proto::SessionId& agent) {
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  const devices::DeviceEntry* e = devices::find(t, agent);
  if (!e) return std::nullopt;
  return e->app;
}

// Tries twice, 400 ms apart, when either the adb call fails or its output cannot be read as a
// tree. If both fail, the last error is returned.
Result<tree::UiTree> android_tree(const OnDevice& on) {
  Result<tree::UiTree> reading = Error("uiautomator did not return the screen");
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt) pause(400);
    Result<devices::ToolOutput> dump =
        android::adb(*on.t, on.d.device_id, {"exec-out", "uiautomator", "dump", "/dev/tty"});
    if (!dump) {
      reading = std::move(dump).error();
      continue;
    }
    reading = tree::read_uiautomator_tree(dump->out, on.d.scale, on.d.points.first, on.d.points.second);
    if (reading) return reading;
  }
  return reading;
}

// Without a point this reads the whole screen; with one it reads what lies at that point, which
// wait_for_target uses to see whether an element is covered.
Result<std::vector<tree::UiNode>> ios_nodes(const OnDevice& on, std::optional<std::pair<float, float>> point) {
  Result<nlohmann::json> json = ios::ui_tree(*on.t, on.d.device_id, point);
  if (!json) return std::move(json).error();
  return tree::ax_nodes(*json);
}

tree::Point centre(const tree::Rect& r) { return {r.x + r.width * 0.5F, r.y + r.height * 0.5F}; }

// The target itself, or a part of it, answers at its centre.
bool is_target(const tree::UiNode& node, const tree::UiElement& target) {
  // Any one sign is enough: the same label, the same id, or a frame inside the target's. Empty
  // labels do not count, or two unlabelled elements would match.
  if (!target.label.empty() && target.label == node.label) return true;
  if (target.id && node.id && *target.id == *node.id) return true;
  const tree::Rect& f = node.frame;
  const tree::Rect& t = target.frame;
  // Allows 1 point of slack on each side and ignores frames under half a point: for a target from
  // x 100 to 200, a part from 99 to 201 still fits. Windows and the application are excluded as
  // containers, so their frame alone proves nothing.
  if (f.width >= 0.5F && f.height >= 0.5F && f.x >= t.x - 1 && f.y >= t.y - 1 && f.x + f.width <= t.x + t.width + 1 &&
      f.y + f.height <= t.y + t.height + 1 && node.kind != "Window" && node.kind != "Application") {
    return true;
  }
  // A hit may be a container with the target deeper inside, so its children are searched as well.
  for (const tree::UiNode& child : node.children)
    if (is_target(child, target)) return true;
  return false;
}

// Names the first hit that has a readable label, or falls back to a general sentence.
std::string covered_text(const std::string& description, const std::vector<tree::UiNode>& hits) {
  for (const tree::UiNode& node : hits) {
    const std::string label = tree::clean_text(node.label);
    if (!label.empty()) return description + " is covered by \"" + label + "\"";
  }
  return description + " is covered by another element";
}

// Fills `crash` only when it returns false, and even then it may stay empty if no report is found.
bool app_runs(const OnDevice& on, const devices::AppRecord& app, std::optional<crash::CrashReport>& crash) {
  if (on.d.platform == Platform::Android) {
    if (android::pid_of(*on.t, on.d.device_id, app.id)) return true;
    crash = crash::parse_android_crash(android::crash_log(*on.t, on.d.device_id));
    return false;
  }
  // Signal 0 only tests whether the process exists. An unknown pid counts as running, and the
  // check for it must come first, since kill treats 0 and negative numbers as process groups.
  if (app.pid <= 0 || ::kill(app.pid, 0) == 0) return true;
  crash = find_crash_report(*on.t, app, app.launched_at);
  return false;
}

}  // namespace

// Reduces the id's bytes to a number below 10000 and pads it to four digits, so 37 becomes "0037".
// Taking the remainder at each byte keeps the sum within 32 bits.
std::string fence_tag() {
  const proto::Uuid id = proto::Uuid::random();
  std::uint32_t rest = 0;
  for (std::uint8_t b : id.bytes) rest = (rest * 256 + b) % 10000;
  std::string tag = std::to_string(rest);
  return std::string(4 - tag.size(), '0') + tag;
}

// The iPhone path gets raw nodes and builds the tree here, while the Android reader already
// returns a finished one.
Result<tree::UiTree> read_tree(const OnDevice& on) {
  if (!on.ios()) return android_tree(on);
  Result<std::vector<tree::UiNode>> nodes = ios_nodes(on, std::nullopt);
  if (!nodes) return std::move(nodes).error();
  return tree::build(*nodes, on.d.points.first, on.d.points.second);
}

// Waits until two readings in a row have the same fingerprint. Running out of time is not an
// error: the latest reading is returned. A failed reading ends it at once.
Result<tree::UiTree> settle(const OnDevice& on) {
  const Clock::time_point start = Clock::now();
  pause(kSettlePauseMs);
  Result<tree::UiTree> reading = read_tree(on);
  if (!reading) return reading;
  // Measured from the start, so the pauses and readings count too: 1.5 s normally, 5 s when the
  // screen shows it is busy.
  Clock::time_point limit = start + milliseconds(reading->busy ? 5000 : 1500);
  std::uint64_t print = tree::fingerprint(*reading);
  // A slow first reading can use up the whole time, and is then returned without a second one to
  // compare.
  if (Clock::now() >= limit) return reading;
  for (;;) {
    pause(kSettlePauseMs);
    Result<tree::UiTree> next = read_tree(on);
    if (!next) return next;
    // Being busy later on extends the limit to 5 s, and it is not shortened again when the busy
    // sign goes away.
    if (next->busy) limit = start + milliseconds(5000);
    const std::uint64_t now_print = tree::fingerprint(*next);
    if (now_print == print || Clock::now() >= limit) return next;
    print = now_print;
  }
}

// Also registers the element in refs, so the ref in the text can be used by a later call.
std::string describe_element(const tree::UiElement& element, tree::RefMap& refs) {
  const std::uint32_t number = refs.intern(element);
  const std::string word(tree::role_word(element.role));
  const std::string label = tree::clean_text(element.label);
  if (label.empty()) return word + " " + refs.ref(number);
  return word + " \"" + label + "\" " + refs.ref(number);
}

// Repeats reading, finding and checking until the target is enabled, visible, at rest and, on an
// iPhone, not covered; it scrolls when the target is out of view. A missing, disabled or covered
// target is retried for 5 s, but a failed reading or drag returns at once.
Result<Found> wait_for_target(const OnDevice& on, tree::RefMap& refs, const tree::Target& target) {
  const Clock::time_point deadline = Clock::now() + milliseconds(5000);
  int scrolls = 0;
  std::optional<std::pair<std::string, tree::Rect>> sample;
  const float width = on.d.points.first, height = on.d.points.second;
  for (;;) {
    // Taken before the reading, so the pass that gives up still judges a screen read after the
    // deadline.
    const bool late = Clock::now() >= deadline;
    Result<tree::UiTree> reading = read_tree(on);
    if (!reading) return std::move(reading).error();
    Result<const tree::UiElement*> found = tree::find(*reading, refs, target);
    if (!found) {
      if (late) return std::move(found).error();
      pause(250);
      continue;
    }
    // A copy, because the found pointer leads into the reading, which is moved into the result
    // below.
    const tree::UiElement element = **found;
    const std::string description = describe_element(element, refs);
    if (!element.enabled) {
      if (late) return Error(description + " is disabled");
      pause(250);
      continue;
    }
    const tree::Point c = centre(element.frame);
    // The top of an open keyboard is the lower limit for touching. With a height of 874 and the
    // keyboard at 550, a centre at y 600 is under the keyboard: not visible, and treated as below
    // when scrolling.
    const float bottom = reading->keyboard ? reading->keyboard->y : height;
    const bool across = c.x >= 0 && c.x <= width && c.y >= 0 && element.on_screen;
    const bool visible = across && c.y <= height && c.y <= bottom;
    const bool under_keyboard = across && c.y > bottom && c.y <= height;
    if (visible) {
      // The same key and frame must be seen in two readings, at least 100 ms apart, so a moving
      // element is not touched where it no longer is. After the deadline one sighting is enough.
      if (!late && (!sample || sample->first != element.key || !(sample->second == element.frame))) {
        sample = std::pair{element.key, element.frame};
        pause(100);
        continue;
      }
      if (on.ios()) {
        Result<std::vector<tree::UiNode>> hits = ios_nodes(on, std::pair{c.x, c.y});
        // Only a successful, non-empty answer can show that something covers the target; a failed
        // or empty hit test lets it through.
        if (hits && !hits->empty() &&
            std::none_of(hits->begin(), hits->end(), [&](const tree::UiNode& n) { return is_target(n, element); })) {
          if (late) return Error(covered_text(description, *hits));
          pause(250);
          continue;
        }
      }
      return Found{std::move(*reading), element, c};
    }
    const bool area_known = element.scroll_area && *element.scroll_area < reading->scroll_areas.size();
    // The index is checked against this reading's areas. This path does not look at the deadline,
    // so the limit of eight drags is what ends the scrolling.
    if (!area_known || scrolls >= 8) {
      if (under_keyboard) {
        return Error(description +
                     " is covered by the keyboard; close the keyboard (press Escape) or scroll the screen");
      }
      return Error(description + " is off screen and the list cannot scroll further");
    }
    const tree::Rect area = reading->scroll_areas[*element.scroll_area];
    const float cx = area.x + area.width * 0.5F, reach_x = 0.3F * area.width;
    // Only the part of the area above the keyboard is used, but at least 40 points unless the area
    // itself is lower. An area at y 100 with height 700 and a keyboard at 550 gives 450 usable
    // points, so a drag runs between y 460 and 190, clear of the keyboard.
    const float usable = std::min(area.height, std::max(bottom - area.y, 40.0F));
    const float cy = area.y + usable * 0.5F, reach_y = 0.3F * usable;
    const bool below = c.y > bottom;
    const bool inside = c.x >= 0 && c.x <= width;
    Status swiped;
    if (below && inside) {
      // The finger moves up to bring lower content into view; the other branches likewise drag
      // against the direction in which they look.
      swiped = drag(on, 300, cx, cy + reach_y, cx, cy - reach_y);
    } else if (below || c.x > width) {
      swiped = drag(on, 300, cx + reach_x, cy, cx - reach_x, cy);
    } else if (c.x < 0) {
      swiped = drag(on, 300, cx - reach_x, cy, cx + reach_x, cy);
    } else {
      // Left for a target above the top, and for one whose centre lies within the bounds but which
      // is not marked as on screen.
      swiped = drag(on, 300, cx, cy - reach_y, cx, cy + reach_y);
    }
    if (!swiped) return std::move(swiped).error();
    ++scrolls;
    // The drag moved the content, so the element must be seen at rest again before it is used.
    sample.reset();
  }
}

Status tap_at(const OnDevice& on, float x, float y) {
  if (on.ios()) return ios::tap(*on.t, on.d.device_id, x, y);
  return android::tap(*on.t, on.d.device_id, x, y, on.d.scale);
}

// Android holds with a swipe that starts and ends at one point. An iPhone gets a separate down and
// up with the wait between them, and no up is sent when the down fails.
Status hold_at(const OnDevice& on, std::uint32_t ms, float x, float y) {
  if (!on.ios()) return android::swipe(*on.t, on.d.device_id, x, y, x, y, ms, on.d.scale);
  if (Status down = ios::touch(*on.t, on.d.device_id, x, y, true); !down) return down;
  if (ms) pause(int(ms));
  return ios::touch(*on.t, on.d.device_id, x, y, false);
}

Status drag(const OnDevice& on, std::uint32_t ms, float x1, float y1, float x2, float y2) {
  if (on.ios()) return ios::swipe(*on.t, on.d.device_id, ms, x1, y1, x2, y2);
  return android::swipe(*on.t, on.d.device_id, x1, y1, x2, y2, ms, on.d.scale);
}

// Returns finished lines for the reply: a "nothing changed" hint if it applies, the fenced
// changes, then the notes. Errors in the log are counted from since_ms on.
Result<std::vector<std::string>> observe_after(const OnDevice& on, const tree::UiTree& before, tree::RefMap& refs,
                                               std::uint64_t since_ms) {
  Result<tree::UiTree> now = settle(on);
  if (!now) return std::move(now).error();
  std::vector<std::string> changed = tree::changes(before, *now, refs);
  std::vector<std::string> out, notes;
  if (changed.empty()) {
    // An empty tree on both sides means the app shows nothing to compare, which is not the same as
    // a screen that stayed the same. The handoff in call.cpp filters both sentences by their exact
    // text.
    out.push_back(before.elements.empty() && now->elements.empty()
                      ? "the app does not expose its accessibility tree, so the effect does not show here: check with "
                        "voro_device_screenshot"
                      : "nothing changed in 1.5 s (the button may be waiting on the network): use snapshot with "
                        "text, or logs");
  }
  std::optional<devices::AppRecord> app = opened_app(on.d.agent);
  // An end the tick already noticed (an iPhone app) is still told once here.
  const bool untold = app && app->state == AppState::Exited && !app->end_told;
  if (app && (app->state == AppState::Running || untold)) {
    std::optional<crash::CrashReport> crash;
    // The end is already known here, so the process is not tested again and the report is looked
    // up directly.
    if (untold && on.ios()) crash = find_crash_report(*on.t, *app, app->launched_at);
    if (!untold && app_runs(on, *app, crash)) {
      // The front app may be given by its display name or its executable, so it counts as another
      // app only when it differs from both.
      if (now->app && !now->app->empty() && *now->app != app->name && *now->app != app->exec) {
        changed.push_back("in front: " + proto::truncate(*now->app, 60));
        notes.emplace_back("the app left the front (third-party login? use voro_device_handoff)");
      }
      const std::uint32_t errors = new_log_errors(on, since_ms);
      if (errors == 1) notes.emplace_back("1 new error in the log");
      if (errors > 1) notes.push_back(std::to_string(errors) + " new errors in the log");
    } else {
      if (crash) changed.push_back("crashed: " + crash::crash_headline(*crash));
      // Records the end in the table, with whether a crash report was found.
      devices::mark_app_ended(on.d.agent, crash.has_value());
      notes.emplace_back("the app closed on its own · voro_device_logs");
    }
  }
  // Changes go inside the fence because they quote the app's own text; the notes are this
  // program's words and stay outside.
  if (!changed.empty()) out.push_back(tree::join_lines("what changed on screen", fence_tag(), changed));
  out.insert(out.end(), notes.begin(), notes.end());
  return out;
}

// Builds one header line, with parts such as model, app, size and "dark" joined by middle dots,
// and puts the title and the given lines in a fenced block below it.
std::string describe_screen(const OnDevice& on, const tree::UiTree& tree, const std::vector<std::string>& lines) {
  std::vector<std::string> fenced;
  if (tree.title) fenced.push_back("screen \"" + proto::truncate(*tree.title, 60) + "\"");
  fenced.insert(fenced.end(), lines.begin(), lines.end());
  std::vector<std::string> header;
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    const devices::DeviceEntry& e = devices::entry(t, on.d.agent);
    header.push_back(e.model ? e.model->name : on.ios() ? "iPhone" : "Android");
    if (e.app) header.push_back(e.app->name + " (" + e.app->id + ")");
    auto whole = [](float v) {
      // Limits the value first, since converting a float outside the unsigned range is undefined.
      return v <= 0 ? 0U : v >= 4294967295.0F ? 4294967295U : std::uint32_t(v);
    };
    header.push_back(std::to_string(whole(on.d.points.first)) + "\u00d7" + std::to_string(whole(on.d.points.second)) +
                     " pt");
    if (e.dark) header.emplace_back("dark");
  }
  if (tree.keyboard) header.emplace_back("keyboard open");
  std::string head;
  for (const std::string& part : header) head += (head.empty() ? "" : " \u00b7 ") + part;
  return head + "\n" + tree::join_lines("app screen text", fence_tag(), fenced);
}

// An empty result means the screen could not be read, either for want of the AXe helper or because
// settling failed; it does not say that opening the app failed.
std::optional<std::string> screen_after_open(const OnDevice& on) {
  if (on.ios() && !on.t->axe) return std::nullopt;
  pause(kOpenedAppPauseMs);
  Result<tree::UiTree> reading = settle(on);
  if (!reading) return std::nullopt;
  devices::CheckedOutRefs refs(on.d.agent);
  std::vector<std::string> lines = tree::snapshot_lines(*reading, *refs, tree::SnapshotOptions{});
  std::size_t total = 0, keep = 0;
  // Keeps whole lines within 800 bytes, one byte per line added for its newline. Three lines of
  // 300 give 301, 602 and 903, so two are kept; a first line of 800 or more leaves none.
  for (; keep < lines.size(); ++keep) {
    total += lines[keep].size() + 1;
    if (total > 800) break;
  }
  lines.resize(keep);
  return describe_screen(on, *reading, lines);
}

// The time limit applies to the iPhone only and `all` to Android only. Android filters by the
// recorded pid, or else looks up the current one. A failed iPhone log reads as no lines.
crash::LogLines read_app_log(const OnDevice& on, const devices::AppRecord& app, std::uint64_t since_ms, bool all) {
  if (!on.ios()) {
    std::optional<std::int32_t> pid;
    if (app.pid > 0) pid = app.pid;
    if (!pid) pid = android::pid_of(*on.t, on.d.device_id, app.id);
    return crash::parse_logcat(android::logcat(*on.t, on.d.device_id, pid, all));
  }
  const std::uint64_t start = std::max(since_ms, app.launched_at);
  const std::uint64_t now = times::now_ms();
  // The log is asked for in whole seconds back from now, always one more than the full seconds
  // passed, so the start is not cut off: 2500 ms gives 3.
  const std::uint32_t seconds = now == 0 ? 1 : std::uint32_t((now > start ? now - start : 0) / 1000) + 1;
  Result<std::string> text = ios::app_log(*on.t, on.d.device_id, app.exec.empty() ? app.name : app.exec, seconds);
  if (!text) return {};
  return crash::parse_ios_log(*text);
}

// Counts errors not yet counted for the app and saves how far it got. The table is locked twice,
// before and after the slow log reading, and not during it.
std::uint32_t new_log_errors(const OnDevice& on, std::uint64_t since_ms) {
  std::optional<devices::AppRecord> app;
  std::uint64_t cursor = 0;
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    const devices::DeviceEntry* e = devices::find(t, on.d.agent);
    if (!e || !e->app) return 0;
    app = e->app;
    cursor = e->log_cursor;
  }
  // Noted before the reading, so lines written while it runs still fall after the saved cursor and
  // are looked at next time.
  const std::uint64_t noted = times::now_ms();
  const crash::LogLines lines = read_app_log(on, *app, std::max(since_ms, cursor), false);
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  devices::DeviceEntry* e = devices::find(t, on.d.agent);
  // The app may have been closed or started again during the reading; its old lines must not count
  // towards the new launch.
  if (!e || !e->app || e->app->launched_at != app->launched_at) return 0;
  auto [count, newest] = crash::count_new_errors(lines, e->log_seen);
  e->log_seen = newest;
  e->log_cursor = std::max(e->log_cursor, noted);
  e->log_errors += count;
  e->changed = true;
  return count;
}

// Picks the newest crash report on the Mac whose name fits the app's executable and whose file
// time fits the period asked for. Empty if there is none or it cannot be read.
std::optional<crash::CrashReport> find_crash_report(const devices::Toolchain& t, const devices::AppRecord& app,
                                                    std::uint64_t since_ms) {
  // An empty name would leave just "-" as the prefix to look for.
  if (app.exec.empty()) return std::nullopt;
  const std::uint64_t limit = std::max(since_ms, app.launched_at);
  // The toolchain's own HOME comes first, and the process's home folder is used only when that is
  // not set.
  auto home = t.env.find("HOME");
  const std::filesystem::path folder =
      std::filesystem::path(home != t.env.end() ? home->second : paths::home_dir().string()) / "Library" / "Logs" /
      "DiagnosticReports";
  std::error_code ec;
  std::optional<std::filesystem::path> best;
  std::int64_t best_time = 0;
  // With the error code, a folder that is missing or cannot be opened gives an empty loop instead
  // of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The dash ends the name, so "Shop" matches "Shop-1.ips" but not "Shopper-1.ips".
    if (!name.starts_with(app.exec + "-") || !name.ends_with(".ips")) continue;
    struct stat st{};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    const std::int64_t ms = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    const std::int64_t written = ms;
    // Allows one second of slack: with a limit of 10000, a file from 9000 is accepted and one from
    // 8999 is not.
    if (ms + 1000 < std::int64_t(limit)) continue;
    if (!best || written > best_time) {
      best = entry.path();
      best_time = written;
    }
  }
  if (!best) return std::nullopt;
  const std::optional<std::string> text = versioned::read_bytes_or_none(*best);
  if (!text) return std::nullopt;
  return crash::parse_crash_report(*text);
}

std::string logs_text(const OnDevice& on, bool all, const std::optional<std::string>& filter, bool since_action,
                      bool fenced) {
  std::optional<devices::AppRecord> app;
  std::uint64_t last_action = 0;
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    const devices::DeviceEntry* e = devices::find(t, on.d.agent);
    if (e) {
      app = e->app;
      last_action = e->agent_done_at_ms;
    }
  }
  if (!app) return "no app has been opened on this device yet; use voro_device_run or voro_device_open";
  // Starts at the end of the agent's last action when asked to, and at the app's launch when there
  // has been no such action.
  const std::uint64_t start = since_action && last_action != 0 ? last_action : app->launched_at;
  std::optional<crash::CrashReport> crash = on.ios() ? find_crash_report(*on.t, *app, start)
                                                     : crash::parse_android_crash(android::crash_log(*on.t, on.d.device_id));
  const std::vector<std::string> groups = crash::group_errors(read_app_log(on, *app, start, all), all, filter);
  const std::string text = crash::render_logs(crash, groups);
  // With no crash and no error groups, the text holds nothing from the app and needs no fence.
  if (!fenced || (!crash && groups.empty())) return text;
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Runs up to and including the text's length, so the piece after the last newline is also taken:
  // "a\nb" gives "a" and "b". Moving past the end by one stops the loop.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  // A text that ends in a newline yields one empty last piece, as "a\n" gives "a" and "", and that
  // piece is removed.
  if (!lines.empty() && lines.back().empty() && !text.empty() && text.back() == '\n') lines.pop_back();
  return tree::join_lines("the app log", fence_tag(), lines);
}

}  // namespace device
