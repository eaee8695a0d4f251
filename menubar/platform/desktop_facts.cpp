// The desktop facts' JSON form.
#include "menubar/platform/desktop_facts.h"

#include <nlohmann/json.hpp>

namespace platform {
namespace {

using Json = nlohmann::ordered_json;

// Assigns a Result's value, or returns its error.
#define TAKE(lhs, expr)                                  \
  do {                                                   \
    auto take_result_ = (expr);                          \
    if (!take_result_) return std::move(take_result_).error(); \
    lhs = *take_result_;                                 \
  } while (0)

// Checks the shape completely first, so that the conversions below cannot throw. Whole numbers are
// taken as well as fractions, and an origin may be negative.
Result<island::Frame> frame_of(const Json& j, const std::string& key) {
  if (!j.is_array() || j.size() != 4) return Error("\"" + key + "\" is [x, y, width, height]");
  for (const auto& n : j) {
    if (!n.is_number()) return Error("\"" + key + "\" is [x, y, width, height]");
  }
  return island::Frame{j[0].get<double>(), j[1].get<double>(), j[2].get<double>(), j[3].get<double>()};
}

// A missing key gives the fallback, but a key that is present with null is an error, since null is
// not a number.
Result<double> number_of(const Json& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_number()) return Error(std::string("\"") + key + "\" is a number");
  return it->get<double>();
}

Result<bool> flag_of(const Json& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_boolean()) return Error(std::string("\"") + key + "\" is true or false");
  return it->get<bool>();
}

Result<island::Screen> screen_of(const Json& j) {
  if (!j.is_object()) return Error("a screen is an object");
  island::Screen s;
  auto f = j.find("frame");
  if (f == j.end()) return Error("a screen has a \"frame\"");
  TAKE(s.frame, frame_of(*f, "frame"));
  // Set before "visible" is looked up, so a screen given only as [0, 0, 1920, 1080] is visible in
  // full, with no insets and a scale of 1.
  s.visible = s.frame;
  if (auto v = j.find("visible"); v != j.end()) TAKE(s.visible, frame_of(*v, "visible"));
  TAKE(s.top_inset, number_of(j, "top_inset", 0));
  TAKE(s.aux_left, number_of(j, "aux_left", 0));
  TAKE(s.aux_right, number_of(j, "aux_right", 0));
  TAKE(s.scale, number_of(j, "scale", 1));
  return s;
}

}  // namespace

// The housing itself is 1512 − 660 − 660 = 192 wide. The visible height is 982 − 24 = 958: it
// leaves out the menu bar's height, not the inset of 32.
island::Screen housing_screen() { return island::Screen{{0, 0, 1512, 982}, {0, 0, 1512, 958}, 32, 660, 660, 2}; }

Status apply_desktop_json(DesktopFacts& facts, const Json& json) {
  if (!json.is_object()) return Error("\"desktop\" is an object");
  // All the work happens on a copy that replaces `facts` in the last step. Good screens followed
  // by a bad pointer therefore change nothing.
  DesktopFacts next = facts;
  if (auto it = json.find("screens"); it != json.end()) {
    if (!it->is_array()) return Error("\"screens\" is a list");
    next.desktop.screens.clear();
    for (const auto& s : *it) {
      auto screen = screen_of(s);
      if (!screen) return std::move(screen).error().context("\"screens\"");
      next.desktop.screens.push_back(*screen);
    }
    // A new list makes the old index meaningless, so it starts over at the first screen. This has
    // to come before "main" is read, which is checked against the new list: two screens with
    // "main": 1 choose the second, while "main": 1 alone is checked against the screens already
    // held.
    next.desktop.main = next.desktop.screens.empty() ? std::nullopt : std::optional<std::size_t>(0);
  }
  if (auto it = json.find("main"); it != json.end()) {
    if (it->is_null()) next.desktop.main.reset();
    else if (it->is_number_unsigned() && it->get<std::size_t>() < next.desktop.screens.size())
      next.desktop.main = it->get<std::size_t>();
    else return Error("\"main\" is the index of a screen, or null");
  }
  if (auto it = json.find("pointer"); it != json.end()) {
    if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
      return Error("\"pointer\" is [x, y]");
    next.desktop.pointer = {(*it)[0].get<double>(), (*it)[1].get<double>()};
  }
  if (auto it = json.find("status_windows"); it != json.end()) {
    // Null and an empty list differ: null means that the windows are unknown, [] that there are
    // none.
    if (it->is_null()) {
      next.desktop.windows.reset();
    } else {
      if (!it->is_array()) return Error("\"status_windows\" is a list, or null");
      std::vector<island::StatusWindow> windows;
      for (const auto& w : *it) {
        if (!w.is_object()) return Error("a status window is an object");
        island::StatusWindow sw;
        if (auto l = w.find("layer"); l != w.end()) {
          if (!l->is_number_integer()) return Error("\"layer\" is a whole number");
          sw.layer = l->get<std::int64_t>();
        }
        // Each key is paired with the address of its field in `sw`; a key that is missing leaves
        // the field at its default.
        for (auto [key, field] : {std::pair{"x", &sw.x}, std::pair{"y", &sw.y}, std::pair{"width", &sw.width}}) {
          if (auto v = w.find(key); v != w.end()) {
            if (!v->is_number()) return Error(std::string("\"") + key + "\" is a number");
            *field = v->get<double>();
          }
        }
        windows.push_back(sw);
      }
      next.desktop.windows = std::move(windows);
    }
  }
  if (auto it = json.find("front_app"); it != json.end()) {
    if (it->is_null()) {
      next.front.reset();
    } else {
      if (!it->is_object()) return Error("\"front_app\" is an object, or null");
      // Starts from an empty record instead of the current app, so an object with only "bundle"
      // also clears the former executable. "session" below works the other way and keeps the flags
      // it does not name.
      island::FrontApp app;
      if (auto b = it->find("bundle"); b != it->end()) {
        if (!b->is_string()) return Error("\"bundle\" is a text");
        app.bundle = b->get<std::string>();
      }
      // A null executable counts as missing, whereas a null bundle is an error.
      if (auto e = it->find("executable"); e != it->end() && !e->is_null()) {
        if (!e->is_string()) return Error("\"executable\" is a text");
        app.executable = e->get<std::string>();
      }
      next.front = std::move(app);
    }
  }
  if (auto it = json.find("session"); it != json.end()) {
    if (!it->is_object()) return Error("\"session\" is an object");
    // The current value is the fallback, so {"locked": true} leaves `away` as it was.
    TAKE(next.session.locked, flag_of(*it, "locked", next.session.locked));
    TAKE(next.session.away, flag_of(*it, "away", next.session.away));
  }
  TAKE(next.reduce_motion, flag_of(json, "reduce_motion", next.reduce_motion));
  TAKE(next.increase_contrast, flag_of(json, "increase_contrast", next.increase_contrast));
  facts = std::move(next);
  return {};
}

}  // namespace platform
