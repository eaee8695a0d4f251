// The cleanup arms.
#include "cli/daemon/dispatch_arms.h"

namespace vorod {

std::optional<Status> dispatch_cleanup(const RequestContext&, const proto::ClientMsg&) { return std::nullopt; }

}  // namespace vorod
