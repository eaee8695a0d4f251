// core/companion/brand.h: the brand tile of each agent CLI as stored image
// data. The tiles are the neutral ones of logos.h (the CLI's initial on a
// plain square, no vendor artwork), one table for every caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brand {

// The SVG document of `id`'s tile ("amp", "grok", "muse", "codex",
// "claude", "cursor", "opencode", "antigravity"; exact, lower case): the
// dark form (light initial on a dark square, as the island on its black
// ground asks for) when `dark`, else the light one; none for any other id.
std::optional<std::string> tile(std::string_view id, bool dark);

}  // namespace brand
