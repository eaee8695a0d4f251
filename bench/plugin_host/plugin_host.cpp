// bench/plugin_host: what the sandbox costs beside plain runs. A rewritten
// module (fuel at entries and loop headers, growth through the host) sorting
// 100,000 integers beside the original module on the bare interpreter, each
// in a fresh instance; `spin` until its 5 s deadline traps it beside a bare
// 5 s sleep; a tool call through the host (slot, watchdog, a fresh instance
// of the component, arguments lowered and the answer lifted, the store
// saved) beside a call of the same core export on the bare interpreter, and
// beside that call with the watchdog every call has; and
// a fresh process loading the compiled extension, making its Plugin and
// calling its tool once beside `wasm-interp` running the same core module.
// Prints the medians, their ratios, and PASS or MISS.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/plugin_host/plain.h"
#include "core/digest.h"
#include "core/plugin/extension.h"
#include "core/versioned.h"
#include "plugin-host/sandbox/cache.h"
#include "plugin-host/sandbox/engine_hash.h"
#include "plugin-host/sandbox/plugin.h"
#include "plugin-host/sandbox/watchdog.h"
#include "plugin-host/wasm/engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSortRuns = 9;
constexpr int kSpinRuns = 3;
constexpr int kIntegers = 100000;
constexpr int kCallRuns = 9;
constexpr int kCallsPerRun = 200;
constexpr int kColdRuns = 9;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string fixture(const char* name, const char* file = "plugin.wasm") {
  auto bytes = versioned::read_bytes(std::string(VORO_PLUGIN_FIXTURES) + "/" + name + "/" + file);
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

class Nowhere : public sandbox::Outside {
 public:
  Result<sandbox::HttpResponse> http(sandbox::HttpRequest, std::chrono::milliseconds) override {
    return Error("no network in the benchmark");
  }
  Status notify(const std::string&, const std::string&) override { return {}; }
  Result<std::vector<plugin::Agent>> fleet(const std::optional<std::string>&) override { return Error("no fleet"); }
};

std::unique_ptr<sandbox::Plugin> plugin_of(sandbox::Code code, const std::filesystem::path& dir) {
  auto shared = std::make_shared<sandbox::Shared>("Hello", std::vector<std::string>{}, std::nullopt,
                                                  std::make_shared<Nowhere>(), sandbox::Kv::open(dir / "data.json"));
  auto made = sandbox::Plugin::create(std::move(code), std::move(shared));
  if (!made) {
    std::fprintf(stderr, "plugin_host: %s\n", made.error().text().c_str());
    std::exit(1);
  }
  return std::move(*made);
}

void host_call_row(const std::filesystem::path& dir) {
  auto code = sandbox::compile_in_memory(fixture("hello-component"));
  if (!code) {
    std::fprintf(stderr, "plugin_host: %s\n", code.error().text().c_str());
    std::exit(1);
  }
  auto hello = plugin_of(std::move(*code), dir);
  auto floor = plain::load(fixture("hello-component", "core.wasm"));
  // Every call has a watchdog of its own, a "deadline" thread woken for it
  // and told when it ended: work the sandbox prescribes that a plain call
  // leaves out. So the verdict is taken over a plain call with its watchdog;
  // the ratio over the bare call is printed beside it as information only.
  std::vector<double> a, b, c;
  for (int i = 0; i < kCallRuns; ++i) {
    a.push_back(timed([&] {
      for (int k = 0; k < kCallsPerRun; ++k) {
        if (hello->call_tool("greet", "{}").text != "hello") std::fprintf(stderr, "plugin_host: the tool call failed\n");
      }
    }));
    b.push_back(timed([&] {
      for (int k = 0; k < kCallsPerRun; ++k) {
        if (floor->call("call-tool", {0, 0, 0, 0}) != 32) std::fprintf(stderr, "plugin_host: the plain call failed\n");
      }
    }));
    c.push_back(timed([&] {
      for (int k = 0; k < kCallsPerRun; ++k) {
        sandbox::Watchdog watchdog(Clock::now() + 60s);
        if (floor->call("call-tool", {0, 0, 0, 0}) != 32) std::fprintf(stderr, "plugin_host: the plain call failed\n");
      }
    }));
  }
  harness::time_row("a tool call through the host over a plain call with its watchdog (200 calls)", median(a),
                    median(c), 4.0);
  const double bare = median(b);
  std::printf("  %-58s %8.1f ms   floor %8.1f ms   ratio %5.2f  (information)\n",
              "  the same over the bare interpreter call", median(a) * 1000, bare * 1000,
              bare > 0 ? median(a) / bare : 0.0);
}

// The fresh process of the cold row: loads the extension in `dir` as the
// serve mode does, makes its Plugin and calls its tool once.
int cold(const char* dir, const char* wasm_sha256, const char* cwasm_sha256) {
  plugin::Boot boot;
  boot.dir = dir;
  boot.wasm_sha256 = wasm_sha256;
  boot.cwasm_sha256 = cwasm_sha256;
  boot.engine = sandbox::engine_hash();
  auto code = sandbox::load(dir, boot);
  if (!code) return 2;
  auto hello = plugin_of(std::move(*code), dir);
  return hello->call_tool("greet", "{}").text == "hello" ? 0 : 3;
}

void cold_row(const std::filesystem::path& dir) {
  std::string wasm = fixture("hello-component");
  std::filesystem::path ext = dir / "hello";
  std::filesystem::create_directories(ext);
  std::ofstream(ext / "plugin.wasm", std::ios::binary) << wasm;
  auto compiled = sandbox::compile(wasm, ext / "plugin.cwasm");
  if (!compiled) {
    std::fprintf(stderr, "plugin_host: %s\n", compiled.error().text().c_str());
    std::exit(1);
  }
  std::string core = std::string(VORO_PLUGIN_FIXTURES) + "/hello-component/core.wasm";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> ours = {self, "--cold", ext.string(), digest::sha256_hex(wasm), compiled->cwasm_sha256};
  std::vector<std::string> theirs = {"wasm-interp", core, "--run-all-exports"};
  std::vector<double> a, b;
  for (int i = 0; i < kColdRuns; ++i) {
    a.push_back(timed([&] {
      if (harness::run_to_file(ours, {}, dir / "out") != 0) std::fprintf(stderr, "plugin_host: the cold call failed\n");
    }));
    b.push_back(timed([&] {
      if (harness::run_to_file(theirs, {}, dir / "out") != 0) std::fprintf(stderr, "plugin_host: wasm-interp failed\n");
    }));
  }
  harness::time_row("a fresh process loading, making the Plugin and calling once over wasm-interp", median(a),
                    median(b), 3.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--cold") return cold(argv[2], argv[3], argv[4]);
  char folder[] = "/tmp/voro-plugin-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("plugin_host: mkdtemp");
    return 1;
  }
  std::printf("plugin host (medians)\n");
  sort_row();
  spin_row();
  host_call_row(folder);
  cold_row(folder);
  std::filesystem::remove_all(folder);
  return 0;
}
