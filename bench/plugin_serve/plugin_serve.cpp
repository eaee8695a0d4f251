// bench/plugin_serve: what the serve loop adds to a tool call. The hello
// extension, compiled once into its folder, is served by a real
// `voro-plugin-host serve` started as the daemon starts it; after a
// warm-up, rounds of `tools/call` requests go one at a time (write the line,
// read the answer) beside rounds of `Plugin::call_tool` on the same code
// loaded in this process and rounds of a line of the same length echoed by
// cat on pipes (the crossing to another process and back that a sandbox of
// its own costs every call), in turn so that a busy moment of the machine
// falls on all. Prints the medians of the rounds, their ratio over the call
// in process and the line together, PASS or MISS, and for information the
// ratio over the call in process alone.
//
//   plugin_serve [--runs N] [--calls N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/plugin_serve/served.h"
#include "plugin-host/sandbox/plugin.h"

namespace {

using harness::Clock;
using plugin_bench::fail;

constexpr double kTarget = 1.3;
constexpr int kWarmUp = 50;

class Nowhere : public sandbox::Outside {
 public:
  Result<sandbox::HttpResponse> http(sandbox::HttpRequest, std::chrono::milliseconds) override {
    return Error("no network in the benchmark");
  }
  Status notify(const std::string&, const std::string&) override { return {}; }
  Result<std::vector<plugin::Agent>> fleet(const std::optional<std::string>&) override { return Error("no fleet"); }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  int calls = 200;
  if (!harness::parse_flags(argc, argv,
                            {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }},
                             {"--calls", [&](const std::string& v) { calls = harness::at_least(v, 1); }}},
                            "plugin_serve [--runs N] [--calls N]")) {
    return 2;
  }
  harness::catch_interrupts();
  char folder[] = "/tmp/voro-plugin-serve-XXXXXX";
  if (!mkdtemp(folder)) fail("cannot make a temporary folder");
  const plugin_bench::fs::path dir = folder;
  const plugin_bench::Prepared prepared = plugin_bench::prepare(dir);

  // In process: the same code and store, a log file of its own.
  auto code = sandbox::load(dir, prepared.boot);
  if (!code) fail(code.error().text());
  auto shared = std::make_shared<sandbox::Shared>("Hello", std::vector<std::string>{"api.example.com"},
                                                  dir / "log-in-process", std::make_shared<Nowhere>(),
                                                  sandbox::Kv::open(dir / "data.json"));
  auto made = sandbox::Plugin::create(std::move(*code), std::move(shared));
  if (!made) fail(made.error().text());
  sandbox::Plugin& hello = **made;
  auto local_call = [&] {
    if (hello.call_tool("greet", R"({"q":1})").text != "hello") fail("the in-process call failed");
  };

  {
    plugin_bench::Served host(dir, prepared.boot_line);
    // The extension runs in a process of its own, so each call crosses to
    // it and back: the least that costs is a line echoed by cat on the same
    // pipes, which the floor holds beside the call in process.
    plugin_bench::Served echo("/bin/cat", {}, dir);
    const std::string request =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"greet","arguments":{"q":1}}})";
    auto echo_call = [&] {
      echo.write_line(request);
      if (echo.next_line() != request) fail("cat did not echo the line");
    };
    std::uint64_t id = 0;
    for (int i = 0; i < kWarmUp && !harness::interrupted(); ++i) {
      plugin_bench::call_greet(host, ++id);
      local_call();
      echo_call();
    }
    std::vector<double> ours, floor, trips;
    for (int r = 0; r < runs && !harness::interrupted(); ++r) {
      auto start = Clock::now();
      for (int k = 0; k < calls; ++k) plugin_bench::call_greet(host, ++id);
      ours.push_back(harness::seconds(Clock::now() - start));
      start = Clock::now();
      for (int k = 0; k < calls; ++k) local_call();
      floor.push_back(harness::seconds(Clock::now() - start));
      start = Clock::now();
      for (int k = 0; k < calls; ++k) echo_call();
      trips.push_back(harness::seconds(Clock::now() - start));
    }
    if (!ours.empty()) {
      std::printf("plugin serve (medians of %zu rounds of %d calls)\n", ours.size(), calls);
      harness::time_row("tools/call through a warm serve pipe over the call in process and a line through cat",
                        median(ours), median(floor) + median(trips), kTarget);
      std::printf("  %-58s %8.1f ms   floor %8.1f ms   ratio %5.2f  (information)\n",
                  "  the same over Plugin::call_tool alone", median(ours) * 1000, median(floor) * 1000,
                  median(floor) > 0 ? median(ours) / median(floor) : 0);
    }
  }
  plugin_bench::fs::remove_all(dir);
  return 0;
}
