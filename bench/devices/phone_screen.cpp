// phone_screen: an agent's iPhone followed live through the device runtime
// (the AXe video read, the repeat check, the pacing by acknowledgements),
// with a follower that acknowledges every picture at once. The floor is the
// pictures the stand-in AXe wrote in the same run; the goal is at least
// 0.95x of them received, printed with PASS or MISS.
//
// Then the project's app built and opened on that iPhone by the device
// runtime (an Xcode project on the stand-in Mac), beside the same stand-in
// commands that build ran, run alone one after the other, plus the pauses the
// answer must make (the opened app's time to draw, and the two pauses of a
// settled reading of its screen), which no quicker build can skip: within 1.2x.
//
//   phone_screen [--seconds N] [--builds N]
#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/build.h"
#include "cli/daemon/devices/tools/observe.h"
#include "cli/daemon/session/session.h"
#include "core/runner.h"
#include "cli/daemon/devices/stream.h"
#include "cli/daemon/devices/table.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/fakedev_root.h"
#include "tests/support/temp_home.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The stand-in tool a logged command ran, by its name; none for lines that
// are no command of their own.
std::optional<std::filesystem::path> tool_path(const test_support::FakeMac& mac, const std::string& name) {
  for (const char* folder : {"usr/bin", "opt/homebrew/bin"}) {
    const std::filesystem::path p = mac.root() / folder / name;
    std::error_code ec;
    if (std::filesystem::is_symlink(p, ec)) return p;
  }
  return std::nullopt;
}

int build_leg(test_support::FakeMac& mac, const vorod::StateHandle& state, int builds) {
  const std::filesystem::path project = mac.root() / "work/shop";
  std::filesystem::create_directories(project / ".git");
  std::filesystem::create_directories(project / "Shop.xcodeproj");
  std::ofstream(project / "Shop.xcodeproj/project.pbxproj") << "SDKROOT = iphoneos;\n";
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.name = "builder";
  info.cwd = project;
  info.project = project;
  vorod::insert_session(*state, std::make_shared<vorod::Session>(info, "", std::vector<proto::ActivityEntry>{}));
  // The first build boots the iPhone; the ones after it find it running.
  if (Result<std::string> first = devices::build_and_open_app(state, info.id, {}); !first) {
    std::fprintf(stderr, "phone_screen: the build failed: %s\n", first.error().text().c_str());
    return 1;
  }
  std::vector<double> built, alone;
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < builds && !harness::interrupted(); ++i) {
    const std::size_t before = mac.starts();
    const auto start = harness::Clock::now();
    Result<std::string> answer = devices::build_and_open_app(state, info.id, {});
    built.push_back(std::chrono::duration<double, std::milli>(harness::Clock::now() - start).count());
    if (!answer) {
      std::fprintf(stderr, "phone_screen: the build failed: %s\n", answer.error().text().c_str());
      return 1;
    }
    if (commands.empty()) {
      const std::vector<std::vector<std::string>> log = mac.argv_log();
      commands.assign(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    }
  }
  // The stand-ins' environment: ours, with the toolchain's laid over it.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string pair = *e;
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) vars[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  for (const auto& [k, v] : mac.env()) vars[k] = v;
  const runner::Env env(vars.begin(), vars.end());
  for (int i = 0; i < builds && !harness::interrupted(); ++i) {
    const auto start = harness::Clock::now();
    for (const std::vector<std::string>& argv : commands) {
      const std::optional<std::filesystem::path> program = tool_path(mac, argv.front());
      if (!program) continue;
      runner::Command command{.program = program->string(), .args = {argv.begin() + 1, argv.end()}};
      command.env = env;
      command.cwd = project;
      Result<runner::Child> child = runner::spawn(command, {});
      if (child) (void)child->wait();
    }
    alone.push_back(std::chrono::duration<double, std::milli>(harness::Clock::now() - start).count());
  }
  const double commands_ms = median(alone);
  const double cost = median(built), floor = commands_ms + device::kOpenedAppPauseMs + 2 * device::kSettlePauseMs;
  const double ratio = floor > 0 ? cost / floor : 0;
  std::printf("== the app built and opened on the iPhone (%zu stand-in commands, median of %d)\n", commands.size(),
              builds);
  std::printf("  %-48s %9.1f ms   floor %9.1f ms   ratio %5.2f <= %.2f  %s\n", "build_and_open_app beside its commands",
              cost, floor, ratio, 1.2, harness::verdict(ratio <= 1.2));
  std::printf("  (the floor is the commands alone, %.1f ms, plus the answer's pauses: %d ms for the opened app and "
              "2 x %d ms of settling)\n",
              commands_ms, device::kOpenedAppPauseMs, device::kSettlePauseMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int seconds = 5;
  int builds = 7;
  if (!harness::parse_flags(argc, argv,
                            {{"--seconds", [&](const std::string& v) { seconds = harness::at_least(v, 1); }},
                             {"--builds", [&](const std::string& v) { builds = harness::at_least(v, 1); }}},
                            "phone_screen [--seconds N] [--builds N]")) {
    return 2;
  }
  test_support::TempHome home;
  test_support::FakeMac mac(VORO_FAKEDEV, std::filesystem::path());
  const std::filesystem::path count = home.path() / "written";
  mac.set("stream_pace_ms", "20");
  mac.set("stream_count", "\"" + count.string() + "\"");
  auto state = std::make_shared<vorod::DaemonState>();
  state->login_env = mac.env();
  devices::ToolchainHandle t = devices::bench_info(*state);
  if (!t || !t->axe) {
    std::fprintf(stderr, "phone_screen: the stand-in AXe helper did not answer\n");
    return 1;
  }
  const proto::SessionId agent = proto::SessionId::random();
  {
    devices::DeviceTable& table = devices::table();
    std::lock_guard<std::mutex> lock(table.mu);
    devices::DeviceEntry& e = devices::entry(table, agent);
    e.platform = device::Platform::Ios;
    e.device_id = "A0B1C2D3-0000-4000-8000-000000000001";
    e.phase = proto::LivePhase::Live;
  }
  // The follower: reads its queue and acknowledges each picture at once.
  constexpr vorod::ConnectionId kClient = 1;
  auto queue = std::make_shared<vorod::FrameQueue>();
  std::size_t received = 0;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      std::optional<vorod::SharedFrame> frame = queue->recv_for(std::chrono::milliseconds(50));
      if (!frame) continue;
      wire::Bytes payload((*frame)->begin() + 4, (*frame)->end());
      auto msg = wire::decode<proto::ServerMsg>(payload);
      if (!msg) continue;
      if (auto* f = msg->get_if<proto::ServerMsg::LiveFrame>()) {
        ++received;
        devices::acknowledge(agent, kClient, f->seq);
      }
    }
  });
  devices::follow(state, kClient, vorod::FrameSender(queue), agent, true, 402, 874);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until && !harness::interrupted()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stopping the stream ends the helper; what it wrote is then settled.
  devices::follow(state, kClient, vorod::FrameSender(queue), agent, false, 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  done.store(true);
  reader.join();
  std::ifstream in(count, std::ios::binary | std::ios::ate);
  const auto written = static_cast<double>(in ? static_cast<std::streamoff>(in.tellg()) : 0);
  const double ratio = written > 0 ? static_cast<double>(received) / written : 0;
  std::printf("== an iPhone followed live for %d s\n", seconds);
  std::printf("  %-48s %9zu      floor %9.0f      ratio %5.2f >= %.2f  %s\n", "frames received beside the AXe's",
              received, written, ratio, 0.95, harness::verdict(ratio >= 0.95));
  return build_leg(mac, state, builds);
}
