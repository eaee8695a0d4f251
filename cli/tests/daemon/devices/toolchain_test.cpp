// The developer tools' runner on real processes: outputs, codes, input,
// the time limit over a whole process group, and the build log.
#include "cli/daemon/devices/toolchain.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/devices/table.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using devices::ToolOutput;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program is /bin/sh whatever the script does, so that is the name the runner's error messages
// carry.
runner::Command shell(const std::string& script) { return runner::Command{"/bin/sh", {"-c", script}}; }

// Whether a process of group `group` is still alive (a zombie does not count).
bool group_alive(pid_t group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries of /proc that are not processes, and processes that end during the walk, give no
    // line here and are skipped.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself contain spaces or a ")", so the last
    // one is searched for. From "42 (sh) S 1 42 ..." the rest starts at "S", giving state S,
    // parent 1 and group 42.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z') return true;
  }
  return false;
}

TEST(ToolRunner, OutputsAndCodes) {
  Result<ToolOutput> quiet = toolchain::run(runner::Command{"/bin/true"}, std::nullopt, 5s);
  ASSERT_TRUE(quiet) << quiet.error().text();
  EXPECT_EQ("", quiet->out);
  EXPECT_EQ("", quiet->err);
  EXPECT_EQ(0, quiet->code);

  // The double backslash leaves the octal escape to the shell's printf, which writes the raw byte
  // 0xFF. A non-zero exit is still a successful Result; only code tells of it.
  Result<ToolOutput> mixed = toolchain::run(shell("printf 'a\\377b'; printf 'x\\377y' >&2; exit 3"), std::nullopt, 5s);
  ASSERT_TRUE(mixed);
  // The literal is split because "b" would otherwise be read as part of the hex escape.
  EXPECT_EQ(std::string("a\xff" "b"), mixed->out);  // byte for byte
  EXPECT_EQ("x\xEF\xBF\xBDy", mixed->err);          // U+FFFD in place of the bad byte
  EXPECT_EQ(3, mixed->code);

  Result<ToolOutput> killed = toolchain::run(shell("kill -9 $$"), std::nullopt, 5s);
  ASSERT_TRUE(killed);
  // A tool ended by a signal has no exit code, so code is empty and the run itself is not an
  // error.
  EXPECT_FALSE(killed->code);
}

TEST(ToolRunner, InputThenEndOfFile) {
  const std::string big(300000, 'q');  // more than a pipe holds
  // cat writes while it reads, so the runner has to feed the input and drain the output at the
  // same time. Doing one after the other would leave both sides blocked on full pipes until the
  // limit.
  Result<ToolOutput> echoed = toolchain::run(shell("cat; echo done"), big, 5s);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(big + "done\n", echoed->out);
  // No input still has to mean an immediate end of file; otherwise cat would wait until the time
  // limit.
  Result<ToolOutput> none = toolchain::run(shell("cat; echo end"), std::nullopt, 5s);
  ASSERT_TRUE(none);
  EXPECT_EQ("end\n", none->out);
  // A tool that leaves without reading: the writing stops, the run goes on.
  Result<ToolOutput> rude = toolchain::run(shell("exec 0<&-; echo gone"), big, 5s);
  ASSERT_TRUE(rude);
  EXPECT_EQ("gone\n", rude->out);
}

TEST(ToolRunner, CannotStart) {
  Result<ToolOutput> missing = toolchain::run(runner::Command{"/nonexistent/xcrun"}, std::nullopt, 5s);
  ASSERT_FALSE(missing);
  EXPECT_EQ("could not run /nonexistent/xcrun", missing.error().message());
  // message() is the outer text alone; the chain holds the cause beneath it as a second link.
  EXPECT_EQ(2u, missing.error().chain().size());
}

TEST(ToolRunner, TimeLimitEndsTheWholeGroup) {
  test_support::TempDir dir;
  const auto pid_file = dir.path() / "child";
  const auto started = Clock::now();
  Result<ToolOutput> slow = toolchain::run(
      shell("sleep 30 & echo $! > '" + pid_file.string() + "'; echo $$ >> '" + pid_file.string() + "'; wait"),
      std::nullopt, 1s);
  const auto took = Clock::now() - started;
  ASSERT_FALSE(slow);
  EXPECT_EQ("/bin/sh did not respond in 1 s", slow.error().text());
  EXPECT_GE(took, 1s);
  std::ifstream in(pid_file);
  pid_t child = 0, group = 0;
  in >> child >> group;
  // Guards against a file that was not written, which would leave group at 0.
  ASSERT_GT(group, 1);
  EXPECT_TRUE(test_support::wait_until([&] { return !group_alive(group); }, 5s));
}

TEST(ToolRunner, GrandchildKeepingTheOutputDoesNotHoldIt) {
  // The tool exits at once; what it left behind keeps standard output open.
  const auto started = Clock::now();
  // The sleep inherits standard output, so its end of file does not come when the shell exits. The
  // runner must give up at its limit of 1 s, not after the sleep's 30, and the text already read
  // does not turn this into a success.
  Result<ToolOutput> held = toolchain::run(shell("sleep 30 & echo left"), std::nullopt, 1s);
  const auto took = Clock::now() - started;
  EXPECT_LT(took, 5s);
  ASSERT_FALSE(held);
  EXPECT_EQ("/bin/sh did not respond in 1 s", held.error().text());
}

TEST(ToolRunner, BuildLogGetsBothStreams) {
  test_support::TempDir dir;
  const auto log = dir.write("build.log", "before\n");
  const proto::SessionId agent = proto::SessionId::random();
  Result<ToolOutput> built =
      toolchain::run_with_log(shell("echo one; echo two >&2; sleep 0.05; echo three"), 5s, log, agent);
  ASSERT_TRUE(built) << built.error().text();
  // The result keeps the streams apart, while the log gets both, added after what it already held.
  // The log is searched line by line because the order between two streams is not fixed.
  EXPECT_EQ("one\nthree\n", built->out);
  const std::string text = dir.read("build.log");
  EXPECT_TRUE(text.starts_with("before\n")) << text;
  for (const char* line : {"one\n", "two\n", "three\n"}) EXPECT_NE(std::string::npos, text.find(line)) << text;
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    // The build's process stays recorded after the run has returned; the caller has to remove it
    // with clear_build_proc.
    EXPECT_TRUE(devices::entry(t, agent).build_proc.has_value());
  }
  devices::clear_build_proc(agent);
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    EXPECT_FALSE(devices::entry(t, agent).build_proc.has_value());
  }
  Result<ToolOutput> nowhere = toolchain::run_with_log(shell("true"), 5s, dir.path() / "no/such/build.log", agent);
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().text().starts_with("could not open ")) << nowhere.error().text();
}

TEST(ToolRunner, CommandsAndLookups) {
  test_support::TempDir dir;
  const auto plain = dir.write("bin/xcrun", "#!/bin/sh\n");
  const auto runnable = dir.write("bin2/xcrun", "#!/bin/sh\n");
  ::chmod(runnable.c_str(), 0710);
  // The first folder on PATH has an xcrun that is not executable, then comes an empty element,
  // then the folder with the runnable one. The lookup has to pass over the first two.
  const devices::EnvMap env = {{"PATH", (dir.path() / "bin").string() + "::" + (dir.path() / "bin2").string()},
                               {"DEVELOPER_DIR", "/from/the/map"}, {"LANG", "C"}};
  EXPECT_EQ(runnable, devices::toolchain_env(env, "xcrun").value_or(""));
  EXPECT_FALSE(devices::toolchain_env(env, "plutil"));
  devices::Toolchain t;
  t.env = env;
  t.developer_dir = "/Applications/Xcode.app/Contents/Developer";
  runner::Command c = devices::toolchain_command(t, "xcrun", {"simctl"});
  ASSERT_TRUE(c.env);
  std::map<std::string, std::string> got(c.env->begin(), c.env->end());
  // The count is checked on the list itself, because the map above would hide a DEVELOPER_DIR
  // given twice. The toolchain's folder replaces the value from the environment.
  EXPECT_EQ(3u, c.env->size());
  EXPECT_EQ("/Applications/Xcode.app/Contents/Developer", got["DEVELOPER_DIR"]);
  EXPECT_EQ("C", got["LANG"]);
  EXPECT_FALSE(c.cwd);

  struct Case {
    const char* out;
    const char* err;
    const char* text;
  };
  // The text is the first line of standard error that is not blank, trimmed; if there is none, the
  // same from standard output, and then a fixed phrase.
  const Case cases[] = {{"out", "\n  \n  the real error  \nmore", "the real error"},
                        {"\n  from stdout \n", " \n", "from stdout"},
                        {"", "", "no details"}};
  for (const Case& k : cases) EXPECT_EQ(k.text, devices::command_failure_text(ToolOutput{k.out, k.err, 1}));
}

}  // namespace
