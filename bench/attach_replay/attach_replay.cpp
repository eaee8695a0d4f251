// The attach of a client to a session whose scrollback is full (10,000
// lines) and whose screen shows three inline images of 1 MB each, beside
// what it cannot do without: the screen snapshot of the same grid and the
// Base64 of the same bytes, under the session's lock. The target is the
// attach within 1.5 times that floor at the median.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_ops.h"
#include "cli/daemon/term/snapshot.h"
#include "core/graphics/image.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTarget = 1.5;

std::string linked(const std::string& name, int row) {
  return "\x1b]8;;voro-img:" + name + "/" + std::to_string(row) + "/20x3\x1b\\" + std::string(20, ' ') +
         "\x1b]8;;\x1b\\";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  int lines = 10000;
  int image_kb = 1024;
  if (!harness::parse_flags(argc, argv,
                            {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }},
                             {"--lines", [&](const std::string& v) { lines = harness::at_least(v, 0); }},
                             {"--image-kb", [&](const std::string& v) { image_kb = harness::at_least(v, 1); }}},
                            "attach_replay [--runs N] [--lines N] [--image-kb N]")) {
    return 2;
  }
  test_support::TempHome home;
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.cols = 120;
  info.rows = 40;
  info.cwd = home.path();
  auto session = std::make_shared<vorod::Session>(info);

  // A full scrollback of coloured text with the images' rows among it, and
  // one of them on the screen as well.
  const std::vector<std::string> names = {"first", "second", "third"};
  std::string out;
  for (int i = 0; i < lines + 40; ++i) {
    out += "\x1b[3" + std::to_string(i % 7) + "mline " + std::to_string(i) + "\x1b[0m of some build output, " +
           std::string(static_cast<std::size_t>(i % 60), 'x');
    if (i % 3000 == 1500) out += linked(names[static_cast<std::size_t>(i / 3000 % 3)], 0);
    out += "\r\n";
    if (out.size() > (1 << 20)) {
      session->feed(*state, out);
      out.clear();
    }
  }
  out += linked("third", 1) + "\r\n";
  session->feed(*state, out);

  std::mt19937 random(7);
  std::vector<std::shared_ptr<const std::string>> images;
  {
    auto core = session->lock();
    for (const std::string& name : names) {
      std::string bytes(static_cast<std::size_t>(image_kb) * 1024, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      auto shared = std::make_shared<const std::string>(std::move(bytes));
      images.push_back(shared);
      core->images[name] = {graphics::ImageEncoding{graphics::ImageKind::Png}, shared};
    }
  }

  // One connection attaching again and again, as one sender (a connection's
  // copies share one link). The floor and the attach take turns, so that a
  // change in the machine's load falls on both.
  auto queue = std::make_shared<vorod::FrameQueue>();
  const vorod::FrameSender sender(queue);
  std::size_t floor_bytes = 0;
  std::size_t attach_bytes = 0;
  std::vector<double> floors, attaches;
  for (int i = 0; i < runs; ++i) {
    floors.push_back(timed_run::median_ms(1, [&] {
      auto core = session->lock();
      std::string screen = term::terminal_snapshot(core->terminal);
      std::size_t total = screen.size();
      for (const auto& image : images) total += graphics::base64(*image).size();
      floor_bytes = total;
    }));
    attaches.push_back(timed_run::median_ms(1, [&] {
      vorod::attach(session, *state, 1, sender, 120, 40);
      attach_bytes = 0;
      while (auto frame = queue->try_recv()) attach_bytes += (*frame)->size();
    }));
  }
  const double floor = timed_run::median(floors);
  const double attach = timed_run::median(attaches);
  if (attach_bytes < floor_bytes) {
    std::fprintf(stderr, "attach_replay: the attach sent %zu bytes, fewer than the %zu of its parts\n", attach_bytes,
                 floor_bytes);
    return 1;
  }

  const double bound = floor * kTarget;
  std::printf("== attach replay (%d scrollback lines, %zu images of %d KiB)\n", lines, names.size(), image_kb);
  std::printf("  %-52s %9.3f ms\n", "screen snapshot + Base64 of the images (median)", floor);
  std::printf("  %-52s %9.3f ms  <= %.3f ms (%.2fx)  %s\n", "attach: snapshot with images and history (median)",
              attach, bound, attach / floor, harness::verdict(attach <= bound));
  return 0;
}
