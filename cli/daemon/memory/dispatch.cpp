/*
 * Hands a client message to memory::app_request and returns its answer unchanged.
 */
#include "cli/daemon/memory/requests.h"
#include "cli/daemon/runtime/dispatch_arms.h"

namespace vorod {

std::optional<Status> dispatch_memory(const RequestContext& r, const proto::ClientMsg& msg) {
  return memory::app_request(r, msg);
}

}  // namespace vorod
