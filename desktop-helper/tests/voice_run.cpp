/*
 * Starts voro-ai with a prepared environment and turns its standard output into a list of parsed
 * JSON lines while the test is still talking to it. A reader thread fills the list and wakes the
 * waits over one mutex and condition variable. The end of the output is tracked apart from the
 * exit of the process: wait_for gives up on the first, while wait_exit also reaps the child. The
 * stored exit code tells the destructor whether there is still a child to kill.
 */
#include "desktop-helper/tests/voice_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace helper_test {

Running::Running(const std::filesystem::path& home, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::optional<std::string>> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string pair = *e;
    std::size_t eq = pair.find('=');
    if (eq != std::string::npos) env[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  // Dropped before the test's own changes go in, so the keys and sound servers of the machine stay
  // out unless a test sets them.
  for (const char* name : {"OPENROUTER_API_KEY", "OPENAI_API_KEY", "VORO_OPENROUTER_BASE", "VORO_AI_FIXTURE",
                           "VORO_AI_DEBUG", "VORO_AI_LIVE_URL", "PULSE_SERVER", "PULSE_SOURCE", "PULSE_SINK"}) {
    env.erase(name);
  }
  env["HOME"] = home.string();
  env["VORO_HOME"] = (home / ".voro").string();
  // Applied last, so a test can override even HOME; a nullopt stays in the map and is skipped when
  // the pairs are built.
  for (const auto& [name, value] : changes) env[name] = value;
  runner::Env pairs;
  for (const auto& [name, value] : env) {
    if (value) pairs.emplace_back(name, *value);
  }
  err_file_ = home / ".stderr";
  int err = ::open(err_file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  runner::SpawnOptions options;
  options.in = runner::Stdio::Pipe;
  options.out = runner::Stdio::Pipe;
  options.err_fd = err;
  runner::Command command{.program = VORO_AI, .args = args, .env = pairs};
  Result<runner::Child> child = runner::spawn(command, options);
  if (err >= 0) ::close(err);
  if (!child) {
    // With no child there is no reader thread to report the end, so it is set here and wait_for
    // returns false at once.
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    return;
  }
  child_ = std::move(*child);
  in_ = child_.take_stdin();
  reader_ = std::thread([this, fd = child_.take_stdout()] { read_loop(fd); });
}

Running::~Running() {
  close_input();
  if (!code_) {
    child_.kill(SIGKILL);
    child_.wait();
  }
  // Joined after the kill, since the reader leaves its loop only when the pipe ends.
  if (reader_.joinable()) reader_.join();
}

void Running::read_loop(int fd) {
  std::string pending;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, std::size_t(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      // Parsing does not throw: a line that is not JSON is kept as a discarded value, for which
      // kind gives "?".
      nlohmann::json line = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(std::move(line));
      changed_.notify_all();
    }
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  changed_.notify_all();
}

void Running::send(const std::string& line) {
  if (in_ < 0) return;
  const std::string data = line + "\n";
  (void)!::write(in_, data.data(), data.size());
}

void Running::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

bool Running::wait_for(const std::function<bool(const nlohmann::json&)>& want, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  std::size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (; seen < lines_.size(); ++seen) {
      // Runs with mu_ held, so `want` must not call lines(), which takes the same mutex.
      if (want(lines_[seen])) return true;
    }
    if (ended_) return false;
    // A timeout that finds new lines goes round once more, so a line that came at the last moment
    // still counts.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && seen == lines_.size()) return false;
  }
}

int Running::wait_exit(std::chrono::milliseconds limit) {
  if (code_) return *code_;
  {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, limit, [this] { return ended_; });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::optional<int> status;
  // Nothing signals the exit itself, so it is polled about every 10 ms for up to five seconds.
  while (!(status = child_.try_wait()) && std::chrono::steady_clock::now() < deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
  if (!status) {
    child_.kill(SIGKILL);
    child_.wait();
    code_ = -1;
  } else {
    code_ = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  if (reader_.joinable()) reader_.join();
  return *code_;
}

std::vector<nlohmann::json> Running::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

std::string Running::err() const {
  std::ifstream in(err_file_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string kind(const nlohmann::json& line) {
  if (!line.is_object() || !line.contains("t") || !line["t"].is_string()) return "?";
  std::string k = line["t"].get<std::string>();
  if (k == "state" && line.contains("state") && line["state"].is_string()) k += ":" + line["state"].get<std::string>();
  return k;
}

}  // namespace helper_test
