// The everyday commands end to end: the built program against a real daemon
// and a fake agent in a real terminal holder.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/tests/voro_run.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_agent.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


// The screen changes some time after the command that caused it, so this runs capture again and
// again until the text appears or the wait gives up. It looks only at the session named "fake", so
// tests that use it must create one under that name.
bool capture_shows(const std::string& text) {
  return test_support::wait_until([&] { return voro_run::run({"capture", "fake"}).out.find(text) != std::string::npos; });
}

// Asks the daemon over a connection of its own, for fields the commands do not print, such as the
// exit code. A failed connection, a failed request and an unknown id all come back as nullopt.
std::optional<proto::SessionInfo> listed(const std::string& id) {
  auto conn = client::Connection::open(proto::ClientKind::Cli);
  if (!conn) return std::nullopt;
  auto list = conn->request<std::vector<proto::SessionInfo>>(
      proto::ClientMsg::ListSessions{}, [](const proto::ServerMsg& m) -> std::optional<std::vector<proto::SessionInfo>> {
        if (auto* s = m.get_if<proto::ServerMsg::Sessions>()) return s->sessions;
        return std::nullopt;
      });
  if (!list) return std::nullopt;
  for (const proto::SessionInfo& info : *list) {
    if (info.id.text() == id) return info;
  }
  return std::nullopt;
}

class EverydayCommands : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }
  // Runs while home_ still exists, so the stop reaches this test's daemon. It also runs after a
  // test that has already stopped it, which is why the result is not checked.
  void TearDown() override {
    voro_run::run({"stop", "--force"});
    holder::end_orphans();
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
};

TEST_F(EverydayCommands, NewCaptureSendWaitAndTheExitCode) {
  const auto script = test_support::write_fake_agent(project_.path());
  voro_run::Ran created =
      voro_run::run({"new", "-a", "cmd:" + script.string(), "-n", "fake", "-C", project_.path().string()});
  ASSERT_EQ(created.code, 0) << created.err;
  // The first line printed by new is the session's full id. Its 36 characters are the text form of
  // a UUID, 32 hex digits and 4 hyphens.
  const std::string id = created.out.substr(0, created.out.find('\n'));
  ASSERT_EQ(id.size(), 36u) << created.out;

  EXPECT_TRUE(capture_shows(test_support::kFakeBanner));

  voro_run::Ran sent = voro_run::run({"send", "fake", "hello there"});
  EXPECT_EQ(sent.code, 0) << sent.err;
  // The "echo: " prefix comes from the agent, so the match proves a reply and not just the typed
  // text showing on the screen.
  EXPECT_TRUE(capture_shows("echo: hello there"));

  // The fake agent ends with the number it is given, which is the 3 expected as the exit code
  // below.
  EXPECT_EQ(voro_run::run({"send", "fake", "quit 3"}).code, 0);
  voro_run::Ran waited = voro_run::run({"wait", "fake", "--until", "exited", "--timeout", "20"});
  EXPECT_EQ(waited.code, 0) << waited.out << waited.err;
  std::optional<proto::SessionInfo> info = listed(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, proto::Status::Exited);
  EXPECT_EQ(info->exit_code, 3);

  voro_run::Ran stopped = voro_run::run({"stop"});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "daemon stopped\n");
}

// The built daemon runs its sessions' terminals in the small holder program
// built beside it, under the command line the hooks look for above them.
TEST_F(EverydayCommands, ASessionsTerminalIsHeldByTheHolderProgramBesideVoro) {
  const auto script = test_support::write_fake_agent(project_.path());
  voro_run::Ran created =
      voro_run::run({"new", "-a", "cmd:" + script.string(), "-n", "fake", "-C", project_.path().string()});
  ASSERT_EQ(created.code, 0) << created.err;
  const std::string id = created.out.substr(0, created.out.find('\n'));
  ASSERT_TRUE(capture_shows(test_support::kFakeBanner));
  std::optional<proto::SessionInfo> info = listed(id);
  ASSERT_TRUE(info && info->pid) << "the session has no program";
  std::optional<std::vector<std::string>> stat = procs::stat_fields(static_cast<int>(*info->pid));
  ASSERT_TRUE(stat);
  // Field 4 of /proc/<pid>/stat is the parent's process id. The holder starts the session's
  // program, so the parent of that program is the holder to inspect.
  const std::optional<std::int64_t> parent = procs::stat_field(*stat, 4);
  ASSERT_TRUE(parent);
  const int holder = static_cast<int>(*parent);
  // With an error code, read_symlink returns an empty path instead of throwing, so a holder that
  // has gone shows up as a failed comparison. The expected path is made canonical because the
  // kernel's exe link names the resolved file.
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(holder) + "/exe", ec),
            fs::canonical(fs::path(VORO_BINARY).parent_path() / holder::kHolderProgram));
  std::optional<std::vector<std::string>> args = procs::cmdline(holder);
  ASSERT_TRUE(args && args->size() == 2);
  EXPECT_EQ((*args)[1], "pty-hold");
}

// A wait begun while the shell still starts counts its first Idle, and a
// wait begun right after a send is answered by that command's end, not by
// the Idle from before it.
TEST_F(EverydayCommands, WaitRightAfterNewAndRightAfterASend) {
  voro_run::Ran created = voro_run::run({"new", "-a", "shell", "-n", "z", "-C", project_.path().string()});
  ASSERT_EQ(created.code, 0) << created.err;
  const std::string id = created.out.substr(0, created.out.find('\n'));
  voro_run::Ran waited = voro_run::run({"wait", "z", "--timeout", "60"});
  ASSERT_EQ(waited.code, 0) << waited.out << waited.err;
  // wait prints the first 8 characters of the id and then the state's label.
  EXPECT_EQ(id.substr(0, 8) + " Waiting\n", waited.out);

  // The two commands cover both sides of the race: the first is still sleeping when wait begins,
  // while the second may have ended before wait even connects.
  for (const std::string marker : {"done-marker", "quick-marker"}) {
    SCOPED_TRACE(marker);
    const std::string command = marker == "done-marker" ? "sleep 1; echo " + marker : "echo " + marker;
    ASSERT_EQ(voro_run::run({"send", "z", command}).code, 0);
    waited = voro_run::run({"wait", "z", "--timeout", "60"});
    ASSERT_EQ(waited.code, 0) << waited.out << waited.err;
    const std::string screen = voro_run::run({"capture", "z"}).out;
    // The marker must fill a whole line, so the typed "echo quick-marker" does not count as
    // output. The line end put in front of the screen lets a marker on its very first line match
    // too.
    EXPECT_NE(std::string::npos, ("\n" + screen).find("\n" + marker + "\n")) << screen;
  }
}

}  // namespace
