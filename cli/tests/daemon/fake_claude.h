// cli/tests/daemon/fake_claude.h: a Claude session in a real daemon whose
// agent is a stand-in script, installed as `claude` on the user's PATH (a
// home folder of its own) and started in a git project. The script is made
// from the control folder, through which the test drives it. Beside it, the
// pieces a test with its own set-up of stand-in agents builds from.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/launch/launch_inject.h"
#include "cli/tests/voro_run.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace test_daemon {

// Puts `script` on the user's PATH (~/.local/bin of `user_home`) as the
// program `name`, runnable by its owner only. The daemon's limits probes
// find it there too and run it in their own folder: it answers them nothing
// and ends at once, where the session's script would wait for good in a
// process group no test owns. Asked its --version, it answers at once too.
// `script` made to answer the daemon's probes at once: its limits probes
// (run in their own folder) get nothing, its version probe, which every
// daemon makes of each agent CLI as it starts, "1.0.0 (fake)".
inline std::string answering_probes(std::string script) {
  if (script.starts_with("#!")) {
    const std::size_t line_end = script.find('\n');
    if (line_end != std::string::npos) {
      script.insert(line_end + 1,
                    "case \"$PWD\" in */probe) exit 0 ;; esac\ncase \"$1\" in --version) echo '1.0.0 (fake)'; exit 0 ;; esac\n");
    }
  }
  return script;
}

inline std::filesystem::path install_agent(const test_support::TempDir& user_home, const std::string& name,
                                           const std::string& script) {
  const std::filesystem::path at = user_home.write(std::filesystem::path(".local/bin") / name, answering_probes(script));
  std::filesystem::permissions(at, std::filesystem::perms::owner_all);
  return at;
}

// A session of `kind` in `cwd` on a terminal of 100 by 30.
inline proto::CreateRequest agent_request(proto::AgentKind kind, const std::filesystem::path& cwd) {
  proto::CreateRequest request;
  request.agent.kind = kind;
  request.cwd = cwd;
  request.cols = 100;
  request.rows = 30;
  return request;
}

// The session's record as `voro ls --json` prints it; null when missing.
inline nlohmann::json listed(const proto::SessionId& id) {
  voro_run::Ran ls = voro_run::run({"ls", "--json"});
  nlohmann::json all = nlohmann::json::parse(ls.out, nullptr, false);
  if (all.is_array()) {
    for (const nlohmann::json& one : all) {
      if (one.value("id", "") == id.text()) return one;
    }
  }
  return nlohmann::json();
}

// Whether the daemon knows the session's agent process, so that its hooks
// are taken as the session's own.
inline bool agent_runs(const proto::SessionId& id) {
  const nlohmann::json one = listed(id);
  return one.is_object() && one.contains("pid") && !one["pid"].is_null();
}

// A stand-in that prints "fake claude ready", then runs `round` (shell) each
// time the file "go" appears in `control`, removing it first. The round finds
// the built voro in $voro and the control folder in $ctl.
inline std::string go_rounds(const std::filesystem::path& control, const std::string& round) {
  return "#!/bin/sh\n"
         "voro=" + launch::shell_quote(VORO_BINARY) + "\n"
         "ctl=" + launch::shell_quote(control.string()) + "\n"
         "printf 'fake claude ready\\n'\n"
         "while :; do\n"
         "  while [ ! -e \"$ctl/go\" ]; do sleep 0.05; done\n"
         "  rm -f \"$ctl/go\"\n" +
         round + "done\n";
}

class FakeClaude {
 public:
  using Script = std::function<std::string(const std::filesystem::path& control)>;

  // `name`, when given, is the session's name. `kind` Codex puts the script
  // on the PATH as `codex` instead.
  FakeClaude(const Script& script, std::chrono::milliseconds patience, const std::string& name = "",
             proto::AgentKind kind = proto::AgentKind::Claude) {
    test_support::become_terminal_user();
    install_agent(user_home, kind == proto::AgentKind::Codex ? "codex" : "claude", script(control.path()));
    daemon.emplace(VORO_BINARY, patience, std::chrono::seconds(20));
    proto::CreateRequest request = agent_request(kind, repo.path());
    if (!name.empty()) request.name = name;
    auto created = daemon->create(request);
    if (!created) throw std::runtime_error(created.error().text());
    id = *created;
  }
  ~FakeClaude() {
    daemon.reset();
    holder::end_orphans();
  }

  // The session's record as `voro ls --json` prints it; null when missing.
  nlohmann::json listed() { return test_daemon::listed(id); }

  test_support::TempHome home;
  test_support::TempDir user_home{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user_home.path().string()};
  test_support::TempDir control{"voro-agent"};
  test_support::GitRepo repo;
  std::optional<test_support::LiveDaemon> daemon;
  proto::SessionId id;
};

}  // namespace test_daemon
