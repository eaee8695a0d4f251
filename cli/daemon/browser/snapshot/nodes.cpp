/*
 * Reads accessibility nodes from JSON and writes one element as a line of text. The field readers
 * go through `member`, which makes a missing field and a non-object look the same to them.
 * NodeIndex resolves the ids in `childIds` to positions, and `children_of` and `collect_options`
 * walk the tree through it, so the capture passed along must be the one the index was built from.
 * `element_line` joins role, name, reference number, value, states and options, and changes the
 * RefTable as it does so.
 */
#include "cli/daemon/browser/snapshot/nodes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <functional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/proto/text.h"

namespace snapshot {
namespace {

// The pointer leads into `v` itself, so it must not outlive `v` or a change to it.
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// `field` then `value` when that is a string; else "".
std::string inner_text(const Json& node, const char* field) {
  const Json* outer = member(node, field);
  const Json* inner = outer ? member(*outer, "value") : nullptr;
  return inner && inner->is_string() ? inner->get<std::string>() : std::string();
}

bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

// A property value as text: a string as it is, anything else as JSON.
std::string text_form(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The node's nodeId when it is a string.
std::optional<std::string_view> node_id_of(const Json& node) {
  const Json* id = member(node, "nodeId");
  if (!id || !id->is_string()) return std::nullopt;
  return std::string_view(id->get_ref<const std::string&>());
}

// Cutting the hash to 32 bits keeps a slot small but lets different ids share a hash, so a match
// on the hash is always followed by a comparison of the ids.
std::uint32_t id_hash(std::string_view id) { return static_cast<std::uint32_t>(std::hash<std::string_view>{}(id)); }

// A `childIds` entry as the index looks it up: "" when it is no string.
std::string_view id_text(const Json& id) {
  return id.is_string() ? std::string_view(id.get_ref<const std::string&>()) : std::string_view();
}

// How many ids ahead the index asks for slots.
constexpr std::size_t kAhead = 8;

}  // namespace

bool role_in(std::string_view role, std::initializer_list<std::string_view> roles) {
  for (std::string_view r : roles) {
    if (r == role) return true;
  }
  return false;
}

bool is_interactive_role(std::string_view role) {
  return role_in(role, {"tab", "link", "radio", "button", "switch", "slider", "option", "textbox", "listbox",
                       "combobox", "checkbox", "menuitem", "treeitem", "searchbox", "ColorWell", "spinbutton",
                       "PopUpButton", "ToggleButton", "menuitemradio", "menuitemcheckbox", "DisclosureTriangle"});
}

std::uint32_t RefTable::assign(std::int64_t node, const std::string& label) {
  std::uint32_t number = 0;
  auto it = by_node.find(node);
  if (it != by_node.end()) {
    number = it->second;
  } else {
    // A fresh table has `next` 0, so its first node gets 1 and `next` becomes 2.
    number = next == 0 ? 1 : next;
    next = number + 1;
    by_node.emplace(node, number);
  }
  // Written for known nodes too, so a number keeps its node but takes the label the element has
  // now.
  by_number[number] = {node, label};
  return number;
}

void RefTable::forget_document() {
  by_node.clear();
  by_number.clear();
}

NodeIndex::NodeIndex(const Capture& capture) {
  // Positions are kept in 32 bits: a capture that large could not be held.
  const std::size_t nodes = std::min<std::size_t>(capture.size(), UINT32_MAX - 1);
  // The size stays a power of two, which lets `hash & mask` stand in for a remainder. For 100
  // nodes it doubles from 16 to 256, the first size that is at least 200. The slots left empty are
  // what ends a search for an unknown id.
  std::size_t size = 16;
  while (size < nodes * 2) size *= 2;
  slots_.resize(size);
  const std::size_t mask = size - 1;
  for (std::size_t at = 0; at < nodes; ++at) {
    const std::optional<std::string_view> id = node_id_of(capture[at]);
    if (!id) continue;
    const std::uint32_t hash = id_hash(*id);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.at == 0) {
        slot = Slot{static_cast<std::uint32_t>(at + 1), hash};
        ++count_;
        break;
      }
      // A repeated id takes over the slot with its later position, and `count_` stays as it is
      // because no new slot was filled.
      if (slot.hash == hash && node_id_of(capture[slot.at - 1]) == id) {
        slot.at = static_cast<std::uint32_t>(at + 1);
        break;
      }
    }
  }
}

// Needs a table that has slots: on a default-made index the mask would wrap round and the first
// read would fall outside the vector. The callers rule this out by testing `count_` first.
std::optional<std::size_t> NodeIndex::find_hashed(std::string_view id, std::uint32_t hash,
                                                  const Capture& capture) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.at == 0) return std::nullopt;
    // The cheap hash test comes first, so the node's JSON is touched just for likely matches. The
    // size test keeps a position from reaching past the end of a shorter capture.
    if (slot.hash == hash && slot.at <= capture.size() && node_id_of(capture[slot.at - 1]) == id) return slot.at - 1;
  }
}

std::optional<std::size_t> NodeIndex::find(std::string_view id, const Capture& capture) const {
  if (count_ == 0) return std::nullopt;
  return find_hashed(id, id_hash(id), capture);
}

void NodeIndex::find_each(const Json& ids, const Capture& capture, std::vector<std::size_t>& out) const {
  if (count_ == 0 || !ids.is_array()) return;
  const std::size_t n = ids.size();
  const std::size_t mask = slots_.size() - 1;
  std::array<std::uint32_t, kAhead> hashes{};
  auto ask = [&](std::size_t i) {
    hashes[i % kAhead] = id_hash(id_text(ids[i]));
    __builtin_prefetch(&slots_[hashes[i % kAhead] & mask]);
  };
  for (std::size_t i = 0; i < std::min(n, kAhead); ++i) ask(i);
  for (std::size_t i = 0; i < n; ++i) {
    // The hashes form a ring of eight, so the hash of entry 0 must be read before `ask(8)` writes
    // to the same cell. Swapping these two steps would search for one id with the hash of another.
    const std::uint32_t hash = hashes[i % kAhead];
    if (i + kAhead < n) ask(i + kAhead);
    if (std::optional<std::size_t> at = find_hashed(id_text(ids[i]), hash, capture)) out.push_back(*at);
  }
}

NodeIndex node_index(const Capture& capture) { return NodeIndex(capture); }

std::optional<std::size_t> node_by_id(const Json& id, const Capture& capture, const NodeIndex& index) {
  return index.find(id_text(id), capture);
}

std::vector<std::size_t> children_of(const Json& node, const Capture& capture, const NodeIndex& index) {
  std::vector<std::size_t> out;
  const Json* ids = member(node, "childIds");
  if (!ids || !ids->is_array()) return out;
  out.reserve(ids->size());
  index.find_each(*ids, capture, out);
  return out;
}

// The cut comes after the joining, so dropped white space does not use up any of `max`: "Save
// file" counts as the nine characters of "Save file".
std::string clean_text(std::string_view text, std::size_t max) {
  std::string joined;
  for (std::string_view piece : proto::split_on_space(text)) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return proto::truncate(joined, max);
}

std::string role_of(const Json& node) { return inner_text(node, "role"); }
std::string name_of(const Json& node) { return inner_text(node, "name"); }
bool is_ignored(const Json& node) { return is_true(member(node, "ignored")); }
bool is_hidden(const Json& node) { return is_true(member(node, "voroHidden")); }

std::optional<std::int64_t> backend_id(const Json& node) {
  const Json* id = member(node, "backendDOMNodeId");
  if (!id) return std::nullopt;
  if (id->is_number_unsigned()) return static_cast<std::int64_t>(id->get<std::uint64_t>());
  // A number with a fraction part, even 12.0, is stored as a float and gives no id.
  if (id->is_number_integer()) return id->get<std::int64_t>();
  return std::nullopt;
}

// The first property with this name decides. No such property gives nullopt, while one without an
// inner value gives JSON null, so callers can tell the two apart.
std::optional<Json> ax_property(const Json& node, std::string_view key) {
  const Json* props = member(node, "properties");
  if (!props || !props->is_array()) return std::nullopt;
  for (const Json& p : *props) {
    const Json* name = member(p, "name");
    if (!name || !name->is_string() || name->get<std::string>() != key) continue;
    const Json* value = member(p, "value");
    const Json* inner = value ? member(*value, "value") : nullptr;
    return inner ? *inner : Json();
  }
  return std::nullopt;
}

std::string value_text(const Json& node) {
  const Json* outer = member(node, "value");
  const Json* v = outer ? member(*outer, "value") : nullptr;
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  if (!v->is_number()) return {};
  const double d = v->get<double>();
  // Fixed notation writes out the digits instead of an exponent, up to 309 of them before the
  // point for the largest double, hence the large buffer. 3.0 becomes "3" and 0.5 stays "0.5".
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

// The words come in a fixed order, so two readings of an unchanged element give equal strings,
// which a comparison of ElementInfo relies on.
std::string states(const Json& node, std::string_view role) {
  std::string out;
  auto prop = [&](std::string_view key) { return ax_property(node, key); };
  auto truthy = [](const std::optional<Json>& v) { return v && v->is_boolean() && v->get<bool>(); };
  if (truthy(prop("disabled"))) out += " disabled";
  if (std::optional<Json> c = prop("checked")) {
    // Going through text lets the boolean true and the string "true" count alike, next to the
    // third state "mixed". An explicit false is worth a word just for the roles listed below,
    // which a user can switch on.
    const std::string t = text_form(*c);
    if (t == "true") out += " checked";
    else if (t == "mixed") out += " mixed";
    else if (t == "false" && role_in(role, {"radio", "switch", "checkbox", "menuitemradio", "menuitemcheckbox"}))
      out += " unchecked";
  }
  if (std::optional<Json> p = prop("pressed")) {
    const std::string t = text_form(*p);
    if (t == "true") out += " pressed";
    else if (t == "mixed") out += " mixed";
  }
  if (std::optional<Json> e = prop("expanded")) {
    if (truthy(e)) out += " expanded";
    else if (e->is_boolean() && role != "combobox") out += " collapsed";
  }
  if (truthy(prop("selected"))) out += " selected";
  if (truthy(prop("required"))) out += " required";
  if (truthy(prop("readonly"))) out += " read-only";
  // This state may carry a word instead of a boolean, such as "grammar" or "spelling", so anything
  // but false counts.
  if (std::optional<Json> i = prop("invalid"); i && text_form(*i) != "false") out += " invalid";
  if (truthy(prop("focused"))) out += " focused";
  return out;
}

std::vector<std::string> collect_options(const NodeIndex& index, const Capture& capture, const Json& node) {
  std::vector<std::string> names;
  // Depth first with a stack of child lists, so that a deep list cannot
  // exhaust the thread's stack.
  std::vector<std::pair<std::vector<std::size_t>, std::size_t>> stack;
  stack.emplace_back(children_of(node, capture, index), 0);
  while (!stack.empty() && names.size() < 8) {
    // References into the top of the stack: `at` moves on before a push, and neither is touched
    // after the push, which may move the entries.
    auto& [kids, at] = stack.back();
    if (at >= kids.size()) {
      stack.pop_back();
      continue;
    }
    const Json& child = capture[kids[at++]];
    const std::string role = role_of(child);
    // An option is not searched further, and one without a name does not use up any of the eight
    // places.
    if (role == "MenuListOption" || role == "menuitem" || role == "option") {
      std::string name = clean_text(name_of(child), 80);
      if (!name.empty()) names.push_back(std::move(name));
    } else {
      std::vector<std::size_t> below = children_of(child, capture, index);
      stack.emplace_back(std::move(below), 0);
    }
  }
  return names;
}

std::string element_label(std::string_view role, const std::string& name) {
  std::string label(role);
  if (!name.empty()) label += " \"" + name + "\"";
  return label;
}

bool is_value_role(std::string_view role) {
  return role_in(role, {"textbox", "combobox", "searchbox", "spinbutton", "slider"});
}

// For a required text field named City with number 3 and value Rome, the line grows from `textbox
// "City"` by ` @e3`, then ` = "Rome"`, then ` required`. Images and headings return before
// `assign`, so they use up no number.
std::string element_line(const NodeIndex& index, const Capture& capture, RefTable& refs, const Json& node) {
  const std::string role = role_of(node);
  const std::string name = clean_text(name_of(node), 80);
  if (role == "img" || role == "image") return "img \"" + name + "\"";
  if (role == "heading") {
    std::string line = "heading \"" + name + "\"";
    if (std::optional<Json> level = ax_property(node, "level"); level && level->is_number_integer() &&
        (level->is_number_unsigned() || level->get<std::int64_t>() >= 0)) {
      line += " (h" + std::to_string(level->get<std::int64_t>()) + ")";
    }
    return line;
  }
  const std::string label = element_label(role, name);
  std::string line = label;
  // The table gets the label as it is before number, value and states are added, so a typed value
  // does not end up in it.
  if (std::optional<std::int64_t> id = backend_id(node)) line += " @e" + std::to_string(refs.assign(*id, label));
  if (is_value_role(role)) {
    // Tested before the value is read, so a masked field shows the marker whatever its node still
    // holds.
    if (is_hidden(node)) {
      line += " = (hidden)";
    } else {
      const std::string value = clean_text(value_text(node), 80);
      // An empty text field shows `= ""`, which tells the reader it can be filled, while an empty
      // combobox leaves the part out.
      if (!(role == "combobox" && value.empty())) line += " = \"" + value + "\"";
    }
  }
  line += states(node, role);
  if (role == "listbox" || role == "combobox") {
    std::vector<std::string> options = collect_options(index, capture, node);
    if (!options.empty()) {
      std::string joined;
      for (const std::string& o : options) joined += (joined.empty() ? "" : ", ") + o;
      line += " (options: " + joined + ")";
    }
  }
  return line;
}

}  // namespace snapshot
