// cli/daemon/browser/point/dispatch.h: the arms of PointAt and SendPoint.
#pragma once

#include <optional>

#include "cli/daemon/runtime/request.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"

namespace point {

// The arm's result, or none when `msg` is no pointing request.
std::optional<Status> dispatch(const vorod::RequestContext& request, const proto::ClientMsg& msg);

}  // namespace point
