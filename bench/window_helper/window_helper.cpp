// window_helper: what voro-ai's window verbs cost beside their floors, with
// the process start included on voro-ai's side:
// - `window tree` of a 200-row zenity list beside a bare libatspi walk of the
//   same window (the same reads of the same elements, in this process);
// - `window shot` beside XComposite, XGetImage and tjCompress2 alone, in a
//   process of their own (bare_shot, which loads only their libraries), so
//   both start a process. The floor was this program run again, whose start
//   loads ICU, GLib, AT-SPI and the rest of what it links, more than a shot
//   needs: that figure is still printed, beside the row;
// - `image export` of an icon set beside ImageMagick's convert writing the
//   same files (when it is installed).
// Results are ratios, printed with PASS or MISS.
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "core/runner.h"
#include "core/unique_fd.h"
#include "desktop-helper/images.h"
#include "tests/support/temp_home.h"
#include "tests/support/x_desktop.h"

// After our own headers: Xlib's macros (Status, None) would spoil them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <atspi/atspi.h>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Takes a copy, so the caller's order is kept, and needs at least one value. The default 21 runs
// give index 10, the true middle; an even count gives the upper of the two middle values, index 2
// of 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a program to its end; the time and its output, none when it failed.
std::optional<std::pair<double, std::string>> timed(const std::string& program, const std::vector<std::string>& args,
                                                    const runner::Env& env) {
  runner::SpawnOptions options;
  options.out = runner::Stdio::Pipe;
  // The clock starts before the spawn and is read after the wait, so the program's start and exit
  // both count.
  const Clock::time_point start = Clock::now();
  Result<runner::Child> child = runner::spawn({.program = program, .args = args, .env = env}, options);
  if (!child) return std::nullopt;
  UniqueFd out(child->take_stdout());
  std::string got;
  char buf[65536];
  // The pipe is read to its end before waiting: a child with more output than the pipe holds would
  // block on writing and never exit.
  for (;;) {
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, std::size_t(n));
  }
  const int status = child->wait();
  const double ms = ms_since(start);
  // Death by a signal or a nonzero exit code gives no time at all, so a failed run cannot enter a
  // median.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::make_pair(ms, got);
}

// Value and floor are both in milliseconds. 24 ms beside a floor of 20 ms is a ratio of 1.20,
// which passes a limit of 1.3.
void row(const char* what, double value, double floor, double limit) {
  const double ratio = value / floor;
  std::printf("  %-44s %9.2f ms  floor %9.2f ms  ratio %5.2f <= %.2f  %s\n", what, value, floor, ratio, limit,
              harness::verdict(ratio <= limit));
}

// The walk the tree does, without its output: role, name, description,
// state, frame and children, showing rows only under tables and lists.
int bare_walk(AtspiAccessible* a, int depth) {
  // Counts this element, then adds what each walked child returns, so the root call gives the size
  // of the whole walk.
  int n = 1;
  // The strings are freed unread, since only the cost of fetching them matters here. Errors are
  // ignored by passing a null GError.
  g_free(atspi_accessible_get_name(a, nullptr));
  g_free(atspi_accessible_get_description(a, nullptr));
  const AtspiRole role = atspi_accessible_get_role(a, nullptr);
  if (AtspiStateSet* set = atspi_accessible_get_state_set(a)) g_object_unref(set);
  if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
    g_free(atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr));
    g_object_unref(c);
  }
  // The root is depth 0. An element at depth 40 is still read and counted, but its children are
  // not fetched, which bounds the recursion.
  if (depth >= 40) return n;
  const bool rows = role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE || role == ATSPI_ROLE_TREE ||
                    role == ATSPI_ROLE_LIST || role == ATSPI_ROLE_LIST_BOX;
  const int count = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!child) continue;
    bool walk = true;
    if (rows) {
      AtspiStateSet* set = atspi_accessible_get_state_set(child);
      // A row without a state set counts as not showing. Skipped rows have still cost a child
      // fetch and a state read, and their reference is released below like the others.
      walk = set && atspi_state_set_contains(set, ATSPI_STATE_SHOWING);
      if (set) g_object_unref(set);
    }
    if (walk) n += bare_walk(child, depth + 1);
    g_object_unref(child);
  }
  return n;
}

// Finds the application by process id and returns its first child, taken to be its window. The
// caller owns the returned reference and must unref it; null means that no application matched or
// that it has no child.
AtspiAccessible* frame_of(pid_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (pid_t(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, 0, nullptr);
      g_object_unref(app);
      g_object_unref(desktop);
      return frame;
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return nullptr;
}

// One window picture the plain way: redirect, name the pixmap, read it,
// compress it.
bool bare_shot(const std::string& display, unsigned long id, const std::string& path) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  XWindowAttributes a{};
  XGetWindowAttributes(dpy, id, &a);
  // The redirect has to come first: a window has an off-screen pixmap to name only while it is
  // redirected.
  XCompositeRedirectWindow(dpy, id, CompositeRedirectAutomatic);
  Pixmap pixmap = XCompositeNameWindowPixmap(dpy, id);
  XImage* image = XGetImage(dpy, pixmap, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  bool ok = false;
  if (image) {
    tjhandle tj = tjInitCompress();
    // A null buffer and a zero size make turbojpeg allocate the output itself, which is why it is
    // released with tjFree.
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // Reads the image's own pixels without a copy: four bytes each with the last ignored, and
    // bytes_per_line as the pitch because X may pad the rows.
    if (tjCompress2(tj, reinterpret_cast<unsigned char*>(image->data), a.width, image->bytes_per_line, a.height,
                    TJPF_BGRX, &data, &size, TJSAMP_420, 70, TJFLAG_FASTDCT) == 0) {
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
      ok = true;
    }
    tjFree(data);
    tjDestroy(tj);
    // Also frees the pixel data, so it must follow the compression.
    XDestroyImage(image);
  }
  XFreePixmap(dpy, pixmap);
  XCloseDisplay(dpy);
  return ok;
}

// ImageMagick's own convert, when this machine has it.
std::optional<std::string> imagemagick() {
  // Only these fixed paths are tried, in this order, and PATH is not searched. The name in the
  // version output decides, since another program may be installed as convert.
  for (const char* path : {"/usr/bin/magick", "/usr/bin/convert", "/usr/bin/convert-im6.q16"}) {
    if (::access(path, X_OK) != 0) continue;
    runner::Command c{.program = path, .args = {"-version"}, .timeout = std::chrono::seconds(10)};
    Result<runner::Finished> done = runner::run(c);
    if (done && done->out.find("ImageMagick") != std::string::npos) return std::string(path);
  }
  return std::nullopt;
}

}  // namespace

// Sets up a private desktop with a zenity list, waits until its rows can be read, then times three
// comparisons that each print a row. One failed measurement sets the shared failed flag, which
// skips the remaining loops and rows and gives exit code 1. A MISS does not change the exit code;
// bad flags give 64.
int main(int argc, char** argv) {
  // The shot's floor as a process of its own, as voro-ai is one.
  if (argc == 5 && std::string(argv[1]) == "--bare-shot") {
    return bare_shot(argv[2], std::stoul(argv[3]), argv[4]) ? 0 : 1;
  }
  int runs = 21;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "window_helper [--runs N]")) {
    return 64;
  }
  test_support::XDesktop desktop;
  if (!desktop.failure().empty()) {
    std::fprintf(stderr, "window_helper: %s\n", desktop.failure().c_str());
    return 1;
  }
  std::vector<std::string> list_args = {"--list", "--column=Nome", "--width=400", "--height=600"};
  for (int i = 1; i <= 200; ++i) list_args.push_back("linha " + std::to_string(i));
  Result<runner::Child*> zenity = desktop.start("zenity", list_args);
  if (!zenity) {
    std::fprintf(stderr, "window_helper: zenity: %s\n", zenity.error().text().c_str());
    return 1;
  }
  const pid_t pid = (*zenity)->pid();
  const runner::Env env = desktop.full_env();
  std::string window;
  // Tries every 20 ms for up to 60 seconds. A failed command or an unreadable answer counts as not
  // ready yet, so the poll goes on.
  Result<Clock::time_point> listed = harness::poll_until("the zenity list", std::chrono::milliseconds(20), std::chrono::seconds(60), [&]() -> Result<bool> {
    auto got = timed(VORO_AI, {"window", "list"}, env);
    if (!got) return false;
    // With exceptions turned off, bad JSON comes back as a discarded value.
    json answer = json::parse(got->second, nullptr, false);
    if (answer.is_discarded()) return false;
    for (const json& w : answer["windows"]) {
      if (w["pid"] == pid) window = std::to_string(w["id"].get<unsigned long>());
    }
    if (window.empty()) return false;
    // A listed window may not have its rows yet, so the wait ends only when the tree shows one.
    // Otherwise the first measurements could be of an unfilled list.
    auto tree = timed(VORO_AI, {"window", "tree", "--pid", std::to_string(pid), "--window", window}, env);
    return tree && tree->second.find("linha 1") != std::string::npos;
  });
  if (!listed) {
    std::fprintf(stderr, "window_helper: %s\n", listed.error().text().c_str());
    return 1;
  }
  ::setenv("DISPLAY", desktop.display().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus().c_str(), 1);
  // Both variables must be set before this call: the bare walk makes this process an accessibility
  // client too, and it finds the bus through its own environment, while env reaches only the
  // children.
  atspi_init();
  test_support::TempDir dir("voro-window-bench");
  std::printf("== voro-ai window verbs (%d runs, medians)\n", runs);
  bool failed = false;

  std::vector<double> tree_ms, walk_ms;
  int nodes = 0;
  // The verb and its floor take turns within each run, so a change in the machine's load falls on
  // both sets of times.
  for (int i = 0; i < runs && !failed; ++i) {
    auto tree = timed(VORO_AI, {"window", "tree", "--pid", std::to_string(pid), "--window", window}, env);
    failed = !tree;
    if (tree) tree_ms.push_back(tree->first);
    // The floor includes finding the application on the desktop, not just the walk below its
    // frame.
    const Clock::time_point start = Clock::now();
    AtspiAccessible* frame = frame_of(pid);
    failed = failed || !frame;
    if (frame) {
      nodes = bare_walk(frame, 0);
      g_object_unref(frame);
    }
    walk_ms.push_back(ms_since(start));
  }
  // The check also keeps median() from being called on an empty list when the first run failed.
  if (!failed) {
    std::printf("  (%d elements walked)\n", nodes);
    row("window tree of a 200-row list", median(tree_ms), median(walk_ms), 1.3);
  }

  std::vector<double> shot_ms, bare_ms, rerun_ms;
  const unsigned long id = std::stoul(window);
  for (int i = 0; i < runs && !failed; ++i) {
    auto shot = timed(VORO_AI, {"window", "shot", "--window", window, "--out", (dir.path() / "w.jpg").string()}, env);
    failed = !shot;
    if (shot) shot_ms.push_back(shot->first);
    auto bare = timed(WINDOW_SHOT_FLOOR, {desktop.display(), std::to_string(id), (dir.path() / "b.jpg").string()}, env);
    failed = failed || !bare;
    if (bare) bare_ms.push_back(bare->first);
    // /proc/self/exe starts this same program again. The flag and its three values make argc 5,
    // which the branch at the top of main takes before any desktop is set up.
    auto rerun = timed("/proc/self/exe", {"--bare-shot", desktop.display(), std::to_string(id), (dir.path() / "r.jpg").string()},
                       env);
    failed = failed || !rerun;
    if (rerun) rerun_ms.push_back(rerun->first);
  }
  if (!failed) {
    row("window shot", median(shot_ms), median(bare_ms), 1.3);
    // Printed for comparison only, with no limit or verdict.
    std::printf("  %-44s %9.2f ms  ratio %5.2f (the old floor, this bench run again)\n", "  the same floor in this bench's process",
                median(rerun_ms), median(shot_ms) / median(rerun_ms));
  }

  // The icon set: an ICNS, an ICO and an opaque social picture.
  const std::filesystem::path source = dir.path() / "source.png";
  {
    images::Picture p;
    p.w = 1536;
    p.h = 1024;
    p.stride = p.w * 4;
    p.pixels.assign(std::size_t(p.stride) * std::size_t(p.h), 0);
    for (int y = 0; y < p.h; ++y) {
      for (int x = 0; x < p.w; ++x) {
        // Makes a gradient, so the encoders get varying pixels. The top byte is full, x sets the
        // next, y the one after, and the lowest is fixed: the pixel at x 768, y 512 has 127 in
        // both and becomes 0xff7f7f80.
        const std::uint32_t v = 0xff000000u | std::uint32_t((x * 255 / p.w) << 16) | std::uint32_t((y * 255 / p.h) << 8) | 0x80u;
        std::memcpy(p.pixels.data() + std::size_t(y) * std::size_t(p.stride) + std::size_t(x) * 4, &v, 4);
      }
    }
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // program reads it.
    std::ofstream(source, std::ios::binary) << *images::png(p);
  }
  // One request asks for all three files, so a single voro-ai process writes the whole set.
  const json request = {{"source", source.string()},
                        {"writes",
                         {{{"path", (dir.path() / "out" / "App.icns").string()}, {"format", "icns"},
                           {"sizes", {{16, 16}, {32, 32}, {64, 64}, {128, 128}, {256, 256}, {512, 512}, {1024, 1024}}}},
                          {{"path", (dir.path() / "out" / "favicon.ico").string()}, {"format", "ico"},
                           {"sizes", {{16, 16}, {32, 32}, {48, 48}}}},
                          {{"path", (dir.path() / "out" / "og.png").string()}, {"format", "png"}, {"opaque", true},
                           {"sizes", {{1200, 630}}}}}}};
  // A missing ImageMagick skips only this row and is not a failure.
  std::optional<std::string> convert = imagemagick();
  if (!convert) {
    std::printf("  %-44s skipped: ImageMagick's convert is not installed here\n", "icon set");
  } else if (!failed) {
    std::vector<double> export_ms, convert_ms;
    const std::string request_path = (dir.path() / "request.json").string();
    std::ofstream(request_path) << request.dump() << "\n";
    for (int i = 0; i < runs && !failed; ++i) {
      const Clock::time_point start = Clock::now();
      // The shell is there to feed the request to standard input, and its own start counts in
      // voro-ai's time. Both paths are quoted because the shell parses the line.
      runner::Command c{.program = "/bin/sh", .args = {"-c", harness::quoted(VORO_AI) + " image export < " + harness::quoted(request_path)},
                        .timeout = std::chrono::minutes(2)};
      Result<runner::Finished> done = runner::run(c);
      failed = !done || done->code != 0;
      export_ms.push_back(ms_since(start));
      const std::string s = source.string(), o = (dir.path() / "im").string();
      std::filesystem::create_directories(o);
      // The clock restarts after the directory is made, so that step is charged to neither side.
      const Clock::time_point floor_start = Clock::now();
      // The floor is three processes in a row, each reading the source again. The centred crop
      // takes the middle 1024 columns of 1536, 256 off each side, and +repage drops the offset
      // that the crop leaves.
      Result<runner::Finished> icns = runner::run({.program = *convert,
                                                   .args = {s, "-gravity", "center", "-crop", "1024x1024+0+0", "+repage",
                                                            "-define", "icon:auto-resize=16,32,64,128,256,512,1024", o + "/App.icns"}});
      Result<runner::Finished> ico = runner::run({.program = *convert,
                                                  .args = {s, "-gravity", "center", "-crop", "1024x1024+0+0", "+repage",
                                                           "-define", "icon:auto-resize=16,32,48", o + "/favicon.ico"}});
      // The ^ scales the picture to cover the target: 1536 x 1024 becomes 1200 x 800, and the
      // extent then trims 85 rows from the top and the bottom to reach 630.
      Result<runner::Finished> og = runner::run({.program = *convert,
                                                 .args = {s, "-resize", "1200x630^", "-gravity", "center", "-extent", "1200x630",
                                                          "-alpha", "off", o + "/og.png"}});
      convert_ms.push_back(ms_since(floor_start));
      failed = failed || !icns || !ico || !og;
    }
    // A limit of 1.0 means that the export may take no longer than the three conversions together.
    if (!failed) row("icon set (ICNS, ICO, 1200 x 630 PNG)", median(export_ms), median(convert_ms), 1.0);
  }
  // Rows finished before the failure have already been printed; the exit code tells a caller that
  // the set is incomplete.
  if (failed) {
    std::fprintf(stderr, "window_helper: a measurement failed\n");
    return 1;
  }
  return 0;
}
