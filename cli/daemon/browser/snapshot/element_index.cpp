/*
 * Turns one capture into a map from backend id to role, name and state words in a single pass,
 * with a node index built first so that parents and children can be looked up by id. Nodes that
 * are ignored, have no backend id or play another role are passed over. Unnamed announcing
 * elements get their name from a bounded walk of the text below them.
 */
#include "cli/daemon/browser/snapshot/element_index.h"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace snapshot {
namespace {

bool is_announcing(std::string_view role) { return role_in(role, {"alertdialog", "heading", "alert", "status", "dialog"}); }

bool is_index_role(std::string_view role) {
  return is_announcing(role) || is_interactive_role(role);
}

// Whether a combobox is among the option's first four ancestors.
bool inside_combobox(const NodeIndex& index, const Capture& capture, const Json& node) {
  const Json* at = &node;
  // The four-step limit also ends the climb when parent ids form a loop.
  for (int step = 0; step < 4; ++step) {
    if (!at->is_object() || !at->contains("parentId")) return false;
    std::optional<std::size_t> parent = node_by_id((*at)["parentId"], capture, index);
    if (!parent) return false;
    at = &capture[*parent];
    if (role_of(*at) == "combobox") return true;
  }
  return false;
}

std::string without_focus(std::string words) {
  const std::string_view word = " focused";
  for (std::size_t at = words.find(word); at != std::string::npos; at = words.find(word, at)) words.erase(at, word.size());
  return words;
}

}  // namespace

void static_text_of(const NodeIndex& index, const Capture& capture, const Json& node, std::string& text) {
  std::vector<std::pair<std::vector<std::size_t>, std::size_t>> stack;
  stack.emplace_back(children_of(node, capture, index), 0);
  while (!stack.empty()) {
    // These references point into the top of the stack, so `at` must advance before
    // `emplace_back`, which may move the entries; neither is used after it.
    auto& [kids, at] = stack.back();
    if (at >= kids.size()) {
      stack.pop_back();
      continue;
    }
    // Tested before a child is read, so one long name can still carry the text past the limit.
    if (text.size() > 400) return;
    const Json& child = capture[kids[at++]];
    if (role_of(child) == "StaticText") {
      text += ' ';
      const Json* name = child.is_object() && child.contains("name") ? &child["name"] : nullptr;
      if (name && name->is_object() && name->contains("value") && (*name)["value"].is_string()) {
        text += (*name)["value"].get<std::string>();
      }
    } else {
      std::vector<std::size_t> below = children_of(child, capture, index);
      stack.emplace_back(std::move(below), 0);
    }
  }
}

ElementIndex parse_ax_nodes(const Capture& capture) {
  const NodeIndex index = node_index(capture);
  ElementIndex out;
  for (const Json& node : capture) {
    if (is_ignored(node)) continue;
    const std::string role = role_of(node);
    std::optional<std::int64_t> id = backend_id(node);
    if (!is_index_role(role) || !id) continue;
    if (role == "option" && inside_combobox(index, capture, node)) continue;
    std::string name = clean_text(name_of(node), 80);
    if (name.empty() && is_announcing(role)) {
      std::string text;
      static_text_of(index, capture, node, text);
      name = clean_text(text, 80);
      // An announcing element without any text is dropped, while a nameless button stays with an
      // empty name.
      if (name.empty()) continue;
    }
    // Focus is removed so that moving it alone leaves an element's entry equal to the earlier one.
    out[*id] = ElementInfo{role, std::move(name), without_focus(states(node, role))};
  }
  return out;
}

std::vector<std::int64_t> live_node_ids(const Capture& nodes) {
  std::vector<std::int64_t> out;
  for (const Json& node : nodes) {
    if (is_ignored(node)) continue;
    if (std::optional<std::int64_t> id = backend_id(node)) out.push_back(*id);
  }
  return out;
}

}  // namespace snapshot
