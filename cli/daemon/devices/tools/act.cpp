/*
 * Carries out an agent's device actions on its iPhone or Android device and turns each outcome
 * into text, an image or an error. dispatch_device_tool chooses a handler by the action's type.
 * Handlers other than run get the device and toolchain through device_of, or through
 * device_for_input when they must read or touch the screen. Input handlers read the element tree
 * before acting, then normally hand that tree and their start time to observed, which adds what
 * followed. CheckedOutRefs gives them the agent's @d numbers, which link an element in one call to
 * the same element in a later one.
 */
#include "cli/daemon/devices/tools/act.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/apps.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/build.h"
#include "cli/daemon/devices/ios.h"
#include "cli/daemon/devices/road.h"
#include "cli/daemon/devices/table.h"
#include "core/central/unicode.h"
#include "core/device/gesture/keys.h"
#include "core/device/tree/text.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pixels/pixels.h"
#include "core/proto/ids.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/versioned.h"

namespace device {
namespace {

namespace t = tools;
using Kind = DeviceToolResult::Kind;
using std::chrono::milliseconds;

const char* const kAxeText =
    "The iPhone can be seen, but tapping and reading the screen needs the AXe helper, which the user installs in the "
    "panel (one click). Meanwhile, use voro_device_screenshot.";

DeviceToolResult text(std::string s) { return {Kind::Text, std::move(s), {}}; }
DeviceToolResult failure(const Error& e) { return {Kind::Error, e.text(), {}}; }
DeviceToolResult failure(std::string s) { return {Kind::Error, std::move(s), {}}; }

void pause(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// Counts the bytes that do not continue a UTF-8 sequence (continuation bytes look like 10xxxxxx).
// "é" is two bytes, C3 A9, and counts as one.
std::size_t code_points(std::string_view text) {
  return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (std::uint8_t(c) & 0xC0) != 0x80; }));
}

std::string joined(const std::vector<std::string>& lines, std::string_view with = "\n") {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += with;
    out += lines[i];
  }
  return out;
}

// The English text is itself the translation key, so rewording it at a call site also changes
// which translation is looked up.
void label(const proto::SessionId& agent, std::string_view key, std::initializer_list<i18n::Arg> args = {}) {
  devices::set_action(agent, i18n::tr(key, args));
}

long rounded(double v) { return std::lround(v); }

std::string whole(float v) { return std::to_string(rounded(v)); }

devices::Want want_of(const std::optional<Platform>& p) {
  if (!p) return devices::Want::Either;
  return *p == Platform::Ios ? devices::Want::Ios : devices::Want::Android;
}

// Gets the agent's device first and the toolchain second; either one missing is an error. `hand`,
// when given, is filled only on success and tells the caller how the device came to be on.
Result<OnDevice> device_of(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                           std::optional<Platform> platform = std::nullopt,
                           const std::optional<std::string>& model = std::nullopt, devices::InHand* hand = nullptr) {
  Result<devices::InHand> got = devices::with_device(daemon, agent, want_of(platform), model);
  if (!got) return std::move(got).error();
  devices::ToolchainHandle toolchain = devices::cached_or_check(*daemon);
  if (!toolchain) return Error("the device tools are not ready");
  // The device is copied here before `*got` is moved into `hand` below; in the other order this
  // would read a moved-from value.
  OnDevice on{got->device, toolchain};
  if (hand) *hand = std::move(*got);
  return on;
}

// App ids reach a device shell: only plain bundle ids and package names.
bool plain_app_id(const std::string& id, bool android) {
  // Needed because all_of is true for an empty range. The test below accepts a hyphen only for
  // iPhone ids: "com.example.my-app" passes there and fails as an Android package.
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [&](char c) {
    return central::uc::ascii_alnum(c) || c == '.' || c == '_' || (!android && c == '-');
  });
}

// The device's own OS text wins over the model's. A name "Phone" with the OS text "OS 1" gives
// "Phone (OS 1)"; without any OS text the brackets are left out.
std::string device_label(const proto::SessionId& agent) {
  devices::DeviceTable& table = devices::table();
  std::lock_guard<std::mutex> lock(table.mu);
  const devices::DeviceEntry& e = devices::entry(table, agent);
  std::string name = e.model ? e.model->name : std::string();
  const std::string os = !e.os.empty() ? e.os : e.model ? e.model->os : std::string();
  if (!os.empty()) name += " (" + os + ")";
  return name;
}

// Returns a copy made under the lock, so callers can use the record after other threads have
// changed the table.
std::optional<devices::AppRecord> opened_app(const proto::SessionId& agent) {
  devices::DeviceTable& table = devices::table();
  std::lock_guard<std::mutex> lock(table.mu);
  const devices::DeviceEntry* e = devices::find(table, agent);
  if (!e) return std::nullopt;
  return e->app;
}

// Steps run in a fixed order: get the device, erase app data, open or reopen the app, open the
// link, describe the screen. The first failing step up to the link ends the call, and what was
// done before it stays done. `restart` counts only when no app id is given.
DeviceToolResult open(const vorod::StateHandle& daemon, const proto::SessionId& agent, const t::Open& a) {
  // Checked before anything runs: the id goes to a device shell.
  if (a.app && !plain_app_id(*a.app, a.platform == Platform::Android)) {
    return failure("app \"" + *a.app + "\" is not a bundle id or package name");
  }
  devices::InHand hand;
  Result<OnDevice> on = device_of(daemon, agent, a.platform, a.model, &hand);
  if (!on) return failure(on.error());
  // When the platform was left open, the first check applied the looser iPhone rule. Now the real
  // platform is known, so "my-app", accepted earlier, is refused here on Android.
  if (a.app && !plain_app_id(*a.app, !on->ios())) return failure("app \"" + *a.app + "\" is not a bundle id or package name");
  std::vector<std::string> lines;
  std::string first = "this agent's " + device_label(agent);
  if (!hand.booted_now) {
    first += " \u00b7 was already on";
  } else {
    // Shown in whole seconds and at least 1: 400 ms rounds to 0 and becomes 1, while 12600 ms
    // becomes 13.
    const long s = std::max(1L, rounded(double(hand.boot_ms) / 1000.0));
    first += (hand.new_device ? " \u00b7 created and turned on in " : " \u00b7 turned back on in ") + std::to_string(s) +
             " s";
  }
  lines.push_back(first);
  if (a.fresh) {
    if (Status erased = erase_app_data(on->d, *on->t); !erased) return failure(erased.error());
    lines.emplace_back("erased the app data");
  }
  if (a.app) {
    std::optional<devices::AppRecord> last = opened_app(agent);
    AppToOpen app;
    // For the app already on record, its name, executable, arguments and path are reused. Any
    // other app starts from its id alone, with the rest read from its Info.plist on iPhone.
    if (last && last->id == *a.app) {
      app = AppToOpen{last->id, last->name, last->exec, last->args, last->path};
    } else {
      app.id = *a.app;
      if (on->ios()) {
        // A container that cannot be found is not an error: the name and executable stay empty,
        // and the name is derived from the id below.
        if (Result<std::string> folder = ios::app_container(*on->t, on->d.device_id, app.id)) {
          const std::filesystem::path plist = std::filesystem::path(*folder) / "Info.plist";
          app.exec = plist_value(*on->t, plist, "CFBundleExecutable").value_or("");
          // Takes the display name, then the bundle name, then the executable name, whichever is
          // present first.
          app.name = plist_value(*on->t, plist, "CFBundleDisplayName")
                         .value_or(plist_value(*on->t, plist, "CFBundleName").value_or(app.exec));
        }
      }
      if (app.name.empty()) {
        // Uses the part after the last dot, so "com.example.Shop" becomes "Shop". An id without a
        // dot is used whole.
        const std::size_t dot = app.id.rfind('.');
        app.name = dot == std::string::npos ? app.id : app.id.substr(dot + 1);
      }
    }
    if (Status opened = launch_app(on->d, *on->t, app); !opened) return failure(opened.error());
    lines.push_back("opened " + app.name + " (" + app.id + ")");
    label(agent, "opened %{name}", {{"name", app.name}});
  } else if (a.restart) {
    if (Status again = relaunch_app(on->d, *on->t); !again) return failure(again.error());
    lines.emplace_back("reopened the app");
  }
  if (a.url) {
    const Status linked = on->ios() ? ios::open_url(*on->t, on->d.device_id, *a.url)
                                    : android::open_url(*on->t, on->d.device_id, *a.url);
    if (!linked) return failure(linked.error());
    lines.push_back("opened the link " + *a.url);
  }
  // A single line means that nothing was erased, opened or linked, so turning the device on is the
  // action worth showing. A launch has already set its own label, which this must not replace.
  if (hand.booted_now && lines.size() == 1) {
    label(agent, "turned on the %{device}", {{"device", on->ios() ? "iPhone" : "Android"}});
  }
  // Android screens can be read without AXe; an iPhone without it gets the explanation in place of
  // the screen.
  if (!on->ios() || on->t->axe) {
    pause(300);
    // A failed reading is left out without an error, since the requested steps have already
    // succeeded.
    if (Result<tree::UiTree> reading = read_tree(*on)) {
      devices::CheckedOutRefs refs(agent);
      const std::string screen = describe_screen(*on, *reading, tree::snapshot_lines(*reading, *refs, {}));
      // Counts bytes, with one newline for each earlier line. A 1500-byte screen after lines of 60
      // and 40 bytes makes 1500 + 61 + 41 = 1602, so it is dropped whole; up to 1600 it is added.
      std::size_t total = screen.size();
      for (const std::string& line : lines) total += line.size() + 1;
      if (total < 1601) lines.push_back(screen);
    }
  } else {
    lines.emplace_back(kAxeText);
  }
  return text(joined(lines));
}

// Does not go through device_of: the build call is handed the agent and the wanted platform, and
// its text becomes the answer.
DeviceToolResult run(const vorod::StateHandle& daemon, const proto::SessionId& agent, const t::Run& a) {
  devices::BuildAsk ask;
  ask.platform = a.platform;
  ask.scheme = a.scheme;
  ask.configuration = a.configuration;
  ask.clean = a.clean;
  Result<std::string> built = devices::build_and_open_app(daemon, agent, ask);
  if (!built) return failure(built.error().message());
  return text(*built);
}

bool mentioned(const tree::UiTree& tree, const std::string& text) { return ui::mentions(tree.elements, text); }

// Without `wait` this is a single reading. With it, the screen is read again after 300 ms pauses
// until the condition holds or the time is up. A failed reading ends the wait at once.
DeviceToolResult snapshot(const vorod::StateHandle& daemon, const proto::SessionId& agent, const t::Snapshot& a) {
  Result<OnDevice> on = device_for_input(daemon, agent);
  if (!on) return failure(on.error());
  devices::CheckedOutRefs refs(agent);
  const tree::SnapshotOptions options{a.scope, a.find, a.all};
  if (!a.wait) {
    Result<tree::UiTree> reading = read_tree(*on);
    if (!reading) return failure(reading.error());
    return text(describe_screen(*on, *reading, tree::snapshot_lines(*reading, *refs, options)));
  }
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(a.wait->timeout_ms);
  for (;;) {
    Result<tree::UiTree> reading = read_tree(*on);
    if (!reading) return failure(reading.error());
    // One matching text is enough, and an empty list counts as met. Together with `gone`, both
    // conditions must hold in the same reading.
    const bool texts = a.wait->text.empty() || std::any_of(a.wait->text.begin(), a.wait->text.end(),
                                                           [&](const std::string& s) { return mentioned(*reading, s); });
    const bool gone = !a.wait->gone || !mentioned(*reading, *a.wait->gone);
    if (texts && gone) return text(describe_screen(*on, *reading, tree::snapshot_lines(*reading, *refs, options)));
    // Tested after a reading, so even a zero timeout looks at the screen once. The last reading
    // can finish later than the deadline.
    if (std::chrono::steady_clock::now() < deadline) {
      pause(300);
      continue;
    }
    std::string awaited;
    // If the text that should vanish is still there, it is the one reported, even when an awaited
    // text is missing too.
    if (a.wait->gone && !gone) {
      awaited = "\"" + *a.wait->gone + "\" to go away";
    } else if (a.wait->text.size() == 1) {
      awaited = "\"" + a.wait->text[0] + "\" to appear";
    } else {
      std::vector<std::string> quoted;
      for (const std::string& s : a.wait->text) quoted.push_back("\"" + s + "\"");
      awaited = "one of " + joined(quoted, ", ") + " to appear";
    }
    // The timeout report ignores the caller's scope and find options and keeps at most 12 lines,
    // so it shows what is on screen even if the filter would have matched nothing.
    std::vector<std::string> lines = tree::snapshot_lines(*reading, *refs, {});
    if (lines.size() > 12) lines.resize(12);
    // A timeout is returned as ordinary text, not as an error. The seconds are cut to whole ones:
    // 2500 ms reads as 2 s.
    return text("waited " + std::to_string(a.wait->timeout_ms / 1000) + " s for " + awaited + "; the screen shows:\n" +
                describe_screen(*on, *reading, lines));
  }
}

// The tool's own lines, then what the action did.
DeviceToolResult observed(const OnDevice& on, const tree::UiTree& before, tree::RefMap& refs, std::uint64_t since,
                          std::vector<std::string> lines) {
  // Compares against `before`, so callers must take that tree before they touch the device. If the
  // observation fails, the whole call reports an error although the action itself was carried out.
  Result<std::vector<std::string>> seen = observe_after(on, before, refs, since);
  if (!seen) return failure(seen.error());
  lines.insert(lines.end(), seen->begin(), seen->end());
  return text(joined(lines));
}

DeviceToolResult tap(const vorod::StateHandle& daemon, const proto::SessionId& agent, const t::Tap& a) {
  // Taken before the device is fetched, so the period passed to observed covers the whole action.
  const std::uint64_t since = times::now_ms();
  Result<OnDevice> on = device_for_input(daemon, agent);
  if (!on) return failure(on.error());
  devices::CheckedOutRefs refs(agent);
  tree::UiTree before;
  tree::Point point;
  std::string description;
  // Bare coordinates are tapped as given, with no element search. The tree is still read, because
  // observed needs the state before the tap.
  if (const auto* p = std::get_if<tree::Point>(&a.target)) {
    point = *p;
    description = whole(p->x) + "," + whole(p->y);
    Result<tree::UiTree> reading = read_tree(*on);
    if (!reading) return failure(reading.error());
    before = std::move(*reading);
  } else {
    Result<Found> found = wait_for_target(*on, *refs, a.target);
    if (!found) return failure(found.error());
    // The tree in which the target was found also serves as the earlier state, which saves a
    // second reading.
    before = std::move(found->tree);
    point = found->point;
    description = describe_element(found->element, *refs);
  }
  std::string verb;
  if (a.long_s) {
    verb = "held";
    // Seconds become milliseconds: 1.5 gives 1500. Negative values are raised to 0 first, because
    // converting a negative float to an unsigned integer is undefined.
    if (Status held = hold_at(*on, std::uint32_t(std::max(0.0F, *a.long_s * 1000)), point.x, point.y); !held) {
      return failure(held.error());
    }
  } else {
    verb = a.double_tap ? "double-tapped" : "tapped";
    if (Status tapped = tap_at(*on, point.x, point.y); !tapped) return failure(tapped.error());
    // A double tap is two separate taps with 80 ms between them. If the second fails, the first
    // has already reached the app.
    if (a.double_tap) {
      pause(80);
      if (Status again = tap_at(*on, point.x, point.y); !again) return failure(again.error());
    }
  }
  devices::set_touch(agent, point.x, point.y);
  // Cuts a trailing reference off the label, so a description such as `button "Save" @d12` shows
  // as `button "Save"`. Without " @d", find gives npos and the text stays whole.
  const std::string what = description.substr(0, description.find(" @d"));
  if (a.long_s) {
    label(agent, "held %{what}", {{"what", what}});
  } else if (a.double_tap) {
    label(agent, "double-tapped %{what}", {{"what", what}});
  } else {
    label(agent, "tapped %{what}", {{"what", what}});
  }
  return observed(*on, before, *refs, since, {verb + " " + description});
}

// Spaces and case do not matter: " ON " means on. Whatever is not listed, an empty value included,
// means off.
bool toggle_on(const std::string& value) {
  const std::string v = central::uc::lower(proto::trim(value));
  return v == "1" || v == "on" || v == "sim" || v == "true";
}

// Fills the fields in the order given, treating each by its element's role: toggles are tapped if
// needed, sliders are tapped at a position, and other elements are tapped and typed into. A
// failure ends the call and leaves the earlier fields filled.
DeviceToolResult fill(const vorod::StateHandle& daemon, const proto::SessionId& agent, const t::Fill& a) {
  const std::uint64_t since = times::now_ms();
  Result<OnDevice> on = device_for_input(daemon, agent);
  if (!on) return failure(on.error());
  devices::CheckedOutRefs refs(agent);
  Result<tree::UiTree> before = read_tree(*on);
  if (!before) return failure(before.error());
  std::vector<std::string> parts;
  for (const auto& [target, value] : a.fields) {
    // Looked up separately for each field, after the previous one is done, because a keyboard or a
    // changed layout may have moved it.
    Result<Found> found = wait_for_target(*on, *refs, target);
    if (!found) return failure(found.error());
    const tree::UiElement& element = found->element;
    const std::string description =
        std::string(tree::role_word(element.role)) + " \"" + tree::clean_text(element.label) + "\"";
    tree::Point point = found->point;
    std::string line;
    if (element.role == tree::Role::Switch || element.role == tree::Role::Check || element.role == tree::Role::Radio) {
      const bool wanted = toggle_on(value);
      std::optional<bool> now = element.checked;
      // Falls back to the element's value when no checked state is reported. A tap flips the
      // control, so one already in the wanted state must be left alone.
      if (!now && element.value) now = *element.value == "true" || *element.value == "on" || *element.value == "1";
      if (!now || *now != wanted) {
        if (Status tapped = tap_at(*on, point.x, point.y); !tapped) return failure(tapped.error());
      }
      line = description + (wanted ? " on" : " off");
    } else if (element.role == tree::Role::Slider) {
      // Trimmed, stripped of percent signs, then trimmed again below, so "40 %" is read as 40.
      std::string_view number = proto::trim(value);
      while (!number.empty() && number.back() == '%') number.remove_suffix(1);
      const std::optional<float> p = tree::decimal_float(proto::trim(number));
      if (!p) return failure("for a slider, value is the percentage (0 to 100)");
      const tree::Rect& f = element.frame;
      // Maps the percentage onto the width. With x = 20 and width = 200, 25 gives 70. The ends, 20
      // and 220, are then pulled in to 21 and 219, so the tap lands inside the frame.
      float x = f.x + std::clamp(*p, 0.0F, 100.0F) * f.width / 100.0F;
      // A slider narrower than 2 points has no inner range: its centre.
      x = f.width < 2 ? f.x + f.width / 2 : std::clamp(x, f.x + 1, f.x + f.width - 1);
      point.x = x;
      if (Status tapped = tap_at(*on, point.x, point.y); !tapped) return failure(tapped.error());
      line = description + " " + whole(*p) + "%";
    } else {
      // The tap gives the field the focus, and the pause lets that settle; the clearing and typing
      // below go to whatever holds the focus.
      if (Status tapped = tap_at(*on, point.x, point.y); !tapped) return failure(tapped.error());
      pause(150);
      if (a.clear) {
        std::size_t count = 0;
        // Counted in code points, not bytes, since one delete is sent per character on Android.
        if (element.value) count = code_points(*element.value);
        if (on->ios()) {
          // The iPhone gets one chord and one Backspace, however long the old text is.
          if (Status all = ios::press_key(*on->t, on->d.device_id, {227}, ::gesture::hid_usage("a").value_or(4)); !all) {
            return failure(all.error());
          }
          if (Status del = ios::key(*on->t, on->d.device_id, ::gesture::hid_usage("Backspace").value_or(42)); !del) {
            return failure(del.error());
          }
        } else {
          // KEYCODE_DEL removes the character before the cursor, so the cursor must be at the end
          // first.
          if (Status end = android::key_event(*on->t, on->d.device_id, "KEYCODE_MOVE_END"); !end) {
            return failure(end.error());
          }
          // An empty or unknown value still gets one delete, and 350 characters get 200, so a
          // field longer than that keeps part of its text.
          const std::size_t dels = std::clamp<std::size_t>(count, 1, 200);
          for (std::size_t i = 0; i < dels; ++i) {
            if (Status del = android::key_event(*on->t, on->d.device_id, "KEYCODE_DEL"); !del) {
              return failure(del.error());
            }
          }
        }
      }
      if (Status typed = type_text(*on, value); !typed) return failure(typed.error());
      // The typed value is left out of the line in both cases; a secure field is also marked as
      // hidden.
      line = element.role == tree::Role::Secure ? description + " (hidden)" : description;
    }
    parts.push_back(line);
    devices::set_touch(agent, point.x, point.y);
  }
  // Sent once after the last field, so it goes to whatever has the focus by then.
  if (a.submit) {
    if (Status entered = press_chord(*on, ::gesture::KeyCombo{{}, "Enter"}); !entered) return failure(entered.error());
  }
  // Names only the first field and cuts at " (", which removes the "(hidden)" mark from the label.
  const std::string what = parts.empty() ? i18n::tr("fields") : parts[0].substr(0, parts[0].find(" ("));
  label(agent, "filled in %{what}", {{"what", what}});
  // `before` dates from before the first field, so the report spans all the changes and not just
  // the last one.
  return observed(*on, *before, *refs, since, {"filled " + joined(parts, " \u00b7 ")});
}

// Has three modes: a drag between two given points, the back gesture, and a scroll in a direction,
// which `until` repeats. The first applies only when both points are given; with no direction,
// Down is assumed.
DeviceToolResult swipe(const vorod::StateHandle& daemon, const proto::SessionId& agent, const t::Swipe& a) {
  const std::uint64_t since = times::now_ms();
  Result<OnDevice> on = device_for_input(daemon, agent);
  if (!on) return failure(on.error());
  devices::CheckedOutRefs refs(agent);
  Result<tree::UiTree> before = read_tree(*on);
  if (!before) return failure(before.error());
  if (a.from && a.to) {
    if (Status dragged = drag(*on, 300, a.from->x, a.from->y, a.to->x, a.to->y); !dragged) {
      return failure(dragged.error());
    }
    label(agent, "dragged on the screen");
    return observed(*on, *before, *refs, since,
                    {"dragged from " + whole(a.from->x) + "," + whole(a.from->y) + " to " + whole(a.to->x) + "," +
                     whole(a.to->y)});
  }
  const t::Direction direction = a.direction.value_or(t::Direction::Down);
  if (direction == t::Direction::Back) {
    if (Status back = press_button(*on, t::Button::Back); !back) return failure(back.error());
    label(agent, "went back");
    return observed(*on, *before, *refs, since, {"went back (back gesture)"});
  }
  const float width = on->d.points.first, height = on->d.points.second;
  // Without a better area, the middle 70 % of the screen is used: on a height of 800 that is 120
  // to 680, clear of the top and bottom edges.
  tree::Rect area{0, height * 0.15F, width, height * 0.7F};
  if (a.within) {
    // The number leads to a stable key, and the key is searched in the fresh tree. The frame is
    // therefore the element's present one, even if it moved since the snapshot.
    const std::optional<std::string> key = refs->key_of(*a.within);
    if (!key) return failure("@d" + std::to_string(*a.within) + " is not from a snapshot of this device");
    auto it = std::find_if(before->elements.begin(), before->elements.end(),
                           [&](const tree::UiElement& e) { return e.key == *key; });
    if (it == before->elements.end()) return failure("@d" + std::to_string(*a.within) + " is no longer on screen");
    area = it->frame;
  } else if (!before->scroll_areas.empty()) {
    area = before->scroll_areas.front();
  }
  // Scrolling must start above an open keyboard. For an area at y = 100 with height 600 and a
  // keyboard at 500, usable is 400, cy is 300 and ry is 120, so the finger travels between 420 and
  // 180. At least 40 points are assumed if the keyboard covers the area, unless the area itself is
  // shorter.
  const float bottom = before->keyboard ? before->keyboard->y : height;
  const float usable = std::min(area.height, std::max(bottom - area.y, 40.0F));
  const float cx = area.x + area.width / 2, cy = area.y + usable / 2;
  const float rx = 0.3F * area.width, ry = 0.3F * usable;
  static const char* const words[] = {"up", "down", "left", "right"};
  // Relies on the enum's order being up, down, left, right; a new value placed among these would
  // shift the words.
  const std::string word = words[int(direction)];
  switch (direction) {
    case t::Direction::Up: label(agent, "scrolled up"); break;
    case t::Direction::Down: label(agent, "scrolled down"); break;
    case t::Direction::Left: label(agent, "scrolled left"); break;
    default: label(agent, "scrolled right"); break;
  }
  // The finger moves against the scroll direction: to scroll down it starts low and ends high, and
  // to scroll left it moves to the right.
  auto once = [&]() -> Status {
    switch (direction) {
      case t::Direction::Up: return drag(*on, 300, cx, cy - ry, cx, cy + ry);
      case t::Direction::Down: return drag(*on, 300, cx, cy + ry, cx, cy - ry);
      case t::Direction::Left: return drag(*on, 300, cx - rx, cy, cx + rx, cy);
      default: return drag(*on, 300, cx + rx, cy, cx - rx, cy);
    }
  };
  if (!a.until) {
    if (Status moved = once(); !moved) return failure(moved.error());
    return observed(*on, *before, *refs, since, {"scrolled " + word});
  }
  const std::string wanted = central::uc::lower(*a.until);
  // Starting from the tree already read means that a visible match is reported with 0 scrolls and
  // the screen is not moved.
  tree::UiTree current = *before;
  for (int count = 0;; ++count) {
    for (const tree::UiElement& e : current.elements) {
      // Matches a part of the label regardless of case, and skips elements in the tree that are
      // not on screen.
      if (!e.on_screen || central::uc::lower(e.label).find(wanted) == std::string::npos) continue;
      // Interning gives the element a number that the agent can use as a target in its next call.
      const std::uint32_t number = refs->intern(e);
      const std::string reference = refs->ref(number);
      const std::string line = tree::element_line(e, reference);
      // Drops the line's first word and puts the reference after the rest instead.
      const std::size_t space = line.find(' ');
      const std::string rest = space == std::string::npos ? line : line.substr(space + 1);
      return text("appeared: " + rest + " " + reference + " (" + std::to_string(count) +
                  (count == 1 ? " scroll)" : " scrolls)"));
    }
    // Placed after the search, so the screen left by the eighth scroll is still examined before
    // giving up.
    if (count == 8) return failure("\"" + *a.until + "\" did not appear in 8 scrolls");
    const std::uint64_t print = tree::fingerprint(current);
    if (Status moved = once(); !moved) return failure(moved.error());
    Result<tree::UiTree> next = settle(*on);
    if (!next) return failure(next.error());
    current = std::move(*next);
    // A scroll that changes nothing means the end was reached. That last scroll is not counted: if
    // the third one has no effect, the message says 2.
    if (tree::fingerprint(current) == print) {
      return failure("\"" + *a.until + "\" did not appear: the list reached the end after " + std::to_string(count) +
                     " scrolls");
    }
  }
}

DeviceToolResult press(const vorod::StateHandle& daemon, const proto::SessionId& agent, const t::Press& a) {
  const std::uint64_t since = times::now_ms();
  Result<OnDevice> on = device_for_input(daemon, agent);
  if (!on) return failure(on.error());
  devices::CheckedOutRefs refs(agent);
  Result<tree::UiTree> before = read_tree(*on);
  if (!before) return failure(before.error());
  std::vector<std::string> lines, labels;
  if (a.keys) {
    // The whole key text is parsed before anything is sent, so a mistake in a later combination
    // presses none of them.
    Result<std::vector<::gesture::KeyCombo>> combos = ::gesture::parse_keys(*a.keys);
    if (!combos) return failure(combos.error());
    for (const ::gesture::KeyCombo& combo : *combos) {
      if (Status pressed = press_chord(*on, combo); !pressed) return failure(pressed.error());
    }
    lines.push_back("pressed " + *a.keys);
    labels.push_back(i18n::tr("pressed %{keys}", {{"keys", *a.keys}}));
  }
  if (a.button) {
    if (Status pressed = press_button(*on, *a.button); !pressed) return failure(pressed.error());
    // Indexed by the Button value, so it must follow the enum's order, as must the Android key
    // codes in press_button.
    static const char* const names[] = {"home", "lock", "siri", "back", "appswitch"};
    const std::string name = names[int(*a.button)];
    lines.push_back("pressed the " + name + " button");
    labels.push_back(i18n::tr("pressed the %{button} button", {{"button", name}}));
  }
  // Bypasses label() because the parts are already translated and only need joining.
  devices::set_action(agent, joined(labels, ", "));
  return observed(*on, *before, *refs, since, {joined(lines, " and ")});
}

DeviceToolResult screenshot_tool(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                 const t::Screenshot& a) {
  // A plain screenshot works on an iPhone without AXe, so device_for_input would refuse too much.
  // Only cropping to an element needs the tree, and that is checked below.
  Result<OnDevice> on = device_of(daemon, agent);
  if (!on) return failure(on.error());
  std::optional<tree::Rect> crop;
  if (a.target) {
    if (on->ios() && !on->t->axe) return failure(kAxeText);
    // The refs live only inside this block and are given back before the slower picture work
    // begins.
    devices::CheckedOutRefs refs(agent);
    const std::optional<std::string> key = refs->key_of(*a.target);
    if (!key) return failure("@d" + std::to_string(*a.target) + " is not from a snapshot of this device");
    Result<tree::UiTree> reading = read_tree(*on);
    if (!reading) return failure(reading.error());
    auto it = std::find_if(reading->elements.begin(), reading->elements.end(),
                           [&](const tree::UiElement& e) { return e.key == *key; });
    if (it == reading->elements.end()) return failure("@d" + std::to_string(*a.target) + " is no longer on screen");
    crop = it->frame;
  }
  Result<Shot> shot = screenshot(*on, crop);
  if (!shot) return failure(shot.error());
  std::string model;
  {
    // The name is copied under the lock, which is released before the answer is put together.
    devices::DeviceTable& table = devices::table();
    std::lock_guard<std::mutex> lock(table.mu);
    const devices::DeviceEntry& e = devices::entry(table, agent);
    if (e.model) model = e.model->name;
  }
  label(agent, "took a screenshot");
  return {Kind::Image,
          "screen of " + model + " (" + std::to_string(shot->width) + "\u00d7" + std::to_string(shot->height) +
              ") saved to " + paths::tildify(shot->path),
          std::move(shot->jpeg)};
}

DeviceToolResult logs(const vorod::StateHandle& daemon, const proto::SessionId& agent, const t::Logs& a) {
  Result<OnDevice> on = device_of(daemon, agent);
  if (!on) return failure(on.error());
  return text(logs_text(*on, a.all, a.filter, a.since_action, true));
}

// Finds the fewest significant digits that read back as the same double: 38.7223 stops at 6. 17
// digits are enough for every finite double, so the loop needs no further fallback.
std::string shortest(double v) {
  char buffer[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
    if (std::strtod(buffer, nullptr) == v) break;
  }
  return buffer;
}

// One permission name with its iPhone service and its Android permission. A null pointer means the
// platform has no such entry here.
struct Service {
  const char* name;
  const char* ios;
  const char* android;
};
// Names are listed in English and Portuguese. They must be lower case, because service_of lowers
// the asked name and compares exactly.
const Service kServices[] = {
    {"all", "all", nullptr},
    {"tudo", "all", nullptr},
    {"siri", "siri", nullptr},
    {"camera", "camera", "android.permission.CAMERA"},
    {"c\u00e2mera", "camera", "android.permission.CAMERA"},
    {"photos", "photos", "android.permission.READ_MEDIA_IMAGES"},
    {"fotos", "photos", "android.permission.READ_MEDIA_IMAGES"},
    {"photos-add", "photos-add", nullptr},
    {"motion", "motion", nullptr},
    {"location", "location", "android.permission.ACCESS_FINE_LOCATION"},
    {"localiza\u00e7\u00e3o", "location", "android.permission.ACCESS_FINE_LOCATION"},
    {"location-always", "location-always", nullptr},
    {"contacts", "contacts", "android.permission.READ_CONTACTS"},
    {"contatos", "contacts", "android.permission.READ_CONTACTS"},
    {"calendar", "calendar", nullptr},
    {"calend\u00e1rio", "calendar", nullptr},
    {"reminders", "reminders", nullptr},
    {"microphone", "microphone", "android.permission.RECORD_AUDIO"},
    {"microfone", "microphone", "android.permission.RECORD_AUDIO"},
    {"media-library", "media-library", nullptr},
    {"notifications", nullptr, "android.permission.POST_NOTIFICATIONS"},
    {"notifica\u00e7\u00f5es", nullptr, "android.permission.POST_NOTIFICATIONS"},
};

// Returns null both for an unknown name and for one the platform lacks: "Camera" on iPhone gives
// "camera", while "siri" on Android gives null.
const char* service_of(const std::string& name, bool ios) {
  const std::string lower = central::uc::lower(name);
  for (const Service& s : kServices)
    if (lower == s.name) return ios ? s.ios : s.android;
  return nullptr;
}

// Checks the characters only, not whether the language exists: "pt-BR" passes, while "pt BR" and
// an empty text fail.
bool plain_locale(const std::string& locale) {
  return !locale.empty() && std::all_of(locale.begin(), locale.end(), [](char c) {
    return central::uc::ascii_alnum(c) || c == '_' || c == '-';
  });
}

// Applies the requested changes one after another and stops at the first failure, leaving earlier
// changes in place. Whatever needs the app restarted only sets `reopen`, so there is at most one
// relaunch, at the end.
DeviceToolResult set(const vorod::StateHandle& daemon, const proto::SessionId& agent, const t::Set& a) {
  // Checked before the device is fetched, so a malformed locale changes nothing.
  if (a.locale && !plain_locale(std::string(proto::trim(*a.locale)))) return failure("locale must look like pt-BR");
  Result<OnDevice> on = device_of(daemon, agent);
  if (!on) return failure(on.error());
  const devices::Toolchain& tc = *on->t;
  const std::string& id = on->d.device_id;
  const bool ios = on->ios();
  const std::optional<devices::AppRecord> app = opened_app(agent);
  std::vector<std::string> lines;
  bool reopen = false;
  // Comes first so that other settings in the same call are applied on top of the defaults; later
  // it would undo them.
  if (a.reset) {
    if (!ios) {
      if (Status s = android::set_dark_mode(tc, id, false); !s) return failure(s.error());
      if (Status s = android::set_font_scale(tc, id, 1.0F); !s) return failure(s.error());
    } else {
      if (Status s = ios::set_appearance(tc, id, false); !s) return failure(s.error());
      if (Status s = ios::set_content_size(tc, id, "large"); !s) return failure(s.error());
      // The results of clearing the location and the permissions do not decide whether the reset
      // succeeds. Permissions are reset only for an app on record.
      ios::clear_location(tc, id);
      if (app) (void)ios::set_privacy(tc, id, "reset", "all", app->id);
    }
    reopen = devices::reset_environment(agent);
    lines.emplace_back("environment back to default");
  }
  if (a.appearance) {
    const bool dark = *a.appearance == t::Appearance::Dark;
    const Status s = ios ? ios::set_appearance(tc, id, dark) : android::set_dark_mode(tc, id, dark);
    if (!s) return failure(s.error());
    devices::set_dark(agent, dark);
    lines.emplace_back(dark ? "dark" : "light");
  }
  if (a.text_size) {
    static const char* const categories[] = {"large", "extra-extra-large", "accessibility-large"};
    static const float scales[] = {1.0F, 1.3F, 1.6F};
    static const char* const words[] = {"normal text", "large text", "accessibility text"};
    // One index picks the iPhone category, the Android scale and the reply word, so the three
    // arrays must stay in the enum's order. Index 0 is normal text, and 1 and 2 are both recorded
    // as large.
    const int i = int(*a.text_size);
    const Status s = ios ? ios::set_content_size(tc, id, categories[i]) : android::set_font_scale(tc, id, scales[i]);
    if (!s) return failure(s.error());
    devices::set_large_text(agent, i != 0);
    lines.emplace_back(words[i]);
  }
  if (a.location) {
    const auto [lat, lon] = *a.location;
    const Status s = ios ? ios::set_location(tc, id, lat, lon) : android::geo_fix(tc, id, lat, lon);
    if (!s) return failure(s.error());
    lines.push_back("location " + shortest(lat) + "," + shortest(lon));
  }
  if (!a.permissions.empty()) {
    // Permissions belong to an app, so there must be one on record whose id can be passed on.
    if (!app) return failure("open the app before changing its permissions");
    static const char* const verbs[] = {"grant", "revoke", "reset"};
    static const char* const words[] = {"allowed", "denied", "ask again"};
    for (const auto& [name, permit] : a.permissions) {
      const char* service = service_of(name, ios);
      // Names are checked as they are reached, so the permissions before an unknown one have
      // already been changed.
      if (!service) {
        return failure(ios ? "permission \"" + name +
                                 "\" does not exist on iPhone; use camera, location, photos, contacts, calendar, "
                                 "microphone or all"
                           : "permission \"" + name +
                                 "\" does not exist on Android; use camera, location, microphone, contacts, photos or "
                                 "notifications");
      }
      const Status s = ios ? ios::set_privacy(tc, id, verbs[int(permit)], service, app->id)
                           : android::set_permission(tc, id, app->id, service, permit == t::Permit::Grant);
      if (!s) return failure(s.error());
      lines.push_back(name + ": " + words[int(permit)]);
    }
  }
  if (a.push) {
    if (!ios) return failure("test notifications only on iPhone for now");
    if (!app) return failure("open the app before sending a notification");
    nlohmann::ordered_json payload;
    // Missing members and members that are not strings become empty text instead of failing the
    // call.
    auto member_text = [&](const char* key) {
      auto it = a.push->find(key);
      return it != a.push->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    payload["aps"]["alert"]["title"] = member_text("title");
    payload["aps"]["alert"]["body"] = member_text("body");
    // Custom members go to the top level beside "aps". A title "Hi" with data {"id":7} gives
    // {"aps":{"alert":{"title":"Hi","body":""}},"id":7}.
    if (auto data = a.push->find("data"); data != a.push->end() && data->is_object()) {
      for (auto it = data->begin(); it != data->end(); ++it) payload[it.key()] = it.value();
    }
    const std::filesystem::path folder = devices::dir(agent);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path file = folder / "push.json";
    {
      // The block ends the stream's life, which flushes and closes the file before its path is
      // handed to the push command.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << payload.dump();
      if (!out.good()) return failure("could not write " + file.string());
    }
    if (Status s = ios::push_notification(tc, id, app->id, file); !s) return failure(s.error());
    lines.emplace_back("notification sent");
  }
  if (a.clipboard) {
    if (!ios) return failure("the clipboard only on iPhone for now");
    if (Status s = ios::set_pasteboard(tc, id, *a.clipboard); !s) return failure(s.error());
    lines.emplace_back("clipboard filled");
  }
  if (a.locale) {
    if (!ios) return failure("the language only changes on iPhone for now");
    const std::string locale(proto::trim(*a.locale));
    // Both spellings are recorded, "pt-BR" for the language and "pt_BR" for the locale. They take
    // effect through the relaunch below; with no app on record there is nothing to relaunch.
    std::string underscored = locale;
    std::replace(underscored.begin(), underscored.end(), '-', '_');
    devices::set_app_language(agent, locale, underscored);
    if (app) reopen = true;
    lines.push_back(locale);
  }
  if (reopen) {
    if (Status again = relaunch_app(on->d, tc); !again) return failure(again.error());
    if (!lines.empty()) lines.back() += " (reopened the app)";
  }
  label(agent, "adjusted the environment");
  return text(joined(lines, " \u00b7 "));
}

// A name in the day folder no other capture of this second has taken.
std::filesystem::path capture_file(const std::filesystem::path& day, const std::string& base) {
  std::error_code ec;
  std::filesystem::path path = day / (base + ".jpg");
  // If "iPhone-0932-05.jpg" exists, "iPhone-0932-05-2.jpg" is tried, then "-3". An error while
  // checking counts as not existing, so the loop ends.
  for (int n = 2; std::filesystem::exists(path, ec); ++n) path = day / (base + "-" + std::to_string(n) + ".jpg");
  return path;
}

// Makes choosing a free name and creating the file one step. Without it, two captures in the same
// second could both find a name free and write to the same file.
std::mutex& capture_names() {
  static std::mutex mu;
  return mu;
}

}  // namespace

// The gate for tools that read or touch the screen: an iPhone without AXe is refused with the help
// text. The check follows device_of because the platform is known only then.
Result<OnDevice> device_for_input(const vorod::StateHandle& daemon, const proto::SessionId& agent) {
  Result<OnDevice> on = device_of(daemon, agent);
  if (!on) return on;
  if (on->ios() && !on->t->axe) return Error(kAxeText);
  return on;
}

// On iPhone, text that needs_paste flags goes through the pasteboard and a key chord, which
// replaces what the pasteboard held. Other iPhone text is typed as keys, and Android text goes
// straight to its own call.
Status type_text(const OnDevice& on, const std::string& text) {
  if (!on.ios()) return android::type_text(*on.t, on.d.device_id, text);
  if (::gesture::needs_paste(text).first) {
    if (Status put = ios::set_pasteboard(*on.t, on.d.device_id, text); !put) return put;
    return ios::press_key(*on.t, on.d.device_id, {227}, 25);
  }
  return ios::type_string(*on.t, on.d.device_id, text);
}

// Android takes a single named key code and refuses modifiers. The iPhone uses HID usages, and a
// key without one is refused before anything is sent.
Status press_chord(const OnDevice& on, const ::gesture::KeyCombo& chord) {
  if (!on.ios()) {
    if (!chord.modifiers.empty()) return Error("shortcuts with modifiers do not work on Android for now");
    const std::optional<std::string> code = ::gesture::android_keycode(chord.key);
    if (!code) return Error("key \"" + chord.key + "\" does not exist on Android");
    return android::key_event(*on.t, on.d.device_id, *code);
  }
  const std::optional<std::uint8_t> usage = ::gesture::hid_usage(chord.key);
  if (!usage) return Error("key \"" + chord.key + "\" does not exist");
  if (chord.modifiers.empty()) return ios::key(*on.t, on.d.device_id, *usage);
  return ios::press_key(*on.t, on.d.device_id, chord.modifiers, *usage);
}

Status press_button(const OnDevice& on, tools::Button button) {
  const int i = int(button);
  if (!on.ios()) {
    static const char* const codes[] = {"KEYCODE_HOME", "KEYCODE_POWER", "KEYCODE_ASSIST", "KEYCODE_BACK",
                                        "KEYCODE_APP_SWITCH"};
    return android::key_event(*on.t, on.d.device_id, codes[i]);
  }
  // The first three values are real iPhone buttons. Back has no button there and becomes a swipe
  // from the left edge, which needs the screen size in points.
  if (i <= 2) {
    static const char* const names[] = {"home", "lock", "siri"};
    return ios::press_button(*on.t, on.d.device_id, names[i]);
  }
  if (button == tools::Button::Back) {
    return ios::gesture(*on.t, on.d.device_id, "swipe-from-left-edge", on.d.points.first, on.d.points.second);
  }
  return Error("the iPhone has no app switcher button; swipe up from the bottom edge");
}

// Takes the picture, scales it to the screen's size in points, crops it if asked, then encodes and
// saves it in the day's folder. Both folders are made first, so a folder problem is reported
// before any capture is taken.
Result<Shot> screenshot(const OnDevice& on, const std::optional<tree::Rect>& crop) {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const std::time_t seconds = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char day[16], minute[8];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  std::snprintf(minute, sizeof minute, "%02d%02d", local.tm_hour, local.tm_min);
  char second[4];
  std::snprintf(second, sizeof second, "%02d", int(seconds % 60));
  const std::filesystem::path day_dir = paths::captures_dir() / day;
  std::error_code ec;
  std::filesystem::create_directories(day_dir, ec);
  if (ec) return Error("could not make " + day_dir.string() + ": " + ec.message());
  const std::filesystem::path device_dir = devices::dir(on.d.agent);
  std::filesystem::create_directories(device_dir, ec);
  if (ec) return Error("could not make " + device_dir.string() + ": " + ec.message());

  std::string picture;
  Result<pixels::Image> image = Error("no picture");
  if (!on.ios()) {
    Result<std::string> png = android::screencap(*on.t, on.d.device_id);
    if (!png) return std::move(png).error();
    image = pixels::decode_png(*png);
  } else {
    // The random name keeps simultaneous captures of one device apart. The file is only a stop on
    // the way and is removed once its bytes are read.
    const std::filesystem::path temporary = device_dir / ("shot-" + proto::Uuid::random().text() + ".jpg");
    if (Status shot = ios::screenshot(*on.t, on.d.device_id, temporary); !shot) return std::move(shot).error();
    picture = versioned::read_bytes_or_none(temporary).value_or("");
    std::filesystem::remove(temporary, ec);
    image = pixels::decode_jpeg(picture);
  }
  if (!image) return std::move(image).error().context("could not read the screen picture");
  // One pixel per point: the longer side becomes the screen's longer side.
  const double longer_points = std::max(on.d.points.first, on.d.points.second);
  const double longer_pixels = std::max(image->width, image->height);
  // A picture of 1179 by 2556 pixels on a screen of 393 by 852 points gives 852 / 2556, one third,
  // and so 393 by 852. The cap at 1 prevents enlarging, and an empty picture avoids a division by
  // zero.
  const double factor = longer_pixels > 0 ? std::min(1.0, std::round(longer_points) / longer_pixels) : 1.0;
  pixels::Image scaled = factor < 1.0 ? pixels::scale(*image, std::uint32_t(std::lround(image->width * factor)),
                                                      std::uint32_t(std::lround(image->height * factor)))
                                      : std::move(*image);
  // Must follow the scaling: element frames are in points, and only the scaled picture has one
  // pixel per point. Negative origins become 0, and a side has at least 1 pixel.
  if (crop) {
    const long x = std::max(0L, std::lround(crop->x)), y = std::max(0L, std::lround(crop->y));
    const long w = std::max(1L, std::lround(crop->width)), h = std::max(1L, std::lround(crop->height));
    pixels::Image cut = pixels::crop(scaled, std::uint32_t(x), std::uint32_t(y), std::uint32_t(w), std::uint32_t(h));
    if (cut.width == 0) return Error("the element lies outside the screen picture");
    scaled = std::move(cut);
  }
  Result<std::string> jpeg = pixels::encode_jpeg(scaled, 70);
  if (!jpeg) return std::move(jpeg).error();
  Shot shot;
  {
    // Held until the file has been written, so the next capture sees the name as taken.
    std::lock_guard<std::mutex> names(capture_names());
    shot.path = capture_file(day_dir, std::string(on.ios() ? "iPhone" : "Android") + "-" + minute + "-" + second);
    std::ofstream out(shot.path, std::ios::binary | std::ios::trunc);
    out.write(jpeg->data(), std::streamsize(jpeg->size()));
    if (!out.good()) return Error("could not save the screenshot to " + shot.path.string());
  }
  shot.width = scaled.width;
  shot.height = scaled.height;
  shot.jpeg = std::move(*jpeg);
  return shot;
}

DeviceToolResult dispatch_device_tool(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                      const tools::DeviceToolAction& action) {
  // Each listed type returns from its own branch at compile time. The last return is left for the
  // hand-off action, which has no handler here.
  return std::visit(
      [&](const auto& a) -> DeviceToolResult {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, t::Open>) return open(daemon, agent, a);
        if constexpr (std::is_same_v<T, t::Run>) return run(daemon, agent, a);
        if constexpr (std::is_same_v<T, t::Snapshot>) return snapshot(daemon, agent, a);
        if constexpr (std::is_same_v<T, t::Tap>) return tap(daemon, agent, a);
        if constexpr (std::is_same_v<T, t::Fill>) return fill(daemon, agent, a);
        if constexpr (std::is_same_v<T, t::Swipe>) return swipe(daemon, agent, a);
        if constexpr (std::is_same_v<T, t::Press>) return press(daemon, agent, a);
        if constexpr (std::is_same_v<T, t::Screenshot>) return screenshot_tool(daemon, agent, a);
        if constexpr (std::is_same_v<T, t::Logs>) return logs(daemon, agent, a);
        if constexpr (std::is_same_v<T, t::Set>) return set(daemon, agent, a);
        return failure("voro_device_handoff is answered before the device is reached");
      },
      action);
}

}  // namespace device
