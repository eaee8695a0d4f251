/*
 * Turns the JSON arguments of one device tool call into a typed action, or into the error sentence
 * that is returned in its place. parse_call strips the name's prefix and picks the reader for that
 * tool. The readers share the arg_ helpers, where arg_ref and arg_platform keep an absent argument
 * (a success holding none) apart from one that is present but unreadable (an Error). A reader
 * stops at the first error it meets, so no half-read action leaves it. Nothing is kept between
 * calls.
 */
#include "core/device/tools/call.h"

#include <algorithm>
#include <charconv>

#include "core/central/unicode.h"
#include "core/device/tree/target.h"
#include "core/proto/text.h"
#include "core/window/action.h"

namespace device::tools {
namespace {

// Null when `object` is not an object or lacks the key. A key that holds JSON null still gives a
// pointer, so callers test the value's type as well. The pointer leads into `object` and must not
// outlive it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Succeeds only when the number uses up the whole text: "12.5" gives 12.5, while "12.5x" stops
// before the end and gives none. from_chars takes no leading space or "+", so callers trim first.
std::optional<double> strict_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// 'd' is the letter of the @dN refs; tap, fill and arg_ref all come through here, so they read a
// target by the same rule.
Result<tree::Target> target_of(const std::string& text) { return tree::refers_to(text, 'd'); }

Result<DeviceToolAction> open(const Json& args) {
  Result<std::optional<device::Platform>> platform = arg_platform(args);
  if (!platform) return std::move(platform).error();
  return Open{*platform,           arg_text(args, "model"),      arg_text(args, "app"),
              arg_text(args, "url"), arg_flag(args, "restart"), arg_flag(args, "fresh")};
}

Result<DeviceToolAction> run(const Json& args) {
  Result<std::optional<device::Platform>> platform = arg_platform(args);
  if (!platform) return std::move(platform).error();
  Run out;
  out.platform = *platform;
  out.scheme = arg_text(args, "scheme");
  // arg_text gives none for a blank text too, so a blank configuration also builds Debug.
  out.configuration = arg_text(args, "configuration").value_or("Debug");
  out.clean = arg_flag(args, "clean");
  return out;
}

// `text` may be one string or a list of them. Other kinds and blank entries are passed over
// without an error: ["OK", " ", 3] waits for "OK" alone.
Result<DeviceToolAction> snapshot(const Json& args) {
  std::vector<std::string> texts;
  if (const Json* text = member(args, "text")) {
    auto take = [&](const Json& e) {
      if (!e.is_string()) return;
      const std::string_view t = proto::trim(e.get_ref<const std::string&>());
      if (!t.empty()) texts.emplace_back(t);
    };
    if (text->is_string()) take(*text);
    if (text->is_array())
      for (const Json& e : *text) take(e);
  }
  std::optional<std::string> gone = arg_text(args, "gone");
  std::uint32_t timeout = 5000;
  // Only a non-negative integer counts; -1, 2.5 or "900" leave 5000 in place. The clamp works in
  // 64 bits before narrowing, so 50 becomes 100 and 5000000000 becomes 60000 instead of wrapping.
  if (const Json* t = member(args, "timeout_ms"); t && t->is_number_unsigned()) {
    timeout = std::uint32_t(std::clamp<std::uint64_t>(t->get<std::uint64_t>(), 100, 60000));
  }
  Snapshot out;
  // With neither text nor gone there is no wait, and timeout_ms has no effect.
  if (!texts.empty() || gone) out.wait = SnapshotWait{std::move(texts), std::move(gone), timeout};
  out.find = arg_text(args, "find");
  Result<std::optional<std::uint32_t>> scope = arg_ref(args, "scope");
  if (!scope) return std::move(scope).error();
  out.scope = *scope;
  out.all = arg_flag(args, "all");
  return out;
}

Result<DeviceToolAction> tap(const Json& args) {
  std::optional<std::string> text = arg_text(args, "target");
  if (!text) return Error("target is required: @dN, visible text, id:xyz or x,y");
  Result<tree::Target> target = target_of(*text);
  if (!target) return std::move(target).error();
  Tap out{std::move(*target), std::nullopt, false};
  // Zero or a negative number leaves long_s empty, and 30 is cut to 10 seconds. A number written
  // as a string is ignored.
  if (const Json* held = member(args, "long"); held && held->is_number()) {
    const double s = held->get<double>();
    if (s > 0) out.long_s = float(std::min(s, 10.0));
  }
  out.double_tap = arg_flag(args, "double");
  return out;
}

Result<DeviceToolAction> fill(const Json& args) {
  Fill out;
  if (const Json* fields = member(args, "fields"); fields && fields->is_array()) {
    for (const Json& field : *fields) {
      std::optional<std::string> text = arg_text(field, "target");
      if (!text) return Error("each field needs target");
      Result<tree::Target> target = target_of(*text);
      if (!target) return std::move(target).error();
      // Read straight from the JSON, since arg_text would trim it and turn a blank into none: here
      // "" and outer spaces are kept as the text to fill in. true becomes "true" and 50 becomes
      // "50"; null, lists and objects are refused.
      const Json* value = member(field, "value");
      std::string v;
      if (value && value->is_string()) {
        v = value->get<std::string>();
      } else if (value && value->is_boolean()) {
        v = value->get<bool>() ? "true" : "false";
      } else if (value && value->is_number()) {
        v = value->dump();
      } else {
        return Error("each field needs value");
      }
      out.fields.emplace_back(std::move(*target), std::move(v));
    }
  }
  // A missing, wrongly typed or empty `fields` ends here, so a Fill that is returned has at least
  // one field.
  if (out.fields.empty()) return Error("fields is required: [{target, value}]");
  out.clear = arg_flag(args, "clear");
  out.submit = arg_flag(args, "submit");
  return out;
}

Result<DeviceToolAction> swipe(const Json& args) {
  Swipe out;
  if (std::optional<std::string> text = arg_text(args, "direction")) {
    const std::string lower = central::uc::lower(*text);
    // The index is cast to Direction, so the table must keep the enum's order: "left" is at 2, as
    // is Direction::Left. The loop's 5 has to follow any change in length.
    static const char* const names[] = {"up", "down", "left", "right", "back"};
    for (std::uint8_t i = 0; i < 5; ++i)
      if (lower == names[i]) out.direction = Direction(i);
    if (!out.direction) return Error("direction \"" + lower + "\" does not exist; use up, down, left, right or back");
  }
  Result<std::optional<tree::Point>> from = gesture::point_arg(args, "from");
  if (!from) return std::move(from).error();
  Result<std::optional<tree::Point>> to = gesture::point_arg(args, "to");
  if (!to) return std::move(to).error();
  out.from = *from;
  out.to = *to;
  // One point alone makes no drag, so from without to still needs a direction. Direction and both
  // points may also come together; all are passed on.
  if (!out.direction && !(out.from && out.to)) return Error("say direction, or from and to");
  Result<std::optional<std::uint32_t>> within = arg_ref(args, "within");
  if (!within) return std::move(within).error();
  out.within = *within;
  out.until = arg_text(args, "until");
  return out;
}

Result<DeviceToolAction> press(const Json& args) {
  Press out;
  if (std::optional<std::string> text = arg_text(args, "button")) {
    const std::string lower = central::uc::lower(*text);
    // Same order as Button: "app_switch" at 4 is Button::AppSwitch.
    static const char* const names[] = {"home", "lock", "siri", "back", "app_switch"};
    for (std::uint8_t i = 0; i < 5; ++i)
      if (lower == names[i]) out.button = Button(i);
    // An unknown button fails even when keys is given, so it is not dropped in silence.
    if (!out.button) {
      return Error("button \"" + lower + "\" does not exist; use home, lock, siri, back or app_switch");
    }
  }
  out.keys = arg_text(args, "keys");
  if (!out.keys && !out.button) return Error("say keys or button");
  return out;
}

Result<DeviceToolAction> set(const Json& args) {
  Set out;
  out.reset = arg_flag(args, "reset");
  // appearance and text_size are matched in their exact case, so "Dark" gets the error; the
  // permission values below are lowercased first.
  if (std::optional<std::string> text = arg_text(args, "appearance")) {
    if (*text == "light") {
      out.appearance = Appearance::Light;
    } else if (*text == "dark") {
      out.appearance = Appearance::Dark;
    } else {
      return Error("appearance \"" + *text + "\" does not exist; use light or dark");
    }
  }
  if (std::optional<std::string> text = arg_text(args, "text_size")) {
    if (*text == "default") {
      out.text_size = TextSize::Default;
    } else if (*text == "large") {
      out.text_size = TextSize::Large;
    } else if (*text == "accessibility") {
      out.text_size = TextSize::Accessibility;
    } else {
      return Error("text_size \"" + *text + "\" does not exist; use default, large or accessibility");
    }
  }
  out.locale = arg_text(args, "locale");
  if (std::optional<std::string> text = arg_text(args, "location")) {
    const std::size_t comma = text->find(',');
    std::optional<double> lat, lon;
    // Splits at the first comma: "1,2,3" leaves "2,3" as the longitude, which strict_double
    // refuses. "10.5, -20" passes because each half is trimmed.
    if (comma != std::string::npos) {
      lat = strict_double(proto::trim(std::string_view(*text).substr(0, comma)));
      lon = strict_double(proto::trim(std::string_view(*text).substr(comma + 1)));
    }
    if (!lat || !lon) return Error("location must be lat,lon");
    out.location = std::pair{*lat, *lon};
  }
  if (const Json* permissions = member(args, "permissions"); permissions && permissions->is_object()) {
    // Only the values are checked here; the service names are passed on as written, in the order
    // given. One bad value refuses the whole call.
    for (auto it = permissions->begin(); it != permissions->end(); ++it) {
      std::optional<Permit> permit;
      if (it.value().is_string()) {
        const std::string v = central::uc::lower(it.value().get_ref<const std::string&>());
        if (v == "grant" || v == "allow") permit = Permit::Grant;
        if (v == "deny" || v == "revoke") permit = Permit::Deny;
        if (v == "reset") permit = Permit::Reset;
      }
      if (!permit) return Error("permissions." + it.key() + " must be grant, deny or reset");
      out.permissions.emplace_back(it.key(), *permit);
    }
  }
  if (const Json* push = member(args, "push"); push && push->is_object()) out.push = *push;
  // Read without arg_text so that an empty string still counts as a change and outer spaces stay.
  if (const Json* clip = member(args, "clipboard"); clip && clip->is_string()) out.clipboard = clip->get<std::string>();
  // Has to come after all the steps above, as it looks at what they filled in. An empty push
  // object counts as a change, because the optional is set.
  if (out.empty()) {
    return Error("nothing to change: say appearance, text_size, locale, location, permissions, push, clipboard or reset");
  }
  return out;
}

}  // namespace

std::optional<std::string> arg_text(const Json& arguments, std::string_view key) {
  return window::text_arg(arguments, key);
}

bool arg_flag(const Json& arguments, std::string_view key) { return window::flag_arg(arguments, key); }

Result<std::optional<std::uint32_t>> arg_ref(const Json& arguments, std::string_view key) {
  std::optional<std::string> text = arg_text(arguments, key);
  if (!text) return std::optional<std::uint32_t>();
  Result<tree::Target> target = target_of(*text);
  if (!target) return std::move(target).error();
  // Visible text, an id or a point is a valid target too, but carries no element number, so it is
  // refused here.
  if (const auto* ref = std::get_if<tree::Ref>(&*target)) return std::optional<std::uint32_t>(ref->number);
  return Error(std::string(key) + " must be a @dN ref from a snapshot");
}

Result<std::optional<device::Platform>> arg_platform(const Json& arguments) {
  std::optional<std::string> text = arg_text(arguments, "platform");
  if (!text) return std::optional<device::Platform>();
  const std::string lower = central::uc::lower(*text);
  // All three names give the same Ios value; which of them was said is not kept.
  if (lower == "ios" || lower == "ipad" || lower == "iphone") return std::optional(device::Platform::Ios);
  if (lower == "android") return std::optional(device::Platform::Android);
  return Error("platform \"" + lower + "\" does not exist; use ios or android");
}

Result<DeviceToolAction> parse_call(std::string_view tool, const Json& arguments) {
  std::string_view name = tool;
  // The prefix is 12 characters long, so "voro_device_tap" and "tap" both reach tap(). The error
  // at the end puts the prefix back on.
  if (name.size() > 11 && name.starts_with("voro_device_")) name.remove_prefix(12);
  if (name == "open") return open(arguments);
  if (name == "run") return run(arguments);
  if (name == "snapshot") return snapshot(arguments);
  if (name == "tap") return tap(arguments);
  if (name == "fill") return fill(arguments);
  if (name == "swipe") return swipe(arguments);
  if (name == "press") return press(arguments);
  if (name == "screenshot") {
    Result<std::optional<std::uint32_t>> target = arg_ref(arguments, "target");
    if (!target) return std::move(target).error();
    return Screenshot{*target};
  }
  if (name == "logs") {
    const std::optional<std::string> since = arg_text(arguments, "since");
    // Only "action" sets the flag; "launch", any other word or a missing since reads as false.
    return Logs{arg_flag(arguments, "all"), arg_text(arguments, "filter"), since == "action"};
  }
  if (name == "set") return set(arguments);
  if (name == "handoff") {
    std::optional<std::string> reason = arg_text(arguments, "reason");
    if (!reason) return Error("reason is required: what the user needs to do");
    return Handoff{std::move(*reason)};
  }
  return Error("voro_device_" + std::string(name) + " does not exist");
}

}  // namespace device::tools
