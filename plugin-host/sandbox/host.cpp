// plugin-host/sandbox/host.cpp
#include "plugin-host/sandbox/host.h"

#include "core/plugin/checks.h"
#include "core/proto/text.h"

namespace sandbox::host {

// Carries out what an extension asks of the host during a call. `State` brings that call's
// deadline and HTTP budget, `Shared` the services, log and key-value store that concurrent calls
// have in common, which is why the store is used under `kv_mu`. An HTTP request passes the budget,
// time, address and body checks in that order before it leaves.
Result<HttpResponse> http(State& state, HttpRequest request) {
  if (state.http_budget == 0) {
    return Error("This call already made " + std::to_string(kHttpBudget) + " http requests.");
  }
  // Spent by every request that gets this far, refused or not.
  --state.http_budget;
  auto now = std::chrono::steady_clock::now();
  if (state.deadline <= now) return Error("No time left for another request.");
  auto allowed = plugin::may_call(state.shared->hosts, request.url);
  if (!allowed) return Error(allowed.error().text());
  if (request.body && request.body->size() > kHttpBodyBytes) return Error("The request body is over 5 MB.");
  // The same `now` served the deadline check, so `left` can't be negative, though less than a
  // millisecond rounds down to 0.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(state.deadline - now);
  // With 60 s left the request may wait 10 s; with 3 s left, 3 s.
  auto response = state.shared->outside->http(std::move(request), std::min(left, kHttpWait));
  if (!response) return Error(response.error().text());
  if (response->body.size() > kHttpBodyBytes) return Error("The response is over 5 MB.");
  return response;
}

Result<std::vector<plugin::Agent>> fleet(State& state, const std::optional<std::string>& project) {
  auto agents = state.shared->outside->fleet(project);
  if (!agents) return Error(agents.error().text());
  return agents;
}

std::optional<std::string> kv_get(State& state, std::string_view key) {
  std::lock_guard<std::mutex> lock(state.shared->kv_mu);
  return state.shared->kv.get(key);
}

// Changes memory only; the runner saves the store after the call.
Status kv_set(State& state, std::string_view key, std::optional<std::string_view> value) {
  std::lock_guard<std::mutex> lock(state.shared->kv_mu);
  if (auto refused = state.shared->kv.set(key, value)) return Error(*refused);
  return {};
}

Status notify(State& state, std::string_view title, std::string_view body) {
  auto done = state.shared->outside->notify(proto::truncate(title, 80), proto::truncate(body, 240));
  if (!done) return Error(done.error().text());
  return {};
}

void log(State& state, std::string_view text) { state.shared->log.write(text); }

}  // namespace sandbox::host
