#include "cli/daemon/session/session_lists.h"

#include <algorithm>
#include <array>
#include <optional>

#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "core/procs.h"

namespace vorod {
namespace {

using proto::AgentKind;

std::optional<AgentKind> kind_of_tool(std::uint8_t code) {
  static constexpr std::array<std::optional<AgentKind>, 10> kTools = {
      AgentKind::Claude, AgentKind::Codex, AgentKind::Antigravity, AgentKind::Cursor, AgentKind::OpenCode,
      AgentKind::Amp,    std::nullopt,     std::nullopt,           AgentKind::Grok,   AgentKind::Muse};
  return code < kTools.size() ? kTools[code] : std::nullopt;
}

}  // namespace

std::uint32_t live_session_count(DaemonState& state, std::span<const std::uint8_t> tools) {
  return count_live_kinds(sessions(state), 0, tools);
}

std::uint32_t count_live_kinds(const std::vector<SessionHandle>& list, std::uint32_t start,
                               std::span<const std::uint8_t> tools) {
  std::uint32_t count = start;
  for (const SessionHandle& s : list) {
    proto::SessionInfo info = s->info();
    if (info.status == proto::Status::Exited || info.status == proto::Status::Lost) continue;
    bool named = std::any_of(tools.begin(), tools.end(),
                             [&](std::uint8_t code) { return kind_of_tool(code) == info.agent.kind; });
    if (named) ++count;
  }
  return count;
}

std::function<std::uint32_t(std::span<const std::uint8_t>)> live_session_counter(StateHandle state) {
  return [state = std::move(state)](std::span<const std::uint8_t> tools) { return live_session_count(*state, tools); };
}

std::vector<SessionFolder> session_folders(const std::vector<SessionHandle>& list) {
  std::vector<SessionFolder> out;
  for (const SessionHandle& s : list) {
    proto::SessionInfo info = s->info();
    if (info.ports.empty()) continue;
    out.push_back({procs::resolve_path(info.cwd), info.id, std::move(info.ports)});
  }
  return out;
}

std::optional<SessionRecord> record_in_folder(Session& session, const std::filesystem::path& folder) {
  Session::Guard core = session.lock();
  if (!paths::same_path(core->info.cwd, folder)) return std::nullopt;
  return SessionRecord{core->info, std::vector<proto::ActivityEntry>(core->activity.begin(), core->activity.end())};
}

}  // namespace vorod
