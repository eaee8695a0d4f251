// plugin-host/sandbox/host.h: the host functions an extension may call, as
// the host implements them on the state of the running call: HTTP through
// its outside services, its key-value store, notifications and its log.
// Every refusal is an answer to the extension, never a failed call.
#pragma once

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "plugin-host/sandbox/kv.h"
#include "plugin-host/sandbox/log.h"
#include "plugin-host/sandbox/outside.h"
#include "plugin-host/sandbox/printed.h"

namespace sandbox {

namespace wasi {
class Resources;
}

// What all calls of one extension share.
struct Shared {
  Shared(std::string name, std::vector<std::string> hosts, std::optional<std::filesystem::path> log_path,
         std::shared_ptr<Outside> outside, Kv kv)
      : name(std::move(name)),
        hosts(std::move(hosts)),
        log(std::move(log_path)),
        outside(std::move(outside)),
        kv(std::move(kv)) {}

  std::string name;                // the manifest's name, for sentences
  std::vector<std::string> hosts;  // the hosts its manifest may reach
  Log log;
  std::shared_ptr<Outside> outside;
  std::mutex kv_mu;  // guards kv
  Kv kv;
};

// HTTP requests one call may make.
inline constexpr std::uint32_t kHttpBudget = 8;
// The longest one request may wait.
inline constexpr std::chrono::milliseconds kHttpWait{10000};

// The host functions' share of one call's state.
struct State {
  std::chrono::steady_clock::time_point deadline;
  Shared* shared = nullptr;
  std::uint32_t http_budget = kHttpBudget;
  std::chrono::steady_clock::time_point start;  // of the call, the zero of its clock
  Printed* out = nullptr;  // the guest's standard output
  Printed* err = nullptr;  // and its standard error
  // The call's WASI streams, clock and resources.
  std::shared_ptr<wasi::Resources> wasi;
};

namespace host {

// `http`: spends one of the call's budget, then checks the time left, the
// address and the body, and hands the request to the outside services with
// a timeout of at most 10 s.
Result<HttpResponse> http(State& state, HttpRequest request);
// `fleet`: the outside services' answer, the project passed unchanged.
Result<std::vector<plugin::Agent>> fleet(State& state, const std::optional<std::string>& project);
// `kv-get` and `kv-set`, each under the store's mutex.
std::optional<std::string> kv_get(State& state, std::string_view key);
Status kv_set(State& state, std::string_view key, std::optional<std::string_view> value);
// `notify`: the title cut to 80 characters, the body to 240.
Status notify(State& state, std::string_view title, std::string_view body);
// `log`.
void log(State& state, std::string_view text);

}  // namespace host
}  // namespace sandbox
