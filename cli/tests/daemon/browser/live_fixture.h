// cli/tests/daemon/browser/live_fixture.h: what the live tests of the
// agents' browsers share: a real daemon in a private home, shell sessions in
// one project, `voro-dev browser watch` following the agents' live states as
// the app would, the user's input through `voro-dev browser input`, and a
// teardown that ends every daemon, holder and browser the test started.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/daemon/child.h"
#include "cli/tests/voro_run.h"
#include "core/proto/client_msg.h"
#include "tests/support/fake_agent.h"
#include "tests/support/http_server.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace browser_live {

using nlohmann::json;

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The processes of the browsers whose profile lies under `home`.
inline std::vector<pid_t> browsers_under(const std::filesystem::path& home) {
  std::vector<pid_t> out;
  const std::string mark = "--user-data-dir=" + home.string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(it->path() / "cmdline");
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find(mark) != std::string::npos) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The main processes among them (the others are the browser's helpers).
// A child the browser forked and that has not started its own program yet
// still shows the browser's command line: only a process whose parent is
// none of them counts.
inline std::size_t main_browsers_under(const std::filesystem::path& home) {
  const std::vector<pid_t> all = browsers_under(home);
  const auto parent_of = [](pid_t pid) -> pid_t {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    return static_cast<pid_t>(ppid);
  };
  std::size_t n = 0;
  for (pid_t pid : all) {
    // A helper that ended since the listing (a renderer a navigation let
    // go) reads as no command line and no parent: it is none of them.
    const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.empty() || cmdline.find("--type=") != std::string::npos) continue;
    const pid_t parent = parent_of(pid);
    if (parent == 0 || std::find(all.begin(), all.end(), parent) != all.end()) continue;
    ++n;
  }
  return n;
}

inline test_support::HttpServer::Response page(const std::string& html, test_support::HttpServer::Headers headers = {}) {
  test_support::HttpServer::Response r;
  headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  r.headers = std::move(headers);
  r.body = html;
  return r;
}

class LiveBrowsers : public ::testing::Test {
 protected:
  explicit LiveBrowsers(const char* home_prefix) : user_home_(home_prefix) { test_support::become_terminal_user(); }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << "The daemon's log:\n" << daemon_->launcher().log();
    watcher_.reset();
    if (daemon_) {
      // A full stop ends the project's browsers with the agents.
      (void)daemon_->connection().send(proto::ClientMsg::Shutdown{true});
      (void)daemon_->launcher().wait_exit(test_support::kPatience);
      daemon_.reset();
    }
    // Whatever outlived the stop (a daemon that failed half-way) is ended here.
    for (pid_t pid : browsers_under(home_.path())) ::kill(pid, SIGKILL);
    EXPECT_TRUE(test_support::wait_until([&] { return browsers_under(home_.path()).empty(); }, test_support::kPatience));
    holder::end_orphans();
  }

  void start_daemon(std::vector<std::pair<std::string, std::string>> env = {}) {
    daemon_.emplace(VORO_BINARY, test_support::kPatience, std::chrono::seconds(20), std::move(env));
  }

  proto::SessionId shell(const std::string& name) {
    Result<proto::SessionId> id = daemon_->create(test_support::shell_request(name, project_));
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id ? *id : proto::SessionId{};
  }

  // Runs `voro-dev browser watch`, its output in a file, until it listens.
  void watch() {
    const std::string out = (user_home_.path() / "watched").string();
    watcher_.emplace([out](const test_child::Report&) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl(VORO_DEV, VORO_DEV, "browser", "watch", static_cast<char*>(nullptr));
      return 127;
    });
    ASSERT_TRUE(test_support::wait_until([&] { return read_file(out).find("Watching") != std::string::npos; },
                                         test_support::kPatience));
  }

  // The states the watcher heard for `id`, in order.
  std::vector<json> states(const proto::SessionId& id) {
    std::vector<json> out;
    std::istringstream lines(read_file(user_home_.path() / "watched"));
    const std::string head = "LiveState " + id.text() + " ";
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(head, 0) != 0) continue;
      json state = json::parse(line.substr(head.size()), nullptr, false);
      if (!state.is_discarded()) out.push_back(std::move(state));
    }
    return out;
  }
  std::optional<json> last_state(const proto::SessionId& id) {
    std::vector<json> all = states(id);
    if (all.empty()) return std::nullopt;
    return std::move(all.back());
  }

  // Waits until the last state heard for `id` passes `check`; that state.
  std::optional<json> state_when(const proto::SessionId& id, const std::function<bool(const json&)>& check) {
    std::optional<json> last;
    const bool seen = test_support::wait_until(
        [&] {
          last = last_state(id);
          return last && check(*last);
        },
        test_support::kPatience);
    if (!seen && last) ADD_FAILURE() << "last state: " << last->dump();
    return seen ? last : std::nullopt;
  }

  // Whether `state` is in `phase` with a tab titled `title`.
  static bool shows(const json& state, const std::string& phase, const std::string& title) {
    if (state.value("phase", "") != phase) return false;
    for (const json& tab : state["tabs"]) {
      if (tab.value("title", "") == title) return true;
    }
    return false;
  }

  void input(const proto::SessionId& id, const json& input_json) {
    voro_run::Ran ran = voro_run::dev({"browser", "input", id.text(), input_json.dump()});
    ASSERT_EQ(ran.code, 0) << ran.err;
  }
  void open(const proto::SessionId& id, const std::string& url) { input(id, json{{"Open", {{"url", url}}}}); }

  bool logged(const std::string& text) {
    return test_support::wait_until([&] { return daemon_->launcher().log().find(text) != std::string::npos; },
                                    test_support::kPatience);
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_;
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  std::filesystem::path project_ = [this] {
    std::filesystem::path p = user_home_.path() / "P";
    std::filesystem::create_directories(p);
    return p;
  }();
  std::optional<test_support::LiveDaemon> daemon_;
  std::optional<test_child::Child> watcher_;
};

}  // namespace browser_live
