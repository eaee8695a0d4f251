// plugin-host/component/wasi.h: the host side of WASI 0.2 for one call of an
// extension. Every WASI function a component imports is bound to `call`,
// which lifts the guest's core arguments, runs the function on the call's
// resources and lowers its answer back into the guest.
//
// What an extension reaches through WASI is fixed here: its standard output
// and error go into the call's `Printed` buffers, its standard input is a
// closed stream, it has no environment, no arguments, no working folder and
// no preopened folders (so every file system operation is refused), every
// socket, bind, connect and name lookup is refused, its monotonic clock is
// the call clock and its timers never outlast the call's deadline by more
// than the call clock's grace, terminals are none, and `wasi:cli/exit` ends
// the call with an error that `exited` recognises.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "plugin-host/component/abi.h"
#include "plugin-host/sandbox/call_clock.h"
#include "plugin-host/sandbox/host.h"
#include "plugin-host/sandbox/printed.h"

namespace sandbox::wasi {

// Most resources one call may hold at once.
inline constexpr std::size_t kMaxResources = 1'000'000;

// What a host-side resource is. Only these can ever exist: files, sockets,
// errors and terminals are never handed out.
enum class Kind : std::uint8_t { input_stream, output_stream, pollable, network };

struct Resource {
  Kind kind = Kind::pollable;
  Printed* printed = nullptr;  // an output stream's buffer
  std::optional<Wake> timer;   // a pollable of the call clock; none: always ready
};

// The WASI side of one call's state: its streams' buffers, its clock and the
// resources the guest holds, by the representation its handles carry.
class Resources {
 public:
  using Clock = std::chrono::steady_clock;

  Resources(Printed& out, Printed& err, CallClock clock) : out_(&out), err_(&err), clock_(clock) {}

  Printed& out() { return *out_; }
  Printed& err() { return *err_; }
  const CallClock& clock() const { return clock_; }

  // Adds a resource and answers its representation, or fails when the call
  // already holds kMaxResources.
  Result<std::uint32_t> add(Resource r);
  // The resource `rep` stands for, when it is of `kind`.
  Result<Resource*> get(std::uint32_t rep, Kind kind);
  void remove(std::uint32_t rep) { table_.erase(rep); }
  std::size_t size() const { return table_.size(); }

  // How a wait for a timer passes the time; it returns at `until` or later.
  // Tests drive it instead of sleeping.
  std::function<void(Clock::time_point until)> sleep_until = [](Clock::time_point until) {
    std::this_thread::sleep_until(until);
  };

 private:
  Printed* out_;
  Printed* err_;
  CallClock clock_;
  std::unordered_map<std::uint32_t, Resource> table_;
  std::uint32_t next_ = 1;
};

// Runs the WASI function `function` (its component-level name, such as
// "[method]output-stream.blocking-write-and-flush" or
// "[resource-drop]pollable") of the interface `interface_name` (as the
// import names it, at any 0.2.x version) for the guest `g`, on the call's
// `state.wasi`. Fails for an unknown function, a value that is invalid
// across the boundary, a handle of the wrong kind, and `wasi:cli/exit`; each
// failure ends the call. Every refusal WASI can express is an answer.
Result<std::vector<Value>> call(State& state, component::Guest& g, std::string_view interface_name,
                                std::string_view function, const std::vector<Value>& flat);

// The type of a WASI function, to check a component's imports against; null
// when the host has no such function.
const component::FuncType* find(std::string_view interface_name, std::string_view function);

// The status the guest passed to `wasi:cli/exit` when `e` is how `call`
// ended its call that way (0 for success), else none.
std::optional<std::uint8_t> exited(const Error& e);

}  // namespace sandbox::wasi
