// plugin-host/sandbox/plugin.h: a loaded extension and the runner every one
// of its calls goes through: a slot, a deadline with its watchdog, a fresh
// instance within the call's limits, then the store saved, the printed
// output logged and any failure turned into one sentence.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin-host/sandbox/cache.h"
#include "plugin-host/sandbox/host.h"
#include "plugin-host/sandbox/slots.h"
#include "plugin-host/wasm/engine.h"

namespace sandbox {

// How long a call may take: the seconds its sentences name, and the length
// the deadline is set by (the same, unless a test drives the deadline).
struct Limit {
  int seconds = 0;
  std::chrono::milliseconds length{0};

  static Limit of(int seconds) { return {seconds, std::chrono::seconds(seconds)}; }
};

class Plugin {
 public:
  Plugin(Code code, std::shared_ptr<Shared> shared);

  // What a call gave: its results, or the sentence for the user (the whole
  // error went to the extension's log first).
  struct Outcome {
    bool ok = false;
    std::vector<Value> results;
    std::string failure;
  };

  // Runs the export `name` of the extension's code with `args`. Callable
  // from several threads at once.
  Outcome run(std::string_view name, const std::vector<Value>& args, Limit limit);

  Shared& shared() { return *shared_; }
  int calls_in_flight() const { return slots_.in_flight(); }
  // The objects held by the runtime stores, for leak checks.
  std::size_t object_count() const;

 private:
  Code code_;
  std::shared_ptr<Shared> shared_;
  Slots slots_;
  std::array<std::unique_ptr<Store>, kSlots> stores_;  // one per slot
};

}  // namespace sandbox
