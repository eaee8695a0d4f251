// cli/daemon/memory/requests.h: the apps' requests on project memory. The
// user writes, rewrites, confirms, disputes, forgets and takes back memories
// (EditMemory, the user's alone), and anyone lists them within its scope: the
// user every project, an agent only its own (ListMemories).
#pragma once

#include <filesystem>
#include <optional>

#include "cli/daemon/runtime/request.h"
#include "core/proto/messages_fwd.h"
#include "core/proto/requests.h"
#include "core/result.h"

namespace memory {

// Applies one edit of the user to the project's store (the path as sent),
// then publishes the store and rewrites the project's session notes. Fails
// with one translated sentence, the store unchanged.
::Status handle_memory_request(vorod::DaemonState& state, const std::filesystem::path& project, const Edit& edit);

// The arm of ListMemories, EditMemory and PromoteMemory; none for any other
// request.
std::optional<::Status> app_request(const vorod::RequestContext& r, const proto::ClientMsg& msg);

}  // namespace memory
