// cli/daemon/browser/snapshot/nodes.h: reading accessibility nodes (the
// JSON objects of Accessibility.getFullAXTree) and turning one element into
// one line of the page snapshot. Every field is read by name and a field of
// the wrong type counts as absent; nothing here talks to the browser or
// takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/browser/snapshot/refs.h"

namespace snapshot {

using Json = nlohmann::ordered_json;
// One capture: the page's accessibility nodes in the browser's order.
using Capture = std::vector<Json>;

// nodeId → position in the capture; the later of two equal ids wins. One
// flat table (open addressing, at most half full) of positions and hashes,
// without an allocation per node: a walk asks it for every child, and a table
// of separately allocated entries costs a cache miss or two per question on a
// page of a hundred thousand nodes. A question compares the id with the
// node's own, so the index stays sound while the capture's nodes change
// (masking adds fields), as long as no node moves or changes its nodeId.
class NodeIndex {
 public:
  NodeIndex() = default;
  explicit NodeIndex(const Capture& capture);

  // The position in `capture` (the one indexed) of the node whose nodeId is
  // `id`; none when no node has it.
  std::optional<std::size_t> find(std::string_view id, const Capture& capture) const;
  // The positions of the nodes `ids` (a `childIds` array) name, in order,
  // appended to `out`; entries that are unknown are left out, and one that
  // is no string is looked up as "". The slots of the next few ids are asked
  // for while one is compared, so a long list waits on memory once, not once
  // an id.
  void find_each(const Json& ids, const Capture& capture, std::vector<std::size_t>& out) const;
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint32_t at = 0;  // the position plus one; 0: empty
    std::uint32_t hash = 0;
  };
  std::optional<std::size_t> find_hashed(std::string_view id, std::uint32_t hash, const Capture& capture) const;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

NodeIndex node_index(const Capture& capture);

// The position of the node that one `childIds` entry names; none when it is
// unknown (an entry that is no string is looked up as "").
std::optional<std::size_t> node_by_id(const Json& id, const Capture& capture, const NodeIndex& index);

// The positions of a node's children that can be found, in order.
std::vector<std::size_t> children_of(const Json& node, const Capture& capture, const NodeIndex& index);

// White space runs made one blank, then cut to `max` characters with "…".
std::string clean_text(std::string_view text, std::size_t max);

// The node's fields, each as the empty text (or none) when absent or of
// another type.
std::string role_of(const Json& node);
std::string name_of(const Json& node);
bool is_ignored(const Json& node);
bool is_hidden(const Json& node);
std::optional<std::int64_t> backend_id(const Json& node);  // an integer only

// The value of the node's property `key` (JSON null when it has none).
std::optional<Json> ax_property(const Json& node, std::string_view key);

// The node's value as text: a string as it is, a number in shortest form.
std::string value_text(const Json& node);

// The node's state words, each after a blank (" disabled checked").
std::string states(const Json& node, std::string_view role);

// Up to 8 option names below the node.
std::vector<std::string> collect_options(const NodeIndex& index, const Capture& capture, const Json& node);

// The label that a reference number stands for: the role, or the role and
// the name in double quotes.
std::string element_label(std::string_view role, const std::string& name);

// The snapshot line of one element; numbers it in `refs` when it has a
// backend id and is no image or heading.
std::string element_line(const NodeIndex& index, const Capture& capture, RefTable& refs, const Json& node);

// True for the roles whose line shows a value.
bool is_value_role(std::string_view role);

// True for the roles of elements an agent acts on (the element roles of a
// snapshot line but "heading" and images).
bool is_interactive_role(std::string_view role);

// Whether `role` is one of `roles`.
bool role_in(std::string_view role, std::initializer_list<std::string_view> roles);

}  // namespace snapshot
