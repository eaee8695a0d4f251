// cli/daemon/extensions/panels.h: what the apps ask of an extension: one of
// its panels drawn, one of its commands run. Each request runs on a thread of
// its own and is answered, by its request number, on the asking connection
// only; after a command (and after each delivered event, events.h) the
// extension's panels are drawn again and pushed to the main desktop app.
//
// Failures are answers: they travel inside the reply's result, translated.
// No lock is held while a host works on a request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/plugin/records.h"
#include "core/proto/ids.h"
#include "core/proto/plugin.h"
#include "core/result.h"

namespace proto {
struct SessionInfo;
}

namespace plugins {

// Where the user acts: the record the host is handed and the folder the
// permission check takes.
struct ActingContext {
  plugin::Context context;
  std::optional<std::filesystem::path> folder;
};

// The agent record of one session.
plugin::Agent agent_of(const proto::SessionInfo& session);

// An agent whose session exists brings its own project (the one asked is
// then not used); otherwise the project asked, without agent.
ActingContext context_for(vorod::DaemonState& state, const std::optional<proto::SessionId>& agent,
                          const std::optional<std::filesystem::path>& project);

// The panel drawn by the extension's host, masked and cut to its limits.
Result<plugin::View> render_extension_panel(const vorod::StateHandle& state, const std::string& id,
                                            const std::string& panel, const std::optional<proto::SessionId>& agent,
                                            const std::optional<std::filesystem::path>& project);

// The command run by the extension's host, masked and cut to its limits.
Result<plugin::Outcome> run_extension_command(const vorod::StateHandle& state, const std::string& id,
                                              const std::string& command,
                                              const std::optional<proto::SessionId>& agent,
                                              const std::optional<std::filesystem::path>& project);

// The bodies of the two requests' threads: the answer queued on `to` with
// the request's number; after a command that ran, every panel of the
// extension drawn again where the command acted.
void answer_panel_request(const vorod::StateHandle& state, const vorod::FrameSender& to, std::uint64_t req,
                          const std::string& id, const std::string& panel,
                          const std::optional<proto::SessionId>& agent,
                          const std::optional<std::filesystem::path>& project);
void answer_command_request(const vorod::StateHandle& state, const vorod::FrameSender& to, std::uint64_t req,
                            const std::string& id, const std::string& command,
                            const std::optional<proto::SessionId>& agent,
                            const std::optional<std::filesystem::path>& project);

// No event kind: every panel is drawn again.
inline constexpr unsigned char kAllPanels = 255;

// Draws again the extension's panels that follow `kind` (a plugin::Topic
// index, or kAllPanels) and sends each to the main desktop app with req 0:
// fleet panels once for `project` (none without one), inspector panels once
// per agent a client shows now.
void refresh_panels(const vorod::StateHandle& state, const std::string& id, unsigned char kind,
                    const std::vector<proto::SessionId>& agents,
                    const std::optional<std::filesystem::path>& project);

}  // namespace plugins
