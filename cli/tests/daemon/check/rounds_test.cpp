// The check's rounds on one session: starts during a run fold into one more
// round whose result alone is reported, and the approval note comes once per
// session until an approved run, then again for the next change.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/launch/approval.h"
#include "cli/daemon/check/check.h"
#include "cli/daemon/session/session.h"
#include "core/check/trust.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the real check threads on one session held in memory. Starting a check returns before it
// has ended, so tests wait on is_busy before they read the activity or the check state.
class Rounds : public ::testing::Test {
 protected:
  Rounds() {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.cwd = project.path();
    info.project = project.path();
    info.status = proto::Status::Idle;
    session = std::make_shared<vorod::Session>(info);
    vorod::insert_session(state, session);
    // The scripts call sleep, which has to be found through the PATH kept in the state.
    state.login_env["PATH"] = "/usr/bin:/bin";
  }
  // The check threads use the state: none may outlive the test.
  ~Rounds() override { test_support::wait_until([&] { return !vorod::check::is_busy(id(), false); }, 30s); }

  const proto::SessionId& id() const { return session->id(); }

  // Approval is tied to the project folder and the exact bytes of the script. The settings file is
  // replaced each time, so approve = false also withdraws keys written by earlier calls.
  void write_check(const std::string& body, bool approve) {
    const fs::path script = project.write(".voro/check", body);
    fs::permissions(script, fs::perms::owner_all);
    nlohmann::json keys = nlohmann::json::array();
    if (approve) keys.push_back(::check::trust_key(project.path(), body));
    std::ofstream(paths::settings_path()) << nlohmann::json{{"trusted_scripts", keys}}.dump();
  }

  // Starts a check and waits for its thread to end.
  void check_once() {
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    vorod::check::start(state, id(), project.path());
    ASSERT_TRUE(test_support::wait_until([&] { return !vorod::check::is_busy(id(), false); }, 30s));
  }

  std::size_t count(const std::function<bool(const proto::ActivityKind&)>& which) {
    std::size_t n = 0;
    for (const proto::ActivityEntry& e : session->activity()) n += which(e.kind);
    return n;
  }
  std::size_t checks() {
    return count([](const proto::ActivityKind& k) { return k.is<proto::ActivityKind::Check>(); });
  }
  // Matches the whole text of the note, so other notes on the session are not counted.
  std::size_t approval_notes() {
    return count([](const proto::ActivityKind& k) {
      const auto* note = k.get_if<proto::ActivityKind::Note>();
      return note && note->text == vorod::check::approval_text(".voro/check");
    });
  }

  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  vorod::DaemonState state;
  vorod::SessionHandle session;
};

// Each run adds a line to the file "runs", which counts runs apart from what the session reports.
// The one-second sleep keeps the first run going while the other three starts arrive: four starts,
// two runs, one reported result.
TEST_F(Rounds, StartsDuringARunFoldIntoOneReportedRound) {
  const fs::path runs = project.path() / "runs";
  write_check("#!/bin/sh\necho run >> '" + runs.string() + "'\nsleep 1\necho boom\nexit 1\n", true);
  for (int i = 0; i < 4; ++i) vorod::check::start(state, id(), project.path());
  ASSERT_TRUE(test_support::wait_until([&] { return !vorod::check::is_busy(id(), false); }, 30s));
  std::ifstream in(runs);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "run\nrun\n") << "three starts during a run make exactly one more";
  EXPECT_EQ(checks(), 1u) << "the first run's result is dropped";
  EXPECT_EQ(session->info().check, proto::CheckState::Failed);
  // One reported failure is not yet enough to count as failing on and on.
  EXPECT_FALSE(vorod::check::keeps_failing(id()));
}

// The note is held back by what the session was already told, not by the script's content: the
// second unapproved check is silent. An approved run clears that memory, so the next change brings
// note number two.
TEST_F(Rounds, ApprovalNoteOncePerSessionUntilAnApprovedRun) {
  write_check("#!/bin/sh\nexit 0\n", false);
  check_once();
  check_once();
  EXPECT_EQ(approval_notes(), 1u);
  EXPECT_EQ(checks(), 0u);
  EXPECT_EQ(session->info().check, std::nullopt);

  write_check("#!/bin/sh\nexit 0\n", true);
  check_once();
  EXPECT_EQ(checks(), 1u);
  EXPECT_EQ(session->info().check, proto::CheckState::Passed);

  // A single added space makes different bytes. The earlier Passed must vanish too, since it spoke
  // of another script.
  write_check("#!/bin/sh\nexit 0 \n", false);
  check_once();
  EXPECT_EQ(approval_notes(), 2u) << "a change after an approved run is announced again";
  EXPECT_EQ(session->info().check, std::nullopt) << "an unapproved script shows no check";
}

// There is no wait between start and is_busy: a missing script, or one without the execute bit,
// must be turned away before any work begins. Neither case leaves an approval note.
TEST_F(Rounds, NoScriptOrNoExecuteBitStartsNothing) {
  vorod::check::start(state, id(), project.path());
  EXPECT_FALSE(vorod::check::is_busy(id(), true));
  const fs::path script = project.write(".voro/check", "#!/bin/sh\nexit 1\n");
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  vorod::check::start(state, id(), project.path());
  EXPECT_FALSE(vorod::check::is_busy(id(), true));
  EXPECT_EQ(checks(), 0u);
  EXPECT_EQ(approval_notes(), 0u);
}

}  // namespace
