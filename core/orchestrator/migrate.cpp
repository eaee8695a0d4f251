/*
 * Recognises a saved session that played the Orchestrator and strips it down to a plain one. The
 * role flag that the test looks for is removed on the way, so a second call on the same session
 * gives none.
 */
#include "core/orchestrator/migrate.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/i18n.h"
#include "core/proto/session.h"

namespace orchestrator {
namespace {

constexpr std::string_view kRoleArg = "--append-system-prompt";

}  // namespace

bool is_old_orchestrator(const proto::SessionInfo& info) {
  if (!info.name || (*info.name != "Orchestrator" && *info.name != "Capitão")) return false;
  if (info.agent.kind != proto::AgentKind::Claude) return false;
  const std::vector<std::string>& args = info.agent.args;
  return std::find(args.begin(), args.end(), kRoleArg) != args.end();
}

std::optional<std::vector<proto::PlanStep>> migrate_old_session(proto::SessionInfo& info) {
  if (!is_old_orchestrator(info)) return std::nullopt;
  info.name = i18n::translate("Old orchestrator");
  std::vector<std::string> kept;
  const std::vector<std::string>& args = info.agent.args;
  // From `-m opus --append-system-prompt text` only `-m opus` is kept; a flag that comes last is
  // dropped alone.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kRoleArg) {
      ++i;  // its text goes with it
      continue;
    }
    kept.push_back(args[i]);
  }
  info.agent.args = std::move(kept);
  info.plan_since.clear();
  // Hands the steps over and leaves the session's plan empty.
  return std::exchange(info.plan, {});
}

}  // namespace orchestrator
