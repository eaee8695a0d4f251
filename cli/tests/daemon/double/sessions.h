// cli/tests/daemon/double/sessions.h: a daemon state with sessions made in
// memory, each with its prompts in the activity log, for the duplicate-work
// tests; no agent runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "tests/support/temp_home.h"

namespace test_double {

struct Board {
  test_support::TempHome home;
  test_support::TempDir folder{"voro-double"};
  std::filesystem::path project = folder.path() / "shop";
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  std::uint64_t created = 1000;

  // An idle Claude session named `name` in `where`, with prompts (time, text).
  vorod::Session& add(const std::string& name, const std::filesystem::path& where,
                      const std::vector<std::pair<std::uint64_t, std::string>>& prompts,
                      proto::AgentKind kind = proto::AgentKind::Claude) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = kind;
    info.name = name;
    info.project = where;
    info.cwd = where;
    info.status = proto::Status::Idle;
    info.created_at = created++;
    std::vector<proto::ActivityEntry> activity;
    for (const auto& [at, text] : prompts) activity.push_back({at, proto::ActivityKind::Prompt{text, std::nullopt}});
    auto session = std::make_shared<vorod::Session>(std::move(info), std::string_view{}, std::move(activity));
    vorod::insert_session(*state, session);
    return *session;
  }
  vorod::Session& add_shell(const std::string& name) {
    return add(name, project, {{1, "a shell was asked this"}}, proto::AgentKind::Shell);
  }
};

}  // namespace test_double
