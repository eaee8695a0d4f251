// The lab's sshd: ssh and scp through its wrappers reach the user vtest on
// its own port and files, and nothing of the machine's own sshd is used.
#include "tests/support/sshd_lab.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace sshd_lab_test {
namespace {

TEST(SshdLab, SshAndScpReachVtestThroughTheWrappers) {
  if (std::optional<std::string> why = test_support::sshd_lab_unavailable()) GTEST_SKIP() << *why;
  test_support::SshdOptions options;
  options.port = 20000 + ::getpid() % 20000;
  Result<std::unique_ptr<test_support::SshdLab>> lab = test_support::SshdLab::start(options);
  ASSERT_TRUE(lab) << lab.error().text();
  const std::string bin = (*lab)->bin().string();
  runner::Env env{{"PATH", bin + ":/usr/bin:/bin"}, {"HOME", "/nonexistent"}};
  runner::Command who{"ssh", {"vtest@127.0.0.1", "id -un; pwd"}};
  who.env = env;
  who.timeout = test_support::kPatience;
  Result<runner::Finished> ran = runner::run(who);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->code, 0) << ran->err;
  EXPECT_EQ(ran->out, "vtest\n" + (*lab)->home().string() + "\n");

  test_support::TempDir here;
  const auto file = here.write("build", "some bytes\n");
  runner::Command copy{"scp", {"-q", file.string(), "vtest@127.0.0.1:"}};
  copy.env = env;
  copy.timeout = test_support::kPatience;
  Result<runner::Finished> copied = runner::run(copy);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->code, 0) << copied->err;
  struct stat st {};
  ASSERT_EQ(::stat(((*lab)->home() / "build").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, test_support::SshdLab::kUid);
}

}  // namespace
}  // namespace sshd_lab_test
