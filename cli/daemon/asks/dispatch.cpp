// The arms of this feature; each answers its requests and leaves the others.
#include "cli/daemon/dispatch_arms.h"
#include "core/proto/client_msg.h"

namespace vorod {

std::optional<Status> dispatch_asks(const RequestContext&, const proto::ClientMsg&) { return std::nullopt; }

}  // namespace vorod
