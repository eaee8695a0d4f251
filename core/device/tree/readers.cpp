// core/device/tree/readers.cpp: the uiautomator, AXe and window readers.
#include "core/device/tree/readers.h"

#include <array>
#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/proto/text.h"
#include "core/window/node.h"

namespace tree {
namespace {

// What a uiautomator node says, read in one walk over its attributes (the
// first of a repeated name counts, as a look-up by name finds it). Texts are
// trimmed and empty when absent or blank.
struct AndroidAttrs {
  std::string_view cls, text, desc, rid, hint, bounds;
  bool scrollable = false, password = false, clickable = false, checkable = false, checked = false;
  std::optional<bool> enabled;
};

// `name` is `want`, compared byte by byte up to the first difference (the
// end of the shorter one included), so nothing past either end is read;
// spelled out for each byte of the name wanted.
template <std::size_t N, std::size_t... I>
bool is_each(const char* name, const char (&want)[N], std::index_sequence<I...>) {
  return ((name[I] == want[I]) && ...);
}
template <std::size_t N>
bool is(const char* name, const char (&want)[N]) {
  return is_each(name, want, std::make_index_sequence<N>{});
}

// The names are told apart by their first letter, then compared whole: a
// dump holds about a dozen attributes per node, most of them unused here.
AndroidAttrs android_attrs(const pugi::xml_node& node) {
  AndroidAttrs a;
  unsigned seen = 0;
  auto first = [&](unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  };
  for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
    const char* const name = attr.name();
    const char* const value = attr.value();
    const bool on = is(value, "true");
    switch (name[0]) {
      case 'c':
        if (is(name, "class")) {
          if (first(1)) a.cls = proto::trim(value);
        } else if (is(name, "content-desc")) {
          if (first(4)) a.desc = proto::trim(value);
        } else if (is(name, "clickable")) {
          if (first(256)) a.clickable = on;
        } else if (is(name, "checkable")) {
          if (first(512)) a.checkable = on;
        } else if (is(name, "checked")) {
          if (first(1024)) a.checked = on;
        }
        break;
      case 't':
        if (is(name, "text") && first(2)) a.text = proto::trim(value);
        break;
      case 'r':
        if (is(name, "resource-id") && first(8)) a.rid = proto::trim(value);
        break;
      case 'h':
        if (is(name, "hint") && first(16)) a.hint = proto::trim(value);
        break;
      case 'b':
        if (is(name, "bounds") && first(32)) a.bounds = value;
        break;
      case 's':
        if (is(name, "scrollable") && first(64)) a.scrollable = on;
        break;
      case 'p':
        if (is(name, "password") && first(128)) a.password = on;
        break;
      case 'e':
        if (is(name, "enabled") && first(2048)) a.enabled = on;
        break;
      default:
        break;
    }
  }
  return a;
}

bool is_node(const pugi::xml_node& node) {
  const char* const name = node.name();
  return name[0] == 'n' && name[1] == 'o' && name[2] == 'd' && name[3] == 'e' && name[4] == '\0';
}

bool has_node_child(const pugi::xml_node& node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (is_node(child)) return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Rect rect_of(const std::array<double, 4>& nums, float scale) {
  return Rect{static_cast<float>(nums[0] / scale), static_cast<float>(nums[1] / scale),
              static_cast<float>((nums[2] - nums[0]) / scale), static_cast<float>((nums[3] - nums[1]) / scale)};
}

// The four numbers of bounds written as uiautomator writes them, exactly
// "[x1,y1][x2,y2]" with plain numbers of up to nine digits; false for
// anything else, which the general reading below then takes.
bool plain_bounds(std::string_view bounds, std::array<double, 4>& nums) {
  const char* at = bounds.data();
  const char* const end = at + bounds.size();
  static constexpr char kOpen[4] = {'[', ',', '[', ','};
  static constexpr char kClose[4] = {',', ']', ',', ']'};
  for (std::size_t n = 0; n < 4; ++n) {
    if (at == end || *at != kOpen[n]) return false;
    ++at;
    const bool negative = at < end && *at == '-';
    if (negative) ++at;
    const char* const digits = at;
    std::int64_t v = 0;
    for (; at < end && is_digit(*at); ++at) v = v * 10 + (*at - '0');
    if (at == digits || at - digits > 9 || at == end || *at != kClose[n]) return false;
    nums[n] = static_cast<double>(negative ? -v : v);
    if (kClose[n] == ']') ++at;
  }
  return at == end;
}

// "[x1,y1][x2,y2]": the four numbers, whatever stands between them. A run
// of digits and minus signs counts when it reads whole as one number; a
// plain one (a sign, then up to 18 digits) is read in the same pass.
Rect bounds_of(std::string_view bounds, float scale) {
  std::array<double, 4> nums{};
  if (plain_bounds(bounds, nums)) return rect_of(nums, scale);
  std::size_t count = 0;
  const char* at = bounds.data();
  const char* const end = at + bounds.size();
  while (at < end) {
    if (!is_digit(*at) && *at != '-') {
      ++at;
      continue;
    }
    const char* const start = at;
    const bool negative = *at == '-';
    if (negative) ++at;
    const char* const digits = at;
    std::uint64_t v = 0;
    for (; at < end; ++at) {
      const unsigned digit = static_cast<unsigned char>(*at) - static_cast<unsigned>('0');
      if (digit > 9) break;
      v = v * 10 + digit;
    }
    const bool plain = at > digits && at - digits <= 18 && (at == end || *at != '-');
    while (at < end && (is_digit(*at) || *at == '-')) ++at;
    long long n = 0;
    if (plain) {
      n = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    } else {
      const auto [p, ec] = std::from_chars(start, at, n);
      if (ec != std::errc() || p != at) continue;
    }
    if (count == nums.size()) return {};
    nums[count++] = static_cast<double>(n);
  }
  if (count != 4) return {};
  return rect_of(nums, scale);
}

std::string_view android_kind(std::string_view s, const pugi::xml_node& node, const AndroidAttrs& a) {
  if (s.ends_with("EditText")) return a.password ? "SecureTextField" : "TextField";
  if (s.find("Switch") != std::string_view::npos) return "Switch";
  if (s == "SeekBar") return "Slider";
  if (s == "CheckBox") return "CheckBox";
  if (s == "RadioButton") return "RadioButton";
  if (s == "ToggleButton") return "Toggle";
  if (s.ends_with("Button")) return "Button";
  if (a.scrollable) return "ScrollView";
  if (s == "ListView" || s == "ScrollView" || s == "NestedScrollView" || s == "HorizontalScrollView" ||
      s == "RecyclerView") {
    return "ScrollView";
  }
  if (s.ends_with("ProgressBar")) return "ProgressIndicator";
  if (a.clickable) return "Button";
  if (s.ends_with("TextView")) return "StaticText";
  if (!a.text.empty() && !has_node_child(node)) return "StaticText";
  if (s == "ImageView") return "Image";
  return "Other";
}

// The node and its subtree, in pre-order, viewing into the document.
void android_views(const pugi::xml_node& node, float scale, std::vector<NodeView>& out) {
  const AndroidAttrs a = android_attrs(node);
  const std::size_t dot = a.cls.rfind('.');
  const std::string_view short_name = dot == std::string_view::npos ? a.cls : a.cls.substr(dot + 1);
  const std::size_t at = out.size();
  NodeView& v = out.emplace_back();
  v.scrollable = a.scrollable;
  v.kind = android_kind(short_name, node, a);
  if (v.kind == "TextField" || v.kind == "SecureTextField") {
    if (!a.desc.empty()) {
      v.label = a.desc;
    } else if (!a.hint.empty()) {
      v.label = a.hint;
    } else if (!a.rid.empty()) {
      const std::size_t slash = a.rid.rfind('/');
      v.label = slash == std::string_view::npos ? a.rid : a.rid.substr(slash + 1);
    }
    v.value = a.text;
  } else {
    v.label = !a.text.empty() ? a.text : a.desc;
  }
  if (!a.rid.empty()) v.id = a.rid;
  v.frame = bounds_of(a.bounds, scale);
  v.enabled = a.enabled;
  if (a.checkable) v.checked = a.checked;
  // `v` may move as the children are added.
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (is_node(child)) android_views(child, scale, out);
  }
  out[at].end = static_cast<std::uint32_t>(out.size());
}

// The dump's nodes, viewing into `doc`, which holds the parse.
Status android_document(std::string_view text, float scale, pugi::xml_document& doc, std::vector<NodeView>& out) {
  constexpr std::string_view kEnd = "</hierarchy>";
  if (const std::size_t end = text.rfind(kEnd); end != std::string_view::npos) text = text.substr(0, end + kEnd.size());
  std::size_t start = text.find("<?xml");
  if (start == std::string_view::npos) start = text.find("<hierarchy");
  if (start == std::string_view::npos) return Error("uiautomator did not return the screen");
  text.remove_prefix(start);
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) return Error(std::string("the Android screen came back unreadable: ") + parsed.description());
  if (!(scale > 0)) scale = 1;
  // A real node takes well over 48 bytes of the dump (its class and bounds
  // alone do), so the nodes nearly always fit without moving.
  out.reserve(text.size() / 48 + 16);
  for (const pugi::xml_node& node : doc.document_element().children("node")) android_views(node, scale, out);
  return {};
}

UiNode owned_node(const std::vector<NodeView>& views, std::size_t i) {
  const NodeView& v = views[i];
  UiNode out;
  out.kind = v.kind;
  out.label = v.label;
  if (v.value) out.value.emplace(*v.value);
  if (v.id) out.id.emplace(*v.id);
  out.frame = v.frame;
  out.scrollable = v.scrollable;
  out.enabled = v.enabled;
  out.checked = v.checked;
  for (std::size_t c = i + 1; c < v.end; c = views[c].end) out.children.push_back(owned_node(views, c));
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
  pugi::xml_document doc;
  std::vector<NodeView> views;
  if (Status read = android_document(text, scale, doc, views); !read) return std::move(read).error();
  std::vector<UiNode> out;
  for (std::size_t i = 0; i < views.size(); i = views[i].end) out.push_back(owned_node(views, i));
  return out;
}

Result<UiTree> read_uiautomator_tree(std::string_view text, float scale, float width, float height) {
  pugi::xml_document doc;
  std::vector<NodeView> views;
  if (Status read = android_document(text, scale, doc, views); !read) return std::move(read).error();
  return build(views, width, height);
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
