/*
 * Turns the parsed `voro new` arguments into a queued task, a routine, or one or more new
 * sessions. start_agent reads the schedule, connects, lets plan gather the arguments into a
 * Launch, and offers that to hand_over before create_all sends one CreateSession per agent and
 * copy. The Launch is filled in plan and only read afterwards, so what plan and check_mode refuse
 * is refused before a session exists.
 */
#include "cli/start_agent.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/agenda.h"
#include "cli/agent_name.h"
#include "cli/attach.h"
#include "cli/exchange.h"
#include "cli/grammar/commands.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "cli/wait.h"
#include "cli/words.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using proto::AgentKind;
using proto::AgentSpec;
using proto::CreateRequest;
using proto::SessionId;
using output::tr;

// What the command line decided before the first session is created.
struct Launch {
  std::vector<AgentSpec> agents;
  // Copies of each agent, not sessions in all: two agents with 3 copies give a total() of 6.
  std::size_t copies = 1;
  fs::path folder;
  std::optional<SessionId> parent;
  std::string task;
  std::optional<AgentKind> reviewer;

  std::size_t total() const { return copies * agents.size(); }
};

// Splits the agent text at commas and skips empty pieces, so "a,,b" gives two agents and "," gives
// none, which plan refuses. A name given twice stays twice, and every agent gets the same
// agent_args.
Result<std::vector<AgentSpec>> agent_list(const cmd::NewArgs& args) {
  std::vector<AgentSpec> out;
  std::string_view rest = args.agent;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // Without a further comma, find gives npos and substr takes the whole rest, so the last piece
    // is handled before the loop ends.
    std::string_view piece = proto::trim(rest.substr(0, comma));
    if (!piece.empty()) {
      Result<AgentSpec> spec = agent_name::parse(piece);
      if (!spec) return std::move(spec).error();
      spec->args = args.agent_args;
      out.push_back(std::move(*spec));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// An unset, empty or non-UTF-8 VORO_MACHINE counts as this machine.
bool on_other_machine() {
  const char* machine = std::getenv("VORO_MACHINE");
  return machine != nullptr && *machine != '\0' && utf8::valid(machine);
}

// The folder sent as cwd. Another machine's daemon resolves paths itself,
// so they travel as typed there ("~" being its home folder).
Result<fs::path> working_folder(const std::optional<fs::path>& cwd) {
  std::error_code ec;
  if (!cwd) {
    if (on_other_machine()) return fs::path("~");
    fs::path here = fs::current_path(ec);
    if (ec) return Error(ec.message());
    return here;
  }
  if (on_other_machine()) return *cwd;
  // canonical resolves symbolic links and fails for a missing folder, so a mistyped local path
  // stops the command before a session is created.
  fs::path real = fs::canonical(*cwd, ec);
  if (ec) return Error(ec.message()).context(tr("invalid directory: %{path}", {{"path", cwd->string()}}));
  return real;
}

// Keeps only the kind of the parsed agent. No name is a success with an empty optional: the launch
// then has no reviewer.
Result<std::optional<AgentKind>> reviewer(const std::optional<std::string>& name) {
  if (!name) return std::optional<AgentKind>();
  Result<AgentSpec> spec = agent_name::parse(*name);
  if (!spec) return std::move(spec).error();
  if (spec->kind != AgentKind::Claude && spec->kind != AgentKind::Codex) {
    return Error(tr("only Claude Code and Codex can review for now"));
  }
  return std::optional<AgentKind>(spec->kind);
}

// Steps 5 to 12 of a launch: everything that reads the arguments after the
// connection is made.
Result<Launch> plan(client::Connection& connection, const cmd::NewArgs& args) {
  Launch launch;
  Result<std::vector<AgentSpec>> agents = agent_list(args);
  if (!agents) return std::move(agents).error();
  launch.agents = std::move(*agents);
  launch.copies = args.copies;
  // The total is 0 when no agent was named and also when copies is 0. Later code relies on this
  // check: start_agent takes the first created id without testing for an empty list.
  if (launch.total() == 0) return Error(tr("no agent given"));
  if (launch.total() > 1 && args.attach) {
    return Error(tr("--attach connects to a single agent; for a comparison use `voro attach` afterwards"));
  }
  Result<fs::path> folder = working_folder(args.cwd);
  if (!folder) return std::move(folder).error();
  launch.folder = std::move(*folder);
  // A parent named on the command line must match a listed session or the launch fails; the
  // fallback from the environment is not looked up, and simply gives none when there is no usable
  // id.
  if (args.parent) {
    Result<proto::SessionInfo> parent = resolve_session(connection, *args.parent);
    if (!parent) return std::move(parent).error();
    launch.parent = parent->id;
  } else {
    launch.parent = session_from_env();
  }
  launch.task = words::join(args.prompt);
  // A single session may start without a task, but a comparison may not; a task of blanks only
  // counts as empty.
  if (launch.total() > 1 && proto::trim(launch.task).empty()) return Error(tr("a comparison needs a task"));
  Result<std::optional<AgentKind>> review = reviewer(args.review_with);
  if (!review) return std::move(review).error();
  launch.reviewer = *review;
  return launch;
}

bool has_schedule(const cmd::NewArgs& args) { return args.at || args.daily || args.every; }

// Routines and the queue are handed to the daemon; everything else is a launch.
Status check_mode(const cmd::NewArgs& args, const Launch& launch) {
  if (args.orchestrator && !has_schedule(args)) {
    return Error(tr("--orchestrator applies to a routine: use it with --at, --daily or --every"));
  }
  if (has_schedule(args) && launch.total() > 1) return Error(tr("a routine starts one agent at a time"));
  return {};
}

// The routine or queue mode, when the options ask for one.
std::optional<Status> hand_over(client::Connection& connection, const cmd::NewArgs& args, const Launch& launch,
                                const std::optional<proto::When>& when) {
  // nullopt tells start_agent that neither mode was asked for and sessions are to be created; a
  // Status, good or bad, ends the command.
  if (!args.queue && !when) return std::nullopt;
  Order order{launch.agents.empty() ? AgentSpec{} : launch.agents.front(), launch.folder, launch.task,
              launch.reviewer};
  if (args.queue) {
    if (launch.total() != 1) return Status(Error(tr("the queue takes one task at a time, with a description")));
    return queue_task(connection, args, order);
  }
  return add_routine(connection, args, order, *when);
}

// Builds the request for one agent and copy. The presence of `group` marks a comparison and
// decides how prompt, name and worktree are filled.
CreateRequest request_for(const cmd::NewArgs& args, const Launch& launch, const AgentSpec& agent, std::size_t copy,
                          const std::optional<proto::Group>& group, std::pair<std::uint16_t, std::uint16_t> size) {
  CreateRequest r;
  r.agent = agent;
  r.cwd = launch.folder;
  r.cols = size.first;
  r.rows = size.second;
  r.parent = launch.parent;
  r.group = group;
  r.review_by = launch.reviewer;
  // A lone session gets a prompt only if the task has text, and a worktree only if the option was
  // given; an empty option value leaves the branch unset.
  if (!group) {
    if (!proto::trim(launch.task).empty()) r.prompt = launch.task;
    r.name = args.name;
    if (args.worktree) {
      r.worktree = proto::WorktreeRequest{};
      if (!args.worktree->empty()) r.worktree->branch = *args.worktree;
    }
    return r;
  }
  r.prompt = launch.task;
  // Sessions of a comparison get a worktree without being asked, since they work on the same task
  // and would otherwise edit the same files.
  r.worktree = proto::WorktreeRequest{};
  const std::string base = args.name ? *args.name : proto::first_line(launch.task, 40);
  // With one agent the copy number tells the sessions apart, with several the agent's label does:
  // a task "Fix login" with two copies of one agent gives "Fix login · #1" and "Fix login · #2".
  const std::string suffix =
      launch.agents.size() == 1 ? "#" + std::to_string(copy) : std::string(proto::label(agent.kind));
  r.name = base + " · " + suffix;
  return r;
}

Result<SessionId> create(client::Connection& connection, CreateRequest request) {
  return connection.request<SessionId>(
      proto::ClientMsg::CreateSession{std::move(request)}, [](const proto::ServerMsg& reply) -> std::optional<SessionId> {
        if (const auto* created = reply.get_if<proto::ServerMsg::Created>()) return created->id;
        return std::nullopt;
      });
}

Result<std::vector<SessionId>> create_all(client::Connection& connection, const cmd::NewArgs& args,
                                          const Launch& launch) {
  const auto size = terminal_size();
  std::optional<proto::Group> group;
  // Made once, before the loops, so that all sessions of the comparison carry the same group id.
  if (launch.total() > 1) group = proto::Group{new_group_id(), proto::GroupKind::Compare};
  std::vector<SessionId> created;
  for (const AgentSpec& agent : launch.agents) {
    for (std::size_t copy = 1; copy <= launch.copies; ++copy) {
      Result<SessionId> id = create(connection, request_for(args, launch, agent, copy, group, size));
      // Stops at the first failure, so the remaining agents and copies are not requested.
      if (!id) return std::move(id).error();
      created.push_back(*id);
    }
  }
  return created;
}

// Waits in order of creation, not of finishing: a session that is done early has its line printed
// only after those created before it.
Status follow_first_turns(client::Connection& connection, const std::vector<SessionId>& created) {
  using proto::Status;
  const std::vector<Status> wanted = {Status::Idle, Status::NeedsInput, Status::Exited};
  for (const SessionId& id : created) {
    Result<proto::SessionInfo> reached = wait_for_state(connection, id, wanted, true, std::nullopt);
    if (!reached) return std::move(reached).error();
    VORO_TRY_STATUS(print_session_line(*reached));
  }
  return {};
}

}  // namespace

std::pair<std::uint16_t, std::uint16_t> terminal_size() {
  winsize ws{};
  // The ioctl also fails when standard output is a pipe or a file, which leads to the same
  // fallback.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0) return {ws.ws_col, ws.ws_row};
  return {120, 36};
}

std::string new_group_id() {
  return proto::Uuid::random().hex();
}

Status start_agent(const std::filesystem::path& program, const cmd::NewArgs& args) {
  // The rule is read and checked before the daemon is asked anything.
  Result<std::optional<proto::When>> when = routine_rule(args, times::now_ms());
  if (!when) return std::move(when).error();
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<Launch> launch = plan(*connection, args);
  if (!launch) return std::move(launch).error();
  VORO_TRY_STATUS(check_mode(args, *launch));
  // Has to come before create_all, or a queued task or routine would also start a session right
  // away.
  if (std::optional<Status> handed = hand_over(*connection, args, *launch, *when)) return *handed;
  Result<std::vector<SessionId>> created = create_all(*connection, args, *launch);
  if (!created) return std::move(created).error();
  if (args.attach) {
    // attach::run opens a connection of its own.
    { client::Connection done = std::move(*connection); }
    return attach::run(program, created->front().text());
  }
  if (args.wait) return follow_first_turns(*connection, *created);
  // The ids are printed one per line, and only once every session has been created.
  std::string ids;
  for (const SessionId& id : *created) ids += id.text() + "\n";
  return output::write(ids);
}

}  // namespace cli
