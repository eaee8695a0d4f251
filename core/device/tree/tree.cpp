// core/device/tree/tree.cpp: the tree builder, the numbering, the text
// cleaning and the screen fingerprint.
#include "core/device/tree/tree.h"

#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/proto/text.h"

namespace tree {
namespace {

struct RoleRow {
  std::string_view name;
  std::string_view word;
};
constexpr std::array<RoleRow, 18> kRoles = {{
    {"Button", "button"}, {"Link", "link"}, {"Field", "field"}, {"Secure", "password field"},
    {"Search", "search field"}, {"Switch", "switch"}, {"Check", "checkbox"}, {"Radio", "option"},
    {"Slider", "slider"}, {"Segmented", "selector"}, {"Tab", "tab"}, {"Cell", "cell"}, {"Item", "item"},
    {"Menu", "menu"}, {"Title", "title"}, {"Text", "text"}, {"Alert", "alert"}, {"Image", "image"},
}};

bool sized(const Rect& r) { return r.width >= 0.5F && r.height >= 0.5F; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Up to three distinct non-empty StaticText labels below `node`, in pre-order.
void collect_texts(const UiNode& node, std::vector<std::string>& out) {
  for (const UiNode& child : node.children) {
    if (out.size() >= 3) return;
    if (child.kind == "StaticText" && !child.label.empty()) {
      bool seen = false;
      for (const std::string& t : out) seen = seen || t == child.label;
      if (!seen) out.push_back(child.label);
    }
    collect_texts(child, out);
  }
}

// The ids' counts and the number of nodes, which bounds the elements.
void count_ids(const UiNode& node, std::unordered_map<std::string_view, std::uint32_t>& counts, std::size_t& nodes) {
  ++nodes;
  if (node.id) ++counts[*node.id];
  for (const UiNode& child : node.children) count_ids(child, counts, nodes);
}

struct Builder {
  UiTree tree;
  std::unordered_map<std::string_view, std::uint32_t> id_counts;
  std::unordered_map<std::string, std::uint32_t> occurrences;

  void visit(const UiNode& node, const std::string& path, std::optional<std::size_t> area,
             const std::string& inherited) {
    const std::string_view kind = node.kind;
    if (kind == "Key" || kind == "StatusBar") return;
    if (kind == "Keyboard") {
      tree.keyboard = node.frame;
      return;
    }
    if (kind == "ActivityIndicator" || kind == "ProgressIndicator") {
      if (sized(node.frame) && overlaps(node.frame, tree.width, tree.height)) tree.busy = true;
      return;
    }
    if (kind == "Application" && !node.label.empty() && !tree.app) tree.app = node.label;

    if (node.scrollable && sized(node.frame)) {
      tree.scroll_areas.push_back(node.frame);
      area = tree.scroll_areas.size() - 1;
    }
    const std::optional<Role> role = role_of_kind(kind);

    std::string label;
    std::vector<std::string> kept;
    bool shown = false;
    if (role) {
      if (actionable(*role)) {
        label = node.label;
        if (label.empty()) {
          collect_texts(node, kept);
          for (std::size_t i = 0; i < kept.size(); ++i) {
            if (i > 0) label += " · ";
            label += kept[i];
          }
        }
        shown = sized(node.frame);
      } else if (*role == Role::Title || *role == Role::Image) {
        label = node.label;
        shown = !label.empty() && sized(node.frame);
      } else if (*role == Role::Text) {
        label = node.label;
        shown = !label.empty() && !ascii_iequal(label, inherited) && sized(node.frame);
      } else {  // Alert
        label = node.label;
        shown = sized(node.frame);
      }
    }

    const std::string* handed = &inherited;
    if (shown) {
      UiElement e;
      e.scroll_area = area;
      e.on_screen = overlaps(node.frame, tree.width, tree.height);
      if (*role == Role::Title && e.on_screen && !tree.title) tree.title = label;
      if (*role == Role::Alert && !tree.alert) tree.alert = label;
      if (node.id && id_counts[*node.id] == 1) {
        e.key = "id:" + *node.id;
      } else {
        std::string base;
        base.reserve(label.size() + path.size() + 12);
        base += role_name(*role);
        base += '|';
        base += label;
        base += '|';
        base += path;
        const std::uint32_t n = ++occurrences[base];
        e.key = std::move(base);
        e.key += '#';
        e.key += std::to_string(n);
      }
      e.label = std::move(label);
      e.value = node.value;
      e.id = node.id;
      e.frame = node.frame;
      e.checked = node.checked;
      e.enabled = node.enabled.value_or(true);
      e.role = *role;
      tree.elements.push_back(std::move(e));
      handed = &tree.elements.back().label;
    }
    // The elements were reserved for every node, so the label handed down
    // stays where it is while the children add theirs.
    const std::string& down = *handed;

    std::string child_path;
    const std::string* cp = &path;
    if (!node.label.empty() && role != Role::Text) {
      child_path = path;
      if (!child_path.empty()) child_path += '/';
      child_path += node.label;
      cp = &child_path;
    }
    for (const UiNode& child : node.children) {
      if (child.kind == "StaticText" && !kept.empty()) {
        bool skip = false;
        for (const std::string& t : kept) skip = skip || t == child.label;
        if (skip) continue;
      }
      visit(child, *cp, area, down);
    }
  }
};

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_coord(std::string& out, float v) {
  std::int32_t n = 0;
  if (!std::isnan(v)) {
    const double r = std::round(static_cast<double>(v));
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
      n = std::numeric_limits<std::int32_t>::max();
    } else if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
      n = std::numeric_limits<std::int32_t>::min();
    } else {
      n = static_cast<std::int32_t>(r);
    }
  }
  const auto u = static_cast<std::uint32_t>(n);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

void put_rect(std::string& out, const Rect& r) {
  put_coord(out, r.x);
  put_coord(out, r.y);
  put_coord(out, r.width);
  put_coord(out, r.height);
}

void put_text(std::string& out, std::string_view text) {
  out += text;
  out.push_back(static_cast<char>(0xFF));
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

}  // namespace

std::string_view role_name(Role role) { return kRoles[static_cast<std::size_t>(role)].name; }
std::string_view role_word(Role role) { return kRoles[static_cast<std::size_t>(role)].word; }

std::optional<Role> role_of_kind(std::string_view k) {
  if (k == "Button") return Role::Button;
  if (k == "Link") return Role::Link;
  if (k == "TextField" || k == "TextView" || k == "TextArea") return Role::Field;
  if (k == "SecureTextField") return Role::Secure;
  if (k == "SearchField") return Role::Search;
  if (k == "Switch" || k == "Toggle") return Role::Switch;
  if (k == "CheckBox") return Role::Check;
  if (k == "RadioButton") return Role::Radio;
  if (k == "Slider") return Role::Slider;
  if (k == "SegmentedControl") return Role::Segmented;
  if (k == "Tab" || k == "TabBarButton") return Role::Tab;
  if (k == "Cell") return Role::Cell;
  if (k == "MenuItem") return Role::Item;
  if (k == "PopUpButton") return Role::Menu;
  if (k == "Header" || k == "Heading" || k == "NavigationBar") return Role::Title;
  if (k == "StaticText") return Role::Text;
  if (k == "Alert" || k == "Sheet") return Role::Alert;
  if (k == "Image") return Role::Image;
  return std::nullopt;
}

bool overlaps(const Rect& f, float width, float height) {
  return f.x < width && 0 < f.x + f.width && f.y < height && 0 < f.y + f.height;
}

std::uint32_t RefMap::intern(const UiElement& element) {
  auto [it, fresh] = numbers.try_emplace(element.key, 0);
  if (fresh) it->second = ++last;
  entries[it->second] = {element.key, element.label};
  return it->second;
}

std::optional<std::string> RefMap::key_of(std::uint32_t number) const {
  auto it = entries.find(number);
  if (it == entries.end()) return std::nullopt;
  return it->second.first;
}

std::string RefMap::ref(std::uint32_t number) const {
  std::string out = "@";
  out += prefix;
  out += std::to_string(number);
  return out;
}

UiTree build(const std::vector<UiNode>& nodes, float width, float height) {
  Builder b;
  std::size_t count = 0;
  for (const UiNode& n : nodes) count_ids(n, b.id_counts, count);
  b.tree.elements.reserve(count);
  b.tree.width = width;
  b.tree.height = height;
  const std::string empty;
  for (const UiNode& n : nodes) b.visit(n, empty, std::nullopt, empty);
  return std::move(b.tree);
}

std::string clean_text(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  constexpr std::string_view kOpen = "\u27E6", kClose = "\u27E7";
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with(kOpen) || rest.starts_with(kClose)) {
      i += kOpen.size();
      continue;
    }
    stripped.push_back(text[i]);
    ++i;
  }
  std::string joined;
  for (std::string_view piece : proto::split_on_space(stripped)) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return proto::truncate(joined, 80);
}

std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c, int d) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int j = 0; j < 8; ++j) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + j])) << (8 * j);
    v3 ^= m;
    for (int r = 0; r < c; ++r) round();
    v0 ^= m;
  }
  std::uint64_t b = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t j = 0; j < n % 8; ++j) b |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + j])) << (8 * j);
  v3 ^= b;
  for (int r = 0; r < c; ++r) round();
  v0 ^= b;
  v2 ^= 0xFF;
  for (int r = 0; r < d; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) { return siphash(bytes, k0, k1, 1, 3); }

std::uint64_t fingerprint(const UiTree& tree) {
  std::string fed;
  for (const UiElement& e : tree.elements) {
    if (!e.on_screen) continue;
    put_text(fed, e.key);
    put_text(fed, e.label);
    put_u64(fed, e.value ? 1 : 0);
    if (e.value) put_text(fed, *e.value);
    fed.push_back(e.enabled ? 1 : 0);
    put_u64(fed, e.checked ? 1 : 0);
    if (e.checked) fed.push_back(*e.checked ? 1 : 0);
    put_rect(fed, e.frame);
  }
  put_u64(fed, tree.keyboard ? 1 : 0);
  if (tree.keyboard) put_rect(fed, *tree.keyboard);
  put_u64(fed, tree.alert ? 1 : 0);
  if (tree.alert) put_text(fed, *tree.alert);
  return siphash13(fed);
}

}  // namespace tree
