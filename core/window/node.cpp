/*
 * Turns one JSON element and its descendants into a WindowNode tree. Each element is first tested
 * against the dropped roles and subroles, then given a short role, and that short role decides how
 * title, description, placeholder and value are shared out between label, value and checked.
 * Children go through the same steps recursively and keep their order. Missing or wrongly typed
 * members never fail the conversion; they leave defaults or empty optionals.
 */
#include "core/window/node.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/proto/text.h"

namespace window {
namespace {

using Json = nlohmann::ordered_json;

// The pointer refers into `object` and is valid only while that JSON lives unchanged. A non-object
// gives null, so callers needn't test the type first.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string string_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Compared with the raw role, before any shortening. A match removes the whole subtree, so a role
// whose children matter must not be added here.
constexpr std::array<std::string_view, 5> kDroppedRoles = {"AXMenuBar", "AXGrowArea", "AXSplitter", "AXScrollBar",
                                                           "AXValueIndicator"};
constexpr std::array<std::string_view, 4> kDroppedSubroles = {"AXZoomButton", "AXCloseButton", "AXMinimizeButton",
                                                              "AXFullScreenButton"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view s) {
  for (std::string_view e : list)
    if (e == s) return true;
  return false;
}

// The first matching row of the role table.
std::string short_role(std::string_view role, std::string_view sub) {
  struct Row {
    std::string_view role;  // empty: any other role
    std::string_view sub;   // empty: any subrole
    std::string_view name;
  };
  static constexpr std::array<Row, 27> kRows = {{
      {"AXRow", "", "Cell"},
      {"AXLink", "", "Link"},
      {"AXImage", "", "Image"},
      {"AXSheet", "", "Sheet"},
      {"AXButton", "", "Button"},
      {"AXSlider", "", "Slider"},
      {"AXHeading", "", "Heading"},
      {"AXComboBox", "", "TextField"},
      {"AXTextArea", "", "TextArea"},
      {"AXCheckBox", "AXSwitch", "Switch"},
      {"AXCheckBox", "AXToggle", "Toggle"},
      {"AXCheckBox", "", "CheckBox"},
      {"AXMenuItem", "", "MenuItem"},
      {"AXColorWell", "", "Button"},
      {"AXTextField", "AXSearchField", "SearchField"},
      {"AXTextField", "AXSecureTextField", "SecureTextField"},
      {"AXTextField", "", "TextField"},
      {"AXMenuButton", "", "PopUpButton"},
      {"AXStaticText", "", "StaticText"},
      {"AXPopUpButton", "", "PopUpButton"},
      {"AXRadioButton", "AXTabButton", "Tab"},
      {"AXRadioButton", "", "RadioButton"},
      {"AXDisclosureTriangle", "", "Button"},
      {"AXWindow", "", "Window"},
      {"", "AXDialog", "Sheet"},  // any other role
      {"AXBusyIndicator", "", "ProgressIndicator"},
      {"AXProgressIndicator", "", "ProgressIndicator"},
  }};
  // The first match wins, so rows with a subrole must stand before the general row of the same
  // role: "AXCheckBox" with "AXSwitch" gives "Switch", and with an unlisted subrole falls through
  // to "CheckBox".
  for (const Row& row : kRows) {
    if (row.role.empty()) {
      // This row also serves "AXSystemDialog", which the table doesn't name. Since it comes after
      // "AXWindow", a window with subrole "AXDialog" stays "Window", while an unlisted role with
      // it becomes "Sheet".
      if (sub == "AXDialog" || sub == "AXSystemDialog") return std::string(row.name);
      continue;
    }
    if (row.role == role && (row.sub.empty() || row.sub == sub)) return std::string(row.name);
  }
  return "Other";
}

// Takes the short role, not the raw one, so a new name in the role table must be added here too if
// it carries a checked state.
bool checkable(std::string_view r) {
  return r == "Tab" || r == "Switch" || r == "Toggle" || r == "CheckBox" || r == "RadioButton";
}
bool text_input(std::string_view r) {
  return r == "TextArea" || r == "TextField" || r == "SearchField" || r == "SecureTextField";
}

float frame(const Json& element, std::string_view key) {
  const Json* v = member(element, key);
  return v && v->is_number() ? v->get<float>() : 0.0f;
}

}  // namespace

std::optional<std::string> node_text(const Json& element, std::string_view key) {
  const Json* v = member(element, key);
  if (!v) return std::nullopt;
  if (v->is_string()) {
    // get_ref avoids copying the string; the trimmed view points into the element and is copied
    // only on return.
    const std::string_view t = proto::trim(v->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  if (v->is_number()) return v->dump();
  if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
  return std::nullopt;
}

std::optional<WindowNode> node_from_json(const Json& element) {
  const std::string role = string_member(element, "role");
  const std::string sub = string_member(element, "sub");
  if (among(kDroppedRoles, role) || among(kDroppedSubroles, sub)) return std::nullopt;
  WindowNode node;
  node.role = short_role(role, sub);
  std::optional<std::string> value = node_text(element, "value");
  std::optional<std::string> name = node_text(element, "title");
  // A blank title reads as none, so the description takes over then as well.
  if (!name) name = node_text(element, "desc");
  if (checkable(node.role)) {
    node.label = name.value_or("");
    // Booleans and numbers arrive here as text, so true and 1 both give "1" and set checked; 0 or
    // 2 clears it. Without a value, checked stays empty, which differs from false.
    if (value) node.checked = *value == "1";
  } else if (text_input(node.role)) {
    // Only text inputs fall back to "ph", and only when title and description are both blank.
    if (!name) name = node_text(element, "ph");
    node.label = name.value_or("");
    node.value = std::move(value);
  } else if (node.role == "StaticText") {
    // The text is stored once, as the label; value stays empty for this role even when a title
    // took its place.
    node.label = name ? *name : value.value_or("");
  } else {
    node.label = name.value_or("");
    node.value = std::move(value);
  }
  node.id = node_text(element, "id");
  node.x = frame(element, "x");
  node.y = frame(element, "y");
  node.w = frame(element, "w");
  node.h = frame(element, "h");
  // Tests the raw role, because the role table has no row for "AXScrollArea" and the short role
  // would not tell it apart.
  node.scroll = role == "AXScrollArea";
  // Only a JSON boolean is accepted; otherwise enabled stays empty, meaning not stated rather than
  // disabled.
  if (const Json* en = member(element, "en"); en && en->is_boolean()) node.enabled = en->get<bool>();
  if (const Json* children = member(element, "c"); children && children->is_array()) {
    for (const Json& child : *children) {
      // A dropped child is skipped with its descendants; they are not moved up to this node.
      if (std::optional<WindowNode> c = node_from_json(child)) node.children.push_back(std::move(*c));
    }
  }
  return node;
}

}  // namespace window
