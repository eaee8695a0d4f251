// cli/daemon/memory/tool.h: the two memory tools of the agents' gateway.
// voro_remember notes one durable fact or decision of the caller's project
// (one sentence, no secret, no order to other agents, at most five per turn);
// voro_recall answers at most five item lines under a header that marks them
// as data, dropping facts whose files are gone and marking those items stale.
// Every refusal is a tool result; a call never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/ids.h"
#include "core/proto/memory.h"

namespace vorod {
struct DaemonState;
}

namespace memory {

// voro_remember, then voro_recall, as the gateway lists them.
nlohmann::ordered_json tool_definitions();

// Whether `name` is one of the two tools.
bool is_memory_tool(std::string_view name);

// The result of one call of `name` with `arguments` by `caller` (the session
// the gateway bound; none for a call from outside a session). `folder` is
// the tool server's working folder.
nlohmann::ordered_json handle_memory_tool(vorod::DaemonState& state, const std::optional<proto::SessionId>& caller,
                                          const std::filesystem::path& folder, std::string_view name,
                                          const nlohmann::ordered_json& arguments);

// The origin of an item the session leaves now; none when it is gone.
std::optional<Origin> tool_origin(vorod::DaemonState& state, const proto::SessionId& session, Author by, Via via,
                                  std::string_view text);

// Appends a Recalled entry for `ids` to the session's activity.
void log_delivery(vorod::DaemonState& state, const proto::SessionId& session, const std::vector<std::string>& ids,
                  Delivery via);

// The positions of the items of `kind`, newest origin first (stable).
std::vector<std::size_t> newest_of_kind(const std::vector<Memory>& items, Kind kind);

}  // namespace memory
