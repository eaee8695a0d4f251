// The services as agents reach them through a real daemon: a call made from
// inside an agent's session on no one's behalf or another agent's is
// refused, one on its own behalf lists its project first; and the errors
// report an agent's browser gives holds what the app's dev server printed
// while serving the page.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "core/browser_binary.h"
#include "core/machines/remote_text.h"
#include "core/procs.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_agent.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::kPatience;
using test_support::run_git;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first line of each app in a list's text (its address or name).
std::vector<std::string> apps_in(const std::string& listed) {
  std::vector<std::string> out;
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && !line.starts_with("  ")) out.push_back(line);
  }
  return out;
}

class ServicesForAgents : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }
  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << "The daemon's log:\n" << daemon_->launcher().log();
    if (daemon_) {
      // A full stop ends the dev servers and the agents' browsers too.
      (void)daemon_->connection().send(proto::ClientMsg::Shutdown{true});
      (void)daemon_->launcher().wait_exit(kPatience);
      daemon_.reset();
    }
    holder::end_orphans();
  }

  // A git project with a `.voro/dev` running `body`.
  fs::path project(const std::string& name, const std::string& body) {
    const fs::path repo = root_ / name;
    fs::create_directories(repo / ".voro");
    run_git(repo, {"init", "-q", "-b", "main"});
    std::ofstream(repo / ".voro" / "dev") << "#!/bin/sh\n" << body << "\n";
    ::chmod((repo / ".voro" / "dev").c_str(), 0755);
    return repo;
  }

  // The user's own list, made from the test as the app makes it.
  std::string user_list() {
    Result<std::string> got = daemon_->connection().request<std::string>(
        proto::ClientMsg::ServiceCall{1, std::nullopt, proto::ServiceCall{proto::ServiceCall::List{}}},
        [](const proto::ServerMsg& m) -> std::optional<std::string> {
          const auto* r = m.get_if<proto::ServerMsg::ServiceResult>();
          if (!r) return std::nullopt;
          if (!r->result.ok()) return "refused: " + r->result.error();
          const auto* t = r->result.value().get_if<proto::ServiceOutput::Text>();
          return t ? t->text : std::string("no text");
        });
    return got ? *got : "no answer: " + got.error().text();
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-svc-agent-home"};
  test_support::TempDir dir_{"voro-svc-agent"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  fs::path root_ = procs::resolve_path(dir_.path());
  std::optional<test_support::LiveDaemon> daemon_;
};

// Two projects with portals; the agent works in the one that sorts last.
// From inside its session it calls on no one's behalf, on the other agent's
// and on its own.
TEST_F(ServicesForAgents, AnAgentActsOnlyOnItsOwnBehalfAndSeesItsProjectFirst) {
  const fs::path cafe = project("cafe", "exec python3 -m http.server 0");
  const fs::path shop = project("shop", "exec python3 -m http.server 0");
  daemon_.emplace(VORO_BINARY);
  Result<proto::SessionId> other = daemon_->create(test_support::shell_request("cafe-agent", cafe));
  ASSERT_TRUE(other) << other.error().text();

  const std::string service = machines::shell_quote(VORO_DEV) + " service ";
  std::string script;
  script += service + "list > none.txt 2>&1; echo $? >> none.txt\n";
  script += service + "--agent " + other->text() + " list > other.txt 2>&1; echo $? >> other.txt\n";
  script += service + "--agent \"$VORO_SESSION_ID\" list > own.txt 2>&1; echo $? >> own.txt\n";
  script += "echo called\nsleep 600\n";
  std::ofstream(root_ / "calls.sh") << script;
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Custom;
  request.agent.command = "exec sh " + machines::shell_quote((root_ / "calls.sh").string());
  request.cwd = shop;
  Result<proto::SessionId> agent = daemon_->create(request);
  ASSERT_TRUE(agent) << agent.error().text();
  ASSERT_TRUE(daemon_->screen_shows(*agent, "called", kPatience)) << daemon_->capture(*agent);

  // The answer, then what voro-dev exited with.
  const std::string refused = "Only the user touches the services on their own behalf.\n1\n";
  EXPECT_EQ(refused, read_all(shop / "none.txt"));
  EXPECT_EQ(refused, read_all(shop / "other.txt"));

  const std::string own = read_all(shop / "own.txt");
  ASSERT_TRUE(own.ends_with("\n0\n")) << own;
  const std::vector<std::string> apps = apps_in(own.substr(0, own.size() - 3));
  ASSERT_EQ(2u, apps.size()) << own;
  EXPECT_NE(std::string::npos, apps[0].find("shop")) << own;
  EXPECT_NE(std::string::npos, apps[1].find("cafe")) << own;

  // The user's list keeps the projects' own order.
  const std::vector<std::string> users = apps_in(user_list());
  ASSERT_EQ(2u, users.size()) << user_list();
  EXPECT_NE(std::string::npos, users[0].find("cafe")) << user_list();
  EXPECT_NE(std::string::npos, users[1].find("shop")) << user_list();
}

// shop's server prints an error line while it serves the page, as a server
// whose database is down does; the agent's browser opens the app, and the
// errors report holds that line.
TEST_F(ServicesForAgents, TheErrorsReportHoldsWhatTheServerPrintedForThePage) {
  const std::optional<fs::path> chrome = browser::find_browser_binary();
  if (!chrome) GTEST_SKIP() << "no Chromium on this machine (scripts/setup installs it)";
  const fs::path shop = project("shop", "exec python3 -u .voro/server.py");
  std::ofstream(shop / ".voro" / "server.py")
      << "import http.server, sys\n"
         "class Page(http.server.BaseHTTPRequestHandler):\n"
         "    def do_GET(self):\n"
         "        if self.path == '/':\n"
         "            print('Error: db down', flush=True)\n"
         "        body = b'<!doctype html><title>Shop</title><p>shop</p>'\n"
         "        self.send_response(200)\n"
         "        self.send_header('Content-Type', 'text/html; charset=utf-8')\n"
         "        self.send_header('Content-Length', str(len(body)))\n"
         "        self.end_headers()\n"
         "        self.wfile.write(body)\n"
         "    def log_message(self, *args):\n"
         "        pass\n"
         "http.server.ThreadingHTTPServer(('127.0.0.1', 0), Page).serve_forever()\n";
  daemon_.emplace(VORO_BINARY, kPatience, std::chrono::seconds(20),
                  std::vector<std::pair<std::string, std::string>>{{"VORO_CHROME", chrome->string()}});
  Result<proto::SessionId> agent = daemon_->create(test_support::shell_request("shop-agent", shop));
  ASSERT_TRUE(agent) << agent.error().text();

  test_support::ScopedEnv marker("VORO_SESSION_ID", agent->text());
  mcp_test::McpPipe mcp;
  mcp.request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", mcp_test::Json::object()},
                             {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  mcp.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  int id = 1;
  const auto call = [&](const std::string& tool) {
    mcp.post({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
              {"params", {{"name", tool}, {"arguments", mcp_test::Json::object()}}}});
    const mcp_test::Json answer = mcp.message(std::chrono::seconds(90));
    if (!answer.contains("result")) return "no result: " + answer.dump();
    return std::string(answer["result"].value("isError", false) ? "error: " : "") +
           answer["result"]["content"][0].value("text", "");
  };
  const std::string opened = call("voro_browser_open");
  ASSERT_TRUE(opened.starts_with("opened ")) << opened;
  ASSERT_NE(std::string::npos, opened.find("shop")) << opened;

  // The line reaches the daemon as the server prints it; the report reads it
  // once the daemon has.
  std::string errors;
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        errors = call("voro_browser_errors");
        return errors.find("\nserver · Error: db down") != std::string::npos;
      },
      kPatience))
      << errors;
  EXPECT_TRUE(errors.starts_with("since / (")) << errors;
}

}  // namespace
