// cli/daemon/conflicts/dispatch.h: the arm of the conflict forecast.
#pragma once

#include <optional>

#include "cli/daemon/runtime/request.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"

namespace vorod {

// The detail of a predicted merge conflict, on a thread of its own.
std::optional<Status> dispatch_conflicts(const RequestContext& request, const proto::ClientMsg& msg);

}  // namespace vorod
