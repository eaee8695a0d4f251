// `voro digest` against a real daemon: the page written where asked, the
// default file in the home's Downloads folder, and a folder that does not
// exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/tests/voro_run.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened yields an empty string instead of an error, so a page that was
// never written shows up as a failed search in the checks below. Binary mode keeps the bytes as
// they are on disk.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DigestCommand : public ::testing::Test {
 protected:
  // Members are built from top to bottom and torn down in reverse. HOME therefore points at the
  // user's folder before the daemon starts, and the daemon is gone before HOME and the folders
  // are.
  test_support::TempHome home;
  test_support::TempDir user{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user.path().string()};
  test_support::LiveDaemon daemon{VORO_BINARY};
};

TEST_F(DigestCommand, WritesTheDayWithoutAgentsWhereAskedOrInDownloads) {
  // The relative name is looked up from the folder the command runs in, which is why the page is
  // then read from the user's folder.
  voro_run::Ran ran = voro_run::run_in(user.path(), {"digest", "--out", "d.html"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "d.html\n");
  const std::string html = read_file(user.path() / "d.html");
  EXPECT_NE(html.find("<p class=\"empty\">No agent worked today.</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<div><b>0</b><span>agents</span></div>"), std::string::npos) << html;

  fs::create_directories(user.path() / "Downloads");
  ran = voro_run::run_in(user.path(), {"digest"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  // The printed path is checked by its two ends and its length. The stamp between them takes 15
  // characters and ".html" with the newline takes 6, so the test needs no knowledge of the minute.
  const std::string prefix = (user.path() / "Downloads" / "voro-summary-").string();
  ASSERT_TRUE(ran.out.starts_with(prefix)) << ran.out;
  ASSERT_TRUE(ran.out.ends_with(".html\n")) << ran.out;
  // YYYY-MM-DD-HHMM
  EXPECT_EQ(ran.out.size(), prefix.size() + 15 + 6) << ran.out;
  // The same page, up to the subtitle's clock.
  const std::string again = read_file(ran.out.substr(0, ran.out.size() - 1));
  // Both pages are cut at the subtitle because the two runs may fall in different minutes.
  const std::string sub = "<div class=\"sub\">";
  EXPECT_EQ(again.substr(0, again.find(sub)), html.substr(0, html.find(sub)));
}

TEST_F(DigestCommand, AMissingFolderFailsNamingThePath) {
  voro_run::Ran ran = voro_run::run_in(user.path(), {"digest", "--out", "missing/report.html"});
  EXPECT_EQ(ran.code, 1);
  // The path is repeated as it was typed, still relative, followed by the system's own words for
  // the error.
  EXPECT_EQ(ran.err, "voro: could not write missing/report.html: No such file or directory\n");
  EXPECT_FALSE(fs::exists(user.path() / "missing"));
}

}  // namespace
