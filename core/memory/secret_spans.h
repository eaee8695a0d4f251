// core/memory/secret_spans.h: where the secrets of a text are, as the project
// memory sees them before it stores or shows a text.
#pragma once

#include <string_view>
#include <vector>

#include "core/central/secret.h"

namespace memory {

// The spans of the secret finder, then those of the prose detector, then
// those of the word finder: appended in that order, neither sorted nor
// merged, so a range may repeat or overlap another. Empty when the text
// holds no secret.
std::vector<secret::Span> secret_spans(std::string_view text);

}  // namespace memory
