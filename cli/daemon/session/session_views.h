// cli/daemon/session/session_views.h: what the project watchers see of the live agent
// sessions. One copy per session, taken under that session's lock, so the
// watchers can work on them without holding any session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/session_parts.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::culprit {

struct SessionView {
  std::filesystem::path folder;   // the working folder, resolved
  std::filesystem::path project;
  proto::SessionId id;
  std::uint64_t status_since = 0;  // Unix ms
  proto::Status status = proto::Status::Starting;
};

// The live sessions that run an AI agent: neither ended nor lost, and neither
// a plain shell nor a custom command. In id order.
std::vector<SessionView> session_views(DaemonState& state);

}  // namespace vorod::culprit
