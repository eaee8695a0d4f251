// core/window/node.h: the elements of a granted window's accessibility tree,
// as the desktop helper gives them in JSON, turned into what the agent reads:
// dropped chrome, a short role, a label and a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace window {

struct WindowNode {
  std::string role;   // short role, such as "Button" or "TextField"
  std::string label;  // may be empty
  std::optional<std::string> value;
  std::optional<std::string> id;
  float x = 0, y = 0, w = 0, h = 0;
  bool scroll = false;
  std::optional<bool> enabled;
  std::optional<bool> checked;
  std::vector<WindowNode> children;

  friend bool operator==(const WindowNode&, const WindowNode&) = default;
};

// The element with its subtree, or none when it is dropped with everything below.
std::optional<WindowNode> node_from_json(const nlohmann::ordered_json& element);
// A non-blank string (trimmed), a number as its JSON text, a boolean as "1"
// or "0"; none otherwise.
std::optional<std::string> node_text(const nlohmann::ordered_json& element, std::string_view key);

}  // namespace window
