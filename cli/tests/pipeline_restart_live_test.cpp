// Pipeline runs against a real daemon whose agents are stand-ins: `claude`,
// `codex` and `gh` on the user's PATH. The agents end their turns through
// `voro hook`, and write every prompt they get and every line typed into
// them to one shared file. Each step of theirs waits at a gate (a file the
// test creates), so that the test can stop the daemon exactly there, with
// SIGTERM or SIGKILL, and bring it back with `voro ls`: the run still ends
// once, with every agent started once and one pull request.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/voro_run.h"
#include "core/check/trust.h"
#include "core/paths.h"
#include "core/pipeline/runs_file.h"
#include "core/proto/pipeline.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pipeline::RunState;
using pipeline::StageState;

// The upper limit of each wait; the waits poll, so a run that moves on ends them early.
constexpr auto kPatience = 40s;
constexpr char kPrUrl[] = "https://github.example/shop/pull/1";

// What both agents share: the record of what they were told, and the gates.
// `gate AT GO` marks its arrival at AT and waits for GO.
std::string helpers(const fs::path& ctl) {
  // The path stands between single quotes in the script, so it must not hold one itself. An
  // arrival is marked for each agent but the go is shared: `gate copy-claude copy` creates
  // at-copy-claude and waits for go-copy, which also frees Codex.
  return "ctl='" + ctl.string() + "'\n"
         "say() { printf '%s\\n' \"$*\" >> \"$ctl/said\"; }\n"
         "gate() { : > \"$ctl/at-$1\"; while [ ! -e \"$ctl/go-$2\" ]; do sleep 0.02; done; }\n";
}

// An interactive agent: its prompt is its last argument; a reviewer approves,
// a copy adds a line to README; then each line typed is a request.
std::string agent_body(const std::string& kind) {
  // The empty loop leaves the last argument in `prompt`. Both branches record the prompt before
  // they wait at the gate, so a second start of an agent would add a second line to the record.
  // The turn ends only after the gate. Then the reading loop keeps the agent alive for typed
  // lines; "also note the date" is recorded as "claude typed also note the date" and waits at
  // tell-claude before its turn ends.
  return "for prompt; do :; done\n"
         "case \"$prompt\" in\n"
         "*'You are the code reviewer'*) say '" + kind + " review'; gate review-" + kind +
         " review; turn review 'Approved, no remarks.' ;;\n"
         "*) say '" + kind + " copy'; gate copy-" + kind + " copy; echo 'line by " + kind +
         "' >> README; turn work done ;;\n"
         "esac\n"
         "while IFS= read -r line; do\n"
         "  [ -n \"$line\" ] || continue\n"
         "  say '" + kind + " typed' \"$line\"\n"
         "  case \"$line\" in *'note the date'*) gate tell-" + kind + " tell ;; esac\n"
         "  echo \"$line\" >> README; turn asked done\n"
         "done\n";
}

std::string claude_script(const fs::path& ctl) {
  // A turn is two hook calls, one for the prompt and one for the end, each with its JSON on the
  // standard input. The arguments go into the JSON unescaped, so they must hold no quotes or
  // backslashes. The function has to come before the agent's body, which the shell runs as it
  // reads it.
  return "#!/bin/sh\n" + helpers(ctl) +
         "turn() {\n"
         "  printf '{\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"%s\"}' \"$1\" | \"$VORO_BIN\" hook claude\n"
         "  printf '{\"hook_event_name\":\"Stop\",\"last_assistant_message\":\"%s\"}' \"$2\" | \"$VORO_BIN\" hook claude\n"
         "}\n"
         // Planning: the answer goes out before the prompt counts as given,
         // so a planner whose daemon died (its pipe gone) records nothing.
         "if [ \"$1\" = \"-p\" ]; then\n"
         "  cat > /dev/null; gate plan plan\n"
         "  echo '1. Add the line.' || exit 1\n"
         "  say 'claude plan'; exit 0\n"
         "fi\n" +
         agent_body("claude");
}

std::string codex_script(const fs::path& ctl) {
  // Codex reports a turn with one call when it is complete, with the JSON as an argument instead
  // of on the standard input. The same limit on quotes in the arguments holds.
  return "#!/bin/sh\n" + helpers(ctl) +
         "turn() { \"$VORO_BIN\" hook codex "
         "\"{\\\"type\\\":\\\"agent-turn-complete\\\",\\\"input-messages\\\":[\\\"$1\\\"],"
         "\\\"last-assistant-message\\\":\\\"$2\\\"}\"; }\n" +
         agent_body("codex");
}

// Opens one pull request per branch, as GitHub does: a second create fails,
// and `pr view` finds the open one.
std::string gh_script(const fs::path& ctl) {
  // The first loop takes the word after `--head` as the branch. `mkdir` tests and claims the
  // branch in one step, so of two creates only one can succeed. Slashes become underscores to make
  // one folder name: a branch "a/b" is the folder pr-a_b. The gate comes before the claim, so
  // while `gh` waits there no pull request exists yet. Each one opened adds a line to the file gh,
  // which the test counts.
  return "#!/bin/sh\n" + helpers(ctl) +
         "head=\nprev=\nfor a; do [ \"$prev\" = --head ] && head=$a; prev=$a; done\n"
         "case \"$1 $2\" in\n"
         "'pr create')\n"
         "  cat > /dev/null; gate pr pr\n"
         "  if mkdir \"$ctl/pr-$(printf %s \"$head\" | tr / _)\" 2>/dev/null; then\n"
         "    printf 'created %s\\n' \"$head\" >> \"$ctl/gh\"; echo '" + std::string(kPrUrl) + "'\n"
         "  else echo \"a pull request for branch $head already exists\" >&2; exit 1; fi ;;\n"
         "'pr view')\n"
         "  [ -d \"$ctl/pr-$(printf %s \"$3\" | tr / _)\" ] && echo '" + std::string(kPrUrl) + "' ;;\n"
         "*) exit 1 ;;\n"
         "esac\n";
}

// Compares whole lines, so a longer line that holds the text does not count: "a" is found twice in
// "a\nab\na". The last line counts without a newline too.
std::size_t count_lines(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    n += text.compare(at, end - at, line) == 0;
    at = end + 1;
  }
  return n;
}

// Gone, or a zombie that nobody reaped yet.
bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state is two places after the parenthesis that closes the program's name. The search runs
  // from the end because the name may hold parentheses and spaces itself. In "12 (voro) Z 1" the
  // parenthesis is at 8 and the state at 10. A line too short to hold a state counts as gone.
  const std::size_t paren = line.rfind(')');
  return paren == std::string::npos || line.size() < paren + 3 || line[paren + 2] == 'Z';
}

class PipelineRig {
 public:
  PipelineRig() {
    const fs::path bin = user_home.path() / ".local" / "bin";
    for (const auto& [name, text] : {std::pair{"claude", claude_script(ctl.path())},
                                     std::pair{"codex", codex_script(ctl.path())},
                                     std::pair{"gh", gh_script(ctl.path())}}) {
      test_daemon::install_agent(user_home, name, text);
    }
    path_env.emplace("PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    shop.git({"config", "user.name", "Test"});
    shop.git({"config", "user.email", "test@example.com"});
    // Kept in a variable because the trust key below is made from this same text; the file and the
    // key must agree.
    const std::string check = "#!/bin/sh\nexit 0\n";
    shop.write(".voro/check", check);
    fs::permissions(shop.path() / ".voro" / "check", fs::perms::owner_all);
    // The positions of the steps matter to the test: plan is 0, implement 1, pick 2, review 3,
    // tell 4, check 5, open_pr 6 and notify 7. The order of the two agents decides which copy
    // comes first.
    shop.write(".voro/pipelines/guarded.toml",
               "name = \"Guarded\"\n"
               "\n[[step]]\ndo = \"plan\"\n"
               "\n[[step]]\ndo = \"implement\"\nagent = [\"claude\", \"codex\"]\n"
               "\n[[step]]\ndo = \"pick\"\n"
               "\n[[step]]\ndo = \"review\"\n"
               "\n[[step]]\ndo = \"tell\"\nprompt = \"also note the date\"\n"
               "\n[[step]]\ndo = \"check\"\n"
               "\n[[step]]\ndo = \"open_pr\"\n"
               "\n[[step]]\ndo = \"notify\"\n");
    // Worktrees hold only what is committed, so the check has to be in a commit before any copy is
    // made.
    shop.commit("the check and the pipeline");
    // A local bare repository takes the pushes, so no network is needed.
    test_support::run_git(origin.path(), {"init", "-q", "--bare"});
    shop.git({"remote", "add", "origin", origin.path().string()});
    shop.git({"push", "-q", "-u", "origin", "main"});
    // The temporary stream closes at the end of this statement, so the settings are complete on
    // disk before the daemon starts.
    std::ofstream(paths::settings_path())
        << nlohmann::json{{"trusted_scripts", {::check::trust_key(shop.path(), check)}}}.dump();
    daemon.emplace(VORO_BINARY, 20s, 5s);
  }

  ~PipelineRig() {
    // A test that fails early leaves agents waiting at closed gates; opening them all lets those
    // scripts move on. The daemon running now is stopped next, then the first launcher is let go,
    // and the processes left over end last, while the folders still exist.
    for (const char* gate : {"plan", "copy", "review", "tell", "pr"}) open(gate);
    stop(SIGTERM);
    daemon.reset();
    holder::end_orphans();
  }

  // The file's existence is the signal, and nothing closes a gate again.
  void open(const std::string& gate) { std::ofstream(ctl.path() / ("go-" + gate)) << ""; }
  bool arrived(const std::string& gate) { return fs::exists(ctl.path() / ("at-" + gate)); }
  std::string said() { return read(ctl.path() / "said"); }
  // A missing file reads as an empty text, so this can be polled before anything is written.
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Stops whichever daemon runs now and waits until it is gone.
  void stop(int sig) {
    // Parsing without exceptions turns a missing or half-written file into a value that is not an
    // object, and then there is nothing to stop.
    const nlohmann::json info = nlohmann::json::parse(read(paths::daemon_info_path()), nullptr, false);
    if (!info.is_object() || !info.contains("pid")) return;
    const int pid = info["pid"].get<int>();
    // The file may name a daemon that is gone already.
    if (process_gone(pid)) return;
    ::kill(pid, sig);
    // Signals return at once; without the wait, the next command could still meet the old daemon.
    EXPECT_TRUE(test_support::wait_until([&] { return process_gone(pid); }, kPatience)) << "daemon " << pid;
  }
  // The user's next command brings the daemon back.
  void restart() {
    voro_run::Ran ls = voro_run::run({"ls"});
    // A failed ASSERT leaves only this function, and the test goes on to its next wait.
    ASSERT_EQ(0, ls.code) << ls.err;
  }

  // Takes the ten digits after the first parenthesis of "running (...)". Without one the id is
  // empty, so callers check its length before they use it.
  std::string start(const std::string& slug) {
    voro_run::Ran started =
        voro_run::run({"pipeline", "run", slug, "add", "a", "line", "to", "README", "--project", shop.path().string()});
    EXPECT_EQ(0, started.code) << started.err;
    const std::size_t open = started.out.find('(');
    return open == std::string::npos ? "" : started.out.substr(open + 1, 10);
  }

  // The run as the daemon last saved it.
  std::optional<pipeline::Run> saved(const std::string& id) {
    // A file that cannot be read counts as no run yet, so a poll simply tries again.
    Result<std::vector<pipeline::Run>> runs = pipeline::read_runs_file(read(paths::pipelines_path()));
    if (!runs) return std::nullopt;
    for (pipeline::Run& run : *runs)
      if (run.id == id) return std::move(run);
    return std::nullopt;
  }
  bool saved_is(const std::string& id, const std::function<bool(const pipeline::Run&)>& test) {
    std::optional<pipeline::Run> run = saved(id);
    return run && test(*run);
  }
  // Waits on the file and not on the daemon's answer: what it has seen is written already, so a
  // SIGKILL right after cannot take it back.
  bool wait_saved(const std::string& id, const std::function<bool(const pipeline::Run&)>& test) {
    return test_support::wait_until([&] { return saved_is(id, test); }, kPatience);
  }

  // A session's worktree folder, as `voro ls --json` shows it.
  std::optional<fs::path> worktree_of(const proto::SessionId& id) {
    const nlohmann::json all = nlohmann::json::parse(voro_run::run({"ls", "--json"}).out, nullptr, false);
    if (!all.is_array()) return std::nullopt;
    for (const nlohmann::json& s : all) {
      // Sessions without a worktree object are passed over, so the result is empty for them as for
      // an unknown id.
      if (s.value("id", "") != id.text() || !s.contains("worktree") || !s["worktree"].is_object()) continue;
      return fs::path(s["worktree"].value("path", ""));
    }
    return std::nullopt;
  }

  // The order is a rule: members are built from top to bottom and destroyed in reverse, so the
  // environment and folders exist before the daemon and go after it.
  test_support::TempHome home;
  test_support::TempDir user_home{"voro-pipeline-user"};
  test_support::ScopedEnv home_env{"HOME", user_home.path().string()};
  test_support::ScopedEnv shell_env{"SHELL", std::string("/bin/sh")};
  // The daemons that `voro ls` starts read the PATH as the launcher's do.
  test_support::ScopedEnv path_only{"VORO_IT_PATH_ONLY", std::string("1")};
  std::optional<test_support::ScopedEnv> path_env;
  test_support::TempDir ctl{"voro-pipeline-agents"};
  test_support::TempDir origin{"voro-pipeline-origin"};
  test_support::GitRepo shop;
  std::optional<test_support::LiveDaemon> daemon;
};

TEST(PipelineRunLive, TheSafeWayShipsAPullRequest) {
  PipelineRig rig;
  // With each gate open before the start, no agent waits and the run goes through without a pause.
  for (const char* gate : {"plan", "copy", "review", "tell", "pr"}) rig.open(gate);
  const std::string id = rig.start("do-jeito-seguro");
  ASSERT_EQ(10u, id.size());
  voro_run::Ran status;
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        status = voro_run::run({"pipeline", "status", id});
        return status.out.find("PR: ") != std::string::npos;
      },
      kPatience))
      << status.out << rig.said();
  EXPECT_NE(std::string::npos, status.out.find("PR: " + std::string(kPrUrl) + "\n")) << status.out;
  std::size_t ticks = 0;
  // The tick takes several bytes in UTF-8, but going on by one is enough, as the search only
  // matches the full sequence.
  for (std::size_t at = status.out.find("✓"); at != std::string::npos; at = status.out.find("✓", at + 1)) ++ticks;
  EXPECT_EQ(5u, ticks) << status.out;
  const std::string said = rig.said();
  EXPECT_EQ(1u, count_lines(said, "claude plan")) << said;
  EXPECT_EQ(1u, count_lines(said, "codex copy")) << said;
  EXPECT_EQ(1u, count_lines(said, "claude review")) << said;
}

// Where the daemon is stopped, in the order the run gets there.
enum class Point { Planning, BetweenCopies, CopiesWork, Pick, Review, AfterTell, PullRequest };

// SIGTERM lets the daemon shut down in its own way; SIGKILL cannot be caught, so only what is
// already saved survives.
struct Case {
  const char* name;
  Point point;
  int sig;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PipelineRestartLive : public ::testing::TestWithParam<Case> {};

TEST_P(PipelineRestartLive, TheRunEndsOnceThroughTheStop) {
  const Case c = GetParam();
  PipelineRig rig;
  auto bounce = [&] {
    rig.stop(c.sig);
    rig.restart();
  };
  // Opens all the gates but the one where this case stops the daemon. For Pick that is all five,
  // since there the run waits for the user and not for an agent.
  for (const auto& [point, gate] : {std::pair{Point::Planning, "plan"}, std::pair{Point::CopiesWork, "copy"},
                                    std::pair{Point::Review, "review"}, std::pair{Point::AfterTell, "tell"},
                                    std::pair{Point::PullRequest, "pr"}})
    // Between the copies' starts the first copy is still at work: a turn
    // that ends while the daemon dies is another matter than the run's.
    if (point != c.point && !(point == Point::CopiesWork && c.point == Point::BetweenCopies)) rig.open(gate);
  // The file has to be there before the run starts, so that the run holds with one copy started
  // and the second still to come.
  const fs::path pause = paths::voro_home() / "pipeline-pause-copies";
  if (c.point == Point::BetweenCopies) std::ofstream(pause) << "";

  const std::string id = rig.start("guarded");
  ASSERT_EQ(10u, id.size());
  // Stage 1 is the implement step; a run saved without it counts as no copies.
  auto copies = [](const pipeline::Run& r) { return r.stages.size() > 1 ? r.stages[1].sessions.size() : 0; };

  if (c.point == Point::Planning) {
    ASSERT_TRUE(test_support::wait_until([&] { return rig.arrived("plan"); }, kPatience));
    bounce();
    rig.open("plan");
  }
  if (c.point == Point::BetweenCopies) {
    ASSERT_TRUE(rig.wait_saved(id, [&](const pipeline::Run& r) { return copies(r) == 1; })) << rig.said();
    rig.stop(c.sig);
    // Removed while no daemon runs, so the old one cannot start the second copy on its way out,
    // and the new one finds no pause.
    fs::remove(pause);
    rig.restart();
    rig.open("copy");
  }
  if (c.point == Point::CopiesWork) {
    // Both copies are started and neither has ended its turn, so the new daemon has to take up
    // both without starting them again.
    ASSERT_TRUE(test_support::wait_until([&] { return rig.arrived("copy-claude") && rig.arrived("copy-codex"); },
                                         kPatience))
        << rig.said();
    bounce();
    rig.open("copy");
  }
  // Position 2 is the pick step, where each case arrives whatever was stopped before.
  ASSERT_TRUE(rig.wait_saved(id, [](const pipeline::Run& r) { return r.state == RunState::Waiting && r.at == 2; }))
      << rig.said() << voro_run::run({"ls", "--json"}).out << PipelineRig::read(paths::log_path());
  if (c.point == Point::Pick) bounce();
  // Read after a possible restart, so in the Pick case the choice is made on what the new daemon
  // kept. The wait above has found the run, so there is one to read.
  const pipeline::Run at_pick = *rig.saved(id);
  ASSERT_EQ(2u, at_pick.stages[1].sessions.size());
  // The sessions are in the order of the pipeline's agents, `claude` and then `codex`.
  const proto::SessionId winner = at_pick.stages[1].sessions[0];  // Claude's copy
  // The folder is noted before the choice, because the losing copy's worktree has to be gone at
  // the end.
  const std::optional<fs::path> losing = rig.worktree_of(at_pick.stages[1].sessions[1]);
  ASSERT_TRUE(losing && fs::exists(*losing));
  voro_run::Ran chose = voro_run::dev({"pipeline", id, "choose", winner.text()});
  ASSERT_EQ(0, chose.code) << chose.err;

  if (c.point == Point::Review) {
    // Claude's copy won, so Codex is the one that reviews it.
    ASSERT_TRUE(test_support::wait_until([&] { return rig.arrived("review-codex"); }, kPatience)) << rig.said();
    bounce();
    rig.open("review");
  }
  if (c.point == Point::AfterTell) {
    // The request was typed and recorded before this gate. A daemon that typed it again after the
    // restart would add a second line to the record.
    ASSERT_TRUE(test_support::wait_until([&] { return rig.arrived("tell-claude"); }, kPatience)) << rig.said();
    bounce();
    rig.open("tell");
  }
  if (c.point == Point::PullRequest) {
    // `gh` has been called but has opened nothing yet.
    ASSERT_TRUE(test_support::wait_until([&] { return rig.arrived("pr"); }, kPatience)) << rig.said();
    bounce();
    rig.open("pr");
  }

  // Any state but running ends the wait, so a run that failed or stopped to ask is reported at
  // once, not after the full patience.
  ASSERT_TRUE(rig.wait_saved(id, [](const pipeline::Run& r) { return r.state != RunState::Running; }))
      << rig.said();
  const pipeline::Run run = *rig.saved(id);
  // A finished run's position may lie past the last stage, so the first stage's note stands in for
  // the message.
  EXPECT_EQ(RunState::Done, run.state) << run.stages[run.at < run.stages.size() ? run.at : 0].note.value_or("");
  EXPECT_EQ(std::optional<std::string>(kPrUrl), run.pr);
  std::uint64_t last = 0;
  for (const pipeline::Stage& stage : run.stages) {
    EXPECT_EQ(StageState::Done, stage.state) << stage.note.value_or("");
    ASSERT_TRUE(stage.ended_at);
    // Equal times are allowed, since two quick stages can end within the same tick of the clock.
    EXPECT_LE(last, *stage.ended_at);  // each ended once, in order
    last = *stage.ended_at;
  }
  const std::string said = rig.said();
  // One line each means that no agent was started or told twice across the restart.
  for (const char* line : {"claude plan", "claude copy", "codex copy", "codex review", "claude typed also note the date"})
    EXPECT_EQ(1u, count_lines(said, line)) << line << "\n" << said;
  const std::string opened = PipelineRig::read(rig.ctl.path() / "gh");
  // Each pull request opened wrote one line, so one newline is one pull request.
  EXPECT_EQ(1, std::count(opened.begin(), opened.end(), '\n')) << opened;
  EXPECT_TRUE(opened.starts_with("created ")) << opened;
  EXPECT_FALSE(fs::exists(*losing));
}

// Seven points with two signals each make 14 cases. The names become part of the test names, so
// they must be unique and hold only letters, digits or underscores.
const Case kCases[] = {
    {"PlanningTerm", Point::Planning, SIGTERM},       {"PlanningKill", Point::Planning, SIGKILL},
    {"BetweenCopiesTerm", Point::BetweenCopies, SIGTERM}, {"BetweenCopiesKill", Point::BetweenCopies, SIGKILL},
    {"CopiesWorkTerm", Point::CopiesWork, SIGTERM},   {"CopiesWorkKill", Point::CopiesWork, SIGKILL},
    {"PickTerm", Point::Pick, SIGTERM},               {"PickKill", Point::Pick, SIGKILL},
    {"ReviewTerm", Point::Review, SIGTERM},           {"ReviewKill", Point::Review, SIGKILL},
    {"AfterTellTerm", Point::AfterTell, SIGTERM},     {"AfterTellKill", Point::AfterTell, SIGKILL},
    {"PullRequestTerm", Point::PullRequest, SIGTERM}, {"PullRequestKill", Point::PullRequest, SIGKILL},
};

// Without this function the cases would be numbered; with it one can be picked by name, such as
// PickKill.
INSTANTIATE_TEST_SUITE_P(Stops, PipelineRestartLive, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
