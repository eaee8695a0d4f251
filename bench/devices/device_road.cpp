// device_road: an agent's Android phone from "turn on" to Live through the
// device runtime (the request, the port choice, the emulator start, the boot
// wait, the screen reading), beside the same stand-in commands run in order
// from a plain loop: start the emulator, poll sys.boot_completed, ask the
// AVD's name, read the size and density. Both drive the stand-in emulator
// (tests/support/fake_android) through the real adb; the goal is the road
// within 1.3x of the loop (medians), printed with PASS or MISS.
//
//   device_road [--runs N]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/emulators.h"
#include "cli/daemon/devices/road.h"
#include "cli/daemon/devices/table.h"
#include "core/device/android_text.h"
#include "tests/support/fakedev_root.h"
#include "tests/support/temp_home.h"

namespace {

using harness::Clock;

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same commands, one after another, as a script would run them.
bool plain_loop(const devices::Toolchain& t, const std::filesystem::path& log) {
  Result<std::int32_t> pid = android::start_emulator(t, "Pixel_8", 5554, log);
  if (!pid) return false;
  const std::string serial = "emulator-5554";
  bool ok = false;
  for (int i = 0; i < 400; ++i) {
    Result<devices::ToolOutput> prop = android::adb(t, serial, {"shell", "getprop", "sys.boot_completed"});
    if (prop && android::boot_completed(prop->out)) {
      ok = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ok = ok && android::avd_name(t, serial) && android::adb(t, serial, {"shell", "wm", "size"}) &&
       android::adb(t, serial, {"shell", "wm", "density"});
  android::stop_emulator(*pid);
  return ok;
}

bool road(const vorod::StateHandle& state, const devices::ToolchainHandle& t) {
  const proto::SessionId agent = proto::SessionId::random();
  Result<devices::InHand> hand = devices::with_device(state, agent, devices::Want::Android, std::nullopt);
  if (!hand) {
    std::fprintf(stderr, "device_road: %s\n", hand.error().text().c_str());
    return false;
  }
  android::stop_emulator(hand->device.emulator_pid);
  (void)t;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int runs = 7;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "device_road [--runs N]")) {
    return 2;
  }
  test_support::TempHome home;
  test_support::FakeMac mac(VORO_FAKEDEV, VORO_FAKE_ANDROID);
  auto state = std::make_shared<vorod::DaemonState>();
  state->login_env = mac.env();
  devices::ToolchainHandle t = devices::bench_info(*state);
  if (!t->info.android.is<device::AndroidReadiness::Ready>()) {
    std::fprintf(stderr, "device_road: the stand-in Android SDK is not ready\n");
    return 1;
  }
  // The adb server is started once, outside both measurements.
  (void)mac.adb({"start-server"});
  std::vector<double> road_ms, loop_ms;
  for (int i = 0; i < runs && !harness::interrupted(); ++i) {
    Clock::time_point start = Clock::now();
    if (!plain_loop(*t, home.path() / "loop.log")) return 1;
    loop_ms.push_back(ms_since(start));
    start = Clock::now();
    if (!road(state, t)) return 1;
    road_ms.push_back(ms_since(start));
  }
  const double value = median_ms(road_ms), floor = median_ms(loop_ms);
  const double ratio = floor > 0 ? value / floor : 0;
  std::printf("== an Android phone from turn-on to Live (%d runs)\n", runs);
  std::printf("  %-48s %9.3f ms  floor %9.3f ms  ratio %5.2f <= %.2f  %s\n", "turn-on to Live beside the plain loop",
              value, floor, ratio, 1.3, harness::verdict(ratio <= 1.3));
  return 0;
}
