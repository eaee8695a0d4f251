// core/device/tree/readers.cpp: the uiautomator, AXe and window readers.
#include "core/device/tree/readers.h"

#include <charconv>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/proto/text.h"
#include "core/window/node.h"

namespace tree {
namespace {

std::optional<std::string> trimmed_attr(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) return std::nullopt;
  std::string_view t = proto::trim(a.value());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool is_true(const pugi::xml_node& node, const char* name) {
  return std::string_view(node.attribute(name).value()) == "true";
}

bool has_node_child(const pugi::xml_node& node) { return static_cast<bool>(node.child("node")); }

Rect bounds_of(std::string_view bounds, float scale) {
  std::vector<double> nums;
  std::size_t i = 0;
  while (i < bounds.size()) {
    const char c = bounds[i];
    if ((c >= '0' && c <= '9') || c == '-') {
      std::size_t j = i;
      while (j < bounds.size() && ((bounds[j] >= '0' && bounds[j] <= '9') || bounds[j] == '-')) ++j;
      double v = 0;
      const auto [p, ec] = std::from_chars(bounds.data() + i, bounds.data() + j, v);
      if (ec == std::errc() && p == bounds.data() + j) nums.push_back(v);
      i = j;
    } else {
      ++i;
    }
  }
  if (nums.size() != 4) return {};
  return Rect{static_cast<float>(nums[0] / scale), static_cast<float>(nums[1] / scale),
              static_cast<float>((nums[2] - nums[0]) / scale), static_cast<float>((nums[3] - nums[1]) / scale)};
}

std::string android_kind(std::string_view s, const pugi::xml_node& node, bool scrollable) {
  if (s.ends_with("EditText")) return is_true(node, "password") ? "SecureTextField" : "TextField";
  if (s.find("Switch") != std::string_view::npos) return "Switch";
  if (s == "SeekBar") return "Slider";
  if (s == "CheckBox") return "CheckBox";
  if (s == "RadioButton") return "RadioButton";
  if (s == "ToggleButton") return "Toggle";
  if (s.ends_with("Button")) return "Button";
  if (scrollable) return "ScrollView";
  if (s == "ListView" || s == "ScrollView" || s == "NestedScrollView" || s == "HorizontalScrollView" ||
      s == "RecyclerView") {
    return "ScrollView";
  }
  if (s.ends_with("ProgressBar")) return "ProgressIndicator";
  if (is_true(node, "clickable")) return "Button";
  if (s.ends_with("TextView")) return "StaticText";
  if (trimmed_attr(node, "text") && !has_node_child(node)) return "StaticText";
  if (s == "ImageView") return "Image";
  return "Other";
}

UiNode android_node(const pugi::xml_node& node, float scale) {
  UiNode out;
  const std::string cls(proto::trim(node.attribute("class").value()));
  const std::size_t dot = cls.rfind('.');
  const std::string_view short_name = dot == std::string::npos ? std::string_view(cls) : std::string_view(cls).substr(dot + 1);
  out.scrollable = is_true(node, "scrollable");
  out.kind = android_kind(short_name, node, out.scrollable);
  const std::optional<std::string> text = trimmed_attr(node, "text");
  const std::optional<std::string> desc = trimmed_attr(node, "content-desc");
  const std::optional<std::string> rid = trimmed_attr(node, "resource-id");
  if (out.kind == "TextField" || out.kind == "SecureTextField") {
    if (desc) {
      out.label = *desc;
    } else if (std::optional<std::string> hint = trimmed_attr(node, "hint")) {
      out.label = *hint;
    } else if (rid) {
      const std::size_t slash = rid->rfind('/');
      out.label = slash == std::string::npos ? *rid : rid->substr(slash + 1);
    }
    out.value = text.value_or("");
  } else {
    out.label = text ? *text : desc.value_or("");
  }
  out.id = rid;
  out.frame = bounds_of(node.attribute("bounds").value(), scale);
  if (node.attribute("enabled")) out.enabled = is_true(node, "enabled");
  if (is_true(node, "checkable")) out.checked = is_true(node, "checked");
  for (const pugi::xml_node& child : node.children("node")) out.children.push_back(android_node(child, scale));
  return out;
}

std::optional<std::string> key_text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_text(*it);
}

float number_of(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return it->get<float>();
}

}  // namespace

Result<std::vector<UiNode>> parse_uiautomator_tree(std::string_view text, float scale) {
  constexpr std::string_view kEnd = "</hierarchy>";
  if (const std::size_t end = text.rfind(kEnd); end != std::string_view::npos) text = text.substr(0, end + kEnd.size());
  std::size_t start = text.find("<?xml");
  if (start == std::string_view::npos) start = text.find("<hierarchy");
  if (start == std::string_view::npos) return Error("uiautomator did not return the screen");
  text.remove_prefix(start);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) return Error(std::string("the Android screen came back unreadable: ") + parsed.description());
  if (!(scale > 0)) scale = 1;
  std::vector<UiNode> out;
  for (const pugi::xml_node& node : doc.document_element().children("node")) out.push_back(android_node(node, scale));
  return out;
}

std::optional<std::string> json_text(const nlohmann::json& value) {
  if (value.is_string()) {
    std::string_view t = proto::trim(value.get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

UiNode ax_node(const nlohmann::json& json) {
  UiNode out;
  if (!json.is_object()) return out;
  if (std::optional<std::string> type = key_text(json, "type")) {
    out.kind = *type;
  } else if (std::optional<std::string> role = key_text(json, "role")) {
    std::string_view r = *role;
    while (r.starts_with("AX")) r.remove_prefix(2);
    out.kind = std::string(r);
  }
  out.scrollable = out.kind == "Table" || out.kind == "CollectionView" || out.kind == "ScrollView";
  if (std::optional<std::string> label = key_text(json, "AXLabel")) {
    out.label = *label;
  } else {
    out.label = key_text(json, "title").value_or("");
  }
  out.value = key_text(json, "AXValue");
  out.id = key_text(json, "AXUniqueId");
  if (!out.id) out.id = key_text(json, "AXIdentifier");
  if (auto it = json.find("frame"); it != json.end()) {
    out.frame = Rect{number_of(*it, "x"), number_of(*it, "y"), number_of(*it, "width"), number_of(*it, "height")};
  }
  if (auto it = json.find("enabled"); it != json.end() && it->is_boolean()) out.enabled = it->get<bool>();
  if (auto it = json.find("children"); it != json.end() && it->is_array()) {
    for (const nlohmann::json& child : *it) out.children.push_back(ax_node(child));
  }
  return out;
}

std::vector<UiNode> ax_nodes(const nlohmann::json& json) {
  std::vector<UiNode> out;
  if (json.is_array()) {
    for (const nlohmann::json& e : json) out.push_back(ax_node(e));
  } else if (json.is_object()) {
    out.push_back(ax_node(json));
  }
  return out;
}

UiNode from_window(const window::WindowNode& node) {
  UiNode out;
  out.kind = node.role;
  out.label = node.label;
  out.value = node.value;
  out.id = node.id;
  if (out.id && out.id->empty()) out.id.reset();
  out.frame = Rect{node.x, node.y, node.w, node.h};
  out.scrollable = node.scroll;
  out.enabled = node.enabled;
  out.checked = node.checked;
  out.children.reserve(node.children.size());
  for (const window::WindowNode& child : node.children) out.children.push_back(from_window(child));
  return out;
}

}  // namespace tree
