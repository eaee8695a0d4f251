// The central arms.
#include "cli/daemon/dispatch_arms.h"

namespace vorod {

std::optional<Status> dispatch_central(const RequestContext&, const proto::ClientMsg&) { return std::nullopt; }

}  // namespace vorod
