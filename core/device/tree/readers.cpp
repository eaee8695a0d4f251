// core/device/tree/readers.cpp: the uiautomator, AXe and window readers.
#include "core/device/tree/readers.h"

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/proto/text.h"
#include "core/window/node.h"

namespace tree {
namespace {

// What a uiautomator node says, read in one walk over its attributes (the
// first of a repeated name counts, as a look-up by name finds it). Texts are
// trimmed and empty when absent or blank; `bounds` is the attribute's own
// zero-ended text, or null without one.
struct AndroidAttrs {
  std::string_view cls, text, desc, rid, hint;
  const char* bounds = nullptr;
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

// A view of `text` equal to the literal `want`, or ending with it; compared
// in line, as every node asks several of these.
template <std::size_t N>
bool same(std::string_view text, const char (&want)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), want, N - 1) == 0;
}
template <std::size_t N>
bool ends(std::string_view text, const char (&want)[N]) {
  return text.size() >= N - 1 && std::memcmp(text.data() + text.size() - (N - 1), want, N - 1) == 0;
}

bool ascii_word_byte(unsigned char c) { return c < 0x80 && c != ' ' && (c < '\t' || c > '\r'); }

// The zero-ended `value` trimmed as `proto::trim` trims. Most values start
// and end with a plain character and are taken whole without the search.
std::string_view trimmed(const char* value) {
  const std::string_view text(value);
  if (text.empty()) return text;
  if (ascii_word_byte(static_cast<unsigned char>(text.front())) &&
      ascii_word_byte(static_cast<unsigned char>(text.back()))) {
    return text;
  }
  return proto::trim(text);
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
    switch (name[0]) {
      case 'c':
        if (is(name, "class")) {
          if (first(1)) a.cls = trimmed(attr.value());
        } else if (is(name, "content-desc")) {
          if (first(4)) a.desc = trimmed(attr.value());
        } else if (is(name, "clickable")) {
          if (first(256)) a.clickable = is(attr.value(), "true");
        } else if (is(name, "checkable")) {
          if (first(512)) a.checkable = is(attr.value(), "true");
        } else if (is(name, "checked")) {
          if (first(1024)) a.checked = is(attr.value(), "true");
        }
        break;
      case 't':
        if (is(name, "text") && first(2)) a.text = trimmed(attr.value());
        break;
      case 'r':
        if (is(name, "resource-id") && first(8)) a.rid = trimmed(attr.value());
        break;
      case 'h':
        if (is(name, "hint") && first(16)) a.hint = trimmed(attr.value());
        break;
      case 'b':
        if (is(name, "bounds") && first(32)) a.bounds = attr.value();
        break;
      case 's':
        if (is(name, "scrollable") && first(64)) a.scrollable = is(attr.value(), "true");
        break;
      case 'p':
        if (is(name, "password") && first(128)) a.password = is(attr.value(), "true");
        break;
      case 'e':
        if (is(name, "enabled") && first(2048)) a.enabled = is(attr.value(), "true");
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
// anything else, which the general reading below then takes. `at` is
// zero-ended, which ends every run of digits.
bool plain_bounds(const char* at, std::array<double, 4>& nums) {
  static constexpr char kOpen[4] = {'[', ',', '[', ','};
  static constexpr char kClose[4] = {',', ']', ',', ']'};
  for (std::size_t n = 0; n < 4; ++n) {
    if (*at != kOpen[n]) return false;
    ++at;
    const bool negative = *at == '-';
    if (negative) ++at;
    const char* const digits = at;
    std::int64_t v = 0;
    for (unsigned d; (d = static_cast<unsigned char>(*at) - static_cast<unsigned>('0')) <= 9; ++at) v = v * 10 + d;
    if (at == digits || at - digits > 9 || *at != kClose[n]) return false;
    nums[n] = static_cast<double>(negative ? -v : v);
    if (kClose[n] == ']') ++at;
  }
  return *at == '\0';
}

// "[x1,y1][x2,y2]": the four numbers, whatever stands between them. A run
// of digits and minus signs counts when it reads whole as one number; a
// plain one (a sign, then up to 18 digits) is read in the same pass.
Rect bounds_of(const char* text, float scale) {
  std::array<double, 4> nums{};
  if (text == nullptr) return {};
  if (plain_bounds(text, nums)) return rect_of(nums, scale);
  const std::string_view bounds(text);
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

// The common kinds an Android class name stands for.
enum class AndroidKind : std::uint8_t {
  TextField, SecureTextField, Switch, Slider, CheckBox, RadioButton, Toggle, Button, ScrollView,
  ProgressIndicator, StaticText, Image, Other,
};

constexpr std::array<std::string_view, 13> kAndroidKinds = {
    "TextField", "SecureTextField", "Switch", "Slider", "CheckBox", "RadioButton", "Toggle",
    "Button", "ScrollView", "ProgressIndicator", "StaticText", "Image", "Other",
};

AndroidKind android_kind(std::string_view s, const pugi::xml_node& node, const AndroidAttrs& a) {
  using K = AndroidKind;
  if (ends(s, "EditText")) return a.password ? K::SecureTextField : K::TextField;
  if (s.find("Switch") != std::string_view::npos) return K::Switch;
  if (same(s, "SeekBar")) return K::Slider;
  if (same(s, "CheckBox")) return K::CheckBox;
  if (same(s, "RadioButton")) return K::RadioButton;
  if (same(s, "ToggleButton")) return K::Toggle;
  if (ends(s, "Button")) return K::Button;
  if (a.scrollable) return K::ScrollView;
  if (same(s, "ListView") || same(s, "ScrollView") || same(s, "NestedScrollView") || same(s, "HorizontalScrollView") ||
      same(s, "RecyclerView")) {
    return K::ScrollView;
  }
  if (ends(s, "ProgressBar")) return K::ProgressIndicator;
  if (a.clickable) return K::Button;
  if (ends(s, "TextView")) return K::StaticText;
  if (!a.text.empty() && !has_node_child(node)) return K::StaticText;
  if (same(s, "ImageView")) return K::Image;
  return K::Other;
}

// The node and its subtree, in pre-order, viewing into the document.
void android_views(const pugi::xml_node& node, float scale, std::vector<NodeView>& out) {
  const AndroidAttrs a = android_attrs(node);
  const std::size_t dot = a.cls.rfind('.');
  const std::string_view short_name = dot == std::string_view::npos ? a.cls : a.cls.substr(dot + 1);
  const std::size_t at = out.size();
  NodeView& v = out.emplace_back();
  v.scrollable = a.scrollable;
  const AndroidKind kind = android_kind(short_name, node, a);
  v.kind = kAndroidKinds[static_cast<std::size_t>(kind)];
  if (kind == AndroidKind::TextField || kind == AndroidKind::SecureTextField) {
    if (!a.desc.empty()) {
      v.label = a.desc;
    } else if (!a.hint.empty()) {
      v.label = a.hint;
    } else if (!a.rid.empty()) {
      const std::size_t slash = a.rid.rfind('/');
      v.label = slash == std::string_view::npos ? a.rid : a.rid.substr(slash + 1);
    }
    v.value = a.text;
    v.has_value = true;
  } else {
    v.label = !a.text.empty() ? a.text : a.desc;
  }
  set_id(v, a.rid);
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
  // A node with a class and bounds takes at least 27 bytes of the dump
  // (`<node class="" bounds=""/>`), so its views always fit without moving.
  // The pages of the room not used are never touched; a tighter room made
  // the allocator hand the memory back after each large reading and fault
  // it in again on the next (about 3 times the page faults at 30,000 nodes).
  out.reserve(text.size() / 24 + 16);
  for (const pugi::xml_node& node : doc.document_element().children("node")) android_views(node, scale, out);
  return {};
}

UiNode owned_node(const std::vector<NodeView>& views, std::size_t i) {
  const NodeView& v = views[i];
  UiNode out;
  out.kind = v.kind;
  out.label = v.label;
  if (v.has_value) out.value.emplace(v.value);
  if (!v.id.empty()) out.id.emplace(v.id);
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
