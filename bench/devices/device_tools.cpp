// device_tools: the agents' device tools beside floors measured in the same
// run, printed with PASS or MISS:
//   - 4 agents taking 20 snapshots each in parallel beside one agent's 20
//     (goal: within 1.3x);
//   - in both rows the two legs are taken in turns and judged by the median
//     of the ratios within each turn;
//   - a snapshot through `voro mcp-call` beside the stand-in AXe's dump
//     command plus the tree built from it, plus the start of the
//     `voro mcp-call` child itself, which every tool call of an agent runs
//     and no daemon could spare it: the child answering a call it refuses
//     without the daemon (goal: within 1.3x);
//   - the screenshot conversion (PNG decoded, scaled to points, JPEG at
//     quality 70) beside ImageMagick's `convert` of the same PNG to a
//     quality-70 JPEG (goal: within 1.0x; skipped without `convert`).
//
//   device_tools [--snapshots N]
#include <png.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "core/device/tree/readers.h"
#include "core/device/tree/tree.h"
#include "core/pixels/pixels.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/fakedev_root.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using harness::run_to_file;
using harness::slurp;
using Clock = std::chrono::steady_clock;

// Rounds of the parallel row; the single row takes this many turns per
// snapshot of an agent.
constexpr int kRounds = 7;

json screen() {
  json children = json::array();
  for (int i = 0; i < 30; ++i) {
    children.push_back({{"type", i % 3 == 0 ? "Button" : "StaticText"},
                        {"AXLabel", "Row " + std::to_string(i)},
                        {"frame", {{"x", 10}, {"y", 20 + i * 28}, {"width", 380}, {"height", 26}}}});
  }
  return json::array({{{"type", "Application"},
                       {"AXLabel", "shop"},
                       {"frame", {{"x", 0}, {"y", 0}, {"width", 402}, {"height", 874}}},
                       {"children", children}}});
}

std::string png_of(int w, int h) {
  std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(std::size_t(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(x * 7 + y);
      p[1] = static_cast<unsigned char>(y * 255 / h);
      p[2] = static_cast<unsigned char>((x / 40 + y / 40) % 2 ? 200 : 40);
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = unsigned(w);
  image.height = unsigned(h);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) return "";
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int snapshots = 20;
  if (!harness::parse_flags(argc, argv,
                            {{"--snapshots", [&](const std::string& v) { snapshots = harness::at_least(v, 1); }}},
                            "device_tools [--snapshots N]")) {
    return 2;
  }
  test_support::become_terminal_user();
  test_support::TempHome home;
  test_support::FakeMac mac(VORO_FAKEDEV, fs::path());
  mac.set("ax_screens", json::array({screen()}).dump());
  Result<fs::path> found_voro = harness::voro_binary(std::nullopt);
  if (!found_voro) {
    std::fprintf(stderr, "device_tools: %s\n", found_voro.error().text().c_str());
    return 1;
  }
  const fs::path voro = *found_voro;
  Result<test_support::DaemonLauncher> daemon =
      test_support::DaemonLauncher::start(voro, std::chrono::seconds(20), {{"HOME", mac.home().string()}});
  if (!daemon) {
    std::fprintf(stderr, "device_tools: the daemon did not start: %s\n", daemon.error().text().c_str());
    return 1;
  }
  const fs::path work = home.path() / "bench";
  fs::create_directories(work);
  test_support::TempDir project("voro-bench-project");

  // Four shell sessions, each with its own iPhone turned on by a first snapshot.
  std::vector<std::string> agents;
  for (int i = 0; i < 4; ++i) {
    const fs::path out = work / "new.txt";
    run_to_file(
        {voro.string(), "new", "-a", "shell", "-n", "bench " + std::to_string(i), "-C", project.path().string()}, "",
        out);
    run_to_file({voro.string(), "ls", "--json"}, "", out);
    const std::string listed = slurp(out);
    std::smatch id;
    std::string rest = listed;
    std::string last;
    while (std::regex_search(rest, id, std::regex("\"id\": \"([0-9a-f-]{36})\""))) {
      last = id[1];
      rest = id.suffix();
    }
    agents.push_back(last);
  }
  const fs::path request = work / "request.json";
  std::ofstream(request) << json{{"name", "voro_device_snapshot"}, {"arguments", json::object()}}.dump();
  std::atomic<int> unread{0};
  auto snapshot = [&](const std::string& agent, int n) {
    const fs::path out = work / ("out-" + agent + ".json");
    for (int i = 0; i < n && !harness::interrupted(); ++i) {
      run_to_file({voro.string(), "mcp-call"}, request, out, {{"VORO_SESSION_ID", agent}});
      if (slurp(out).find("@d1") == std::string::npos) ++unread;
    }
    return slurp(out);
  };
  for (const std::string& agent : agents) {
    const std::string first = snapshot(agent, 1);
    if (first.find("@d1") == std::string::npos) {
      std::fprintf(stderr, "device_tools: a snapshot did not read the screen: %s\n", first.c_str());
      (void)daemon->stop();
      return 1;
    }
  }

  std::printf("== the device tools on a stand-in iPhone (%d snapshots per agent, %d rounds)\n", snapshots, kRounds);
  // The four agents at once and one agent alone in turn, each round judged by
  // its own ratio, so that a change of the machine's speed between them
  // meets both.
  const harness::Medians parallel = harness::alternating_medians(
      kRounds,
      [&] {
        std::vector<std::thread> threads;
        for (const std::string& agent : agents) threads.emplace_back([&, agent] { (void)snapshot(agent, snapshots); });
        for (std::thread& t : threads) t.join();
      },
      [&] { (void)snapshot(agents[0], snapshots); });
  harness::time_row("4 agents x snapshots in parallel beside one agent's", parallel, 1.3);

  // The floor of one snapshot: the dump command and the tree built from it.
  const std::string udid = [&] {
    std::smatch found;
    const std::string saved = slurp(home.path() / "devices.json");
    return std::regex_search(saved, found, std::regex("\"udid\": ?\"([0-9A-F-]{36})\"")) ? std::string(found[1])
                                                                                          : std::string();
  }();
  // A question tool with arguments that are no object: the child answers
  // it at once, without connecting.
  const fs::path refused = work / "refused.json";
  std::ofstream(refused) << json{{"name", "voro_ask"}, {"arguments", json::array()}}.dump();
  const fs::path dumped = work / "dump.json";
  double child = 0;
  double dump = 0;
  // One snapshot and one floor's worth in turn, each turn judged by its own
  // ratio.
  const harness::Medians single = harness::alternating_medians(
      snapshots * kRounds, [&] { (void)snapshot(agents[0], 1); },
      [&] {
        const Clock::time_point child_start = Clock::now();
        run_to_file({voro.string(), "mcp-call"}, refused, work / "refused-out.json", {{"VORO_SESSION_ID", agents[0]}});
        const Clock::time_point dump_start = Clock::now();
        child += harness::seconds(dump_start - child_start);
        run_to_file({mac.axe().string(), "describe-ui", "--udid", udid}, "", dumped);
        const tree::UiTree t = tree::build(tree::ax_nodes(json::parse(slurp(dumped), nullptr, false)), 402, 874);
        if (t.elements.empty()) std::fprintf(stderr, "device_tools: the dump read as nothing\n");
        dump += harness::seconds(Clock::now() - dump_start);
      });
  if (slurp(work / "refused-out.json").find("arguments must be an object") == std::string::npos) {
    std::fprintf(stderr, "device_tools: the child's floor answered %s\n", slurp(work / "refused-out.json").c_str());
  }
  std::printf("  %-58s %8.1f ms   (dump + tree alone %.1f ms)\n", "of the floor, the child answering at once",
              child / (snapshots * kRounds) * 1000, dump / (snapshots * kRounds) * 1000);
  harness::time_row("a snapshot through voro mcp-call beside child + dump + tree", single, 1.3);
  if (unread.load() > 0) std::printf("  (%d snapshots did not read the screen)\n", unread.load());
  for (const std::string& agent : agents) run_to_file({voro.string(), "kill", agent}, "", work / "kill.txt");
  (void)daemon->stop();

  // The screenshot conversion.
  const std::string png = png_of(1080, 2400);
  const fs::path png_file = work / "screen.png", jpg_file = work / "screen.jpg";
  std::ofstream(png_file, std::ios::binary) << png;
  constexpr int kShots = 10;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kShots; ++i) {
    Result<pixels::Image> image = pixels::decode_png(png);
    if (!image) return 1;
    const pixels::Image scaled = pixels::scale(*image, 411, 914);
    Result<std::string> jpeg = pixels::encode_jpeg(scaled, 70);
    if (!jpeg) return 1;
  }
  const double ours = harness::seconds(Clock::now() - start) / kShots;
  if (run_to_file({"convert", "-version"}, "", work / "version.txt") != 0) {
    std::printf("  %-58s %8.1f ms   (skipped: no ImageMagick convert)\n", "screenshot conversion", ours * 1000);
    return 0;
  }
  start = Clock::now();
  for (int i = 0; i < kShots; ++i) {
    run_to_file({"convert", png_file.string(), "-quality", "70", jpg_file.string()}, "", work / "c.txt");
  }
  const double convert = harness::seconds(Clock::now() - start) / kShots;
  harness::time_row("screenshot conversion beside convert to quality 70", ours, convert, 1.0);
  return 0;
}
