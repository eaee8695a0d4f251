// The home after a day's use holds only private files (0600) and folders
// (0700), as each was made, before any start-up could tidy them: a Claude
// session whose hooks report a turn in a git project (its restore points, its
// hook spool), a second session with a queued text, a routine, a project
// secret, a session in its own worktree, a task of the queue (another
// worktree), a signal to the automations, a crash report, and the daemon's
// own files (locks, log, state and its copy, daemon.json, bin/, mcp/). Real
// daemon, real git, real holders; the agents are stand-in scripts.
//
// A worktree's checkout holds the user's project files, which keep the modes
// git gives them, as in the project itself: the checkout's folder is private
// (0700), and so are voro's records in it (the `.git` file that points at
// the project).
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr auto kPatience = 60s;

// Reports each event file named in "events" through `voro hook claude`, each
// time the file "go" appears.
std::string claude_script(const fs::path& control) {
  return test_daemon::go_rounds(control,
                                "  while read -r name; do \"$voro\" hook claude < \"$ctl/$name\"; done"
                                " < \"$ctl/events\"\n"
                                "  printf 'round done\\n'\n");
}

// Every entry of the home that is not private, with its mode. Sockets are
// the kernel's (their folder guards them); the checkout inside a worktree
// folder is the user's project.
std::vector<std::string> not_private(const fs::path& home) {
  std::vector<std::string> out;
  const fs::path worktrees = home / "worktrees";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;  // gone meanwhile
    const unsigned mode = st.st_mode & 07777;
    const fs::path inside = p.lexically_relative(worktrees);
    const bool in_checkout = !inside.empty() && *inside.begin() != ".." && std::distance(inside.begin(), inside.end()) >= 3;
    if (in_checkout) {
      it.disable_recursion_pending();
      if (inside.filename() != ".git") continue;
    }
    bool fine = S_ISSOCK(st.st_mode) || (S_ISREG(st.st_mode) && mode == 0600) || (S_ISDIR(st.st_mode) && mode == 0700);
    // A symbolic link has no mode of its own: what it grants is its target's.
    if (S_ISLNK(st.st_mode)) fine = p == home / "bin" / "voro";
    if (!fine) {
      char shown[8];
      std::snprintf(shown, sizeof shown, "%04o", mode);
      out.push_back(std::string(shown) + " " + p.lexically_relative(home).string());
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class HomeModes : public ::testing::Test, protected test_daemon::FakeClaude {
 protected:
  HomeModes() : FakeClaude(claude_script, kPatience) {}

  voro_run::Ran voro(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
    voro_run::Ran ran = voro_run::run_with_input(args, input);
    EXPECT_EQ(0, ran.code) << args[0] << ": " << ran.err;
    return ran;
  }

  // The id `voro new` printed.
  static std::string first_line(const std::string& out) { return out.substr(0, out.find('\n')); }
};

TEST_F(HomeModes, ADaysUseLeavesOnlyPrivateFilesAndFolders) {
  // The files voro creates must be private whatever the umask gives.
  ::umask(022);
  ASSERT_TRUE(daemon->screen_shows(id, "fake claude ready", kPatience)) << daemon->capture(id);
  const std::string project = repo.path().string();

  // A turn of the Claude session that changes the project, with its restore points.
  const Json bash_input{{"command", "touch b"}, {"description", "Add b"}};
  control.write("prompt.json", Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "add b"}}.dump());
  control.write("pre.json",
                Json{{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", bash_input}}.dump());
  control.write("post.json",
                Json{{"hook_event_name", "PostToolUse"}, {"tool_name", "Bash"}, {"tool_input", bash_input}}.dump());
  control.write("stop.json", Json{{"hook_event_name", "Stop"}, {"last_assistant_message", "Added b."}}.dump());
  control.write("events", "prompt.json\npre.json\n");
  control.write("go", "");
  ASSERT_TRUE(daemon->screen_shows(id, "round done", kPatience)) << daemon->capture(id);
  repo.write("b", "new file\n");
  repo.write("README", "changed\n");
  control.write("events", "post.json\nstop.json\n");
  control.write("go", "");
  ASSERT_TRUE(test_support::wait_until([&] { return listed().value("turns", 0) == 1; }, kPatience)) << listed();

  // A second session with a queued text, a routine, a secret, a worktree
  // session, a task of the queue and a signal.
  const std::string two = first_line(voro({"new", "-a", "shell", "-n", "two", "-C", project}).out);
  voro({"queue", two, "add", "later, please"});
  voro({"new", "-a", "shell", "--daily", "09:00", "-C", project, "the morning routine"});
  voro({"secrets", "set", "API_KEY", "--project", project}, std::string("sk-test-0123456789\n"));
  voro({"new", "-a", "shell", "-w", "feature", "-n", "isolated", "-C", project});
  voro({"new", "-a", "shell", "--queue", "-C", project, "a queued task"});
  voro({"emit", "build.done", "--project", project});

  const fs::path objects = paths::session_objects_dir(id.text());
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        std::error_code ec;
        return fs::exists(objects, ec) && !fs::is_empty(objects, ec) && fs::exists(home.path() / "tasks.json") &&
               fs::exists(home.path() / "worktrees") && fs::exists(home.path() / "state.json.bak");
      },
      kPatience))
      << joined(not_private(home.path()));

  EXPECT_EQ("", joined(not_private(home.path())));
  // Stopped as the user stops it: what the stop writes is private too.
  ASSERT_TRUE(daemon->launcher().stop());
  EXPECT_EQ("", joined(not_private(home.path())));

  // Started again the way the program starts it, then crashed: its report
  // is the user's alone too.
  voro({"ls"});
  const Json info = Json::parse(home.read("daemon.json"), nullptr, false);
  ASSERT_TRUE(info.is_object() && info["pid"].is_number_integer()) << info;
  ASSERT_EQ(0, ::kill(info["pid"].get<pid_t>(), SIGSEGV));
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        std::error_code ec;
        return !fs::is_empty(home.path() / "crashes", ec) && !ec && ::kill(info["pid"].get<pid_t>(), 0) != 0;
      },
      kPatience));
  EXPECT_EQ("", joined(not_private(home.path())));
}

}  // namespace
