// Saved logins through a real daemon: its start opens every login and logs
// those that do not open (a file from another project, a changed byte, a
// key entry of the wrong size, left as it is), and a login's cookie printed
// in a shell is masked on its screen until the login is deleted.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/client.h"
#include "core/logins/store.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using logins::Json;

// Runs real daemons over logins written straight into a temporary home, and checks what they log
// at their start and what they mask on a shell's screen. save_jar seals each jar under a project
// and an id, and write_list names those ids in the project's list; both have to be on disk before
// a LiveDaemon is built, because the logins are opened as it starts. One test damages files
// between daemon runs, the other deletes a login while its daemon runs.
constexpr auto kPatience = 60s;
constexpr const char* kWorkId = "11111111111111111111111111111111";
constexpr const char* kTeamId = "22222222222222222222222222222222";
const std::string kCookie = "Qx7-live-session-Vb92";

// The cookie's domain is the site that write_list gives its entries. Only the value differs
// between callers, so that a test can look for it.
logins::Stowed jar_with(const std::string& value) {
  logins::Stowed stowed;
  stowed.jar.cookies.push_back(Json{{"name", "sid"}, {"value", value}, {"domain", "work.test"}, {"httpOnly", true}});
  return stowed;
}

// Each id must be the one its jar was saved under, since the jar's path is made from it. A failed
// ASSERT_TRUE leaves only this helper, which must return void for it; the calling test goes on.
void write_list(const fs::path& project, const std::vector<std::pair<std::string, std::string>>& entries) {
  logins::Meta meta;
  meta.project = project;
  for (const auto& [name, id] : entries) meta.logins.push_back({id, name, {"work.test"}, 1, false});
  ASSERT_TRUE(logins::write_file(project, meta));
}

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives one bullet for each character of UTF-8 text, not for each byte: a continuation byte has 10
// as its top bits, so c & 0xC0 is 0x80 and it adds nothing. The two bytes C3 A9 of an é make one
// bullet, while the 21 ASCII bytes of kCookie make 21.
std::string bullets(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if ((c & 0xC0) != 0x80) out += "\u2022";
  }
  return out;
}

class browser_rules_logins_live : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }
  void TearDown() override { holder::end_orphans(); }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  test_support::ScopedEnv shell_{"SHELL", std::string("/bin/sh")};
};

TEST_F(browser_rules_logins_live, StartUpTellsEachLoginThatDoesNotOpen) {
  const fs::path shop = project_.path(), other = home_.path() / "other";
  ASSERT_TRUE(logins::save_jar(shop, kTeamId, jar_with("team-session-value-1")));
  ASSERT_TRUE(logins::save_jar(other, kWorkId, jar_with("other-session-value-2")));
  // Work's file keeps its id but was sealed for the other project. Both projects share this home,
  // so it is the change of project that keeps it from opening.
  fs::copy_file(logins::jar_path(other, kWorkId), logins::jar_path(shop, kWorkId));
  write_list(shop, {{"Work", kWorkId}, {"Team", kTeamId}});
  const std::string wrong = " did not open: could not open: wrong key or a file from elsewhere";
  {
    test_support::LiveDaemon daemon(VORO_BINARY, kPatience);
    const voro_run::Ran ls = voro_run::run({"ls"});
    EXPECT_EQ(ls.code, 0) << ls.err;
    const std::string log = daemon.launcher().log();
    EXPECT_NE(log.find("the login Work of " + shop.string() + wrong), std::string::npos) << log;
    EXPECT_EQ(log.find("the login Team of"), std::string::npos) << log;
    // The first daemon has to be gone before Team's file is changed: the next one opens the logins
    // afresh and so reads the new bytes.
    ASSERT_TRUE(daemon.launcher().stop());
  }

  // One changed byte of Team's file.
  const fs::path team = logins::jar_path(shop, kTeamId);
  std::string sealed = bytes_of(team);
  // Flipping one bit makes the byte differ whatever it was, and the file keeps its length.
  sealed[30] ^= 0x20;
  std::ofstream(team, std::ios::binary | std::ios::trunc) << sealed;
  {
    test_support::LiveDaemon daemon(VORO_BINARY, kPatience);
    const std::string log = daemon.launcher().log();
    EXPECT_NE(log.find("the login Team of " + shop.string() + wrong), std::string::npos) << log;
    ASSERT_TRUE(daemon.launcher().stop());
  }

  // A key entry of 31 bytes is never replaced: every login would be lost.
  const std::string short_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
  home_.write("secrets/browser-logins", short_key);
  fs::permissions(home_.path() / "secrets/browser-logins", fs::perms::owner_read | fs::perms::owner_write);
  {
    test_support::LiveDaemon daemon(VORO_BINARY, kPatience);
    const std::string log = daemon.launcher().log();
    // Team's file is still the changed one, yet the reason logged is now the key: its size is
    // checked before the jar is judged.
    EXPECT_NE(log.find("the login Team of " + shop.string() + " did not open: the saved logins key is not 32 bytes"),
              std::string::npos)
        << log;
    ASSERT_TRUE(daemon.launcher().stop());
  }
  EXPECT_EQ(home_.read("secrets/browser-logins"), short_key);
}

TEST_F(browser_rules_logins_live, ALoginsCookieIsMaskedOnTheScreenUntilTheLoginGoes) {
  const fs::path shop = project_.path();
  ASSERT_TRUE(logins::save_jar(shop, kWorkId, jar_with(kCookie)));
  write_list(shop, {{"Work", kWorkId}});
  // The typed command holds neither the cookie nor the words "printed one", so both can reach the
  // screen only as the script's output. The marker is printed after the cookie, so once it shows,
  // the cookie's line is out too.
  const fs::path script = project_.write("print.sh", "printf 'cookie: %s\\n' '" + kCookie + "'\nprintf 'printed %s\\n' \"$1\"\n");

  test_support::LiveDaemon daemon(VORO_BINARY, kPatience);
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Shell;
  request.cwd = shop;
  request.cols = 100;
  request.rows = 30;
  Result<proto::SessionId> id = daemon.create(request);
  ASSERT_TRUE(id) << id.error().text();
  daemon.type(*id, "sh " + script.string() + " one");
  ASSERT_TRUE(daemon.screen_shows(*id, "printed one", kPatience)) << daemon.capture(*id);
  const voro_run::Ran masked = voro_run::run({"capture", id->text()});
  EXPECT_EQ(masked.code, 0) << masked.err;
  EXPECT_NE(masked.out.find("cookie: " + bullets(kCookie)), std::string::npos) << masked.out;
  EXPECT_EQ(masked.out.find(kCookie), std::string::npos) << masked.out;

  Result<std::vector<proto::ProjectBrowser>> after = daemon.connection().request<std::vector<proto::ProjectBrowser>>(
      proto::ClientMsg::BrowserSettings{shop, proto::BrowserChange{proto::BrowserChange::DeleteLogin{"Work"}}},
      [](proto::ServerMsg& m) -> std::optional<std::vector<proto::ProjectBrowser>> {
        // Only a BrowserSettings message answers the request; for any other one the callback
        // returns nullopt.
        if (auto* s = m.get_if<proto::ServerMsg::BrowserSettings>()) return s->projects;
        return std::nullopt;
      });
  ASSERT_TRUE(after) << after.error().text();
  // Reading the list at once relies on the daemon having written it before it answers.
  EXPECT_TRUE(logins::read_file(logins::logins_path(shop))->logins.empty());

  daemon.type(*id, "sh " + script.string() + " two");
  ASSERT_TRUE(daemon.screen_shows(*id, "printed two", kPatience)) << daemon.capture(*id);
  const voro_run::Ran shown = voro_run::run({"capture", id->text()});
  // This asks only that the cookie now stands in clear somewhere on the screen. What became of the
  // line from the first run is not checked.
  EXPECT_NE(shown.out.find("cookie: " + kCookie), std::string::npos) << shown.out;
}

}  // namespace
