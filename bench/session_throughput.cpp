// End-to-end throughput: how long 64 MiB of mixed terminal output takes to
// go from `cat` through a pseudo-terminal into a screen model, for a bare
// pseudo-terminal (the floor), a tmux pane and a voro session. The tmux and
// voro legs count as done when the file's end marker shows on the pane's
// screen, that is once the whole file went through the screen model. Legs
// take turns, each run on a fresh server, and the best run of each counts.
// The masked legs are voro sessions whose project has 50 or 500 stored
// secrets, 10 of which the output holds (every leg gets the same output):
// targets at most 10% (50 secrets) and 15% (500 secrets) below the
// throughput of the voro leg without secrets, which stays within 1.3 times
// the floor. The masked ratios pair each run's legs (see print_masked_ratio).
// The busy legs run 50 sessions at once (--busy), each printing its own
// 2 MiB (--busy-mib). The sessions are made first and then all start
// printing at one go, as the bare ptys' threads do. Fifty bare ptys do no
// screen work at all, where each session must keep a screen: the floor of
// the busy sessions (busyscreens) feeds each bare pty's output into a
// screen model of its own, the least any implementation that keeps a screen
// per session does, with the 1.3 bound. The same sessions over the bare
// ptys (busyfloor), and printing as soon as each is made (busymade, their
// start-up timed too), are printed beside as information, without a verdict.
//
//   session_throughput [--voro PATH] [--mib N] [--runs N] [--poll-ms N]
//                      [--busy N] [--busy-mib N]
//                      [--legs floor,tmux,voro,masked,masked500,busyfloor,busyscreens,busy,busymade]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/pty_floor.h"
#include "bench/tmux_server.h"
#include "bench/voro_server.h"
#include "bench/workload.h"
#include "cli/daemon/term/terminal.h"
#include "core/unique_fd.h"
#include "core/vault/store.h"
#include "tests/support/temp_home.h"

namespace {

using harness::Clock;

constexpr int kColumns = 200;
constexpr int kRows = 50;
constexpr int kHistory = 10000;
constexpr std::uint64_t kSeed = 1;
constexpr double kFloorTarget = 1.3;
constexpr std::chrono::seconds kLegTimeout{300};
constexpr std::size_t kSecrets = 50;
constexpr std::size_t kManySecrets = 500;
constexpr std::size_t kSecretsShown = 10;
// Masked throughput over unmasked, with kSecrets and kManySecrets stored.
constexpr double kMaskedTarget = 0.9;
constexpr double kManyMaskedTarget = 0.85;

struct Options {
  std::optional<std::string> voro;
  std::size_t mib = 64;
  // A run swings by a fifth or more from one to the next on a quiet
  // machine; the masked ratios take the median of this many rounds' pairs.
  int runs = 7;
  std::chrono::milliseconds poll{10};
  int busy = 50;
  std::size_t busy_mib = 2;
  std::string legs = "floor,tmux,voro,masked,masked500,busyfloor,busyscreens,busy,busymade";  // which legs run

  bool wants(std::string_view leg) const {
    for (std::size_t at = 0; at <= legs.size();) {
      const std::size_t comma = std::min(legs.find(',', at), legs.size());
      if (std::string_view(legs).substr(at, comma - at) == leg) return true;
      at = comma + 1;
    }
    return false;
  }
};

struct Input {
  std::filesystem::path file;
  std::string marker;
  std::size_t bytes = 0;
};

// What one leg gave over the runs: times, or why it did not run.
struct Leg {
  const char* name;
  std::vector<Clock::duration> times;
  std::vector<std::optional<Clock::duration>> by_run;  // the same, in run order, none where a run failed
  std::optional<std::string> skipped;

  std::optional<Clock::duration> best() const {
    if (times.empty()) return std::nullopt;
    return *std::min_element(times.begin(), times.end());
  }
};

using harness::quoted;

Result<Input> write_input(const std::filesystem::path& dir, std::size_t mib, const std::string& name = "output") {
  Input in{dir / (name + ".txt"), "voro bench end of " + name + " " + std::to_string(::getpid()), 0};
  std::string bytes = workload::mixed(mib << 20, kSeed);
  bytes.resize(mib << 20);
  const std::vector<std::string> values = workload::secret_values(kSecrets, kSeed);
  bytes = workload::with_values(std::move(bytes),
                                std::vector<std::string>(values.begin(), values.begin() + kSecretsShown));
  // The cut may fall inside a sequence or a character; a reset and a new line
  // end whatever it left open.
  bytes += "\x18\x1b[0m\r\n" + in.marker + "\r\n";
  std::ofstream out(in.file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) return Error("cannot write " + in.file.string());
  in.bytes = bytes.size();
  return in;
}

// The time from `start` until the end marker shows on the screen that
// `screen` reads.
Result<Clock::duration> until_marker(const std::string& what, Clock::time_point start, const Input& in,
                                     const Options& o, const std::function<Result<std::string>()>& screen) {
  Result<Clock::time_point> done = harness::poll_until(what, o.poll, kLegTimeout, [&]() -> Result<bool> {
    Result<std::string> text = screen();
    if (!text) return std::move(text).error();
    return text->find(in.marker) != std::string::npos;
  });
  if (!done) return std::move(done).error();
  return *done - start;
}

std::string cat_command(const Input& in) { return "cat " + quoted(in.file.string()) + "; " + bench::kIdle; }

Result<Clock::duration> floor_leg(const Input& in) {
  Result<pty_floor::Run> run = pty_floor::cat_file(in.file, kColumns, kRows);
  if (!run) return std::move(run).error();
  return run->elapsed;
}

Result<Clock::duration> tmux_leg(const Input& in, const Options& o) {
  Result<bench::TmuxServer> server = bench::TmuxServer::start(kColumns, kRows, kHistory);
  if (!server) return std::move(server).error();
  const Clock::time_point start = Clock::now();
  Result<std::string> pane = server->new_window(cat_command(in));
  if (!pane) return std::move(pane).error();
  return until_marker("waiting for the tmux pane", start, in, o, [&] { return server->capture(*pane); });
}

// `secrets`: how many stored secrets the session's project holds first (the
// output holds the first kSecretsShown of them).
Result<Clock::duration> voro_leg(const Input& in, const std::filesystem::path& binary, const Options& o,
                                 std::size_t secrets) {
  test_support::TempHome home;
  if (secrets > 0) {
    const std::filesystem::path project = in.file.parent_path();
    vault::Map map;
    vault::VaultList list;
    const std::vector<std::string> values = workload::secret_values(secrets, kSeed);
    for (std::size_t i = 0; i < values.size(); ++i) {
      map["SECRET_" + std::to_string(i)] = values[i];
      list.projects[project].push_back("SECRET_" + std::to_string(i));
    }
    VORO_TRY_STATUS(vault::store(vault::secrets_dir(), "vault." + vault::project_key(project), map));
    VORO_TRY_STATUS(vault::write_list(vault::list_path(), list));
  }
  Result<bench::VoroServer> server = bench::VoroServer::start(binary);
  if (!server) return std::move(server).error();
  const Clock::time_point start = Clock::now();
  Result<proto::SessionId> id = server->create_session(cat_command(in), in.file.parent_path(), kColumns, kRows);
  if (!id) return std::move(id).error();
  return until_marker("waiting for the voro session", start, in, o, [&] { return server->capture(*id); });
}

// As many bare pseudo-terminals at once, each with its own `cat` and its own
// reading thread: the time until the last one was drained. With `screens`,
// each thread also feeds what it reads into a screen model of the session's
// size and scrollback, the same class a voro session keeps.
Result<Clock::duration> busy_floor_leg(const std::vector<Input>& ins, bool screens) {
  std::vector<Result<pty_floor::Run>> runs(ins.size(), Error("not run"));
  const Clock::time_point start = Clock::now();
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ins.size(); ++i) {
      threads.emplace_back([&, i] {
        if (!screens) {
          runs[i] = pty_floor::cat_file(ins[i].file, kColumns, kRows);
          return;
        }
        term::Terminal screen({.columns = kColumns, .rows = kRows, .scrollback = kHistory});
        runs[i] = pty_floor::cat_file(ins[i].file, kColumns, kRows,
                                      [&](std::string_view bytes) { screen.feed(bytes); });
      });
    }
    for (std::thread& t : threads) t.join();
  }
  const Clock::duration took = Clock::now() - start;
  for (auto& run : runs)
    if (!run) return std::move(run).error();
  return took;
}

// A session's program that waits for the bench's go first: `cat` of a fifo
// blocks until the bench opens it for writing, and ends when the bench
// closes it.
std::string gated_command(const Input& in, const std::filesystem::path& go) {
  return "cat " + quoted(go.string()) + " >/dev/null; " + cat_command(in);
}

// Waits until a program holds each of `gos` open for reading; the fifos,
// opened for writing, whose closing is the go.
Result<std::vector<UniqueFd>> ready_to_go(const std::vector<std::filesystem::path>& gos, const Options& o) {
  std::vector<UniqueFd> open(gos.size());
  Result<Clock::time_point> ready =
      harness::poll_until("waiting for the busy sessions to start", o.poll, kLegTimeout, [&]() -> Result<bool> {
        bool all = true;
        for (std::size_t i = 0; i < gos.size(); ++i) {
          if (open[i].valid()) continue;
          // Without a reader yet, a non-blocking open fails with ENXIO.
          open[i].reset(::open(gos[i].c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
          if (!open[i].valid() && errno != ENXIO) return errno_error("open " + gos[i].string(), errno);
          all = all && open[i].valid();
        }
        return all;
      });
  if (!ready) return std::move(ready).error();
  return open;
}

// As many voro sessions at once in one daemon: the time until every
// session's screen shows its end marker. Made one after another over one
// connection, each printing as soon as it runs, the leg times the making
// of the sessions as much as their output (about 30 ms a session for the
// holder, the login shell and the folder's git status). With `gated`,
// every session is made and waits first, and the time runs from one go
// for all of them, as the bare ptys' threads all start at once.
Result<Clock::duration> busy_leg(const std::vector<Input>& ins, const std::filesystem::path& binary,
                                 const Options& o, bool gated) {
  test_support::TempHome home;
  Result<bench::VoroServer> server = bench::VoroServer::start(binary);
  if (!server) return std::move(server).error();
  std::vector<std::filesystem::path> gos;  // in the bench's own folder, removed with it
  Clock::time_point start = Clock::now();
  std::vector<proto::SessionId> ids;
  for (const Input& in : ins) {
    std::string command = cat_command(in);
    if (gated) {
      gos.push_back(in.file.parent_path() / (in.file.stem().string() + ".go"));
      std::filesystem::remove(gos.back());
      if (::mkfifo(gos.back().c_str(), 0600) != 0) return errno_error("mkfifo " + gos.back().string(), errno);
      command = gated_command(in, gos.back());
    }
    Result<proto::SessionId> id = server->create_session(command, in.file.parent_path(), kColumns, kRows);
    if (!id) return std::move(id).error();
    ids.push_back(*id);
  }
  if (gated) {
    Result<std::vector<UniqueFd>> go = ready_to_go(gos, o);
    if (!go) return std::move(go).error();
    start = Clock::now();
    go->clear();
  }
  Clock::duration took{};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Result<Clock::duration> t =
        until_marker("waiting for busy session " + std::to_string(i + 1), start, ins[i], o,
                     [&] { return server->capture(ids[i]); });
    if (!t) return std::move(t).error();
    took = std::max(took, *t);
  }
  return took;
}

void record(Leg& leg, Result<Clock::duration> time) {
  leg.by_run.push_back(time ? std::optional<Clock::duration>(*time) : std::nullopt);
  if (time) {
    leg.times.push_back(*time);
  } else if (!leg.skipped) {
    leg.skipped = time.error().text();
  }
}

void print_leg(const Leg& leg, std::size_t bytes) {
  if (std::optional<Clock::duration> best = leg.best()) {
    std::printf("  %-34s %8.3f s  %8.1f MiB/s   runs:", leg.name, harness::seconds(*best),
                harness::mib_per_second(bytes, *best));
    for (Clock::duration t : leg.times) std::printf(" %.3f", harness::seconds(t));
    std::printf("\n");
  } else {
    if (leg.skipped) {
      std::printf("  %-34s not measured: %s\n", leg.name, leg.skipped->c_str());
    } else {
      std::printf("  %-34s not run\n", leg.name);
    }
  }
}

// The median of `a`'s run over `b`'s run of the same round, over the rounds
// where both ran.
std::optional<double> paired_median(const Leg& a, const Leg& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(a.by_run.size(), b.by_run.size()); ++i) {
    if (a.by_run[i] && b.by_run[i]) ratios.push_back(harness::seconds(*a.by_run[i]) / harness::seconds(*b.by_run[i]));
  }
  if (ratios.empty()) return std::nullopt;
  std::sort(ratios.begin(), ratios.end());
  const std::size_t mid = ratios.size() / 2;
  return ratios.size() % 2 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
}

// Throughput of a masked leg over the unmasked one, which must stay above
// `target`. A single session's run swings by half its time on a shared
// machine (0.70 s beside 1.06 and 1.18 s for the same binary), so the best
// of each leg alone may set a lucky unmasked run against masked runs that
// had none, a gap no masking cost explains. Each round runs the unmasked
// and the masked legs back to back, sharing the machine's state, so the
// ratio of each round's pair, at the median of the rounds, is the verdict;
// the ratio of the bests is printed beside.
void print_masked_ratio(const char* name, const Leg& masked, const Leg& voro, double target, std::size_t secrets) {
  const std::optional<double> ratio = paired_median(voro, masked);
  if (!ratio || !masked.best() || !voro.best()) {
    std::printf("  %-12s n/a        target >= %.2f   n/a\n", name, target);
    return;
  }
  const double of_bests = harness::seconds(*voro.best()) / harness::seconds(*masked.best());
  std::printf("  %-12s %6.2f     target >= %.2f   %s  (throughput with %zu stored secrets over none, median of "
              "the rounds' pairs; of the bests %.2f)\n",
              name, *ratio, target, harness::verdict(*ratio >= target), secrets, of_bests);
}

void print_ratio(const char* name, const Leg& voro, const Leg& other, double target) {
  if (!voro.best() || !other.best()) {
    std::printf("  %-12s n/a        target <= %.2f   n/a\n", name, target);
    return;
  }
  const double ratio = harness::seconds(*voro.best()) / harness::seconds(*other.best());
  std::printf("  %-12s %6.2f     target <= %.2f   %s\n", name, ratio, target, harness::verdict(ratio <= target));
}

// A ratio printed for information only: its floor leaves out work each
// session must do, so no target applies to it.
void print_information(const char* name, const Leg& voro, const Leg& other, const char* why) {
  if (!voro.best() || !other.best()) {
    std::printf("  %-12s n/a        (information: %s)\n", name, why);
    return;
  }
  const double ratio = harness::seconds(*voro.best()) / harness::seconds(*other.best());
  std::printf("  %-12s %6.2f     (information: %s)\n", name, ratio, why);
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  const std::vector<harness::Flag> flags = {
      {"--voro", [&](const std::string& v) { o.voro = v; }},
      {"--mib", [&](const std::string& v) { o.mib = static_cast<std::size_t>(harness::at_least(v, 1)); }},
      {"--runs", [&](const std::string& v) { o.runs = harness::at_least(v, 1); }},
      {"--poll-ms", [&](const std::string& v) { o.poll = std::chrono::milliseconds(harness::at_least(v, 1)); }},
      {"--busy", [&](const std::string& v) { o.busy = harness::at_least(v, 1); }},
      {"--busy-mib", [&](const std::string& v) { o.busy_mib = static_cast<std::size_t>(harness::at_least(v, 1)); }},
      {"--legs", [&](const std::string& v) { o.legs = v; }},
  };
  if (!harness::parse_flags(argc, argv, flags,
                            "session_throughput [--voro PATH] [--mib N] [--runs N] [--poll-ms N] [--busy N] "
                            "[--busy-mib N] "
                            "[--legs floor,tmux,voro,masked,masked500,busyfloor,busyscreens,busy,busymade]")) {
    return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse(argc, argv);
  if (!options) return 2;
  harness::catch_interrupts();
  // Both servers start the command through $SHELL, voro as a login shell.
  // A heavy login profile (version managers and the like) would be timed as
  // output; a plain shell keeps the legs about the stream alone.
  ::setenv("SHELL", "/bin/sh", 1);
  Result<std::filesystem::path> binary = harness::voro_binary(options->voro);

  test_support::TempDir work("voro-bench");
  Result<Input> in = write_input(work.path(), options->mib);
  if (!in) {
    std::fprintf(stderr, "session_throughput: %s\n", in.error().text().c_str());
    return 1;
  }
  std::vector<Input> busy_inputs;
  if (options->wants("busy") || options->wants("busyfloor") || options->wants("busyscreens") ||
      options->wants("busymade")) {
    for (int i = 0; i < options->busy; ++i) {
      Result<Input> one = write_input(work.path(), options->busy_mib, "busy" + std::to_string(i));
      if (!one) {
        std::fprintf(stderr, "session_throughput: %s\n", one.error().text().c_str());
        return 1;
      }
      busy_inputs.push_back(std::move(*one));
    }
  }
  const std::string busy_floor_name = std::to_string(options->busy) + " bare ptys at once";
  const std::string busy_screens_name = std::to_string(options->busy) + " bare ptys, each into a screen";
  const std::string busy_name = "voro, " + std::to_string(options->busy) + " busy sessions";
  const std::string busy_made_name = "voro, " + std::to_string(options->busy) + " sessions as made";
  Leg busy_floor{busy_floor_name.c_str(), {}, {}};
  Leg busy_screens{busy_screens_name.c_str(), {}, {}};
  Leg busy{busy_name.c_str(), {}, {}};
  Leg busy_made{busy_made_name.c_str(), {}, {}};
  Leg floor{"floor (cat into a bare pty)", {}, {}};
  Leg tmux{"tmux (private server, one pane)", {}, {}};
  Leg voro{"voro (daemon, one session)", {}, {}};
  Leg masked{"voro, 50 stored secrets", {}, {}};
  Leg many{"voro, 500 stored secrets", {}, {}};
  if (!binary) voro.skipped = masked.skipped = many.skipped = binary.error().text();
  for (int run = 0; run < options->runs && !harness::interrupted(); ++run) {
    if (options->wants("floor")) record(floor, floor_leg(*in));
    if (options->wants("tmux") && !harness::interrupted()) record(tmux, tmux_leg(*in, *options));
    if (options->wants("voro") && binary && !harness::interrupted()) {
      record(voro, voro_leg(*in, *binary, *options, 0));
    }
    if (options->wants("masked") && binary && !harness::interrupted()) {
      record(masked, voro_leg(*in, *binary, *options, kSecrets));
    }
    if (options->wants("masked500") && binary && !harness::interrupted()) {
      record(many, voro_leg(*in, *binary, *options, kManySecrets));
    }
    if (options->wants("busyfloor") && !harness::interrupted()) {
      record(busy_floor, busy_floor_leg(busy_inputs, false));
    }
    if (options->wants("busyscreens") && !harness::interrupted()) {
      record(busy_screens, busy_floor_leg(busy_inputs, true));
    }
    if (options->wants("busy") && binary && !harness::interrupted()) {
      record(busy, busy_leg(busy_inputs, *binary, *options, true));
    }
    if (options->wants("busymade") && binary && !harness::interrupted()) {
      record(busy_made, busy_leg(busy_inputs, *binary, *options, false));
    }
  }

  std::printf("session throughput: %.1f MiB of mixed text, colours and cursor moves (seed %llu), %dx%d, "
              "best of %d runs, screen polled every %lld ms\n",
              static_cast<double>(in->bytes) / (1 << 20), static_cast<unsigned long long>(kSeed), kColumns, kRows,
              options->runs, static_cast<long long>(options->poll.count()));
  print_leg(floor, in->bytes);
  print_leg(tmux, in->bytes);
  print_leg(voro, in->bytes);
  print_leg(masked, in->bytes);
  print_leg(many, in->bytes);
  std::size_t busy_bytes = 0;
  for (const Input& b : busy_inputs) busy_bytes += b.bytes;
  print_leg(busy_floor, busy_bytes);
  print_leg(busy_screens, busy_bytes);
  print_leg(busy, busy_bytes);
  print_leg(busy_made, busy_bytes);
  print_ratio("voro/tmux", voro, tmux, 1.0);
  print_ratio("voro/floor", voro, floor, kFloorTarget);
  // The busy sessions from one go over the bare ptys that each keep a
  // screen: every session must run the screen model, which bare ptys skip,
  // so this is the floor the bound applies to. Over the bare ptys alone, and
  // the sessions as made one after another (their start-up timed with their
  // output), the figures stay printed as information: no verdict, since
  // neither floor does the work a session must.
  print_ratio("busy/screens", busy, busy_screens, kFloorTarget);
  print_information("busy/floor", busy, busy_floor, "over bare ptys without screens");
  print_information("made/floor", busy_made, busy_floor, "sessions as made, over bare ptys without screens");
  print_masked_ratio("masked/voro", masked, voro, kMaskedTarget, kSecrets);
  print_masked_ratio("masked500", many, voro, kManyMaskedTarget, kManySecrets);
  return harness::interrupted() ? 130 : 0;
}
