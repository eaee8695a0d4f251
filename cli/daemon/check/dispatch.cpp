// The check arms.
#include "cli/daemon/dispatch_arms.h"

namespace vorod {

std::optional<Status> dispatch_check(const RequestContext&, const proto::ClientMsg&) { return std::nullopt; }

}  // namespace vorod
