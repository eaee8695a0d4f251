#include "cli/daemon/browser/address.h"

#include "core/browser/typed_address.h"

namespace browser {

std::string normalize_url(std::string_view typed) { return tools::normalize_url(typed); }

}  // namespace browser
