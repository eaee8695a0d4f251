// cli/daemon/browser/tools/node_description.h: naming single elements of an
// agent's page the way the snapshot names them (a role and the accessible
// name in double quotes, `button "Save"`), giving them reference numbers
// from the tab's table, and reading "@eN" references back.
//
// The functions run on the calling thread; the registry's lock is held only
// for a look into the tab's reference table, never across a DevTools call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/browser/registry.h"
#include "core/result.h"

namespace tools {

// Gives the aria-label, else the title, else the text content, with white
// space made single blanks, cut to 40 UTF-16 code units.
extern const char* const NODE_TEXT_SCRIPT;

struct NodeDescription {
  std::string text;               // `button "Save"`, or the caller's fallback
  std::int64_t backend_node_id = 0;
  std::uint32_t ref = 0;          // 0 when the tab has gone
};

// Describes the node and numbers it. Never fails: what cannot be learned
// ends in `fallback` (a role word, or a role and a quoted name).
NodeDescription describe_node(const browser::AgentPage& page, std::int64_t node, const std::string& fallback);

// The element's own text by NODE_TEXT_SCRIPT; "" when it cannot be read.
std::string node_text(const browser::AgentPage& page, std::int64_t node);

// The number of "@eN" (or "eN"); fails with "{} is not a ref (@eN)".
Result<std::uint32_t> parse_ref(std::string_view text);

// The element's name for an answer (“Save” for `button "Save"`); the text
// itself when it is no reference known on the tab.
std::string ref_name(const browser::AgentPage& page, std::string_view text);

// The name in a stored label, in typographic quotes; the label itself when
// it has no quoted name.
std::string quoted_name(std::string_view label);

// Calls `function` on the node (resolved in the page's isolated world) with
// `arguments`, and gives the value it returns. Fails with "the element left
// the page: take another snapshot" or the script's exception text.
Result<nlohmann::ordered_json> resolve_node_list(const browser::AgentPage& page, std::int64_t node,
                                                 const std::string& function, const nlohmann::ordered_json& arguments);

}  // namespace tools
