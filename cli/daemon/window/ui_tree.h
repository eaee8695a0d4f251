// cli/daemon/window/ui_tree.h: a granted window's accessibility tree as the
// window tools read it: a flat list of elements in tree order, each with a
// key that stays the same from one capture to the next, the lines a
// snapshot shows, the element a target names, and what changed between two
// captures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/daemon/window/table.h"
#include "core/window/node.h"
#include "core/window/tree.h"

namespace windows {

enum class UiRole : std::uint8_t {
  Button, Link, Field, PasswordField, SearchField, Switch, Checkbox, Option, Slider,
  Selector, Tab, Cell, Item, Menu, Title, Text, Alert, Image,
};
std::string_view role_label(UiRole role);

struct UiNode {
  std::string key;
  UiRole role = UiRole::Text;
  std::string label;
  std::optional<std::string> value;
  std::optional<std::string> id;
  float x = 0, y = 0, w = 0, h = 0;
  bool enabled = true;
  bool visible = true;
  std::optional<bool> toggle;
  int list = -1;  // the list a row belongs to (its container's number), else -1

  friend bool operator==(const UiNode&, const UiNode&) = default;
};

struct UiTree {
  std::vector<UiNode> nodes;
  float width = 0, height = 0;
  std::optional<std::string> section;  // the first visible heading
  bool busy = false;                   // a visible activity or progress indicator
};

// Flattens the helper's element tree, depth first; chrome and bare
// containers are left out, and elements outside the window or outside an
// enclosing scroll area count as not visible.
UiTree build_tree(const std::optional<window::WindowNode>& root, float width, float height);

// The text made safe for a line: the fence marks gone, white space
// collapsed, cut to `max` bytes with an ellipsis.
std::string clean_text(std::string_view text, std::size_t max = 200);
// The block that carries text read from a window: data between two fence
// lines of one four-digit number.
std::string join_lines(std::string_view label, const std::string& fence, const std::vector<std::string>& lines);
std::string fence_number();

// Gives the element a number in the agent's map.
std::uint32_t intern(WindowRefs& refs, const UiNode& node);
std::string ref_text(std::uint32_t n);
// "@wN role "label"" and the role's own part.
std::string line(const UiNode& node, const std::string& ref);

struct RenderOptions {
  std::optional<std::string> find;
  std::optional<std::uint32_t> scope;
  bool all = false;
};
std::vector<std::string> render_lines(const UiTree& tree, WindowRefs& refs, const RenderOptions& options);

// The element a target names, or why there is none.
std::variant<const UiNode*, std::string> find_target(const UiTree& tree, const WindowRefs& refs,
                                                     const tree::Target& target);
// The element an "@wN" reference points at in this tree.
const UiNode* by_ref(const UiTree& tree, const WindowRefs& refs, std::uint32_t n);

std::vector<std::string> diff(const UiTree& before, const UiTree& after, WindowRefs& refs);
std::uint64_t fingerprint(const UiTree& tree);
// Some visible element's label or value holds the text, case folded.
bool has_text(const UiTree& tree, std::string_view text);

}  // namespace windows
