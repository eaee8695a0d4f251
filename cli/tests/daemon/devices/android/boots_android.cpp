// Boots of many agents' emulators at once, in-process, against the stand-in
// emulator and the real adb: each gets a console port of its own.
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/road.h"
#include "cli/daemon/devices/table.h"
#include "tests/support/fakedev_root.h"
#include "tests/support/temp_home.h"

namespace {

// Requests an Android device for eight new sessions, boots them from eight threads at once, then
// checks that the shared device table gave them separate ports and live entries. The requests run
// one after another before the first thread starts; the table is read under its mutex only after
// the threads are joined. The emulators are stopped last, using pids copied out of the table.
TEST(AndroidBoots, EightBootsAtOnceGetEightPorts) {
  test_support::TempHome home;
  test_support::FakeMac mac(VORO_FAKEDEV, VORO_FAKE_ANDROID);
  auto state = std::make_shared<vorod::DaemonState>();
  state->login_env = mac.env();
  devices::ToolchainHandle t = devices::bench_info(*state);
  ASSERT_TRUE(t->info.android.is<device::AndroidReadiness::Ready>());
  std::vector<proto::SessionId> agents;
  for (int i = 0; i < 8; ++i) {
    agents.push_back(proto::SessionId::random());
    Result<devices::Requested> r = devices::run_request(state, agents.back(), devices::Want::Android, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->reused);
  }
  // Slots start as errors, so one that was never written fails below. The vector is not resized
  // and each thread writes its own index, so no lock is needed.
  std::vector<Result<std::uint64_t>> booted(agents.size(), Error("not run"));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    threads.emplace_back([&, i] { booted[i] = devices::boot(state, agents[i], t); });
  }
  for (std::thread& th : threads) th.join();
  std::set<std::uint16_t> ports;
  std::vector<std::int32_t> pids;
  {
    devices::DeviceTable& table = devices::table();
    std::lock_guard<std::mutex> lock(table.mu);
    for (std::size_t i = 0; i < agents.size(); ++i) {
      EXPECT_TRUE(booted[i]) << booted[i].error().text();
      const devices::DeviceEntry& e = devices::entry(table, agents[i]);
      EXPECT_EQ(proto::LivePhase::Live, e.phase);
      EXPECT_EQ("emulator-" + std::to_string(e.port), e.device_id);
      ports.insert(e.port);
      pids.push_back(e.emulator_pid);
    }
  }
  EXPECT_EQ(8u, ports.size());
  EXPECT_EQ(5554, *ports.begin());
  // Console ports go up in twos, as an emulator also takes the odd port above for adb: 5554 + 2 *
  // 7 = 5568.
  EXPECT_EQ(5568, *ports.rbegin());
  std::vector<std::thread> stops;
  for (std::int32_t pid : pids) stops.emplace_back([pid] { android::stop_emulator(pid); });
  for (std::thread& th : stops) th.join();
  EXPECT_TRUE(mac.emulators().empty());
}

}  // namespace
