// core/base64.h: base64 in the standard alphabet with padding.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace base64 {

std::string encode(std::string_view bytes);
// Strict: only the standard alphabet, the length a multiple of four, and at
// most two "=" at the end. The error names the first offending position.
Result<std::string> decode(std::string_view text);

}  // namespace base64
