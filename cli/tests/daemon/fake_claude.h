// cli/tests/daemon/fake_claude.h: a Claude session in a real daemon whose
// agent is a stand-in script, installed as `claude` on the user's PATH (a
// home folder of its own) and started in a git project. The script is made
// from the control folder, through which the test drives it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder.h"
#include "cli/tests/voro_run.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace test_daemon {

class FakeClaude {
 public:
  using Script = std::function<std::string(const std::filesystem::path& control)>;

  FakeClaude(const Script& script, std::chrono::milliseconds patience) {
    test_support::become_terminal_user();
    const std::filesystem::path bin = user_home.path() / ".local" / "bin";
    std::filesystem::create_directories(bin);
    user_home.write(".local/bin/claude", script(control.path()));
    std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
    daemon.emplace(VORO_BINARY, patience, std::chrono::seconds(20));
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Claude;
    request.cwd = repo.path();
    request.cols = 100;
    request.rows = 30;
    auto created = daemon->create(request);
    if (!created) throw std::runtime_error(created.error().text());
    id = *created;
  }
  ~FakeClaude() {
    daemon.reset();
    holder::end_orphans();
  }

  // The session's record as `voro ls --json` prints it; null when missing.
  nlohmann::json listed() {
    voro_run::Ran ls = voro_run::run({"ls", "--json"});
    nlohmann::json all = nlohmann::json::parse(ls.out, nullptr, false);
    if (all.is_array()) {
      for (const nlohmann::json& one : all) {
        if (one.value("id", "") == id.text()) return one;
      }
    }
    return nlohmann::json();
  }

  test_support::TempHome home;
  test_support::TempDir user_home{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user_home.path().string()};
  test_support::TempDir control{"voro-agent"};
  test_support::GitRepo repo;
  std::optional<test_support::LiveDaemon> daemon;
  proto::SessionId id;
};

}  // namespace test_daemon
