// Sessions rebuilt from their folders and holders, with real holders: what
// each source of the session's record gives back.
#include "cli/daemon/recovery/session_rebuild.h"
#include "cli/daemon/session/session_files.h"

#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  bool record_in_folder;
  bool record_in_holder;
  const char* expected_name;  // "" for none
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SessionRebuild : public ::testing::TestWithParam<Case> {
 protected:
  // The programs end, and with them their holders.
  void TearDown() override {
    for (pid_t program : programs_) ::kill(-program, SIGKILL);
    for (runner::Child& holder : holders_) holder.wait();
  }

  // A session whose program keeps running in its holder, known only by its
  // folder and by what the case gives it.
  proto::SessionInfo start(const Case& c) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::Shell;
    info.name = "the session's own name";
    info.cwd = home_.path();
    info.cols = 90;
    info.rows = 20;
    Result<std::string> record = vorod::session_record(info);
    EXPECT_TRUE(record);
    holder::StartSpec spec;
    spec.id = info.id;
    spec.program = "/bin/sh";
    spec.args = {"-c", "while :; do sleep 1; done"};
    spec.cwd = home_.path().string();
    spec.env = {{"PATH", "/usr/bin:/bin"}};
    spec.cols = 90;
    spec.rows = 20;
    spec.dir = paths::session_dir(info.id.text());
    if (c.record_in_holder) spec.record = *record;
    if (c.record_in_folder) EXPECT_TRUE(vorod::write_session_record(info.id, *record));
    Result<holder::Holder> held = holder::start(spec);
    EXPECT_TRUE(held) << (held ? "" : held.error().text());
    if (held && held->process) {
      programs_.push_back(static_cast<pid_t>(held->pid));
      holders_.push_back(std::move(*held->process));
    }
    // The daemon that started it goes here; the program runs on.
    return info;
  }

  test_support::TempHome home_;
  std::vector<pid_t> programs_;
  std::vector<runner::Child> holders_;
};

TEST_P(SessionRebuild, TheRecordComesFromTheFolderElseTheHolderElseTheSystem) {
  const Case& c = GetParam();
  const proto::SessionInfo started = start(c);
  std::vector<proto::SessionInfo> rebuilt = vorod::rebuild_sessions();
  ASSERT_EQ(1u, rebuilt.size());
  const proto::SessionInfo& back = rebuilt[0];
  EXPECT_EQ(started.id, back.id);
  EXPECT_EQ(std::string(c.expected_name), back.name.value_or(""));
  EXPECT_TRUE(back.pid);
  EXPECT_EQ(90, back.cols);
  EXPECT_EQ(20, back.rows);
  if (c.record_in_folder || c.record_in_holder) {
    EXPECT_EQ(proto::AgentKind::Shell, back.agent.kind);
  } else {
    // Only what the program's process tells.
    EXPECT_EQ(proto::AgentKind::Custom, back.agent.kind);
    EXPECT_EQ("/bin/sh", back.agent.command);
    EXPECT_EQ((std::vector<std::string>{"-c", "while :; do sleep 1; done"}), back.agent.args);
    EXPECT_EQ(home_.path(), back.cwd);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SessionRebuild,
    ::testing::Values(Case{"folder", true, false, "the session's own name"},
                      Case{"holder", false, true, "the session's own name"},
                      Case{"both", true, true, "the session's own name"},
                      Case{"neither", false, false, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
