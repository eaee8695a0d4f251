// A shell session and the project's secrets, through a real daemon: a value
// stored with `voro secrets set` and printed by the shell is, from the
// moment it shows masked on the screen, in no file of the home (the store
// aside), in no stream a client gets and in no log; and the shell itself
// does not get the secrets in its environment (agents use them through the
// vault tools, in the commands those run).
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::wait_until;

constexpr auto kPatience = 60s;
constexpr int kCols = 100;

// A quote and a backslash, so that its JSON form differs from it.
const std::string kWhole = "rk_9Qz\"Lm\\7Tb4Wx";
// Printed in two writes.
const std::string kSplit = "sk-live-4Hq8Rt2Vn6Yp";

std::string json_escaped(const std::string& value) {
  const std::string quoted = nlohmann::json(value).dump();
  return quoted.substr(1, quoted.size() - 2);
}

std::string bullets(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if ((c & 0xC0) != 0x80) out += "\u2022";
  }
  return out;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The forms of `value` that must show nowhere.
std::vector<std::string> leaks_of(const std::string& value, const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& form : {value, json_escaped(value)}) {
    if (text.find(form) != std::string::npos) out.push_back(form);
  }
  return out;
}

// The bytes a client attached to the session gets: the snapshot, then every
// Output, on a connection of its own read by a thread of its own.
class Attached {
 public:
  Attached(const fs::path& socket, const proto::SessionId& id) {
    auto conn = client::Connection::open_at(socket, proto::ClientKind::Cli, 20s);
    if (!conn) throw std::runtime_error(conn.error().text());
    conn_.emplace(std::move(*conn));
    if (!conn_->send(ClientMsg::Attach{id, kCols, 30})) throw std::runtime_error("could not attach");
    reader_ = std::thread([this] {
      for (;;) {
        Result<std::optional<ServerMsg>> next = conn_->read();
        if (!next || !*next) return;
        std::lock_guard<std::mutex> lock(mu_);
        if (auto* s = (*next)->get_if<ServerMsg::Snapshot>()) bytes_.append(s->data.begin(), s->data.end());
        if (auto* o = (*next)->get_if<ServerMsg::Output>()) bytes_.append(o->data.begin(), o->data.end());
      }
    });
  }
  ~Attached() {
    ::shutdown(conn_->fd(), SHUT_RDWR);
    reader_.join();
  }
  std::string bytes() {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
  }

 private:
  std::optional<client::Connection> conn_;
  std::mutex mu_;
  std::string bytes_;  // guarded by mu_
  std::thread reader_;
};

class SessionSecrets : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }
  void TearDown() override { holder::end_orphans(); }

  void store(const std::string& name, const std::string& value) {
    voro_run::Ran set = voro_run::run_with_input({"secrets", "set", name, "--project", project_.path().string()}, value);
    ASSERT_EQ(set.code, 0) << set.err;
  }

  proto::SessionId start_shell(test_support::LiveDaemon& daemon) {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Shell;
    request.cwd = project_.path();
    request.cols = kCols;
    request.rows = 30;
    auto created = daemon.create(request);
    if (!created) throw std::runtime_error(created.error().text());
    return *created;
  }

  // `voro args...` against the home's daemon: its output, both streams.
  std::string voro(const std::vector<std::string>& args) {
    voro_run::Ran ran = voro_run::run(args);
    EXPECT_EQ(ran.code, 0) << ran.err;
    return ran.out + ran.err;
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  test_support::ScopedEnv shell_{"SHELL", std::string("/bin/sh")};
};

TEST_F(SessionSecrets, APrintedSecretIsInNoFileAndNoStreamFromTheFirstMoment) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  store("WHOLE_KEY", kWhole);
  store("SPLIT_KEY", kSplit);
  if (HasFatalFailure()) return;
  // The value whole, cut by a colour change, wrapped at the right edge and
  // JSON-escaped, each in one write; the other one in two writes.
  const std::string half = kSplit.substr(0, kSplit.size() / 2);
  const fs::path script = project_.write(
      "print.sh", "printf '%s\\n' " + shell_quoted("whole: " + kWhole) + "\n" +
                      "printf '%s\\033[31m%s\\033[0m\\n' " + shell_quoted("colour: " + kWhole.substr(0, 4)) + " " +
                      shell_quoted(kWhole.substr(4)) + "\n" + "printf '%s\\n' " +
                      shell_quoted(std::string(kCols - 5, 'w') + kWhole) + "\n" + "printf '%s\\n' " +
                      shell_quoted("{\"json\":\"" + json_escaped(kWhole) + "\"}") + "\n" + "printf '%s' " +
                      shell_quoted("split: " + half) + "\nprintf '%s\\n' " +
                      shell_quoted(kSplit.substr(half.size())) + "\nprintf '%s\\n' 'all printed'\n");
  const proto::SessionId id = start_shell(daemon);
  const fs::path folder = home_.path() / "sessions" / id.text();
  ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "output.journal"); }, kPatience));
  Attached attached(daemon.launcher().socket(), id);
  daemon.type(id, "sh " + shell_quoted(script.string()));
  ASSERT_TRUE(daemon.screen_shows(id, "split: " + bullets(kSplit), kPatience)) << daemon.capture(id);
  ASSERT_TRUE(daemon.screen_shows(id, "all printed", kPatience)) << daemon.capture(id);

  ASSERT_TRUE(wait_until([&] { return attached.bytes().find("all printed") != std::string::npos; }, kPatience));

  // At once, before any screen save could have trimmed the journal: it holds
  // the output now, masked.
  const auto scanned_at = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = e.path().lexically_relative(home_.path());
    if (*rel.begin() == "secrets") continue;
    seen.emplace_back(rel.string(), read_file(e.path()));
  }
  seen.emplace_back("the screen", daemon.capture(id));
  seen.emplace_back("voro capture", voro({"capture", id.text(), "--scrollback"}));
  seen.emplace_back("voro log", voro({"log", id.text()}));
  seen.emplace_back("voro ls --json", voro({"ls", "--json"}));
  seen.emplace_back("the attached client's stream", attached.bytes());
  const double scan_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - scanned_at).count();
  RecordProperty("scan_ms", std::to_string(scan_ms));

  const std::string journal = read_file(folder / "output.journal");
  EXPECT_NE(journal.find("whole: " + bullets(kWhole)), std::string::npos);
  EXPECT_NE(attached.bytes().find("whole: " + bullets(kWhole)), std::string::npos);
  for (const auto& [where, text] : seen) {
    for (const std::string& leak : leaks_of(kWhole, text)) ADD_FAILURE() << where << " holds " << leak;
    // Two writes far apart may reach a client as two pieces, each too short
    // to be the value; what is kept and what the screen shows hold neither.
    if (where != "the attached client's stream") {
      for (const std::string& leak : leaks_of(kSplit, text)) ADD_FAILURE() << where << " holds " << leak;
    }
  }

  ASSERT_TRUE(daemon.launcher().stop());
  const std::string log = daemon.launcher().log();
  EXPECT_TRUE(leaks_of(kWhole, log).empty()) << log;
  EXPECT_TRUE(leaks_of(kSplit, log).empty()) << log;
}

// The secrets reach agents only through the vault tools: a shell started
// after a secret was stored has no variable of that name.
TEST_F(SessionSecrets, AShellStartedAfterASecretWasStoredHasNoVariableOfIt) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  store("STRIPE_KEY", "sk-test-not-in-the-shell-1");
  if (HasFatalFailure()) return;
  const proto::SessionId id = start_shell(daemon);
  ASSERT_TRUE(wait_until([&] { return fs::exists(home_.path() / "sessions" / id.text() / "output.journal"); },
                         kPatience));
  daemon.type(id, "printf '<%s>\\n' \"${STRIPE_KEY-unset}\"");
  ASSERT_TRUE(daemon.screen_shows(id, "<unset>", kPatience)) << daemon.capture(id);
  EXPECT_EQ(daemon.capture(id).find("<\u2022"), std::string::npos) << daemon.capture(id);
  ASSERT_TRUE(daemon.launcher().stop());
}

}  // namespace
