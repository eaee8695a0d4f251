// cli/daemon/automations/runner.h: carries out one action of a firing, on
// the firing's own thread, and says in a short translated line what it did.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/automation/names.h"
#include "core/proto/automation.h"
#include "core/proto/ids.h"
#include "core/proto/session_parts.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace automations {

struct AutomationState;

// What one action did: notes for the firing and the sessions it started.
struct ActionReport {
  std::vector<std::string> notes;
  std::vector<proto::SessionId> started;
};

// The pipelines, which build on the rules: how an action starts a run. Set
// once as the daemon starts (wire_features, cli/daemon/features.h); until
// then the action fails.
struct Points {
  std::function<Result<std::string>(vorod::DaemonState& daemon, const std::filesystem::path& folder,
                                    const std::string& slug, const std::string& task,
                                    const std::optional<proto::Provenance>& origin)>
      start_pipeline;
};
Points& points();

// What the failure note says could not be done ("send the request").
std::string failure_label(automation::ActionKind kind);

// The text trimmed, cut to 120 characters and put in “ ”.
std::string quote(std::string_view text);

// One action for the event; the error is the whole text, causes joined.
Result<ActionReport> run_action(vorod::DaemonState& daemon, AutomationState& state, const automation::Event& event,
                                const automation::Rule& rule, const automation::Action& action);

}  // namespace automations
