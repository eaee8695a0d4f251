// cli/daemon/browser/address.h: addresses as people type them, made into
// ones the browser opens.
#pragma once

#include <string>
#include <string_view>

namespace browser {

// tools::normalize_url of `typed` (core/browser/typed_address.h). Never
// fails.
std::string normalize_url(std::string_view typed);

}  // namespace browser
