#include "cli/daemon/companion/session.h"

#include <nlohmann/json.hpp>

namespace companion {

bool answer_own(PhoneSession&, const nlohmann::ordered_json&) { return false; }

}  // namespace companion
