// The image scanner sits in front of everything a session prints, so it has
// to cost about what finding the escapes costs. Two rows: graphics::feed over
// 64 MiB of plain output and of SGR-dense output, each beside memchr for ESC
// over the same chunks (target 1.5 times); and Session::feed, whose scanner
// cannot be switched off, beside the same feed less the scanner's own time
// over the same chunks (target 1.05 times). The inputs come from a seeded
// generator, so every run and every machine sees the same bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/graphics/graphics.h"
#include "tests/support/temp_home.h"

namespace {

constexpr double kScanTarget = 1.5;
constexpr double kSessionTarget = 1.05;
// What one read of the program's terminal gives at most.
constexpr std::size_t kChunk = 64 * 1024;

// Lines of words as a build or a test run prints them; with `sgr`, nearly
// every word is coloured and reset, as a highlighter's output is.
std::string generated_output(std::size_t size, bool sgr, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string out;
  out.reserve(size + 256);
  std::size_t line = 0;
  while (out.size() < size) {
    const std::size_t words = 3 + random() % 12;
    for (std::size_t w = 0; w < words; ++w) {
      if (sgr && random() % 4 != 0) {
        out += "\x1b[";
        out += random() % 3 == 0 ? "1;3" : "3";
        out += static_cast<char>('0' + random() % 8);
        out += 'm';
      }
      const std::size_t letters = 2 + random() % 9;
      for (std::size_t i = 0; i < letters; ++i) out += static_cast<char>('a' + random() % 26);
      if (sgr && random() % 2 == 0) out += "\x1b[0m";
      out += ' ';
    }
    out += std::to_string(++line);
    out += "\r\n";
  }
  out.resize(size);
  return out;
}

template <class Fn>
void in_chunks(std::string_view bytes, Fn fn) {
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) fn(bytes.substr(at, kChunk));
}

// The floor: every ESC found, chunk by chunk, as any scanner must.
std::size_t count_escapes(std::string_view bytes) {
  std::size_t found = 0;
  in_chunks(bytes, [&](std::string_view chunk) {
    const char* at = chunk.data();
    const char* end = chunk.data() + chunk.size();
    while (at < end) {
      const void* hit = std::memchr(at, 0x1b, static_cast<std::size_t>(end - at));
      if (!hit) break;
      ++found;
      at = static_cast<const char*>(hit) + 1;
    }
  });
  return found;
}

// The text bytes that came out of the scanner: all of them, for output
// without images.
std::size_t scan(std::string_view bytes) {
  graphics::GraphicsState state = graphics::new_state();
  std::size_t text = 0;
  auto take = [&](std::vector<graphics::GraphicsEvent> events) {
    for (const graphics::GraphicsEvent& event : events) {
      if (const auto* t = std::get_if<graphics::TextEvent>(&event)) text += t->bytes().size();
    }
  };
  in_chunks(bytes, [&](std::string_view chunk) { take(graphics::feed(state, chunk)); });
  take(graphics::feed(state, {}));
  return text;
}

struct Pair {
  double ours;
  double floor;
};

// Medians of `ours` and `floor` run in turns, so that a change in the
// machine's load falls on both.
template <class Ours, class Floor>
Pair in_turns(int runs, Ours ours, Floor floor) {
  ours();
  floor();
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    auto start = harness::Clock::now();
    ours();
    a.push_back(harness::seconds(harness::Clock::now() - start));
    start = harness::Clock::now();
    floor();
    b.push_back(harness::seconds(harness::Clock::now() - start));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[a.size() / 2], b[b.size() / 2]};
}

bool scan_row(const char* name, const std::string& bytes, int runs) {
  std::size_t text = 0;
  std::size_t escapes = 0;
  const Pair p = in_turns(runs, [&] { text = scan(bytes); }, [&] { escapes = count_escapes(bytes); });
  if (text != bytes.size()) {
    std::fprintf(stderr, "graphics_feed: the scanner gave %zu text bytes of %zu\n", text, bytes.size());
  }
  const double ratio = p.ours / p.floor;
  std::printf("%-7s %zu MiB, %zu escapes: memchr %.1f ms (%.0f MiB/s), graphics::feed %.1f ms (%.0f MiB/s)\n", name,
              bytes.size() >> 20, escapes, p.floor * 1000, static_cast<double>(bytes.size() >> 20) / p.floor,
              p.ours * 1000, static_cast<double>(bytes.size() >> 20) / p.ours);
  std::printf("  %s ratio %6.2f x  (target <= %.2f)  %s\n", name, ratio, kScanTarget,
              harness::verdict(ratio <= kScanTarget && text == bytes.size()));
  return ratio <= kScanTarget && text == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  int mib = 64;
  int session_mib = 8;
  if (!harness::parse_flags(argc, argv,
                            {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }},
                             {"--mib", [&](const std::string& v) { mib = harness::at_least(v, 1); }},
                             {"--session-mib", [&](const std::string& v) { session_mib = harness::at_least(v, 1); }}},
                            "graphics_feed [--runs N] [--mib N] [--session-mib N]")) {
    return 2;
  }
  const std::size_t size = static_cast<std::size_t>(mib) << 20;
  const std::string plain = generated_output(size, false, 11);
  const std::string dense = generated_output(size, true, 12);
  bool met = scan_row("plain", plain, runs);
  met = scan_row("sgr", dense, runs) && met;

  // The session: the scanner's time over the same chunks taken out of the
  // feed's gives the feed without the step, since the step is the one call
  // in front of the masker and the terminal.
  test_support::TempHome home;
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.cols = 120;
  info.rows = 40;
  info.cwd = home.path();
  auto session = std::make_shared<vorod::Session>(info);
  const std::string_view output = std::string_view(dense).substr(0, static_cast<std::size_t>(session_mib) << 20);
  const Pair p = in_turns(
      runs,
      [&] {
        in_chunks(output, [&](std::string_view chunk) { session->feed(*state, chunk); });
        session->feed(*state, {});
      },
      [&] { scan(output); });
  const double without = p.ours - p.floor;
  const double ratio = without > 0 ? p.ours / without : 0;
  std::printf("session %zu MiB of sgr: Session::feed %.1f ms, its scanner %.1f ms, without it %.1f ms\n",
              output.size() >> 20, p.ours * 1000, p.floor * 1000, without * 1000);
  std::printf("  session ratio %6.2f x  (target <= %.2f)  %s\n", ratio, kSessionTarget,
              harness::verdict(without > 0 && ratio <= kSessionTarget));
  met = met && without > 0 && ratio <= kSessionTarget;
  return met ? 0 : 1;
}
