// cli/tests/mcp/mcp_pipe.h: the built `voro mcp` (or `voro mcp-call`) on a
// raw pipe, as an agent CLI starts it: lines written to its standard input,
// lines read back from its standard output with a time limit, never a
// fixed sleep. The program runs with the test's environment (VORO_HOME of
// the test's TempHome); the destructor closes its input, and kills and reaps
// it when it has not ended by then.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runner.h"
#include "core/unique_fd.h"
#include "tests/support/wait.h"

namespace mcp_test {

using Json = nlohmann::ordered_json;

class McpPipe {
 public:
  explicit McpPipe(std::vector<std::string> args = {"mcp"}) {
    auto child = runner::spawn({.program = VORO_BINARY, .args = std::move(args)},
                               {.in = runner::Stdio::Pipe, .out = runner::Stdio::Pipe, .err_fd = STDERR_FILENO});
    if (!child) return;
    child_ = std::move(*child);
    in_ = UniqueFd(child_.take_stdin());
    out_ = UniqueFd(child_.take_stdout());
  }
  ~McpPipe() {
    in_.reset();
    if (!exit_status(std::chrono::seconds(5))) {
      child_.kill(SIGKILL);
      child_.wait();
    }
  }

  pid_t pid() const { return child_.pid(); }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(in_.get(), text.data(), text.size());
  }
  void post(const Json& message) { send(message.dump()); }
  void close_input() { in_.reset(); }

  // The next line of output, or none when none came within `limit` or the output ended.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string one = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return one;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The next line parsed; a null value when none came.
  Json message(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::optional<std::string> text = line(limit);
    if (!text) return Json();
    return Json::parse(*text, nullptr, false);
  }
  // Sends a request and reads the next message.
  Json request(const std::string& method, const Json& params = Json(), const Json& id = 1) {
    Json r = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) r["params"] = params;
    post(r);
    return message();
  }

  // The exit status once it ended within `limit`.
  std::optional<int> exit_status(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    test_support::wait_until([&] { return status_ || (status_ = child_.try_wait()).has_value(); }, limit);
    return status_;
  }

 private:
  runner::Child child_;
  UniqueFd in_;
  UniqueFd out_;
  std::string buffer_;
  std::optional<int> status_;  // the wait status once reaped
};

// The processes whose parent is `parent`.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    // A process that ends between the open and the read fails the read:
    // getline reports it, where a stream buffer iterator would throw.
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z') {
      out.push_back(pid);
    }
  }
  ::closedir(proc);
  return out;
}

inline std::vector<std::string> names_of(const Json& tools) {
  std::vector<std::string> names;
  for (const Json& t : tools) names.push_back(t.value("name", ""));
  return names;
}

}  // namespace mcp_test
