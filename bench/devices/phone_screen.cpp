// phone_screen: an agent's iPhone followed live through the device runtime
// (the AXe video read, the repeat check, the pacing by acknowledgements),
// with a follower that acknowledges every picture at once. The floor is the
// pictures the stand-in AXe wrote in the same run; the goal is at least
// 0.95x of them received, printed with PASS or MISS.
//
//   phone_screen [--seconds N]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/harness.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/stream.h"
#include "cli/daemon/devices/table.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/fakedev_root.h"
#include "tests/support/temp_home.h"

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int seconds = 5;
  if (!harness::parse_flags(argc, argv,
                            {{"--seconds", [&](const std::string& v) { seconds = harness::at_least(v, 1); }}},
                            "phone_screen [--seconds N]")) {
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
  return 0;
}
