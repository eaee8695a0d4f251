#include "cli/daemon/browser/input.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/address.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/session/session.h"
#include "core/cdp/connection.h"
#include "core/times.h"

namespace browser {
namespace {

using cdp::Json;
using In = proto::LiveInput;

constexpr auto kHistoryLimit = std::chrono::seconds(30);

// The agent's page: its active one, else one made under the agent's handle.
Result<AgentPage> ensured(vorod::DaemonState& state, const proto::SessionId& id) {
  if (std::optional<AgentPage> page = active_page_locked(id)) return *page;
  Result<vorod::SessionHandle> found = vorod::require_session(vorod::session(state, id), id);
  if (!found) return std::move(found).error();
  const proto::SessionInfo info = (*found)->info();
  std::shared_ptr<AgentHandle> handle = agent_handle(id, info.project.empty() ? info.cwd : info.project);
  std::lock_guard<std::mutex> acting(handle->action_lock);
  return ensure_page(state, id);
}

void stamp(const proto::SessionId& id) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it != reg.agents.end()) it->second.nav_started_ms = times::now_ms();
}

Status navigate(vorod::DaemonState& state, const proto::SessionId& id, const std::string& typed) {
  const std::string url = normalize_url(typed);
  Result<AgentPage> page = ensured(state, id);
  if (!page) return std::move(page).error();
  stamp(id);
  Json params = Json::object();
  params["url"] = url;
  (void)cdp::cdp_send(*page->connection, page->session, "Page.navigate", params);
  return {};
}

Status step_history(const proto::SessionId& id, int step) {
  std::optional<AgentPage> page = active_page_locked(id);
  if (!page) return {};
  Result<Json> history =
      cdp::cdp_request(page->connection, page->session, "Page.getNavigationHistory", Json::object(), kHistoryLimit);
  if (!history) return std::move(history).error();
  const Json& current = (*history)["currentIndex"];
  const long long index = current.is_number_integer() ? current.get<long long>() : 0;
  const Json& entries = (*history)["entries"];
  const long long count = entries.is_array() ? static_cast<long long>(entries.size()) : 0;
  const long long target = index + step;
  if (target < 0 || target >= count) return {};
  const Json& entry = entries[static_cast<std::size_t>(target)];
  if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_integer()) return {};
  stamp(id);
  Json params = Json::object();
  params["entryId"] = entry["id"];
  (void)cdp::cdp_send(*page->connection, page->session, "Page.navigateToHistoryEntry", params);
  return {};
}

Status reload(vorod::DaemonState& state, const proto::SessionId& id) {
  if (std::optional<AgentPage> page = active_page_locked(id)) {
    (void)cdp::cdp_send(*page->connection, page->session, "Page.reload", Json::object());
    return {};
  }
  Result<AgentPage> page = ensured(state, id);
  if (!page) return std::move(page).error();
  return {};
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

Status open(vorod::DaemonState& state, const proto::SessionId& id, const std::optional<std::string>& typed) {
  const std::string url = !typed || blank(*typed) ? std::string("about:blank") : normalize_url(*typed);
  Result<AgentPage> page = ensured(state, id);
  if (!page) return std::move(page).error();
  stamp(id);
  Result<std::uint32_t> tab = open_tab(state, id, url);
  if (!tab) return std::move(tab).error();
  return {};
}

}  // namespace

bool takes_input(const proto::LiveInput& input) {
  return input.is<In::Navigate>() || input.is<In::Back>() || input.is<In::Forward>() || input.is<In::Reload>() ||
         input.is<In::Open>();
}

Status page_command(vorod::DaemonState& state, const proto::SessionId& id, const proto::LiveInput& input) {
  if (auto* m = input.get_if<In::Navigate>()) return navigate(state, id, m->url);
  if (input.is<In::Back>()) return step_history(id, -1);
  if (input.is<In::Forward>()) return step_history(id, 1);
  if (input.is<In::Reload>()) return reload(state, id);
  if (auto* m = input.get_if<In::Open>()) return open(state, id, m->url);
  return {};
}

}  // namespace browser
