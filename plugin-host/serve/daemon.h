// plugin-host/serve/daemon.h: an extension's outside services in the serve
// mode: HTTP, the fleet and notifications asked of the daemon over the
// pipe. The daemon decides what each request may do; the host only carries
// the request and its answer.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin-host/sandbox/outside.h"
#include "plugin-host/serve/wire.h"

namespace serve {

// The deadline of the extension call running on this thread, for the waits
// of the daemon's answers: set by the request thread around each call (the
// host functions run on the thread of their call). None outside a call.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::steady_clock::time_point deadline);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  static std::optional<std::chrono::steady_clock::time_point> current();

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

// The longest wait for the daemon's answer to `voro/fleet` and `voro/notify`.
inline constexpr std::chrono::seconds kDaemonWait{5};

class Daemon : public sandbox::Outside {
 public:
  explicit Daemon(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

  // Waits `timeout` plus 5 s; tells the daemon the timeout's whole seconds,
  // at least 1.
  Result<sandbox::HttpResponse> http(sandbox::HttpRequest request, std::chrono::milliseconds timeout) override;
  // Each waits at most the smaller of 5 s and the call's time left, so that
  // a late ask never holds the call past the daemon's own wait for it.
  Result<std::vector<plugin::Agent>> fleet(const std::optional<std::string>& project) override;
  Status notify(const std::string& title, const std::string& body) override;

 private:
  Result<json_strict::Value> ask_briefly(std::string_view method, const nlohmann::ordered_json& params);

  std::shared_ptr<Wire> wire_;
};

}  // namespace serve
