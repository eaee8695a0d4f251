// cli/daemon/runtime/dispatch_arms.h: the dispatcher's arms grouped by feature, each
// group answering the requests it serves and none for the others, so that
// dispatch() can ask the groups in turn.
#pragma once

#include <optional>
#include <string_view>

#include "cli/daemon/runtime/request.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"

namespace vorod {

// The session and terminal requests, the timeline and the session queue:
// the arm's result, or none when `msg` is not one of them.
std::optional<Status> dispatch_session(const RequestContext& request, const proto::ClientMsg& msg);
// The project secrets' list and changes (cli/daemon/vault/).
std::optional<Status> dispatch_vault(const RequestContext& request, const proto::ClientMsg& msg);
// The visited domains of an agent's browser (cli/daemon/audit/).
std::optional<Status> dispatch_domains(const RequestContext& request, const proto::ClientMsg& msg);

// The user's input into an agent's browser and the projects' browser
// settings (cli/daemon/browser/).
std::optional<Status> dispatch_browser(const RequestContext& request, const proto::ClientMsg& msg);

// The user's requests about an agent's app window (cli/daemon/window/).
std::optional<Status> dispatch_window(const RequestContext& request, const proto::ClientMsg& msg);

// A client's HTTP request for a session and the user's save of a request
// (cli/daemon/http/).
std::optional<Status> dispatch_http(const RequestContext& request, const proto::ClientMsg& msg);

// The cloud account: sign-in, sign-out, the account and the AI credential
// (cli/daemon/cloud/account/).
std::optional<Status> dispatch_cloud(const RequestContext& request, const proto::ClientMsg& msg);

// Published artifacts: the clients' artifact calls and the cloud web app's
// handoff link (cli/daemon/artifacts/).
std::optional<Status> dispatch_artifacts(const RequestContext& request, const proto::ClientMsg& msg);

// Keeping the computer awake: the SetAwake changes (cli/daemon/awake/).
std::optional<Status> dispatch_awake(const RequestContext& request, const proto::ClientMsg& msg);

// The providers' quota windows (cli/daemon/limits/).
std::optional<Status> dispatch_limits(const RequestContext& request, const proto::ClientMsg& msg);

// The day report of what the agents did (cli/daemon/report/).
std::optional<Status> dispatch_report(const RequestContext& request, const proto::ClientMsg& msg);

// The agents' daily usage read from their transcripts (cli/daemon/usage/).
std::optional<Status> dispatch_usage(const RequestContext& request, const proto::ClientMsg& msg);

// The tool gateway's requests: tool listings and calls, tool servers.
std::optional<Status> dispatch_gateway(const RequestContext& request, const proto::ClientMsg& msg);

// The user's answers to permission requests (cli/daemon/permissions/).
std::optional<Status> dispatch_permissions(const RequestContext& request, const proto::ClientMsg& msg);

// Extensions: reviews, installs, their switch, and the Store's removal of
// any installed item (cli/daemon/extensions/).
std::optional<Status> dispatch_extensions(const RequestContext& request, const proto::ClientMsg& msg);

// The Store: its page and installs (cli/daemon/store/).
std::optional<Status> dispatch_store(const RequestContext& request, const proto::ClientMsg& msg);

// The browser sign-in of remote tool servers (cli/daemon/oauth/).
std::optional<Status> dispatch_oauth(const RequestContext& request, const proto::ClientMsg& msg);

// The agent CLIs' listing and the user's installs, updates and pins
// (cli/daemon/shipyard/).
std::optional<Status> dispatch_shipyard(const RequestContext& request, const proto::ClientMsg& msg);

// The service tool's calls and the following of the services
// (cli/daemon/services/).
std::optional<Status> dispatch_services(const RequestContext& request, const proto::ClientMsg& msg);

// The composers' file suggestions (cli/daemon/files/).
std::optional<Status> dispatch_files(const RequestContext& request, const proto::ClientMsg& msg);

// The agent CLIs' hook events (cli/daemon/hooks/).
std::optional<Status> dispatch_hooks(const RequestContext& request, const proto::ClientMsg& msg);
// Whether the hook-event arm's answer to the event text `event` may hold
// more than nothing, or leave only once the event has been applied: false
// means the arm answers nothing to it whatever it changes, so the connection
// may answer what follows the event before it is applied.
bool hook_answer_waits(std::string_view event);

// Watching a session's or a sub-agent's chat (cli/daemon/chat/).
std::optional<Status> dispatch_chat(const RequestContext& request, const proto::ClientMsg& msg);

// Searching the agents' conversations across sessions (cli/daemon/history/).
std::optional<Status> dispatch_history(const RequestContext& request, const proto::ClientMsg& msg);

// The check of a task before it is handed to an agent (cli/daemon/preflight/).
std::optional<Status> dispatch_preflight(const RequestContext& request, const proto::ClientMsg& msg);

// Restore points and undoing a turn (cli/daemon/checkpoint/).
std::optional<Status> dispatch_checkpoint(const RequestContext& request, const proto::ClientMsg& msg);

// Letting go of an agent's spin, and the other answers to the signals the user acts on (cli/daemon/spin/).
std::optional<Status> dispatch_spin(const RequestContext& request, const proto::ClientMsg& msg);

// The project's Orchestrator: the user's messages, its plan and its turns (cli/daemon/orchestrator/).
std::optional<Status> dispatch_orchestrator(const RequestContext& request, const proto::ClientMsg& msg);

// Reviews between agents, questions about them, and each project's board
// (cli/daemon/team/).
std::optional<Status> dispatch_team(const RequestContext& request, const proto::ClientMsg& msg);

// Moving a session's work and conversation to another machine (cli/daemon/handoff/).
std::optional<Status> dispatch_handoff(const RequestContext& request, const proto::ClientMsg& msg);

// The questions agents ask the user, and the user's answers (cli/daemon/asks/).
std::optional<Status> dispatch_asks(const RequestContext& request, const proto::ClientMsg& msg);

// Which agent CLI should take a prompt (cli/daemon/router/).
std::optional<Status> dispatch_router(const RequestContext& request, const proto::ClientMsg& msg);

// The task queue, and the pilot's switches and state (cli/daemon/tasks/).
std::optional<Status> dispatch_tasks(const RequestContext& request, const proto::ClientMsg& msg);

// The agents' settings catalogue: listing, watching, opening, searching and ignoring (cli/daemon/central/).
std::optional<Status> dispatch_central(const RequestContext& request, const proto::ClientMsg& msg);

// Listing and removing agents' worktrees (cli/daemon/cleanup/).
std::optional<Status> dispatch_cleanup(const RequestContext& request, const proto::ClientMsg& msg);

// Running the project's check on request (cli/daemon/check/).
std::optional<Status> dispatch_check(const RequestContext& request, const proto::ClientMsg& msg);

// The routines: adding, changing, listing, pausing and running them (cli/daemon/agenda/).
std::optional<Status> dispatch_agenda(const RequestContext& request, const proto::ClientMsg& msg);

// Listing, pausing and answering automation rules, and signals (cli/daemon/automations/).
std::optional<Status> dispatch_automations(const RequestContext& request, const proto::ClientMsg& msg);

// Picking the winner, merging agents' branches and shipping a pull request (cli/daemon/finish/).
std::optional<Status> dispatch_finish(const RequestContext& request, const proto::ClientMsg& msg);

// Forking a session into another timeline and keeping a line (cli/daemon/fork/).
std::optional<Status> dispatch_timelines(const RequestContext& request, const proto::ClientMsg& msg);
// Operations at the project's stations: listing, writing, the user's go, stop and undo (cli/daemon/operations/).
std::optional<Status> dispatch_operations(const RequestContext& request, const proto::ClientMsg& msg);
// The user's answer to a duplicate-work notice (cli/daemon/double/).
std::optional<Status> dispatch_duplicates(const RequestContext& request, const proto::ClientMsg& msg);
// Listing and editing project memory (cli/daemon/memory/).
std::optional<Status> dispatch_memory(const RequestContext& request, const proto::ClientMsg& msg);
// The phone bench: what this machine can run for phones, and its installs (cli/daemon/devices/).
std::optional<Status> dispatch_devices(const RequestContext& request, const proto::ClientMsg& msg);

// The user's actions on an agent's debug session (cli/daemon/debug/).
std::optional<Status> dispatch_debug(const RequestContext& request, const proto::ClientMsg& msg);
// The fleet's machines: listing, adding, removing, installing (cli/daemon/machines/).
std::optional<Status> dispatch_machines(const RequestContext& request, const proto::ClientMsg& msg);
// Pipeline runs: listing them and the user's commands to one (cli/daemon/pipelines/).
std::optional<Status> dispatch_pipelines(const RequestContext& request, const proto::ClientMsg& msg);

// The user's phones: pairing one and removing one (cli/daemon/phones/).
std::optional<Status> dispatch_phones(const RequestContext& request, const proto::ClientMsg& msg);

}  // namespace vorod
