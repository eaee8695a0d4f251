/*
 * Reads a page's accessibility tree and blanks the contents of protected fields before the tree is
 * handed on. capture_tree turns sealed sites away before it asks the browser for anything, then
 * fetches the tree, picks the filled inputs, asks the browser for the attributes of each and masks
 * the protected ones with all that lies below them. A field the browser cannot describe counts as
 * protected, so a failed request hides a value rather than showing it.
 */
#include "cli/daemon/browser/snapshot/capture.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/hosts.h"
#include "core/browser_guard/fields.h"
#include "core/cdp/connection.h"
#include "core/central/unicode.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr auto kReadLimit = std::chrono::seconds(30);
// Applies to each field separately, and the fields are asked about one after another.
constexpr auto kDescribeLimit = std::chrono::seconds(3);

// The value of the first attribute named `name` (any ASCII case).
std::string attribute(const std::vector<std::string>& pairs, std::string_view name) {
  // DevTools lists attributes flat, as name, value, name, value: ["type", "password"] gives
  // "password" for "type". `name` must be given in lower case, since only the listed name is
  // lowered.
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (central::uc::ascii_lower(pairs[i]) == name) return pairs[i + 1];
  }
  return {};
}

bool field_is_protected(const browser::AgentPage& page, std::int64_t id) {
  Json params = Json::object();
  params["backendNodeId"] = id;
  Result<Json> got = cdp::cdp_request(page.connection, page.session, "DOM.describeNode", params, kDescribeLimit);
  // Not knowing is treated as protected, for instance when the element has left the page since the
  // tree was read.
  if (!got) return true;
  std::vector<std::string> pairs;
  const Json node = got->value("node", Json::object());
  // The type is checked first because value() throws on anything but an object.
  const Json attrs = node.is_object() ? node.value("attributes", Json::array()) : Json::array();
  if (attrs.is_array()) {
    for (const Json& a : attrs) {
      if (a.is_string()) pairs.push_back(a.get<std::string>());
    }
  }
  return guard::field_protection(attribute(pairs, "type"), attribute(pairs, "autocomplete")) != guard::kNotProtected;
}

}  // namespace

namespace page {

Result<snapshot::Capture> ax_nodes(const browser::AgentPage& page) {
  Result<Json> got =
      cdp::cdp_request(page.connection, page.session, "Accessibility.getFullAXTree", Json::object(), kReadLimit);
  if (!got) return std::move(got).error();
  snapshot::Capture nodes;
  // A reply without a list of nodes gives an empty capture, not an error.
  if (got->is_object()) {
    auto it = got->find("nodes");
    if (it != got->end() && it->is_array()) {
      nodes.reserve(it->size());
      for (Json& n : *it) nodes.push_back(std::move(n));
    }
  }
  return nodes;
}

}  // namespace page

namespace guard {

bool is_sealed_page(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  // An agent or tab that is no longer registered counts as not sealed.
  if (it == reg.agents.end()) return false;
  const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
  if (!tab) return false;
  // Sealed origins are kept in browser::origin's form, for web pages only.
  if (tab->url.rfind("http", 0) != 0) return false;
  const std::vector<std::string>& sealed = it->second.sealed;
  // Origins are compared whole, so a seal covers all web pages of that origin, not just the one
  // where the data was typed.
  return std::find(sealed.begin(), sealed.end(), browser::origin(tab->url)) != sealed.end();
}

bool page_has_protected_fields(const browser::AgentPage&) { return true; }

}  // namespace guard

namespace snapshot {

const char* const kSealedText =
    "This site is sealed: the user typed protected data here, so you cannot read this page. Continue on another "
    "page, ask with voro_browser_handoff, or wait for the user to release it in the panel.";

std::vector<std::int64_t> filled_input_ids(const Capture& capture) {
  std::vector<std::int64_t> out;
  for (const Json& node : capture) {
    // Empty fields have nothing to hide, and leaving them out saves a request for each.
    if (!is_value_role(role_of(node)) || value_text(node).empty()) continue;
    if (std::optional<std::int64_t> id = backend_id(node)) out.push_back(*id);
  }
  return out;
}

std::vector<std::int64_t> protected_fields(const browser::AgentPage& page, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> out;
  for (std::int64_t id : ids) {
    if (field_is_protected(page, id)) out.push_back(id);
  }
  return out;
}

// Works in two passes: the fields themselves lose their value but keep their name, so the reader
// still knows which field it is; then all nodes below them lose both, because the tree repeats
// typed text in child nodes. If field 7 has a text child 8 holding the typed words, 7 keeps its
// label and 8 is left blank.
void mask_fields(Capture& capture, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  const std::unordered_set<std::int64_t> hidden(ids.begin(), ids.end());
  // The index stays usable throughout because nodes are changed in place, never added or removed.
  const NodeIndex index = node_index(capture);
  std::vector<std::size_t> work;
  auto cut_children = [&](Json& node) {
    // The children must be queued before the list is emptied, or they could no longer be found and
    // would keep their text.
    for (std::size_t child : children_of(node, capture, index)) work.push_back(child);
    node["childIds"] = Json::array();
  };
  for (Json& node : capture) {
    std::optional<std::int64_t> id = backend_id(node);
    if (!id || !hidden.count(*id) || !node.is_object()) continue;
    node["voroHidden"] = true;
    node["value"] = nullptr;
    cut_children(node);
  }
  while (!work.empty()) {
    Json& node = capture[work.back()];
    work.pop_back();
    // A node hidden earlier has already queued its children. Passing over it keeps the name of a
    // protected field nested in another and ends the walk even if nodes refer to each other.
    if (!node.is_object() || is_hidden(node)) continue;
    node["voroHidden"] = true;
    node["name"] = nullptr;
    node["value"] = nullptr;
    cut_children(node);
  }
}

Result<Capture> capture_tree(const browser::AgentPage& page) {
  if (guard::is_sealed_page(page)) return Error(kSealedText);
  Result<Capture> nodes = page::ax_nodes(page);
  if (!nodes) return nodes;
  if (!guard::page_has_protected_fields(page)) return nodes;
  // The ids come from this same capture, so the fields asked about are the ones whose values it
  // holds.
  mask_fields(*nodes, protected_fields(page, filled_input_ids(*nodes)));
  return nodes;
}

}  // namespace snapshot
