// core/plugin/place.h: the text form of the place where an extension shows
// its panel, as its manifest writes it: "inspector" or "fleet".
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace plugin {

enum class Place : std::uint8_t;  // core/proto/plugin.h

// "inspector" or "fleet".
std::string_view place_text(Place place);
// The place a manifest names; any other text, in any other case or with
// white space around it, fails with "unknown variant `<text>`, expected
// `inspector` or `fleet`".
Result<Place> read_place(std::string_view text);

}  // namespace plugin
