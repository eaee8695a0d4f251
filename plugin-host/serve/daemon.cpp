// plugin-host/serve/daemon.cpp
#include "plugin-host/serve/daemon.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/plugin/records.h"

namespace serve {
namespace {

// Carries the extension's requests for outside services to the daemon and reads the answers back
// into records. The deadline of the running call is kept per thread, so ask_briefly sees it only
// when it runs on the thread that holds the CallDeadline. http does not consult it and waits by
// its own timeout.
thread_local std::optional<std::chrono::steady_clock::time_point> call_deadline;

}  // namespace

// The previous deadline is kept and put back by the destructor, so nested calls on one thread must
// end in reverse order.
CallDeadline::CallDeadline(std::chrono::steady_clock::time_point deadline) : outer_(call_deadline) {
  call_deadline = deadline;
}

CallDeadline::~CallDeadline() { call_deadline = outer_; }

std::optional<std::chrono::steady_clock::time_point> CallDeadline::current() { return call_deadline; }

Result<sandbox::HttpResponse> Daemon::http(sandbox::HttpRequest request, std::chrono::milliseconds timeout) {
  nlohmann::ordered_json params = request.to_json();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  // The cast drops fractions: 2,500 ms is sent as 2, and 300 ms would be 0 but is raised to 1.
  params["timeout_s"] = static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 1));
  Result<json_strict::Value> answer = wire_->ask("voro/http", params, timeout + std::chrono::seconds(5));
  if (!answer) return std::move(answer).error();
  // With exceptions turned off, a failed parse yields a discarded value, which is left to
  // from_json to judge.
  nlohmann::ordered_json result = nlohmann::ordered_json::parse(compact(*answer), nullptr, false);
  return sandbox::HttpResponse::from_json(result);
}

Result<json_strict::Value> Daemon::ask_briefly(std::string_view method, const nlohmann::ordered_json& params) {
  auto wait = std::chrono::steady_clock::duration(kDaemonWait);
  if (auto deadline = CallDeadline::current()) {
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return Error("Voro did not answer in time.");
    // With 2 s of the call left the wait is 2 s; with 8 s left it stays at kDaemonWait.
    wait = std::min(wait, left);
  }
  return wire_->ask(method, params, wait);
}

Result<std::vector<plugin::Agent>> Daemon::fleet(const std::optional<std::string>& project) {
  // Without a project the member is sent as null, not left out.
  nlohmann::ordered_json params = {{"project", project ? nlohmann::ordered_json(*project) : nullptr}};
  Result<json_strict::Value> answer = ask_briefly("voro/fleet", params);
  if (!answer) return std::move(answer).error();
  return plugin::read_record<std::vector<plugin::Agent>>(*answer);
}

Status Daemon::notify(const std::string& title, const std::string& body) {
  Result<json_strict::Value> answer = ask_briefly("voro/notify", {{"title", title}, {"body", body}});
  if (!answer) return std::move(answer).error();
  return {};
}

}  // namespace serve
