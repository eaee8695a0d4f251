/*
 * Turns a finished tool call into a ToolRun entry on its session, with its success, duration and
 * shortened output, then asks for a save once the session lock is released. A session that is not
 * found is skipped silently.
 */
#include "cli/daemon/gateway/tool_run.h"

#include <nlohmann/json.hpp>

#include "cli/daemon/session/session.h"
#include "core/mcp/result.h"
#include "core/proto/text.h"

namespace gateway {

using Json = nlohmann::ordered_json;

void record_tool_run(vorod::DaemonState& state, const proto::SessionId& id, const std::string& label,
                     const Json& result, std::uint64_t ms) {
  vorod::SessionHandle s = vorod::session(state, id);
  if (!s) return;
  const bool ok = !mcp::is_error(result);
  // Prepared before the session is locked, to keep the lock short.
  const std::string output = proto::truncate(proto::trim(mcp::result_text(result)), 1200);
  {
    vorod::Session::Guard core = s->lock();
    if (core->info.agent.kind != proto::AgentKind::Claude) core->info.tool_calls += 1;
    vorod::push_activity(*core, state, proto::ActivityKind::ToolRun{label, ok, ms, output});
  }
  vorod::save_soon(state);
}

}  // namespace gateway
