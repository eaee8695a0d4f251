// Automation rules in a real daemon: an approved rules file answers signals
// within its hourly bound, and a file broken afterwards keeps the history.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/check/trust.h"
#include "core/client.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using automation::Outcome;
using test_support::GitRepo;
using test_support::LiveDaemon;
using test_support::TempHome;

const char* kRules =
    "[[rule]]\nname = \"nudge\"\nwhen = \"turn_done\"\nthen = [{ do = \"tell\", text = \"Run the tests\" }]\n\n"
    "[[rule]]\nname = \"ping\"\nwhen = \"emit\"\nevent = \"ping\"\ncooldown = 0\nper_hour = 3\nthen = \"notify\"\n";

std::vector<automation::ProjectRules> list(LiveDaemon& daemon, const std::filesystem::path& project) {
  auto got = daemon.connection().request<std::vector<automation::ProjectRules>>(
      proto::ClientMsg::ListAutomations{project},
      [](proto::ServerMsg& reply) -> std::optional<std::vector<automation::ProjectRules>> {
        if (auto* a = reply.get_if<proto::ServerMsg::Automations>()) return std::move(a->projects);
        return std::nullopt;
      });
  return got ? *got : std::vector<automation::ProjectRules>{};
}

// The firings and pauses of the saved file, as written.
std::string history(const TempHome& home) {
  auto parsed = json::parse(home.read("automations.json"));
  if (!parsed) return "";
  return json::dump((*parsed)["firings"], json::Layout::Compact) + json::dump((*parsed)["paused"], json::Layout::Compact);
}

// One list of the saved file, as written.
nlohmann::json saved(const TempHome& home, const char* key) {
  auto parsed = json::parse(home.read("automations.json"));
  if (!parsed || !parsed->contains(key)) return nlohmann::json::array();
  return (*parsed)[key];
}

// The notices the connection receives, until `n` came or none came for 15 s.
// The first `n` firing notices but those titled `other`, the notices of
// another project's rule.
std::vector<proto::ServerMsg::Firing> firing_notices(client::Connection& connection, std::size_t n,
                                                     const std::string& other) {
  std::vector<proto::ServerMsg::Firing> out;
  while (out.size() < n) {
    pollfd ready{connection.fd(), POLLIN, 0};
    if (::poll(&ready, 1, 15'000) != 1) break;
    Result<std::optional<proto::ServerMsg>> msg = connection.read();
    if (!msg || !*msg) break;
    auto* f = (*msg)->get_if<proto::ServerMsg::Firing>();
    if (f != nullptr && f->title != other) out.push_back(*f);
  }
  return out;
}

TEST(AutomationRulesLive, SignalsFireWithinTheHourlyBoundAndABrokenFileKeepsTheHistory) {
  // Notices go to the user's own app.
  test_support::become_terminal_user();
  TempHome home;
  GitRepo shop;
  shop.write(".voro/automations.toml", kRules);
  // Events are taken in order: a firing in `last` says the signals before
  // it were all seen.
  GitRepo last;
  const std::string marker = "[[rule]]\nname = \"last\"\nwhen = \"emit\"\nevent = \"ping\"\nthen = \"notify\"\n";
  last.write(".voro/automations.toml", marker);
  home.write("settings.json", "{\"trusted_scripts\": [\"" + check::trust_key(check::main_repo(shop.path()), kRules) +
                                  "\", \"" + check::trust_key(check::main_repo(last.path()), marker) + "\"]}");
  LiveDaemon daemon(VORO_BINARY);
  // The app's connection, which the notices go to.
  Result<client::Connection> app =
      client::Connection::open_at(daemon.launcher().socket(), proto::ClientKind::App, std::chrono::seconds(5));
  ASSERT_TRUE(app) << app.error().text();

  std::vector<automation::ProjectRules> rules = list(daemon, shop.path());
  ASSERT_EQ(1u, rules.size());
  EXPECT_TRUE(rules[0].trusted);
  ASSERT_EQ(2u, rules[0].rules.size());

  ASSERT_EQ(1u, list(daemon, last.path()).size());
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(daemon.connection().send(proto::ClientMsg::Emit{shop.path(), "ping", std::nullopt}));
  }
  ASSERT_TRUE(daemon.connection().send(proto::ClientMsg::Emit{last.path(), "ping", std::nullopt}));
  auto rule = [&](const std::string& id, const GitRepo& repo) -> std::optional<automation::RuleState> {
    for (const automation::ProjectRules& p : list(daemon, repo.path())) {
      for (const automation::RuleState& r : p.rules) {
        if (r.rule.id == id) return r;
      }
    }
    return std::nullopt;
  };
  auto ping = [&] { return rule("ping", shop); };
  ASSERT_TRUE(test_support::wait_until([&] {
    auto r = rule("last", last);
    return r && !r->firings.empty();
  }));
  ASSERT_TRUE(test_support::wait_until([&] {
    auto r = ping();
    if (!r || r->firings.size() != 4) return false;
    return std::count_if(r->firings.begin(), r->firings.end(),
                         [](const automation::Firing& f) { return f.outcome.is<Outcome::Done>(); }) == 3;
  }));
  std::optional<automation::RuleState> state = ping();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->firings.back().outcome.is<Outcome::Held>());
  EXPECT_TRUE(state->paused);
  EXPECT_EQ(std::optional<std::uint32_t>(3), state->paused_itself);
  // The jobs' notices and the question run on different threads: their
  // order is not fixed.
  // The rule of `last` fired too; its notice may come among these.
  std::vector<proto::ServerMsg::Firing> notices = firing_notices(*app, 4, "Automation “last”");
  ASSERT_EQ(4u, notices.size());
  auto asking = std::partition(notices.begin(), notices.end(), [](const auto& n) { return !n.asks; });
  ASSERT_EQ(3, asking - notices.begin());
  for (auto n = notices.begin(); n != asking; ++n) {
    EXPECT_EQ("Automation “ping”", n->title);
    EXPECT_EQ("The signal “ping” arrived", n->body);
  }
  EXPECT_EQ("Paused “ping”", asking->title);
  EXPECT_EQ("It fired 3 times in an hour and was paused. The signal “ping” arrived. "
            "Do you want me to notify you anyway?",
            asking->body);
  EXPECT_EQ(state->firings.back().id, asking->id);

  ASSERT_TRUE(daemon.connection().send(proto::ClientMsg::PauseAutomation{shop.path(), "ping", false}));
  ASSERT_TRUE(test_support::wait_until([&] { return saved(home, "resumed").size() == 1; }));
  EXPECT_FALSE(ping()->paused);
  EXPECT_EQ(4u, ping()->firings.size()) << "the six signals over the bound left nothing";

  ASSERT_TRUE(test_support::wait_until([&] { return history(home).find("Held") != std::string::npos; }));
  const std::string before = history(home);
  shop.write(".voro/automations.toml", "[[rule]]\nname = \"nudge\"\nwhen = \"turn_done\"\nthen = \"tell\"\n");
  rules = list(daemon, shop.path());
  ASSERT_EQ(1u, rules.size());
  ASSERT_TRUE(rules[0].error);
  EXPECT_NE(std::string::npos, rules[0].error->find("(line 4, column 1)")) << *rules[0].error;
  EXPECT_TRUE(rules[0].rules.empty());
  EXPECT_EQ(before, history(home));
}

// A daemon killed while a firing's job is under way: the next one records
// the firing as cut short, in the words earlier files hold.
TEST(AutomationRulesLive, AJobCutShortByAKillIsRecordedAsFailed) {
  TempHome home;
  GitRepo shop;
  shop.write(".voro/automations.toml", kRules);
  home.write("settings.json",
             "{\"trusted_scripts\": [\"" + check::trust_key(check::main_repo(shop.path()), kRules) + "\"]}");
  const std::filesystem::path hold = home.path() / "hold-the-job";
  std::optional<LiveDaemon> daemon;
  {
    test_support::ScopedEnv held("VORO_TEST_AUTOMATION_HOLD", hold.string());
    daemon.emplace(VORO_BINARY);
  }
  ASSERT_EQ(1u, list(*daemon, shop.path()).size());
  ASSERT_TRUE(daemon->connection().send(proto::ClientMsg::Emit{shop.path(), "ping", std::nullopt}));
  ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(hold); }, std::chrono::seconds(60)));
  daemon->launcher().signal(SIGKILL);
  ASSERT_TRUE(daemon->launcher().wait_exit(std::chrono::seconds(60)));
  daemon.reset();
  std::filesystem::remove(hold);

  daemon.emplace(VORO_BINARY);
  voro_run::Ran shown = voro_run::run({"automations"});
  ASSERT_EQ(0, shown.code) << shown.err;
  EXPECT_NE(std::string::npos, shown.out.find("failed: interrompida: o Voro reiniciou no meio")) << shown.out;
}

// A rule that opens the pull request of an agent whose check passed: a
// repository `shop` with a bare origin and a fake `gh` on the login PATH that
// opens one pull request per branch. The second passed check finds the open
// one again.
// The agents' holders outlive the daemon: they are ended when the test
// ends, also when an assertion ends it early. Made after the home and
// before the daemon, it runs after the daemon is gone and before the home is.
struct EndAgents {
  ~EndAgents() { holder::end_orphans(); }
};

TEST(AutomationRulesLive, APassedCheckOpensThePullRequestOnce) {
  namespace fs = std::filesystem;
  test_support::become_terminal_user();
  TempHome home;
  EndAgents end_agents;
  test_support::TempDir user_home("voro-rules-user");
  test_support::TempDir dir("voro-rules-pr");
  test_support::ScopedEnv home_env("HOME", user_home.path().string());
  test_support::ScopedEnv shell_env("SHELL", std::string("/bin/sh"));
  const std::string url = "https://github.com/acme/shop/pull/7";
  const fs::path origin = dir.path() / "origin.git";
  const fs::path repo = dir.path() / "shop";
  const std::string rules =
      "[[rule]]\nname = \"ship\"\nwhen = \"check_passed\"\ncooldown = 0\n"
      "then = [{ do = \"open_pr\", draft = true }]\n";
  const std::string check = "#!/bin/sh\nexit 0\n";
  test_support::run_git(dir.path(), {"init", "-q", "--bare", origin.string()});
  fs::create_directories(repo);
  test_support::run_git(repo, {"init", "-q", "-b", "main"});
  test_support::run_git(repo, {"config", "user.name", "Test"});
  test_support::run_git(repo, {"config", "user.email", "test@example.com"});
  test_support::run_git(repo, {"config", "commit.gpgsign", "false"});
  dir.write("shop/README", "hello\n");
  dir.write("shop/.voro/automations.toml", rules);
  fs::permissions(dir.write("shop/.voro/check", check), fs::perms::owner_all);
  test_support::run_git(repo, {"add", "-A"});
  test_support::run_git(repo, {"commit", "-q", "-m", "first"});
  test_support::run_git(repo, {"remote", "add", "origin", origin.string()});
  test_support::run_git(repo, {"push", "-q", "origin", "main"});
  home.write("settings.json", "{\"trusted_scripts\": [\"" + check::trust_key(repo, rules) + "\", \"" +
                                  check::trust_key(repo, check) + "\"]}");
  const fs::path gh_state = dir.path() / "gh";
  fs::create_directories(gh_state);
  const std::string s = gh_state.string();
  const fs::path gh = paths::clis_dir() / "bin" / "gh";
  fs::create_directories(gh.parent_path());
  std::ofstream(gh) << ("#!/bin/sh\n"
                        "if [ \"$1 $2\" = \"pr create\" ]; then\n"
                        "  echo x >> '" + s + "/creates'\n"
                        "  if [ -e '" + s + "/opened' ]; then echo 'a pull request already exists' >&2; exit 1; fi\n"
                        "  touch '" + s + "/opened'; echo '" + url + "'; exit 0\n"
                        "fi\n"
                        "if [ \"$1 $2\" = \"pr view\" ] && [ -e '" + s + "/opened' ]; then\n"
                        "  echo '" + url + "'; exit 0\n"
                        "fi\n"
                        "exit 1\n");
  fs::permissions(gh, fs::perms::owner_all);
  fs::permissions(
      dir.write("agent.sh", "#!/bin/sh\necho ready\nwhile IFS= read -r line; do echo \"got: $line\"; done\n"),
      fs::perms::owner_all);
  {
    LiveDaemon daemon(VORO_BINARY);
    voro_run::Ran made = voro_run::run(
        {"new", "-a", "cmd:" + (dir.path() / "agent.sh").string(), "-w", "-n", "A", "-C", repo.string(), "task"});
    ASSERT_EQ(0, made.code) << made.out << made.err;
    std::optional<proto::SessionInfo> a;
    for (const proto::SessionInfo& info : daemon.list()) {
      if (info.name == "A") a = info;
    }
    ASSERT_TRUE(a && a->worktree);
    std::ofstream(a->worktree->path / "login.txt") << "fixed\n";
    ASSERT_EQ(1u, list(daemon, repo).size());

    auto shipped = [&]() -> std::vector<automation::Firing> {
      for (const automation::ProjectRules& p : list(daemon, repo)) {
        for (const automation::RuleState& r : p.rules) {
          if (r.rule.id == "ship") return r.firings;
        }
      }
      return {};
    };
    auto settled = [&](std::size_t n) {
      return test_support::wait_until(
          [&] {
            std::vector<automation::Firing> f = shipped();
            return f.size() == n && std::none_of(f.begin(), f.end(), [](const automation::Firing& x) {
                     return x.outcome.is<Outcome::Running>();
                   });
          },
          std::chrono::seconds(60));
    };
    for (std::size_t round = 1; round <= 2; ++round) {
      ASSERT_TRUE(daemon.connection().send(proto::ClientMsg::RunCheck{a->id}));
      ASSERT_TRUE(settled(round)) << daemon.launcher().log();
    }
    const std::vector<automation::Firing> firings = shipped();
    for (const automation::Firing& f : firings) {
      EXPECT_TRUE(f.outcome.is<Outcome::Done>()) << daemon.launcher().log();
      EXPECT_EQ(std::vector<std::string>{"Opened the PR for “A”: " + url}, f.notes);
    }
    EXPECT_FALSE(test_support::run_git(origin, {"branch", "--list", a->worktree->branch}).empty());
    std::ifstream creates(gh_state / "creates");
    EXPECT_EQ("x\nx\n", std::string(std::istreambuf_iterator<char>(creates), {}));
  }
}

// A stand-in agent, installed as `muse` (its prompt is its last argument and
// its screen is how its turns are followed): each turn prints for about two
// seconds; each line it is sent is noted in the file `heard` and starts a turn.
constexpr const char* kTalker = R"(#!/bin/sh
work() { i=0; while [ $i -lt 10 ]; do i=$((i + 1)); echo "working $i"; sleep 0.2; done; echo "done"; }
work
while IFS= read -r line; do printf '%s\n' "$line" >> '@HEARD@'; work; done
)";

// The rule that tells an agent at its turn's end: the agent hears it once,
// and the turn it starts is known to come from the rule.
TEST(AutomationRulesLive, ATellReachesTheAgentOnce) {
  test_support::become_terminal_user();
  TempHome home;
  EndAgents end_agents;
  test_support::TempDir user_home("voro-rules-user");
  test_support::TempDir control("voro-rules-agent");
  std::string script = kTalker;
  script.replace(script.find("@HEARD@"), 7, (control.path() / "heard").string());
  std::filesystem::permissions(user_home.write(".local/bin/muse", script), std::filesystem::perms::owner_all);
  test_support::ScopedEnv home_env("HOME", user_home.path().string());
  test_support::ScopedEnv shell_env("SHELL", std::string("/bin/sh"));
  test_support::ScopedEnv path_env("PATH", (user_home.path() / ".local/bin").string() + ":" +
                                               std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  GitRepo shop;
  const std::string rules = kRules;
  shop.write(".voro/automations.toml", rules);
  home.write("settings.json",
             "{\"trusted_scripts\": [\"" + check::trust_key(check::main_repo(shop.path()), rules) + "\"]}");
  {
    LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(60), std::chrono::seconds(20));
    ASSERT_EQ(1u, list(daemon, shop.path()).size());
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Muse;
    request.cwd = shop.path();
    request.prompt = "start";
    request.cols = 100;
    request.rows = 30;
    ASSERT_TRUE(daemon.create(request));
    ASSERT_TRUE(test_support::wait_until(
        [&] { return daemon.launcher().log().find("came from itself") != std::string::npos; },
        std::chrono::seconds(120)))
        << daemon.launcher().log();
    EXPECT_EQ("Run the tests\n", control.read("heard"));
  }
}

}  // namespace
