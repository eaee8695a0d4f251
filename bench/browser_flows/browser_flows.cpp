// Recorded flows, in process, on a real headless Chromium, medians of
// several runs:
//   replay   a 10-step flow (ten fields filled) replayed with run_flow,
//            beside the same ten fills run as direct actions on the same
//            page and connection. Target: within 1.3 times.
//   convert  flows::flow_from_events on a recording of 2,000 events,
//            beside one of 200, the two taking turns. Target: within 12
//            times.
// The browsers' holder is this program run as "browser_flows browser-hold".
// Every browser and holder it starts ends before it exits.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/browser_engine/daemon_side.h"
#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/browser_hold.h"
#include "cli/daemon/browser/flows/replay.h"
#include "cli/daemon/browser/tools/fill.h"
#include "core/flow/convert.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::HttpServer;

constexpr double kReplayTarget = 1.3;
constexpr double kConvertTarget = 12.0;
constexpr int kRuns = 5;
constexpr int kFields = 10;

HttpServer::Response serve(const HttpServer::Request&) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  std::string body = "<title>Form</title><form>";
  for (int i = 0; i < kFields; ++i) {
    body += "<label>Field " + std::to_string(i) + " <input id=f" + std::to_string(i) + "></label>";
  }
  r.body = "<!doctype html><link rel=icon href='data:,'>" + body + "</form>";
  return r;
}

template <class Fn>
double median_ms(int runs, Fn&& fn) {
  std::vector<double> times;
  for (int run = 0; run < runs && !harness::interrupted(); ++run) {
    const Clock::time_point start = Clock::now();
    fn();
    times.push_back(timed_run::ms(Clock::now() - start));
  }
  return timed_run::median(std::move(times));
}

// A recording of `n` events: pages, clicks, fields typed twice, Enter,
// notices and a sign-in now and then.
std::vector<flows::FlowEvent> recording(int n) {
  using E = flows::FlowEvent;
  std::vector<E> out;
  for (int i = 0; static_cast<int>(out.size()) < n; ++i) {
    const std::string k = std::to_string(i);
    switch (i % 8) {
      case 0: out.push_back({E::Open{"http://shop.test/p/" + k}}); break;
      case 1: out.push_back({E::Fill{{"textbox", "Name " + k}, "value " + k, flows::FieldKind::Plain}}); break;
      case 2: out.push_back({E::Fill{{"textbox", "Name " + k}, "final value " + k, flows::FieldKind::Plain}}); break;
      case 3: out.push_back({E::Enter{{"textbox", "Name " + k}}}); break;
      case 4: out.push_back({E::Fill{{"textbox", "Password"}, std::nullopt, flows::FieldKind::Password}}); break;
      case 5: out.push_back({E::Click{{"button", "Save " + k}}}); break;
      case 6: out.push_back({E::Notice{"Saved order " + k + " for Ada Lovelace"}}); break;
      default: out.push_back({E::WentTo{"http://shop.test/orders/" + k + "/done?x=1"}}); break;
    }
  }
  return out;
}

void line(const char* what, double ms) { std::printf("  %-58s %9.3f ms\n", what, ms); }

int run() {
  if (!daemon_side::browser_here_or_say()) return 1;
  test_support::TempHome home;
  HttpServer server(serve);
  daemon_side::Daemon daemon;
  const auto opened = daemon.agent_on_page_or_say(home.path(), "flows", server.url("/form.html"));
  if (!opened) return 1;
  const std::filesystem::path project = home.path() / "flows";
  std::filesystem::create_directories(project / ".voro/flows");
  {
    std::ofstream out(project / ".voro/flows/ten.json");
    out << "{\"steps\": [";
    for (int i = 0; i < kFields; ++i) {
      out << (i ? "," : "") << "{\"fill\": {\"target\": {\"role\": \"textbox\", \"name\": \"Field " << i
          << "\"}, \"value\": \"value " << i << "\"}}";
    }
    out << "]}\n";
  }
  const vorod::StateHandle& state = daemon.state();
  std::printf("== browser flows: in process, one page and connection, medians of %d runs\n", kRuns);
  bool failed = false;
  const double replay = median_ms(kRuns, [&] {
    Result<std::string> ran = flows::run_flow(state, std::nullopt, *opened, "ten", {});
    if (!ran && !failed) {
      failed = true;
      std::fprintf(stderr, "the replay failed: %s\n", ran.error().text().c_str());
    }
  });
  const double direct = median_ms(kRuns, [&] {
    for (int i = 0; i < kFields; ++i) {
      (void)tools::fill_action(*state, *opened, {proto::FillField{"#f" + std::to_string(i), "value " + std::to_string(i)}},
                               false, false);
    }
  });
  line("run_flow of 10 fill steps", replay);
  line("the same 10 fills as direct actions", direct);
  std::printf("  replay ratio %.2f x  (target <= %.2f)  %s\n", replay / direct, kReplayTarget,
              harness::verdict(!failed && replay / direct <= kReplayTarget));

  // The two sizes take turns, so that a busy moment of the machine falls
  // on both alike.
  const std::vector<flows::FlowEvent> small = recording(200), large = recording(2000);
  std::size_t steps = 0;
  std::vector<double> small_times, large_times;
  for (int run = 0; run < 101 && !harness::interrupted(); ++run) {
    small_times.push_back(median_ms(1, [&] { steps += flows::flow_from_events(small).steps.size(); }));
    large_times.push_back(median_ms(1, [&] { steps += flows::flow_from_events(large).steps.size(); }));
  }
  const double small_ms = timed_run::median(std::move(small_times));
  const double large_ms = timed_run::median(std::move(large_times));
  line("flow_from_events of 200 events", small_ms);
  line("flow_from_events of 2,000 events", large_ms);
  std::printf("  convert ratio %.2f x  (target <= %.2f)  %s\n", large_ms / small_ms, kConvertTarget,
              harness::verdict(large_ms / small_ms <= kConvertTarget));
  return steps > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  harness::catch_interrupts();
  return run();
}
