// The accessibility side of the screen layer: AT-SPI over D-Bus. Roles are
// given the Mac's AX names by one table, so the daemon reads every desktop's
// trees alike; actions go through AT-SPI first and XTest as the fallback.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop-helper/ax_tree.h"
#include "desktop-helper/platform/linux/atspi_lib.h"
#include "desktop-helper/platform/linux/x11.h"
#include "desktop-helper/platform/screen.h"
#include "desktop-helper/text.h"
#include "desktop-helper/window.h"

namespace ax {
namespace {

using nlohmann::json;
using Ref = ax_tree::Ref;

Ref hold(gpointer object) {
  if (object == nullptr) return nullptr;
  return Ref(object, [](void* p) { g_object_unref(p); });
}

AtspiAccessible* acc(const Ref& r) { return static_cast<AtspiAccessible*>(r.get()); }

// A call's error is a missing value.
struct Err {
  GError* e = nullptr;
  ~Err() {
    if (e) g_error_free(e);
  }
  GError** operator&() { return &e; }
  bool failed() const { return e != nullptr; }
};

std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

bool bus_reachable() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

bool started() {
  static const bool ok = [] {
    if (!bus_reachable()) return false;
    if (atspi_init() > 1) return false;
    atspi_set_timeout(500, 2000);
    return true;
  }();
  return ok;
}

struct RoleName {
  AtspiRole role;
  const char* ax;
  const char* sub;
};

// AT-SPI roles and the AX names the daemon reads.
constexpr RoleName kRoles[] = {
    {ATSPI_ROLE_FRAME, "AXWindow", "AXStandardWindow"},
    {ATSPI_ROLE_DIALOG, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_ALERT, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_WINDOW, "AXWindow", nullptr},
    {ATSPI_ROLE_FILE_CHOOSER, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_PUSH_BUTTON, "AXButton", nullptr},
    {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox", "AXToggle"},
    {ATSPI_ROLE_CHECK_BOX, "AXCheckBox", nullptr},
    {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton", nullptr},
    {ATSPI_ROLE_TEXT, "AXTextField", nullptr},
    {ATSPI_ROLE_ENTRY, "AXTextField", nullptr},
    {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField", "AXSecureTextField"},
    {ATSPI_ROLE_LABEL, "AXStaticText", nullptr},
    {ATSPI_ROLE_STATIC, "AXStaticText", nullptr},
    {ATSPI_ROLE_CAPTION, "AXStaticText", nullptr},
    {ATSPI_ROLE_PARAGRAPH, "AXStaticText", nullptr},
    {ATSPI_ROLE_HEADING, "AXHeading", nullptr},
    {ATSPI_ROLE_PANEL, "AXGroup", nullptr},
    {ATSPI_ROLE_FILLER, "AXGroup", nullptr},
    {ATSPI_ROLE_SECTION, "AXGroup", nullptr},
    {ATSPI_ROLE_FORM, "AXGroup", nullptr},
    {ATSPI_ROLE_GROUPING, "AXGroup", nullptr},
    {ATSPI_ROLE_INTERNAL_FRAME, "AXGroup", nullptr},
    {ATSPI_ROLE_OPTION_PANE, "AXGroup", nullptr},
    {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea", nullptr},
    {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar", nullptr},
    {ATSPI_ROLE_VIEWPORT, "AXScrollArea", nullptr},
    {ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup", nullptr},
    {ATSPI_ROLE_SEPARATOR, "AXSplitter", nullptr},
    {ATSPI_ROLE_LIST, "AXList", nullptr},
    {ATSPI_ROLE_LIST_BOX, "AXList", nullptr},
    {ATSPI_ROLE_LIST_ITEM, "AXRow", nullptr},
    {ATSPI_ROLE_TABLE, "AXTable", nullptr},
    {ATSPI_ROLE_TREE_TABLE, "AXOutline", nullptr},
    {ATSPI_ROLE_TREE, "AXOutline", nullptr},
    {ATSPI_ROLE_TABLE_ROW, "AXRow", nullptr},
    {ATSPI_ROLE_TREE_ITEM, "AXRow", "AXOutlineRow"},
    {ATSPI_ROLE_TABLE_CELL, "AXCell", nullptr},
    {ATSPI_ROLE_TABLE_COLUMN_HEADER, "AXButton", "AXSortButton"},
    {ATSPI_ROLE_COLUMN_HEADER, "AXButton", "AXSortButton"},
    {ATSPI_ROLE_TABLE_ROW_HEADER, "AXCell", nullptr},
    {ATSPI_ROLE_MENU_BAR, "AXMenuBar", nullptr},
    {ATSPI_ROLE_MENU, "AXMenu", nullptr},
    {ATSPI_ROLE_POPUP_MENU, "AXMenu", nullptr},
    {ATSPI_ROLE_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_COMBO_BOX, "AXPopUpButton", nullptr},
    {ATSPI_ROLE_SLIDER, "AXSlider", nullptr},
    {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor", nullptr},
    {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator", nullptr},
    {ATSPI_ROLE_LEVEL_BAR, "AXLevelIndicator", nullptr},
    {ATSPI_ROLE_IMAGE, "AXImage", nullptr},
    {ATSPI_ROLE_ICON, "AXImage", nullptr},
    {ATSPI_ROLE_LINK, "AXLink", nullptr},
    {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup", nullptr},
    {ATSPI_ROLE_PAGE_TAB, "AXRadioButton", "AXTabButton"},
    {ATSPI_ROLE_TOOL_BAR, "AXToolbar", nullptr},
    {ATSPI_ROLE_STATUS_BAR, "AXGroup", nullptr},
    {ATSPI_ROLE_TOOL_TIP, "AXHelpTag", nullptr},
    {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea", nullptr},
    {ATSPI_ROLE_DOCUMENT_FRAME, "AXWebArea", nullptr},
    {ATSPI_ROLE_DOCUMENT_TEXT, "AXTextArea", nullptr},
    {ATSPI_ROLE_TERMINAL, "AXTextArea", nullptr},
    {ATSPI_ROLE_CANVAS, "AXGroup", nullptr},
    {ATSPI_ROLE_DRAWING_AREA, "AXGroup", nullptr},
    {ATSPI_ROLE_APPLICATION, "AXApplication", nullptr},
};

const RoleName* role_name(AtspiRole role) {
  for (const RoleName& r : kRoles) {
    if (r.role == role) return &r;
  }
  return nullptr;
}

bool is_text(AtspiRole role) {
  return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
         role == ATSPI_ROLE_DOCUMENT_TEXT || role == ATSPI_ROLE_TERMINAL;
}

bool is_rows(AtspiRole role) {
  return role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE || role == ATSPI_ROLE_TREE ||
         role == ATSPI_ROLE_LIST || role == ATSPI_ROLE_LIST_BOX;
}

// Roles the user works: only they can read as disabled.
bool is_control(AtspiRole role) {
  return is_text(role) || role == ATSPI_ROLE_PUSH_BUTTON ||
         role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON ||
         role == ATSPI_ROLE_COMBO_BOX || role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
         role == ATSPI_ROLE_RADIO_MENU_ITEM || role == ATSPI_ROLE_SLIDER || role == ATSPI_ROLE_SPIN_BUTTON ||
         role == ATSPI_ROLE_LINK || role == ATSPI_ROLE_PAGE_TAB;
}

std::optional<screen::Rect> extents(AtspiAccessible* a) {
  Ref comp = hold(atspi_accessible_get_component_iface(a));
  if (!comp) return std::nullopt;
  Err err;
  AtspiRect* r = atspi_component_get_extents(static_cast<AtspiComponent*>(comp.get()), ATSPI_COORD_TYPE_SCREEN, &err);
  if (!r || err.failed()) {
    g_free(r);
    return std::nullopt;
  }
  screen::Rect out{double(r->x), double(r->y), double(r->width), double(r->height)};
  g_free(r);
  return out;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return false;
  const bool in = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return in;
}

std::string text_of(AtspiAccessible* a) {
  Ref text = hold(atspi_accessible_get_text_iface(a));
  if (!text) return "";
  Err err;
  gchar* s = atspi_text_get_text(static_cast<AtspiText*>(text.get()), 0, -1, &err);
  return err.failed() ? (g_free(s), std::string()) : take(s);
}

std::string attribute(AtspiAccessible* a, const char* key) {
  Err err;
  GHashTable* table = atspi_accessible_get_attributes(a, &err);
  if (!table) return "";
  const char* value = static_cast<const char*>(g_hash_table_lookup(table, key));
  std::string out = value ? value : "";
  g_hash_table_unref(table);
  return out;
}

void put(json& node, const char* key, const std::string& value) {
  if (!value.empty()) node[key] = window_command::clip(value);
}

class Bus : public ax_tree::Source {
 public:
  Bus(screen::Rect origin, bool gtk) : origin_(origin), gtk_(gtk) {}

  void read(const Ref& element, json& node) override {
    AtspiAccessible* a = acc(element);
    Err role_err;
    const AtspiRole role = atspi_accessible_get_role(a, &role_err);
    const RoleName* names = role_err.failed() ? nullptr : role_name(role);
    const std::string name = take(atspi_accessible_get_name(a, nullptr));
    node["role"] = names ? names->ax : "AXUnknown";
    if (names && names->sub) node["sub"] = names->sub;
    const bool label = names && std::string_view(names->ax) == "AXStaticText";
    if (!label) put(node, "title", name);
    put(node, "desc", take(atspi_accessible_get_description(a, nullptr)));
    if (label) {
      put(node, "value", name);
    } else if (is_text(role) && role != ATSPI_ROLE_PASSWORD_TEXT) {
      // What a password field holds is never read out.
      put(node, "value", text_of(a));
    } else if (Ref value = hold(atspi_accessible_get_value_iface(a))) {
      Err err;
      const double v = atspi_value_get_current_value(static_cast<AtspiValue*>(value.get()), &err);
      if (!err.failed() && std::isfinite(v)) node["value"] = v;
    }
    if (is_text(role)) put(node, "ph", attribute(a, "placeholder-text"));
    // GTK never sets the identifier: asking costs a round trip per element.
    if (!gtk_) put(node, "id", take(atspi_accessible_get_accessible_id(a, nullptr)));
    std::optional<screen::Rect> r;
    if (auto known = frames_.find(element.get()); known != frames_.end()) {
      r = known->second;
      frames_.erase(known);
    } else {
      r = extents(a);
    }
    if (r) {
      node["x"] = window_command::round1(std::round(r->x - origin_.x));
      node["y"] = window_command::round1(std::round(r->y - origin_.y));
      node["w"] = window_command::round1(r->w);
      node["h"] = window_command::round1(r->h);
    }
    if (is_control(role) && !has_state(a, ATSPI_STATE_ENABLED)) node["en"] = false;
    rows_[element.get()] = is_rows(role);
  }

  std::vector<Ref> children(const Ref& element, const json&) override {
    AtspiAccessible* a = acc(element);
    std::vector<Ref> all;
    Err err;
    const int n = atspi_accessible_get_child_count(a, &err);
    for (int i = 0; !err.failed() && i < n; ++i) {
      Err child_err;
      if (Ref child = hold(atspi_accessible_get_child_at_index(a, i, &child_err))) all.push_back(std::move(child));
    }
    if (!rows_[element.get()]) return reading_order(std::move(all));
    std::vector<Ref> showing;
    for (const Ref& child : all) {
      if (has_state(acc(child), ATSPI_STATE_SHOWING)) showing.push_back(child);
    }
    return showing.empty() ? all : showing;
  }

  // Siblings top to bottom, then left to right: toolkits keep their children
  // in the order they were packed, which in a grid is not the order the
  // user reads them. Siblings without a frame keep their places at the end.
  std::vector<Ref> reading_order(std::vector<Ref> all) {
    if (all.size() < 2) return all;
    std::vector<std::pair<screen::Rect, Ref>> placed;
    std::vector<Ref> rest;
    for (Ref& child : all) {
      if (std::optional<screen::Rect> r = extents(acc(child))) {
        frames_[child.get()] = *r;
        placed.emplace_back(*r, std::move(child));
      } else {
        rest.push_back(std::move(child));
      }
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
      if (std::abs(a.first.y - b.first.y) >= 1) return a.first.y < b.first.y;
      return a.first.x < b.first.x;
    });
    std::vector<Ref> out;
    for (auto& [r, child] : placed) out.push_back(std::move(child));
    for (Ref& child : rest) out.push_back(std::move(child));
    return out;
  }

 private:
  screen::Rect origin_;
  bool gtk_ = false;
  std::map<void*, bool> rows_;
  std::map<void*, screen::Rect> frames_;
};

bool near(const screen::Rect& a, const screen::Rect& b) {
  return std::abs(a.x - b.x) < 2 && std::abs(a.y - b.y) < 2 && std::abs(a.w - b.w) < 2 && std::abs(a.h - b.h) < 2;
}

// The pid's application on the bus.
Ref application(std::int32_t pid) {
  Ref desktop = hold(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  Err err;
  const int n = atspi_accessible_get_child_count(acc(desktop), &err);
  for (int i = 0; !err.failed() && i < n; ++i) {
    Ref app = hold(atspi_accessible_get_child_at_index(acc(desktop), i, nullptr));
    if (!app) continue;
    Err pid_err;
    if (std::int32_t(atspi_accessible_get_process_id(acc(app), &pid_err)) == pid && !pid_err.failed()) return app;
  }
  return nullptr;
}

struct Found {
  Ref window;
  screen::Rect frame;
};

// The app's window whose frame is within 2 points of the X window's.
std::optional<Found> window_of(std::int32_t pid, std::uint32_t id) {
  Display* dpy = x11::display();
  if (!dpy || !started()) return std::nullopt;
  std::optional<screen::Rect> want = x11::frame(dpy, id);
  if (!want) return std::nullopt;
  Ref app = application(pid);
  if (!app) return std::nullopt;
  Err err;
  const int n = atspi_accessible_get_child_count(acc(app), &err);
  for (int i = 0; !err.failed() && i < n; ++i) {
    Ref w = hold(atspi_accessible_get_child_at_index(acc(app), i, nullptr));
    if (!w) continue;
    std::optional<screen::Rect> r = extents(acc(w));
    if (r && near(*r, *want)) return Found{w, *r};
  }
  return std::nullopt;
}

// The deepest element of the window at (x, y), screen points.
Ref element_at(const Ref& window, std::int32_t pid, int x, int y) {
  Ref at = window;
  for (int depth = 0; depth < 64; ++depth) {
    Ref comp = hold(atspi_accessible_get_component_iface(acc(at)));
    if (!comp) break;
    Err err;
    Ref child = hold(atspi_component_get_accessible_at_point(static_cast<AtspiComponent*>(comp.get()), x, y,
                                                              ATSPI_COORD_TYPE_SCREEN, &err));
    if (!child || err.failed() || child.get() == at.get()) break;
    at = std::move(child);
  }
  if (at.get() == window.get()) return nullptr;
  Err err;
  if (std::int32_t(atspi_accessible_get_process_id(acc(at), &err)) != pid || err.failed()) return nullptr;
  return at;
}

// Performs the first of `names` that the element or one of its three
// nearest ancestors offers; whether that call succeeded.
bool perform(Ref element, std::initializer_list<std::string_view> names) {
  for (int level = 0; element && level < 4; ++level) {
    Ref action = hold(atspi_accessible_get_action_iface(acc(element)));
    const AtspiRole role = atspi_accessible_get_role(acc(element), nullptr);
    if (action) {
      auto* act = static_cast<AtspiAction*>(action.get());
      const int n = atspi_action_get_n_actions(act, nullptr);
      for (int i = 0; i < n; ++i) {
        const std::string name = take(atspi_action_get_action_name(act, i, nullptr));
        for (std::string_view want : names) {
          // A text field's "activate" is the Return key, not a press.
          if (name != want || (want == "activate" && is_text(role))) continue;
          Err err;
          return atspi_action_do_action(act, i, &err) && !err.failed();
        }
      }
    }
    Err err;
    element = hold(atspi_accessible_get_parent(acc(element), &err));
    if (err.failed()) return false;
  }
  return false;
}

screen::Acted miss() { return {"", "miss", "Nada desta janela neste ponto."}; }
screen::Acted event() { return {"event", "", ""}; }
screen::Acted done_ax() { return {"ax", "", ""}; }

// XTest lands wherever the pointer and the keyboard are: only once the
// window is in front at the point.
bool clear_at(std::uint32_t id, int x, int y) { return x11::front_at(x11::display(), id, x, y); }

bool clear_for_keys(std::uint32_t id, const screen::Rect& r) {
  return clear_at(id, int(r.x + r.w / 2), int(r.y + r.h / 2)) && x11::focused(x11::display(), id);
}

std::string text_field(const json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_boolean() && it->get<bool>();
}

screen::Acted set(const Ref& window, std::int32_t pid, std::uint32_t id, const screen::Rect& r, int x, int y,
                  const json& request) {
  const std::string text = text_field(request, "text");
  const bool clear = flag(request, "clear");
  Ref element = element_at(window, pid, x, y);
  if (!element) return miss();
  bool focused = false;
  if (Ref comp = hold(atspi_accessible_get_component_iface(acc(element)))) {
    Err err;
    focused = atspi_component_grab_focus(static_cast<AtspiComponent*>(comp.get()), &err) && !err.failed();
  }
  if (Ref editable = hold(atspi_accessible_get_editable_text_iface(acc(element)))) {
    auto* e = static_cast<AtspiEditableText*>(editable.get());
    Err err;
    bool wrote = false;
    if (clear) {
      wrote = atspi_editable_text_set_text_contents(e, text.c_str(), &err);
    } else {
      Ref t = hold(atspi_accessible_get_text_iface(acc(element)));
      const int end = t ? atspi_text_get_character_count(static_cast<AtspiText*>(t.get()), nullptr) : 0;
      wrote = atspi_editable_text_insert_text(e, std::max(0, end), text.c_str(), int(text.size()), &err);
    }
    if (wrote && !err.failed()) {
      // The caret after the text, where typing the rest would leave it.
      if (Ref t = hold(atspi_accessible_get_text_iface(acc(element)))) {
        auto* text_iface = static_cast<AtspiText*>(t.get());
        atspi_text_set_caret_offset(text_iface, atspi_text_get_character_count(text_iface, nullptr), nullptr);
      }
      return done_ax();
    }
  }
  if (!focused || !clear_for_keys(id, r)) return miss();
  Display* dpy = x11::display();
  if (clear) {
    x11::key(dpy, 0, window_command::kCtrl);  // select all
    x11::key(dpy, 51, 0);                     // and delete it
  }
  x11::type(dpy, text);
  return event();
}

}  // namespace
}  // namespace ax

namespace screen {

bool ax_access() {
  if (!ax::started()) return false;
  ax::Ref desktop = ax::hold(atspi_get_desktop(0));
  if (!desktop) return false;
  ax::Err err;
  atspi_accessible_get_child_count(ax::acc(desktop), &err);
  return !err.failed();
}

bool tree(std::int32_t pid, std::uint32_t id, nlohmann::json& payload) {
  std::optional<ax::Found> found = ax::window_of(pid, id);
  if (!found) return false;
  const std::string toolkit = ax::take(atspi_accessible_get_toolkit_name(ax::acc(found->window), nullptr));
  ax::Bus bus(found->frame, toolkit == "GTK" || toolkit == "gtk");
  nlohmann::json root;
  bool cut = false;
  ax_tree::walk(bus, found->window, root, cut);
  payload = {{"cut", cut},
             {"h", window_command::round1(found->frame.h)},
             {"root", std::move(root)},
             {"title", ax::take(atspi_accessible_get_name(ax::acc(found->window), nullptr))},
             {"w", window_command::round1(found->frame.w)}};
  return true;
}

std::optional<Acted> act(std::int32_t pid, std::uint32_t id, const nlohmann::json& request) {
  std::optional<ax::Found> found = ax::window_of(pid, id);
  if (!found) return std::nullopt;
  const Rect& r = found->frame;
  const int x = int(std::lround(r.x + window_command::number(request.contains("x") ? &request["x"] : nullptr)));
  const int y = int(std::lround(r.y + window_command::number(request.contains("y") ? &request["y"] : nullptr)));
  const std::string verb = request["do"].get<std::string>();
  Display* dpy = x11::display();
  if (verb == "press") {
    if (ax::perform(ax::element_at(found->window, pid, x, y), {"click", "press", "toggle", "jump", "activate"})) {
      return ax::done_ax();
    }
    if (!ax::clear_at(id, x, y)) return ax::miss();
    x11::click(dpy, x, y, 1, 1);
    return ax::event();
  }
  if (verb == "click") {
    const bool right = ax::flag(request, "right");
    if (right && ax::perform(ax::element_at(found->window, pid, x, y), {"popup", "menu", "showmenu", "ShowMenu"})) {
      return ax::done_ax();
    }
    const double count = window_command::number(request.contains("count") ? &request["count"] : nullptr);
    const int n = count < 2 || !std::isfinite(count) ? 1 : int(std::min(count, 100.0));
    if (!ax::clear_at(id, x, y)) return ax::miss();
    x11::click(dpy, x, y, right ? 3 : 1, n);
    return ax::event();
  }
  if (verb == "set") return ax::set(found->window, pid, id, r, x, y, request);
  if (verb == "key") {
    const double code = window_command::number(request.contains("code") ? &request["code"] : nullptr);
    const auto mods = window_command::flags(request.contains("mods") ? &request["mods"] : nullptr);
    if (!(code >= 0 && code <= 65535) || x11::keysym_of(unsigned(code)) == 0) {
      return Acted{"", "input", "Comando inválido."};
    }
    if (!ax::clear_for_keys(id, r)) return ax::miss();
    x11::key(dpy, unsigned(code), mods);
    return ax::event();
  }
  if (verb == "type") {
    if (!ax::clear_for_keys(id, r)) return ax::miss();
    x11::type(dpy, ax::text_field(request, "text"));
    return ax::event();
  }
  if (verb == "scroll") {
    const double dy = window_command::number(request.contains("dy") ? &request["dy"] : nullptr);
    const double dx = window_command::number(request.contains("dx") ? &request["dx"] : nullptr);
    if (std::abs(dy) > 2147483647.0 || std::abs(dx) > 2147483647.0) return Acted{"", "event", "Não consegui rolar."};
    if (!ax::clear_at(id, x, y)) return ax::miss();
    x11::scroll(dpy, x, y, dy, dx);
    return ax::event();
  }
  if (verb == "raise") {
    x11::front_at(dpy, id, int(r.x + r.w / 2), int(r.y + r.h / 2));
    return ax::done_ax();
  }
  return Acted{"", "input", "Comando desconhecido: " + verb + "."};
}

}  // namespace screen

namespace ax {
namespace {

constexpr int kWebWalk = 400;
constexpr int kWebDepth = 11;
constexpr std::size_t kSelectionMax = 20000;

std::string document_url(AtspiAccessible* a) {
  Ref doc = hold(atspi_accessible_get_document_iface(a));
  if (!doc) return "";
  gchar key[] = "DocURL";
  return take(atspi_document_get_document_attribute_value(static_cast<AtspiDocument*>(doc.get()), key, nullptr));
}

// Breadth first from the window: the first web page's address.
std::string web_address(const Ref& window) {
  std::vector<std::pair<Ref, int>> queue = {{window, 0}};
  for (std::size_t at = 0; at < queue.size() && at < std::size_t(kWebWalk); ++at) {
    Ref element = queue[at].first;
    const int depth = queue[at].second;
    const AtspiRole role = atspi_accessible_get_role(acc(element), nullptr);
    if (role == ATSPI_ROLE_DOCUMENT_WEB) {
      const std::string url = document_url(acc(element));
      if (url.rfind("http", 0) == 0 || url.rfind("file:", 0) == 0) return url;
      continue;  // a web page is never looked into
    }
    if (depth > kWebDepth) continue;
    const int n = atspi_accessible_get_child_count(acc(element), nullptr);
    for (int i = 0; i < n && queue.size() < std::size_t(kWebWalk) * 4; ++i) {
      if (Ref child = hold(atspi_accessible_get_child_at_index(acc(element), i, nullptr))) {
        queue.emplace_back(std::move(child), depth + 1);
      }
    }
  }
  return "";
}

// The focused element under `element`, depth first, a bounded walk.
Ref focused_in(const Ref& element, int& budget) {
  if (--budget < 0) return nullptr;
  if (has_state(acc(element), ATSPI_STATE_FOCUSED)) return element;
  const int n = atspi_accessible_get_child_count(acc(element), nullptr);
  for (int i = 0; i < n && budget > 0; ++i) {
    Ref child = hold(atspi_accessible_get_child_at_index(acc(element), i, nullptr));
    if (!child) continue;
    if (Ref found = focused_in(child, budget)) return found;
  }
  return nullptr;
}

}  // namespace
}  // namespace ax

namespace screen {

Front front() {
  Front out;
  Display* dpy = x11::display();
  if (!dpy) return out;
  const unsigned long id = x11::active_window(dpy);
  if (id == 0) return out;
  out.found = true;
  out.window = std::uint32_t(id);
  x11::names(dpy, id, out.app, out.bundle, out.pid);
  out.trusted = ax_access();
  if (!out.trusted) return out;
  std::optional<ax::Found> found = ax::window_of(out.pid, out.window);
  out.title = found ? ax::take(atspi_accessible_get_name(ax::acc(found->window), nullptr)) : std::string();
  if (out.title.empty()) out.title = x11::title(dpy, id);
  if (!found) return out;
  out.url = ax::web_address(found->window);
  int budget = ax_tree::kMaxNodes;
  ax::Ref focus = ax::focused_in(found->window, budget);
  ax::Ref text = focus ? ax::hold(atspi_accessible_get_text_iface(ax::acc(focus))) : nullptr;
  if (!text) return out;
  auto* t = static_cast<AtspiText*>(text.get());
  if (atspi_text_get_n_selections(t, nullptr) > 0) {
    if (AtspiRange* range = atspi_text_get_selection(t, 0, nullptr)) {
      if (range->end_offset > range->start_offset) {
        const std::string selected = ax::take(atspi_text_get_text(t, range->start_offset, range->end_offset, nullptr));
        out.selection = helper_text::first_graphemes(selected, ax::kSelectionMax);
      }
      g_free(range);
    }
  }
  ax::Err err;
  const int caret = atspi_text_get_caret_offset(t, &err);
  if (!err.failed() && caret >= 0) {
    const std::string before = ax::take(atspi_text_get_text(t, 0, caret, nullptr));
    out.line = int(std::count(before.begin(), before.end(), '\n'));
  }
  return out;
}

}  // namespace screen
