/*
 * Turns a create request into a running agent session. create_session checks the spawn limits and
 * the folder, makes a worktree when one is asked for, and hands over to start_session. That builds
 * the session's info and launch command, fills a Session with its first status and activity, puts
 * it in the session map, and only then starts the agent. A failed start takes the session out of
 * the map again, and errors go back to the caller as a Result.
 */
#include "cli/daemon/session/session_create.h"

#include <algorithm>

#include "cli/daemon/launch/approval.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/life.h"
#include "cli/daemon/session/session_files.h"
#include "cli/daemon/session/session_run.h"
#include "cli/daemon/session/worktree.h"
#include "cli/words.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/vault/index.h"

namespace vorod {
namespace {

namespace fs = std::filesystem;

using i18n::tr;

// Blank text counts as absent, so a name or prompt of spaces alone is treated like one never sent;
// other text comes back trimmed.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = proto::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

proto::SessionInfo new_info(DaemonState& state, const proto::CreateRequest& request, const fs::path& folder,
                            const std::optional<proto::Worktree>& worktree, std::uint64_t now) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent = request.agent;
  info.name = non_blank(request.name);
  if (non_blank(request.prompt)) {
    // Masking runs before the cut: a secret split at the 200 limit would no longer match as a
    // whole, and its first half would stay readable.
    info.prompt = proto::first_line(vault::mask_known_secrets(*request.prompt), 200);
  }
  info.cwd = folder;
  info.project = git::common_root(folder);
  info.worktree = worktree;
  if (std::optional<proto::GitInfo> git = git::status(folder)) info.git = std::move(*git);
  info.status = proto::Status::Starting;
  info.created_at = now;
  info.status_since = now;
  // Sizes out of range are pulled in rather than refused: 0 columns become 20, 1000 become 500.
  info.cols = std::clamp<std::uint16_t>(request.cols, 20, 500);
  info.rows = std::clamp<std::uint16_t>(request.rows, 5, 300);
  info.parent = request.parent;
  info.group = request.group;
  info.review_by = request.review_by;
  if (request.parent) {
    if (SessionHandle parent = session(state, *request.parent)) info.origin = parent->info().origin;
  }
  return info;
}

// Typists other than the user and Voro fall to unknown here, which is why start_session passes the
// full typist to note_typed as well.
std::uint8_t source_of(const proto::Typist& typist) {
  if (typist.is<proto::Typist::User>()) return kTypedByUser;
  if (typist.is<proto::Typist::Voro>()) return kTypedByVoro;
  return kTypedUnknown;
}

// The caller still holds its own handle, so the erase does not destroy the session while
// sessions_mu is held.
void forget(DaemonState& state, const proto::SessionId& id) {
  std::lock_guard<std::mutex> lock(state.sessions_mu);
  state.sessions.erase(id);
}

}  // namespace

fs::path expand_tilde(const fs::path& path) {
  const std::string& text = path.native();
  if (text == "~") return paths::home_dir();
  // Both characters of "~/" are dropped. With the slash left on, the rest would be an absolute
  // path, and the / operator would discard the home folder. "~bob/x" matches neither case and
  // stays as it is.
  if (text.rfind("~/", 0) == 0) return paths::home_dir() / text.substr(2);
  return path;
}

std::string worktree_label(const proto::CreateRequest& request) {
  // The "agent" fallback is a temporary, so the inner choice yields a string of its own; binding
  // it to a const reference keeps it alive to the end of the function.
  const std::string& seed = request.name ? *request.name : request.prompt ? *request.prompt : std::string("agent");
  return proto::first_line(seed, 60);
}

// Works on copies of the session infos, so the pointers find returns stay valid while the walk
// goes on.
Status check_spawn_limits(DaemonState& state, const proto::SessionId& parent) {
  std::vector<proto::SessionInfo> infos;
  for (const SessionHandle& s : sessions(state)) infos.push_back(s->info());
  auto find = [&](const proto::SessionId& id) -> const proto::SessionInfo* {
    auto it = std::find_if(infos.begin(), infos.end(), [&](const proto::SessionInfo& i) { return i.id == id; });
    return it == infos.end() ? nullptr : &*it;
  };
  // The new session is level 1 below a parent that has none itself; each further ancestor adds
  // one. For a parent whose own parent is a root, depth ends at 2. The walk stops at a root, at an
  // ancestor no longer in the map, or at the limit.
  std::uint32_t depth = 1;
  for (const proto::SessionInfo* at = find(parent); at && at->parent; at = find(*at->parent)) {
    if (++depth > kMaxSpawnDepth) {
      return Error(tr("Limit of %{n} levels of agents created by agents reached",
                      {{"n", std::to_string(kMaxSpawnDepth)}}));
    }
  }
  // Only sessions with a parent count, so those started without one never use up this limit.
  std::size_t live = std::count_if(infos.begin(), infos.end(), [](const proto::SessionInfo& i) {
    return i.parent && i.status != proto::Status::Exited && i.status != proto::Status::Lost;
  });
  if (live > kMaxSpawned) {
    return Error(tr("There are already %{n} agents created by other agents running; end some before creating more",
                    {{"n", std::to_string(live)}}));
  }
  return {};
}

Result<SessionHandle> create_session(const StateHandle& state, proto::CreateRequest request, proto::Typist typist,
                                     std::optional<proto::SessionId> id) {
  // Checked before the worktree is made, so a refused request leaves no checkout behind.
  if (request.parent) VORO_TRY_STATUS(check_spawn_limits(*state, *request.parent));
  const fs::path folder = expand_tilde(request.cwd);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return Error(tr("The folder %{path} does not exist", {{"path", paths::tildify(folder)}}));
  }
  std::optional<proto::Worktree> worktree;
  if (request.worktree) {
    Result<proto::Worktree> made =
        worktree::create(folder, request.worktree->branch, worktree_label(request), request.worktree->base);
    if (!made) return std::move(made).error();
    worktree = std::move(*made);
  }
  return start_session(state, std::move(request), std::move(worktree), std::move(typist), id);
}

Result<SessionHandle> start_session(const StateHandle& state, proto::CreateRequest request,
                                    std::optional<proto::Worktree> worktree, proto::Typist typist,
                                    std::optional<proto::SessionId> id) {
  fs::path folder = expand_tilde(request.cwd);
  std::vector<fs::path> copied;
  if (worktree) {
    copied = worktree::copy_env_files(*worktree, worktree::env_files(worktree->repo));
    folder = worktree->path;
  }
  // One timestamp serves the info, the status file and the in-memory history, so the three agree
  // on when Starting began.
  const std::uint64_t now = times::now_ms();
  proto::SessionInfo info = new_info(*state, request, folder, worktree, now);
  // Must come before the launch command is built, which takes the id.
  if (id) info.id = *id;
  std::optional<std::string> prompt = non_blank(request.prompt);
  launch::New mode{prompt, info.name};
  Result<launch::Launch> built = launch::agent_command(request.agent, info.id, mode, folder, state->login_env);
  if (!built) return std::move(built).error();
  info.agent_session = built->agent_session;
  if (const auto& launched = life::points().launched) {
    launched(info.id, request.agent.kind, built->program, false, prompt.has_value());
  }
  std::optional<std::string> setup_note;
  if (worktree) setup_note = check::wrap_with_setup(*built, folder, info.id);
  Status appended = session_files::append_status(info.id, now, proto::Status::Starting);
  if (!appended) log("status of " + info.id.short_id() + ": " + appended.error().text());

  auto handle = std::make_shared<Session>(std::move(info), std::string_view{}, std::vector<proto::ActivityEntry>{},
                                          std::vector<std::pair<std::uint64_t, proto::Status>>{{now, proto::Status::Starting}});
  {
    auto core = handle->lock();
    push_activity(*core, *state, proto::ActivityKind::Started{built->command});
    if (setup_note) push_activity(*core, *state, proto::ActivityKind::Note{*setup_note});
    if (!copied.empty()) {
      std::vector<std::string> names(copied.begin(), copied.end());
      push_activity(*core, *state,
                    proto::ActivityKind::Note{
                        i18n::translate("Copied to the worktree: %{list}", {{"list", words::join(names, ", ")}})});
    }
    if (prompt) {
      // An agent with hooks reports this prompt later without naming its typist; push_activity
      // then finds the author among the typed entries.
      core->note_typed(*prompt, source_of(typist), typist);
      // Counted now, whether the command line carries it or it is typed once
      // the agent is ready (that paste counts once more): a wait begun before
      // either waits for its turn.
      ++core->info.sends;
      // Without hooks no such report comes, so the prompt is logged here, with its typist already
      // set.
      if (built->hooks == launch::HookStyle::None) {
        push_activity(*core, *state, proto::ActivityKind::Prompt{proto::truncate(*prompt, 2000), typist});
      }
    }
  }
  insert_session(*state, handle);
  // Before the agent starts: its tool server reads the note at once.
  if (const auto& starting = life::points().starting) starting(*state, handle->info());
  // Gives the launch away, so its command and hooks have to be read before this.
  Status started = vorod::start_session(handle, state, std::move(*built));
  if (!started) {
    forget(*state, handle->id());
    return std::move(started).error();
  }
  proto::SessionInfo snapshot = handle->info();
  log("session " + snapshot.id.short_id() + " created (" + std::string(proto::enum_name(snapshot.agent.kind)) +
      ") in " + snapshot.cwd.string());
  broadcast_session(*state, snapshot);
  save_soon(*state);
  if (const auto& created = life::points().created) created(state, snapshot.id, request);
  return handle;
}

}  // namespace vorod
