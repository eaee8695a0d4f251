// tests/agents/real_agents.h: the real Claude Code and Codex, as scripts/setup
// installed them into the build tree, started by `voro new` in a fresh
// VORO_HOME and a git project, talking to a scripted model on 127.0.0.1.
// The user's home is a scratch folder holding the CLIs' first-run settings
// (onboarding done, the project trusted, the API key accepted, Codex's model
// provider), so a turn starts as on a machine where the user has used them;
// every variable that makes a CLI phone home (updates, telemetry, error
// reports) is turned off, and the model's request log shows what they asked.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "tests/support/agent_models.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace real_agents {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// A real CLI starts, asks its model and runs its tools in seconds; a loaded
// test machine is given far more.
constexpr auto kPatience = 90s;

// The key the CLIs send; Claude Code asks once about a key it has not seen,
// and its settings remember the answer by the key's last 20 characters.
constexpr const char* kKey = "sk-ant-voro-test-0123456789abcdefghij";

enum class Cli { Claude, Codex };

inline fs::path agents_dir() { return VORO_AGENTS_DIR; }

// What the CLI's first screen says of its version: the pinned one must run.
inline const char* version_banner(Cli cli) { return cli == Cli::Claude ? "Claude Code v2.1.349" : "OpenAI Codex (v0.177.3)"; }

// The program a user's PATH would name: Claude Code's native program from its
// platform package (the main package's own is a stub until its install
// script runs) and Codex's npm launcher.
inline fs::path program(Cli cli) {
  return cli == Cli::Claude ? agents_dir() / "node_modules/@anthropic-ai/claude-code-linux-x64/claude"
                            : agents_dir() / "node_modules/.bin/codex";
}

// Why the CLI cannot run here, or "" when it can.
inline std::string missing(Cli cli) {
  const fs::path at = program(cli);
  if (::access(at.c_str(), X_OK) == 0) return "";
  return "the " + std::string(cli == Cli::Claude ? "Claude Code" : "Codex") + " CLI is not installed at " +
         at.string() + ": scripts/setup installs it from tests/agents/package-lock.json when the npm registry "
         "can be reached (see its output)";
}

// Processes whose environment names `marker` (a folder only this test made),
// so that whatever a CLI left running on its own is found and ended.
inline std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> found;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return found;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(proc.get())) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 1 || pid == self) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/environ", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    if (all.str().find(marker) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// One real CLI in a session of a real daemon. Everything it starts ends with
// it: the daemon, the holders and their agents, and any process still
// carrying the scratch home in its environment.
class RealAgent {
 public:
  explicit RealAgent(Cli cli)
      : cli_(cli),
        model(cli == Cli::Claude ? test_support::AgentModel::Api::AnthropicMessages
                                 : test_support::AgentModel::Api::OpenAiResponses) {
    test_support::become_terminal_user();
    project = fs::canonical(repo.path());
    set_up_home();
  }

  ~RealAgent() {
    daemon.reset();
    holder::end_orphans();
    for (pid_t pid : processes_with("HOME=" + user_home.path().string())) ::kill(pid, SIGKILL);
  }
  RealAgent(const RealAgent&) = delete;
  RealAgent& operator=(const RealAgent&) = delete;

  // Starts the daemon; false (with the reason in `why`) when the CLI is not
  // installed or the daemon does not start.
  bool start(std::string& why) {
    why = missing(cli_);
    if (!why.empty()) return false;
    try {
      // The daemon reads the user's login shell, as on a real machine: the
      // pinned CLIs and their variables come from the scratch home's profile.
      daemon.emplace(VORO_BINARY, 30s, 20s, std::vector<std::pair<std::string, std::string>>{{"VORO_IT_PATH_ONLY", "0"}});
    } catch (const std::exception& e) {
      why = e.what();
      return false;
    }
    return true;
  }

  // `voro new -a <cli> -n <name> -C <project> <prompt>`.
  voro_run::Ran start_session(const std::string& name, const std::string& prompt) {
    return voro_run::run({"new", "-a", cli_ == Cli::Claude ? "claude" : "codex", "-n", name, "-C", project.string(),
                          prompt});
  }

  // The session's record as `voro ls --json` prints it; null when missing.
  static Json listed(const std::string& name) {
    voro_run::Ran ls = voro_run::run({"ls", "--json"});
    Json all = Json::parse(ls.out, nullptr, false);
    if (all.is_array()) {
      for (const Json& one : all) {
        if (one.value("name", "") == name) return one;
      }
    }
    return Json();
  }
  static std::string status(const std::string& name) {
    const Json one = listed(name);
    return one.is_object() ? one.value("status", "") : "";
  }
  // Whether the session's agent has ended (a CLI that refused its launch line).
  static bool ended(const std::string& name) {
    const std::string now = status(name);
    return now == "Exited" || now == "Lost";
  }
  // Waits until `done` holds; false at the time-out, or at once when the
  // session has ended, so a CLI that could not start fails the test quickly.
  static bool wait_running(const std::string& name, const std::function<bool()>& done,
                           std::chrono::milliseconds patience = kPatience) {
    return test_support::wait_until([&] { return done() || ended(name); }, patience) && done();
  }
  // Waits until the session's record satisfies `done`.
  static bool record_shows(const std::string& name, const std::function<bool(const Json&)>& done,
                           std::chrono::milliseconds patience = kPatience) {
    return wait_running(name, [&] {
      const Json one = listed(name);
      return one.is_object() && done(one);
    }, patience);
  }
  // Waits until the session's status is `wanted`.
  static bool reaches(const std::string& name, const std::string& wanted, std::chrono::milliseconds patience = kPatience) {
    return wait_running(name, [&] { return status(name) == wanted; }, patience);
  }
  static std::uint64_t number(const std::string& name, const char* field) {
    const Json one = listed(name);
    return one.is_object() && one.contains(field) && one[field].is_number() ? one[field].get<std::uint64_t>() : 0;
  }

  // The session's screen.
  std::string screen(const std::string& name) {
    const Json one = listed(name);
    if (!one.is_object() || !daemon) return "";
    auto id = proto::SessionId::parse(one.value("id", ""));
    return id ? daemon->capture(*id) : "";
  }
  bool screen_shows(const std::string& name, const std::string& text, std::chrono::milliseconds patience = kPatience) {
    return test_support::wait_until([&] { return screen(name).find(text) != std::string::npos; }, patience);
  }

  // Presses Enter in the session, as the user at its terminal would.
  void press_enter(const std::string& name) {
    const Json one = listed(name);
    auto id = proto::SessionId::parse(one.is_object() ? one.value("id", "") : "");
    if (id && daemon) daemon->type(*id, "");
  }

  // Whether the session's restore-point store holds an object: the turn's
  // restore point (the project's files are known to git, so the point's
  // commit is the first object written there).
  bool has_restore_point(const std::string& name) const {
    const Json one = listed(name);
    if (!one.is_object()) return false;
    std::error_code ec;
    const fs::path store = home.path() / "sessions" / one.value("id", "") / "objects";
    for (fs::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().size() == 2 && !fs::is_empty(it->path(), ec)) return true;
    }
    return false;
  }

  // What a failed check prints: the session, its screen and the model's log.
  std::string report(const std::string& name) {
    std::string requests;
    for (const auto& r : model.requests()) requests += "  " + r.method + " " + r.target + "\n";
    std::string log = daemon ? daemon->launcher().log() : "";
    if (log.size() > 4000) log = "…" + log.substr(log.size() - 4000);
    const Json one = listed(name);
    const std::string statuses =
        one.is_object() ? home.read(fs::path("sessions") / one.value("id", "") / "status.jsonl") : "";
    return "session: " + one.dump() + "\nstatus changes:\n" + statuses + "screen:\n" + screen(name) +
           "\nmodel requests:\n" + requests +
           "tool results:\n" + model.tool_results() + "\ndaemon log:\n" + log;
  }

  test_support::TempHome home;
  test_support::TempDir user_home{"voro-user"};
  test_support::GitRepo repo;
  fs::path project;

 private:
  Cli cli_;

 public:
  test_support::AgentModel model;
  std::optional<test_support::LiveDaemon> daemon;

 private:
  void set_up_home() {
    const std::string h = user_home.path().string();
    env_.emplace_back(std::make_unique<test_support::ScopedEnv>("HOME", h));
    // The CLIs find their own settings from HOME alone; nothing of the
    // machine's user may leak in, or out.
    for (const char* name : {"CODEX_HOME", "CLAUDE_CONFIG_DIR", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN",
                             "ANTHROPIC_MODEL", "ANTHROPIC_SMALL_FAST_MODEL", "OPENAI_API_KEY", "OPENAI_BASE_URL",
                             "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      env_.emplace_back(std::make_unique<test_support::ScopedEnv>(name, std::nullopt));
    }
    const fs::path bin = user_home.path() / ".local/bin";
    fs::create_directories(bin);
    if (cli_ == Cli::Claude) {
      set("ANTHROPIC_BASE_URL", model.root());
      set("ANTHROPIC_API_KEY", kKey);
      set("DISABLE_AUTOUPDATER", "1");
      set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
      set("DISABLE_TELEMETRY", "1");
      set("DISABLE_ERROR_REPORTING", "1");
      set("DISABLE_BUG_COMMAND", "1");
      set("CLAUDE_CODE_DISABLE_FEEDBACK_SURVEY", "1");
      const std::string key = kKey;
      const Json settings = {
          {"hasCompletedOnboarding", true},
          {"lastOnboardingVersion", "2.1.349"},
          {"numStartups", 1},
          {"customApiKeyResponses", {{"approved", {key.substr(key.size() - 20)}}, {"rejected", Json::array()}}},
          {"projects",
           {{project.string(),
             {{"hasTrustDialogAccepted", true}, {"hasCompletedProjectOnboarding", true}, {"allowedTools", Json::array()}}}}}};
      user_home.write(".claude.json", settings.dump(2));
      fs::create_symlink(program(cli_), bin / "claude");
    } else {
      set("VORO_TEST_MODEL_KEY", kKey);
      const std::string config =
          // A model Codex has no catalogue entry for: it offers no move to a newer one.
          "model = \"scripted-model\"\n"
          "model_provider = \"scripted\"\n"
          "check_for_update_on_startup = false\n"
          "\n"
          "[analytics]\nenabled = false\n\n"
          "[feedback]\nenabled = false\n\n"
          // The background app server would outlive the session.
          "[features]\ndaemon_auto_start = false\ndaemon_updates = false\n\n"
          "[model_providers.scripted]\n"
          "name = \"Scripted\"\n"
          "base_url = \"" + model.v1() + "\"\n"
          "wire_api = \"responses\"\n"
          "env_key = \"VORO_TEST_MODEL_KEY\"\n"
          "\n"
          "[projects.\"" + project.string() + "\"]\n"
          "trust_level = \"trusted\"\n";
      user_home.write(".codex/config.toml", config);
      fs::create_symlink(program(cli_), bin / "codex");
    }
    // The profile puts the pinned CLIs first on the PATH, ahead of any other
    // copy the machine has.
    user_home.write(".profile", "PATH=\"$HOME/.local/bin:$PATH\"\nexport PATH\n" + profile_);
  }
  // A variable of the user's login profile, which sessions start from.
  void set(const char* name, const std::string& value) { profile_ += "export " + std::string(name) + "='" + value + "'\n"; }

  std::vector<std::unique_ptr<test_support::ScopedEnv>> env_;
  std::string profile_;
};

}  // namespace real_agents
