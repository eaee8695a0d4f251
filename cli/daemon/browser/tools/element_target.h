// cli/daemon/browser/tools/element_target.h: the element an agent's click,
// hover or fill works on, from the "@eN" of its last snapshot or a CSS
// selector, found again by role and name when the page re-created it; the
// page function called on a node; and whether the page is an outside site,
// on which the rules for protected fields rest.
//
// Everything runs on the caller's thread. The registry's lock is held only
// to copy the tab's reference entry or address, never across a DevTools
// command. Every remote object made here is released at once, also after a
// failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"
#include "core/result.h"

namespace tools {

// The element an action works on, named "{description} @e{ref}".
struct ActionTarget {
  std::string description;       // `button "Send"`
  std::int64_t backend_node_id = 0;
  std::uint32_t ref_id = 0;
  std::string note;              // "" or " (@e{n} was recreated by the page)"
};

// "{description} @e{ref}".
std::string target_label(const ActionTarget& target);

// The target text resolved. Fails with one sentence for the agent: "{} is
// not a ref (@eN)", "could not find @e{} on this page: take another
// snapshot", "@e{} ({}) left the page: take another snapshot", "@e{} was
// recreated by the page and there are now {} {} elements: {}; say which",
// the value-selector refusal, "invalid selector: {}", "no element matches
// {}", or a DevTools error.
Result<ActionTarget> action_target(const browser::AgentPage& page, std::string_view target);

// Calls `function` with `this` the node in the page's main world, each
// element of `arguments` (a JSON array) one argument; the returned value
// (null for none). Fails with "the element left the page: take another
// snapshot", the script's exception ("script error" without a text) or a
// DevTools error; a call the browser did not answer because a dialog opened
// reads as null.
Result<nlohmann::ordered_json> call_on_node(const browser::AgentPage& page, std::int64_t node,
                                            const std::string& function,
                                            const nlohmann::ordered_json& arguments = nlohmann::ordered_json::array());
// The same with the call arguments already wrapped ({"value": ...} or
// {"objectId": ...}).
Result<nlohmann::ordered_json> call_on_node_args(const browser::AgentPage& page, std::int64_t node,
                                                 const std::string& function,
                                                 const nlohmann::ordered_json& call_arguments);

// The backend node id and local name ("elemento" when it has none) of a
// remote object; none when it is no node.
struct DescribedObject {
  std::int64_t backend_node_id = 0;
  std::string local_name;
};
std::optional<DescribedObject> describe_object(const browser::AgentPage& page, const std::string& object_id);

// Whether a selector tests the value attribute, after white space and
// comments are dropped, escapes resolved and letters lower-cased.
bool reads_value_attribute(std::string_view selector);
// The refusal of such a selector on an outside page; none otherwise.
std::optional<std::string> check_value_selector(const browser::AgentPage& page, std::string_view selector);

// The first five nodes described and numbered, as "@e{}" texts.
std::vector<std::string> candidate_refs(const browser::AgentPage& page, const std::vector<std::int64_t>& nodes,
                                        const std::string& fallback);

}  // namespace tools

namespace guard {

// Whether the page's address is an outside site: not this machine, not an
// about: or data: page, not a site the project allows, not a payment
// provider's test host. True without the agent's entry.
bool is_external_page(const browser::AgentPage& page);
// The same judgement on an address, the entry given (lock held).
bool is_external_address(const browser::AgentEntry& agent, std::string_view address);

}  // namespace guard
