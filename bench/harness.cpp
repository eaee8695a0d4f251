/*
 * Backs the benchmark programs with signal handling, polling, flag parsing, child processes and
 * result rows. One atomic flag ties the waiting parts together: the signal handler sets it, and
 * poll_until and run_for look at it between sleeps, so a signal stops them in an orderly way only
 * if catch_interrupts ran first. Both child runners share one fork-and-exec step and differ in how
 * they wait. Both time_row forms end in one printer, which keeps the pass rule and the layout the
 * same.
 */
#include "bench/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace harness {
namespace {

std::atomic<bool> g_interrupted{false};

// Does nothing but store to an atomic, since little else is allowed in a signal handler. Nothing
// sets the flag back, so one signal cuts short every later wait too.
void on_signal(int) { g_interrupted.store(true); }

}  // namespace

void catch_interrupts() {
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool interrupted() { return g_interrupted.load(); }

Result<Clock::time_point> poll_until(const std::string& what, std::chrono::milliseconds every,
                                     std::chrono::milliseconds timeout, const std::function<Result<bool>()>& check) {
  // The check runs at least once, even with a zero timeout, and a success counts even when it
  // comes past the deadline. With an instant check, `every` 100 ms and `timeout` 250 ms, checks
  // fall at about 0, 100, 200 and 300 ms, and the last one gives the error.
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    Result<bool> done = check();
    const Clock::time_point now = Clock::now();
    if (!done) return std::move(done).error().context(what);
    if (*done) return now;
    if (interrupted()) return Error(what + ": interrupted");
    if (now >= deadline) return Error(what + ": not done after " + std::to_string(timeout.count() / 1000) + " s");
    std::this_thread::sleep_for(every);
  }
}

Result<std::filesystem::path> voro_binary(const std::optional<std::string>& given) {
  namespace fs = std::filesystem;
  if (given) {
    if (!fs::exists(*given)) return Error(*given + " does not exist");
    return fs::absolute(*given);
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("cannot find this program: " + ec.message());
  // For a program at /b/bench/tool this tries /b/voro first, then /b/bench/voro.
  for (const fs::path& candidate : {self.parent_path().parent_path() / "voro", self.parent_path() / "voro"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return Error("voro was not found beside " + self.string() + "; pass --voro PATH");
}

bool parse_flags(int argc, char** argv, const std::vector<Flag>& flags, const char* usage) {
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    auto flag = std::find_if(flags.begin(), flags.end(), [&](const Flag& f) { return name == f.name; });
    // A name at the very end of argv has no value and fails here. Flags before a bad one have
    // already been set by then.
    bool ok = flag != flags.end() && i + 1 < argc;
    try {
      if (ok) flag->set(argv[i + 1]);
    } catch (const std::logic_error&) {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "usage: %s\n", usage);
      return false;
    }
  }
  return true;
}

// Raises a smaller number instead of refusing it: "0" with a least of 3 gives 3.
int at_least(const std::string& value, int least) { return std::max(least, std::stoi(value)); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double mib_per_second(std::size_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds(d);
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the word, adds \'
  // and opens it again: a'b becomes 'a'\''b'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

const char* verdict(bool met) { return met ? "PASS" : "MISS"; }

void leave_results(const std::string& out, const std::string& text) {
  {
    // The inner scope closes the file, which flushes it, before the rename puts it in place in one
    // step.
    std::ofstream file(out + ".tmp");
    file << text;
  }
  std::rename((out + ".tmp").c_str(), out.c_str());
  // pause() returns after a handled signal, so it has to be called again.
  for (;;) ::pause();
}

namespace {

// Starts `argv` as run_to_file describes; its pid (-1 when fork failed).
pid_t start_to_file(const std::vector<std::string>& argv, const std::filesystem::path& in,
                    const std::filesystem::path& out, const std::vector<std::pair<std::string, std::string>>& env) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!in.empty()) ::dup2(::open(in.c_str(), O_RDONLY), 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open("/dev/null", O_WRONLY), 2);
    // Set in the child only, and before execvp, so a PATH given in `env` also decides where the
    // program is found.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

int run_to_file(const std::vector<std::string>& argv, const std::filesystem::path& in,
                const std::filesystem::path& out, const std::vector<std::pair<std::string, std::string>>& env) {
  const pid_t pid = start_to_file(argv, in, out, env);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program that could not be started shows as 127, from the child's _exit; one ended by a
  // signal gives -1, like a failed fork.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run_for(const std::vector<std::string>& argv, const std::filesystem::path& out,
             const std::vector<std::pair<std::string, std::string>>& env, Clock::duration length) {
  const pid_t pid = start_to_file(argv, "", out, env);
  if (pid < 0) return;
  const Clock::time_point end = Clock::now() + length;
  while (Clock::now() < end && !interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

namespace {

bool print_time_row(const char* what, double ours, double floor, double ratio, double goal) {
  // A zero floor comes with a ratio of 0, which would meet any goal, so it is ruled out first.
  const bool met = floor > 0 && ratio <= goal;
  std::printf("  %-58s %8.1f ms   floor %8.1f ms   ratio %5.2f <= %.2f  %s\n", what, ours * 1000, floor * 1000, ratio,
              goal, verdict(met));
  return met;
}

}  // namespace

bool time_row(const char* what, double ours, double floor, double goal) {
  return print_time_row(what, ours, floor, floor > 0 ? ours / floor : 0, goal);
}

// Passes on the per-turn ratio, which may differ from the printed `ours` divided by the printed
// `floor`.
bool time_row(const char* what, const Medians& legs, double goal) {
  return print_time_row(what, legs.ours, legs.floor, legs.ratio, goal);
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace harness
