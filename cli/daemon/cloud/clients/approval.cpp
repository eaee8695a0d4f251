#include "cli/daemon/cloud/clients/approval.h"

#include "cli/daemon/cloud/clients/table.h"

namespace approval {

std::optional<std::string> code_for_request(const clients::PendingApproval& entry, std::int64_t now_ms) {
  const cloud::ClientRequest& r = entry.request;
  if (!r.nonce || !entry.nonce || !r.approver || !is_nonce(*r.nonce)) return std::nullopt;
  if (r.expires_at <= now_ms) return std::nullopt;
  if (commitment(r.endpoint, *r.nonce) != r.commit) return std::nullopt;
  return short_code(r.endpoint, *r.approver, *r.nonce, *entry.nonce);
}

}  // namespace approval
