// cli/case_map.h: full Unicode lower-casing, for the names people type for
// agents, sessions and states ("Grok-Build", "API", "İ").
#pragma once

#include <string>
#include <string_view>

namespace case_map {

// `text` with the full Unicode lower-case mapping of the root locale; one
// character may become several. Ill-formed UTF-8 comes back as U+FFFD.
std::string lower(std::string_view text);

}  // namespace case_map
