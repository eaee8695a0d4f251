// helper_pictures: what voro-ai's diagram render of an SVG costs beside the
// floor of Chromium's own `--headless --screenshot` of the same page (a
// browser start in both), and what a recording finish's read-back (length
// and thumbnails) costs beside the same ffmpeg command run alone on the same
// movie. Both floors are measured in the same run; the results are ratios.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "core/browser_binary.h"
#include "core/runner.h"
#include "desktop-helper/record.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Goes into both the floor's page and the helper's request, so both draw the same picture. Its
// size is that of the browser window below.
const char* kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"200\"><rect width=\"300\" height=\"200\" "
    "fill=\"#3366aa\"/><circle cx=\"150\" cy=\"100\" r=\"60\" fill=\"#ffcc00\"/></svg>";

// Sorts its own copy; an even count gives the upper middle value, and an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run of `command` with `input` on its standard input; its time, or a
// negative one when it failed.
double timed(runner::Command command, const std::string& input = "") {
  const Clock::time_point start = Clock::now();
  // Input needs a child with pipes of its own; without input, runner::run does the whole job. Both
  // ways start the clock before the process and give -1 for a failed start or a nonzero exit, so
  // callers need only test for a negative time.
  if (!input.empty()) {
    runner::SpawnOptions options;
    options.in = runner::Stdio::Pipe;
    options.out = runner::Stdio::Pipe;
    Result<runner::Child> child = runner::spawn(command, options);
    if (!child) return -1;
    const int in = child->take_stdin();
    const int out = child->take_stdout();
    (void)runner::write_stdin(in, input);
    ::close(in);
    char buf[4096];
    // The output is thrown away, but it has to be read: a child that fills the pipe would block
    // and never exit. The loop ends at end of file or on a read error.
    while (::read(out, buf, sizeof buf) > 0) {
    }
    ::close(out);
    const int status = child->wait();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms_since(start) : -1;
  }
  Result<runner::Finished> ran = runner::run(command);
  return ran && ran->code == 0 ? ms_since(start) : -1;
}

// False means that a render could not be measured; a ratio above the target is printed as a miss
// and still returns true.
bool render(int runs, const fs::path& dir) {
  std::optional<fs::path> chromium = browser::find_browser_binary();
  if (!chromium) {
    std::fprintf(stderr, "helper_pictures: no chromium (scripts/setup installs it)\n");
    return false;
  }
  const fs::path page = dir / "page.html";
  // The temporary stream is closed at the end of this statement, so the page is whole on disk
  // before Chromium opens it. Without the zero margin the drawing would sit away from the corner
  // and be cut off by the window.
  std::ofstream(page) << "<!doctype html><html><head><style>html,body{margin:0}</style></head><body>" << kSvg
                      << "</body></html>";
  // dump() escapes the quotes inside the SVG, and the newline ends the request line.
  const std::string request =
      nlohmann::json{{"language", "svg"}, {"source", kSvg}, {"out", (dir / "helper.png").string()}}.dump() + "\n";
  // A scale factor of 2 on a 300x200 window gives a 600x400 picture. The profile folder is the
  // same for every floor run, so the untimed run below creates it and the timed ones find it
  // there.
  std::vector<std::string> floor_args = {"--headless", "--no-first-run", "--disable-background-networking",
                                         "--disable-component-update", "--disable-sync", "--disable-extensions",
                                         "--hide-scrollbars", "--user-data-dir=" + (dir / "floor-profile").string(),
                                         "--force-device-scale-factor=2", "--window-size=300,200",
                                         "--screenshot=" + (dir / "floor.png").string(), "file://" + page.string()};
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) floor_args.insert(floor_args.begin(), "--no-sandbox");
  std::vector<double> helper_ms, floor_ms;
  // One of each first, so that neither pays for a cold disk cache.
  (void)timed({.program = VORO_AI, .args = {"render"}}, request);
  (void)timed({.program = chromium->string(), .args = floor_args});
  for (int i = 0; i < runs && !harness::interrupted(); ++i) {
    const double h = timed({.program = VORO_AI, .args = {"render"}}, request);
    const double f = timed({.program = chromium->string(), .args = floor_args});
    // Checked before either time is stored, so a failed turn never puts its -1 into a median.
    if (h < 0 || f < 0) {
      std::fprintf(stderr, "helper_pictures: a render failed (voro-ai %.0f, chromium %.0f)\n", h, f);
      return false;
    }
    helper_ms.push_back(h);
    floor_ms.push_back(f);
  }
  const double ratio = median(helper_ms) / median(floor_ms);
  std::printf("%-28s voro-ai %8.1f ms   chromium --screenshot %8.1f ms   ratio %5.2f x   target: at most 1.50 x   %s\n",
              "render of a 300x200 SVG", median(helper_ms), median(floor_ms), ratio, harness::verdict(ratio <= 1.5));
  return true;
}

bool read_back(int runs, const fs::path& dir) {
  const std::string movie = (dir / "movie.mov").string();
  // Made once, outside the timed turns: 20 seconds at 15 frames a second, so 300 frames. The
  // longer timeout leaves a slow machine time to encode them.
  Result<runner::Finished> made = runner::run(
      {.program = "ffmpeg",
       .args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=15",
                "-t", "20", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", movie},
       .timeout = std::chrono::seconds(300)});
  if (!made || made->code != 0) {
    std::fprintf(stderr, "helper_pictures: could not make the movie\n");
    return false;
  }
  std::vector<double> helper_ms, floor_ms;
  std::size_t thumbs = 0;
  // There is no warm-up turn here; the median keeps one slow first turn from deciding the result,
  // which is one reason for the least of 3 runs.
  for (int i = 0; i < runs && !harness::interrupted(); ++i) {
    Clock::time_point start = Clock::now();
    // Called within this process, while the floor starts ffmpeg with the arguments
    // record::read_back_args gives for the same movie. The ratio thus shows what read_back adds
    // around that command.
    const record::ReadBack back = record::read_back(movie);
    helper_ms.push_back(ms_since(start));
    // Kept from the latest turn, only for the label of the printed row.
    thumbs = back.thumbnails.size();
    const double f = timed({.program = "ffmpeg", .args = record::read_back_args(movie), .timeout = std::chrono::seconds(60)});
    // A negative length is taken as a failed read-back. The helper's time is already stored by
    // then, but returning here means it is never used.
    if (f < 0 || back.length < 0) {
      std::fprintf(stderr, "helper_pictures: the read-back failed\n");
      return false;
    }
    floor_ms.push_back(f);
  }
  const double ratio = median(helper_ms) / median(floor_ms);
  std::printf("%-28s read-back %8.1f ms   ffmpeg alone %8.1f ms   ratio %5.2f x   target: at most 1.20 x   %s\n",
              ("20 s movie, " + std::to_string(thumbs) + " thumbnails").c_str(), median(helper_ms), median(floor_ms),
              ratio, harness::verdict(ratio <= 1.2));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int runs = 7;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "usage: helper_pictures [--runs N]")) {
    return 64;
  }
  test_support::TempDir dir("voro-helper-pictures");
  std::printf("voro-ai: a diagram render beside chromium's screenshot, and a recording's read-back beside ffmpeg\n");
  // The read-back is skipped when the render fails, for example when no Chromium is found. The
  // exit status tells whether both could be measured, not whether they met their targets.
  const bool ok = render(runs, dir.path()) && read_back(runs, dir.path());
  return ok ? 0 : 1;
}
