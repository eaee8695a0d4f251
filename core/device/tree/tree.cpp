// core/device/tree/tree.cpp: the tree builder, the numbering, the text
// cleaning and the screen fingerprint.
#include "core/device/tree/tree.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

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

// `text` is the literal `want`, compared inline (a reading asks this of
// every node several times; the general comparison is a call each time).
template <std::size_t N>
bool same(std::string_view text, const char (&want)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), want, N - 1) == 0;
}

// Eight bytes at a time, each word mixed in by a multiply, the result folded
// so its low bits (the ones a table of a power of two looks at) depend on
// every byte.
std::uint64_t wide_hash(std::string_view text) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  const char* at = text.data();
  std::size_t left = text.size();
  std::uint64_t h = left * kMul;
  while (left >= 8) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
    at += 8;
    left -= 8;
  }
  if (left > 0) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < left; ++i) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    h = (h ^ w) * kMul;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  return h ^ (h >> 32);
}

// Counts by text in one table (open addressing, kept at most half full): a
// reading asks once for each element, and a map of nodes would allocate for
// each. The texts are views the caller keeps alive. A slot keeps its text's
// hash, so growing never hashes again.
class TextCounts {
 public:
  struct Slot {
    std::string_view text;
    std::uint32_t count = 0;  // 0: empty
    std::uint32_t hash = 0;
  };

  // Room for `texts` texts without growing, so that slots found stay where
  // they are while no more than that many are claimed.
  explicit TextCounts(std::size_t texts = 16) {
    std::size_t size = 32;
    while (size < texts * 2 + 2) size *= 2;
    slots_.resize(size);
  }

  // The slot of `text` (whose `text_hash` is `hash`): its count, or an
  // empty slot to claim with `claim`.
  Slot& find(std::string_view text, std::uint32_t hash) {
    hash_ = hash;
    return probe(slots_, text, hash_);
  }
  Slot& find(std::string_view text) { return find(text, static_cast<std::uint32_t>(wide_hash(text))); }

  // Puts `text` (the one `slot` was just found for) in it with a count of one.
  void claim(Slot& slot, std::string_view text) {
    slot = Slot{text, 1, hash_};
    if (++used_ * 2 > slots_.size()) grow();
  }

 private:
  static Slot& probe(std::vector<Slot>& slots, std::string_view text, std::uint32_t hash) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.count == 0 || (slot.hash == hash && slot.text == text)) return slot;
    }
  }

  void grow() {
    std::vector<Slot> wider(slots_.size() * 2);
    const std::size_t mask = wider.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.count == 0) continue;
      std::size_t i = slot.hash & mask;
      while (wider[i].count != 0) i = (i + 1) & mask;
      wider[i] = slot;
    }
    slots_ = std::move(wider);
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::uint32_t hash_ = 0;
};

// What the builder makes of a node's kind, worked out once a node.
enum class Sort : std::uint8_t { Container, Skipped, Keyboard, Busy, Application, Element };

struct NodeInfo {
  Sort sort = Sort::Container;
  Role role = Role::Text;  // when an element
};

NodeInfo info_of(std::string_view kind) {
  NodeInfo info;
  switch (kind.size()) {
    case 3:
      if (same(kind, "Key")) info.sort = Sort::Skipped;
      break;
    case 8:
      if (same(kind, "Keyboard")) info.sort = Sort::Keyboard;
      break;
    case 9:
      if (same(kind, "StatusBar")) info.sort = Sort::Skipped;
      break;
    case 11:
      if (same(kind, "Application")) info.sort = Sort::Application;
      break;
    case 17:
      if (same(kind, "ActivityIndicator") || same(kind, "ProgressIndicator")) info.sort = Sort::Busy;
      break;
    default:
      break;
  }
  if (info.sort == Sort::Container) {
    if (const std::optional<Role> role = role_of_kind(kind)) {
      info.sort = Sort::Element;
      info.role = *role;
    }
  }
  return info;
}

// A StaticText node: the only kind whose role is Text.
bool is_text(const NodeInfo& info) { return info.sort == Sort::Element && info.role == Role::Text; }

// `out` made the pieces one after another, with room for `spare` more bytes.
void fill(std::string& out, std::initializer_list<std::string_view> pieces, std::size_t spare = 0) {
  std::size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  out.reserve(size + spare);
  out.resize(size);
  char* at = out.data();
  // Byte by byte: the pieces are a few bytes each, shorter than a call.
  for (std::string_view p : pieces) {
    for (const char c : p) *at++ = c;
  }
}

struct Builder {
  const std::vector<NodeView>& nodes;
  std::vector<NodeInfo> infos;
  UiTree tree;
  TextCounts id_counts;
  // Views into the elements' keys, which stay where they are: the elements
  // were reserved for every node, and a key never changes once made.
  TextCounts occurrences;
  // Room kept from one element to the next for a label gathered from the
  // texts inside.
  std::string joined;

  explicit Builder(const std::vector<NodeView>& all) : nodes(all) {}

  // Up to three distinct non-empty StaticText labels below node `i`, in pre-order.
  void collect_texts(std::size_t i, std::vector<std::string_view>& out) const {
    for (std::size_t c = i + 1; c < nodes[i].end; c = nodes[c].end) {
      if (out.size() >= 3) return;
      const NodeView& child = nodes[c];
      if (is_text(infos[c]) && !child.label.empty() && std::find(out.begin(), out.end(), child.label) == out.end()) {
        out.push_back(child.label);
      }
      collect_texts(c, out);
    }
  }

  void visit(std::size_t i, std::string_view path, std::optional<std::size_t> area, std::string_view inherited) {
    const NodeView& node = nodes[i];
    const NodeInfo& info = infos[i];
    switch (info.sort) {
      case Sort::Skipped:
        return;
      case Sort::Keyboard:
        tree.keyboard = node.frame;
        return;
      case Sort::Busy:
        if (sized(node.frame) && overlaps(node.frame, tree.width, tree.height)) tree.busy = true;
        return;
      case Sort::Application:
        if (!node.label.empty() && !tree.app) tree.app = std::string(node.label);
        break;
      default:
        break;
    }

    if (node.scrollable && sized(node.frame)) {
      tree.scroll_areas.push_back(node.frame);
      area = tree.scroll_areas.size() - 1;
    }
    std::optional<Role> role;
    if (info.sort == Sort::Element) role.emplace(info.role);

    // A view of the node's own label, or of the texts gathered into
    // `joined`; copied once, into the element.
    std::string_view label;
    std::vector<std::string_view> kept;
    bool shown = false;
    if (role) {
      if (actionable(*role)) {
        label = node.label;
        if (label.empty()) {
          collect_texts(i, kept);
          joined.clear();
          for (std::size_t k = 0; k < kept.size(); ++k) {
            if (k > 0) joined += " · ";
            joined += kept[k];
          }
          label = joined;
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

    std::string_view down = inherited;
    if (shown) {
      UiElement& e = tree.elements.emplace_back();
      e.scroll_area = area;
      e.on_screen = overlaps(node.frame, tree.width, tree.height);
      if (*role == Role::Title && e.on_screen && !tree.title) tree.title = std::string(label);
      if (*role == Role::Alert && !tree.alert) tree.alert = std::string(label);
      if (!node.id.empty() && id_counts.find(node.id, node.id_hash).count == 1) {
        fill(e.key, {"id:", node.id});
      } else {
        // The key is written in place. The table keeps a view of its head
        // only when the key is the first of its kind, whose count "#1" the
        // room reserved holds, so that view stays where it is.
        const std::string_view name = role_name(*role);
        fill(e.key, {name, "|", label, "|", path}, 2);
        const std::string_view base(e.key);
        TextCounts::Slot& seen = occurrences.find(base);
        const bool fresh = seen.count == 0;
        const std::uint32_t n = fresh ? 1 : ++seen.count;
        char digits[11];
        digits[0] = '#';
        const std::to_chars_result r = std::to_chars(digits + 1, digits + sizeof digits, n);
        e.key.append(digits, r.ptr);
        if (fresh) occurrences.claim(seen, base);
      }
      e.label = label;
      if (node.has_value) e.value.emplace(node.value);
      if (!node.id.empty()) e.id.emplace(node.id);
      e.frame = node.frame;
      e.checked = node.checked;
      e.enabled = node.enabled.value_or(true);
      e.role = *role;
      down = e.label;
    }
    if (node.end == i + 1) return;

    std::string child_path;
    std::string_view cp = path;
    if (!node.label.empty() && role != Role::Text) {
      if (path.empty()) {
        cp = node.label;
      } else {
        fill(child_path, {path, "/", node.label});
        cp = child_path;
      }
    }
    for (std::size_t c = i + 1; c < node.end; c = nodes[c].end) {
      if (!kept.empty() && is_text(infos[c]) && std::find(kept.begin(), kept.end(), nodes[c].label) != kept.end()) {
        continue;
      }
      visit(c, cp, area, down);
    }
  }
};

void flatten(const UiNode& node, std::vector<NodeView>& out) {
  const std::size_t at = out.size();
  NodeView& v = out.emplace_back();
  v.kind = node.kind;
  v.label = node.label;
  if (node.value) {
    v.value = *node.value;
    v.has_value = true;
  }
  if (node.id) set_id(v, *node.id);
  v.frame = node.frame;
  v.scrollable = node.scrollable;
  v.enabled = node.enabled;
  v.checked = node.checked;
  for (const UiNode& child : node.children) flatten(child, out);
  out[at].end = static_cast<std::uint32_t>(out.size());
}

std::size_t count_nodes(const std::vector<UiNode>& nodes) {
  std::size_t n = nodes.size();
  for (const UiNode& node : nodes) n += count_nodes(node.children);
  return n;
}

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

std::uint32_t text_hash(std::string_view text) { return static_cast<std::uint32_t>(wide_hash(text)); }

std::string_view role_name(Role role) { return kRoles[static_cast<std::size_t>(role)].name; }
std::string_view role_word(Role role) { return kRoles[static_cast<std::size_t>(role)].word; }

std::optional<Role> role_of_kind(std::string_view k) {
  // Told apart by length first: every node of a reading asks, and most are
  // containers that match none.
  switch (k.size()) {
    case 3:
      if (same(k, "Tab")) return Role::Tab;
      break;
    case 4:
      if (same(k, "Link")) return Role::Link;
      if (same(k, "Cell")) return Role::Cell;
      break;
    case 5:
      if (same(k, "Alert")) return Role::Alert;
      if (same(k, "Sheet")) return Role::Alert;
      if (same(k, "Image")) return Role::Image;
      break;
    case 6:
      if (same(k, "Button")) return Role::Button;
      if (same(k, "Switch") || same(k, "Toggle")) return Role::Switch;
      if (same(k, "Slider")) return Role::Slider;
      if (same(k, "Header")) return Role::Title;
      break;
    case 7:
      if (same(k, "Heading")) return Role::Title;
      break;
    case 8:
      if (same(k, "TextView") || same(k, "TextArea")) return Role::Field;
      if (same(k, "CheckBox")) return Role::Check;
      if (same(k, "MenuItem")) return Role::Item;
      break;
    case 9:
      if (same(k, "TextField")) return Role::Field;
      break;
    case 10:
      if (same(k, "StaticText")) return Role::Text;
      break;
    case 11:
      if (same(k, "SearchField")) return Role::Search;
      if (same(k, "RadioButton")) return Role::Radio;
      if (same(k, "PopUpButton")) return Role::Menu;
      break;
    case 12:
      if (same(k, "TabBarButton")) return Role::Tab;
      break;
    case 13:
      if (same(k, "NavigationBar")) return Role::Title;
      break;
    case 15:
      if (same(k, "SecureTextField")) return Role::Secure;
      break;
    case 16:
      if (same(k, "SegmentedControl")) return Role::Segmented;
      break;
    default:
      break;
  }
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

UiTree build(const std::vector<NodeView>& nodes, float width, float height) {
  // Each node's kind is sorted out once (two bytes a node), and the ids
  // counted before any element is made. A larger side table, or a table of
  // ids sized up front, made the allocator hand memory back after each large
  // reading and fault it in again on the next, which cost more than a second
  // look-up of the ids that make keys.
  Builder b(nodes);
  b.infos.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    b.infos[i] = info_of(nodes[i].kind);
    const std::string_view id = nodes[i].id;
    if (id.empty()) continue;
    TextCounts::Slot& slot = b.id_counts.find(id, nodes[i].id_hash);
    if (slot.count == 0) {
      b.id_counts.claim(slot, id);
    } else {
      ++slot.count;
    }
  }
  b.tree.elements.reserve(nodes.size());
  b.tree.width = width;
  b.tree.height = height;
  for (std::size_t i = 0; i < nodes.size(); i = nodes[i].end) b.visit(i, {}, std::nullopt, {});
  return std::move(b.tree);
}

UiTree build(const std::vector<UiNode>& nodes, float width, float height) {
  std::vector<NodeView> views;
  views.reserve(count_nodes(nodes));
  for (const UiNode& n : nodes) flatten(n, views);
  return build(views, width, height);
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
