// cli/daemon/cloud/clients/approval.h: the approving side's check of a
// request this machine claimed, over the primitives of core/cloud/approval.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/cloud/approval.h"

namespace clients {
struct PendingApproval;
}

namespace approval {

// The code when the revealed nonce is well formed and matches the
// commitment, the entry holds its own nonce and the request names its
// approver and has not expired at `now_ms`; none otherwise.
std::optional<std::string> code_for_request(const clients::PendingApproval& entry, std::int64_t now_ms);

}  // namespace approval
