// core/companion/logos.h: the tile the phone shows for each agent CLI. The
// tiles are neutral, drawn here: the CLI's initial on a plain square, one
// light and one dark; no outside artwork.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace agents {

struct Logo {
  std::string light;  // SVG text
  std::string dark;
};

// The tiles of the CLI `name` ("claude", "codex", "antigravity", "amp",
// "cursor", "opencode", "grok", "muse"; exact, lower case); none otherwise.
std::optional<Logo> logo_svg(std::string_view name);

}  // namespace agents
