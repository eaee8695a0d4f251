// core/device/tree/tree.h: a screen read as text. The raw accessibility
// nodes of a phone (or of a desktop window) become a flat list of the
// elements that matter, each with a key that stays the same from one reading
// to the next, and the numbering behind the "@d7" references agents use.
// Plain functions on values owned by the caller; nothing here fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tree {

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One node as a reader delivers it; `kind` in the common vocabulary
// ("Button", "StaticText", "Cell", ...).
struct UiNode {
  std::string kind;
  std::string label;
  std::vector<UiNode> children;
  std::optional<std::string> value;
  std::optional<std::string> id;  // never empty when present
  Rect frame;
  bool scrollable = false;
  std::optional<bool> enabled;  // unknown counts as enabled
  std::optional<bool> checked;
  friend bool operator==(const UiNode&, const UiNode&) = default;
};

// The declaration order is the index of the display word; the first fourteen
// are actionable.
enum class Role : std::uint8_t {
  Button, Link, Field, Secure, Search, Switch, Check, Radio, Slider, Segmented, Tab, Cell, Item, Menu,
  Title, Text, Alert, Image,
};

// "Button", "Secure", ...: the name that appears in keys.
std::string_view role_name(Role role);
// "button", "password field", ...: the word agents read.
std::string_view role_word(Role role);
inline bool actionable(Role role) { return role <= Role::Menu; }
// The role of a node kind; none for containers.
std::optional<Role> role_of_kind(std::string_view kind);

struct UiElement {
  std::optional<std::size_t> scroll_area;
  std::string key;
  std::string label;
  std::optional<std::string> value;
  std::optional<std::string> id;
  Rect frame;
  bool enabled = true;
  bool on_screen = false;
  std::optional<bool> checked;
  Role role = Role::Text;
  friend bool operator==(const UiElement&, const UiElement&) = default;
};

struct UiTree {
  std::vector<UiElement> elements;
  std::vector<Rect> scroll_areas;
  std::optional<std::string> alert;
  std::optional<std::string> title;
  std::optional<std::string> app;
  float width = 0, height = 0;
  std::optional<Rect> keyboard;
  bool busy = false;
};

// The numbering of elements that outlives one reading; numbers never reused.
struct RefMap {
  std::map<std::string, std::uint32_t> numbers;
  std::map<std::uint32_t, std::pair<std::string, std::string>> entries;  // number -> (key, last label)
  std::uint32_t last = 0;
  char prefix = 'd';

  explicit RefMap(char p = 'd') : prefix(p) {}

  // The element's number, handed out when its key is new.
  std::uint32_t intern(const UiElement& element);
  // The key stored for a number; none for a number never handed out.
  std::optional<std::string> key_of(std::uint32_t number) const;
  // "@d7".
  std::string ref(std::uint32_t number) const;
};

// A node as the builder reads it. Its texts view into what a reader holds
// (the UiNodes, or a parsed document), so no text is copied before it goes
// into an element. A reading lays its nodes out in pre-order, each with the
// index just past its subtree; the top-level nodes follow one another.
// Kept small (96 bytes): a reading walks thousands of them several times.
// A reader sets `id` with `set_id`, which hashes it while its bytes are at
// hand, so the builder's count of ids never reads them again.
struct NodeView {
  std::string_view kind;
  std::string_view label;
  std::string_view value;  // when `has_value`
  std::string_view id;     // none when empty
  Rect frame;
  std::uint32_t end = 0;
  std::uint32_t id_hash = 0;  // text_hash(id) when `id` is not empty
  bool has_value = false;
  bool scrollable = false;
  std::optional<bool> enabled;
  std::optional<bool> checked;
};

// A short, fast hash of a text, for the builder's look-up tables.
std::uint32_t text_hash(std::string_view text);

// `view.id` and its hash.
inline void set_id(NodeView& view, std::string_view id) {
  view.id = id;
  if (!id.empty()) view.id_hash = text_hash(id);
}

// One reading of top-level nodes on a screen of `width` x `height` points.
UiTree build(const std::vector<UiNode>& nodes, float width, float height);
UiTree build(const std::vector<NodeView>& nodes, float width, float height);

// Fence characters removed, white space runs made one space, at most 80 characters.
std::string clean_text(std::string_view text);

// SipHash-1-3 (zero keys) of what is on screen.
std::uint64_t fingerprint(const UiTree& tree);

// SipHash-1-3 of `bytes` with the keys k0, k1.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);
// SipHash-c-d, for checking the rounds against published vectors.
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c, int d);

// Strict overlap of a frame with the rectangle (0, 0, width, height).
bool overlaps(const Rect& frame, float width, float height);

}  // namespace tree
