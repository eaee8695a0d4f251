// bench/plugin_host: what the sandbox costs beside plain runs. A rewritten
// module (fuel at entries and loop headers, growth through the host) sorting
// 100,000 integers beside the original module on the bare interpreter, each
// in a fresh instance; and `spin` until its 5 s deadline traps it beside a
// bare 5 s sleep. Prints the medians, their ratios, and PASS or MISS.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/plugin_host/plain.h"
#include "core/versioned.h"
#include "plugin-host/sandbox/watchdog.h"
#include "plugin-host/wasm/engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSortRuns = 9;
constexpr int kSpinRuns = 3;
constexpr int kIntegers = 100000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string fixture(const char* name) {
  auto bytes = versioned::read_bytes(std::string(VORO_PLUGIN_FIXTURES) + "/" + name + "/plugin.wasm");
  if (!bytes || !*bytes) {
    std::fprintf(stderr, "plugin_host: build the %s fixture first\n", name);
    std::exit(1);
  }
  return **bytes;
}

std::unique_ptr<sandbox::Module> rewritten(const std::string& wasm) {
  sandbox::Rewritten r = sandbox::engine().rewrite(wasm);
  std::string error;
  auto module = r.ok ? sandbox::engine().load(r.bytes, &error) : nullptr;
  if (!module) {
    std::fprintf(stderr, "plugin_host: %s\n", r.ok ? error.c_str() : r.error.c_str());
    std::exit(1);
  }
  return module;
}

// One call as the sandbox's runner makes it: a deadline with its watchdog.
sandbox::Answer sandboxed(sandbox::Store& store, const sandbox::Module& m, const char* name,
                          std::vector<sandbox::Value> args, Clock::duration limit) {
  sandbox::Bounds bounds;
  bounds.deadline = Clock::now() + limit;
  sandbox::Watchdog watchdog(bounds.deadline);
  return store.call(m, name, args, bounds);
}

template <class F>
double timed(F&& f) {
  Clock::time_point start = Clock::now();
  f();
  return harness::seconds(Clock::now() - start);
}

void sort_row() {
  std::string wasm = fixture("sort");
  auto ours = rewritten(wasm);
  auto floor = plain::load(wasm);
  auto store = sandbox::engine().new_store();
  std::vector<double> a, b;
  // In turn, so that a busy moment of the machine falls on both.
  for (int i = 0; i < kSortRuns; ++i) {
    a.push_back(timed([&] {
      sandbox::Answer r = sandboxed(*store, *ours, "sort", {sandbox::Value::i32(kIntegers)}, 60s);
      if (!r.ok || r.results[0].as_i32() != 1) std::fprintf(stderr, "plugin_host: the sandboxed sort failed\n");
    }));
    b.push_back(timed([&] {
      if (floor->call("sort", kIntegers) != 1) std::fprintf(stderr, "plugin_host: the plain sort failed\n");
    }));
  }
  harness::time_row("rewritten module sorting 100,000 integers over the original", median(a), median(b), 1.30);
}

void spin_row() {
  auto spin = rewritten(fixture("spin"));
  auto store = sandbox::engine().new_store();
  std::vector<double> a, b;
  for (int i = 0; i < kSpinRuns; ++i) {
    a.push_back(timed([&] {
      sandbox::Answer r = sandboxed(*store, *spin, "hello", {}, 5s);
      if (r.ok || r.failure.kind != sandbox::Trap::interrupt) std::fprintf(stderr, "plugin_host: spin was not trapped\n");
    }));
    b.push_back(timed([] { std::this_thread::sleep_for(5s); }));
  }
  harness::time_row("spin until its 5 s trap over a bare 5 s sleep", median(a), median(b), 1.02);
}

}  // namespace

int main() {
  std::printf("plugin host (medians)\n");
  sort_row();
  spin_row();
  return 0;
}
