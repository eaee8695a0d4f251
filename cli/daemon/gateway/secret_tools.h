// cli/daemon/gateway/secret_tools.h: the two vault tools for agents.
// voro_secret_list tells an agent the names of its project's secrets;
// voro_run_with_secrets runs a shell command in the session's folder with
// the named secrets in its environment, once the user allowed it, and hands
// back the output with the values masked, whatever their length. No value
// ever reaches a result, an activity entry, the black box or the log.
//
// Two seams keep the feature apart from the permission side: a SecretSource
// (which secrets a project has) and an Approver (how a command is judged and
// the question put to the user). Until both are installed no project has
// secrets for agents: the tools stay out of the catalogue and a call says so.
//
// The vault lock guards the approvals; it is never held while the user is
// asked or a command runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/ids.h"
#include "core/vault/store.h"

namespace proto {
struct SessionInfo;
}
namespace vorod {
struct DaemonState;
}

namespace secret_tools {

// Which secrets a project has, and their values.
class SecretSource {
 public:
  virtual ~SecretSource() = default;
  // The project's secret names, ascending; empty when it has none.
  virtual std::vector<std::string> names_of(const std::filesystem::path& project) = 0;
  // The values of those of `names` that the project holds.
  virtual vault::Map values_of(const std::filesystem::path& project, const std::vector<std::string>& names) = 0;
};

// The daemon's vault state as a source, read under the vault lock.
std::shared_ptr<SecretSource> vault_state_source();

// How the permission side sees one command run with secrets.
struct Assessment {
  bool low_risk = false;  // the command's permission request is of low risk
  // The secrets are only used: not shown to the agent, sent to another
  // computer or handed to code written on the spot.
  bool plain_use = false;
  std::optional<std::string> rule;  // the permission rule of the request
};

enum class Answer { Allowed, Denied, Unanswered };

// The permission side of a run: the judgement and the question to the user.
// Called from the call's own thread with no lock held.
class Approver {
 public:
  virtual ~Approver() = default;
  virtual Assessment assess(const proto::SessionInfo& session, const std::string& command,
                            const std::vector<std::string>& names) = 0;
  // Blocks until the user answers or the question's time runs out.
  virtual Answer ask(const proto::SessionInfo& session, const std::string& command,
                     const std::vector<std::string>& names, const Assessment& assessment) = 0;
};

struct Backend {
  std::shared_ptr<SecretSource> secrets;
  std::shared_ptr<Approver> approver;
  std::chrono::seconds limit{300};  // how long a command may run
};

// Replaces the process-wide backend; an empty one takes the tools away.
void install(Backend backend);

// Whether `name` is one of the two tools.
bool is_secret_tool(std::string_view name);

// Appends the two definitions to `list` when the project has secrets.
void append_definitions(const std::filesystem::path& project, nlohmann::ordered_json& list);

// The result of one call of `name` by `session`, masked; never fails.
nlohmann::ordered_json handle(vorod::DaemonState& state, const std::optional<proto::SessionId>& session,
                              const std::string& name, const nlohmann::ordered_json& arguments);

}  // namespace secret_tools
