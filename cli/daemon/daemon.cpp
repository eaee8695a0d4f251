#include "cli/daemon/daemon.h"

#include <unistd.h>

#include <exception>
#include <optional>
#include <set>
#include <string>

#include "cli/daemon/access/single_instance.h"
#include "cli/daemon/agenda/agenda.h"
#include "cli/daemon/asks/asks.h"
#include "cli/daemon/automations/service.h"
#include "cli/daemon/awake/awake.h"
#include "cli/daemon/central/mod.h"
#include "cli/daemon/chat/chat.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/checkpoint/worker.h"
#include "cli/daemon/companion/link.h"
#include "cli/daemon/conflicts/forecast.h"
#include "cli/daemon/cloud/account/presence.h"
#include "cli/daemon/cloud/events/events.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/limits/table.h"
#include "cli/daemon/connection.h"
#include "cli/daemon/culprit/culprit.h"
#include "cli/daemon/devices/workers.h"
#include "cli/daemon/window/grants.h"
#include "cli/daemon/double/double.h"
#include "cli/daemon/features.h"
#include "cli/daemon/extensions/events.h"
#include "cli/daemon/extensions/extensions.h"
#include "cli/daemon/gateway/registry.h"
#include "cli/daemon/holder/holder.h"
#include "cli/daemon/hooks/events.h"
#include "cli/daemon/image/image.h"
#include "cli/daemon/launch/env.h"
#include "cli/daemon/memory/learner.h"
#include "cli/daemon/machines/keeper.h"
#include "cli/daemon/machines/machines.h"
#include "cli/daemon/net/supervisor.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/operations/operations.h"
#include "cli/daemon/orchestrator/loop.h"
#include "cli/daemon/orchestrator/migrate.h"
#include "cli/daemon/orchestrator/store.h"
#include "cli/daemon/phones/registry.h"
#include "cli/daemon/pilot/pilot.h"
#include "cli/daemon/pipelines/driver.h"
#include "cli/daemon/pipelines/pilot_proofs.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/portals/assign.h"
#include "cli/daemon/services/overview.h"
#include "cli/daemon/services/registry.h"
#include "cli/daemon/proxy/proxy.h"
#include "cli/daemon/push/sender.h"
#include "cli/daemon/project_events/consume.h"
#include "cli/daemon/projects/poller.h"
#include "cli/daemon/recovery/persist.h"
#include "cli/daemon/runtime/daemon_info.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/runtime/stop_signal.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_adopt.h"
#include "cli/daemon/session/session_files.h"
#include "cli/daemon/session/session_run.h"
#include "cli/daemon/session/worktree.h"
#include "cli/daemon/tasks/queue.h"
#include "cli/daemon/term/allocator.h"
#include "cli/daemon/ticker.h"
#include "cli/daemon/usage/upload.h"
#include "cli/daemon/vault/startup.h"
#include "core/build_info.h"
#include "core/i18n.h"
#include "core/logins/store.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/times.h"
#include "core/versioned.h"

namespace vorod {
namespace {

std::string display(const std::filesystem::path& p) { return text::lossy_utf8(p.native()); }

// The home folder, private, and its sessions folder. A home whose mode
// cannot be changed (a file system without modes) still serves.
Status make_home() {
  if (Status home = paths::ensure_home(); !home) {
    VORO_TRY_STATUS(paths::create_folders(paths::voro_home()));
    log(home.error().text());
  }
  return paths::create_folders(paths::sessions_dir());
}

void link_program(const std::filesystem::path& program) {
  Status linked = paths::link_stable_bin(program);
  if (!linked) {
    log("could not point " + display(paths::stable_bin()) + " to " + display(program) + ": " + linked.error().text());
  }
}

StateHandle make_state(const std::filesystem::path& socket, std::shared_ptr<SaveChannel> save) {
  auto state = std::make_shared<DaemonState>();
  state->started_at = times::now_ms();
  state->socket = socket;
  state->save = std::move(save);
  return state;
}

// Holders under pty/ that no restored session owns are reported and left running.
void report_stray_holders(DaemonState& state) {
  std::set<std::string> known;
  for (const SessionHandle& s : sessions(state)) {
    proto::SessionInfo info = s->info();
    if (info.pid) known.insert(info.id.short_id());
  }
  known.merge(services::known_short_ids());
  holder::sweep_holders(known, [](std::string_view line) { log(line); });
}

// The `.git` link of each session's worktree, which git needs to find the
// project, written anew by git when it is damaged.
void mend_worktree_links(DaemonState& state) {
  for (const SessionHandle& s : sessions(state)) {
    proto::SessionInfo info = s->info();
    if (!info.worktree) continue;
    if (std::optional<std::string> line = worktree::mend_link(*info.worktree)) {
      log("session " + info.id.short_id() + ": " + *line);
    }
  }
}

// The features that consume project events add their step here when they land.
void consume_event(DaemonState& state, automation::Event&& event) {
  project_events::Consumers consumers;
  consumers.extensions = [](const automation::Event& e) {
    if (std::optional<plugin::Event> event = plugin::Event::from_event(e)) plugins::emit(std::move(*event));
  };
  consumers.rules = [&state](automation::Event&& e) { automations::consume(state, std::move(e)); };
  consumers.pipelines = [] { pipelines::wake(); };
  project_events::consume(consumers, std::move(event));
}

// Runs one start-up step. A step that throws (a damaged file read by a
// library that throws) is logged with its name and start-up goes on without
// it: one bad file must not keep every session's daemon from starting.
template <typename Step>
void guarded(const char* name, Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    log(std::string("start-up step ") + name + " failed: " + e.what());
  } catch (...) {
    log(std::string("start-up step ") + name + " failed");
  }
}

Status start_threads(const StateHandle& state, const std::shared_ptr<SaveChannel>& save) {
  VORO_TRY_STATUS(start_detached("persist", [save, state] { saver_loop(*save, [state] { save_state(*state); }); }));
  VORO_TRY_STATUS(start_detached("ticker", [state] { ticker::run(state); }));
  return start_detached("scan", [state] { poller::run(state); });
}

}  // namespace

Status run(const std::filesystem::path& program) {
  wire_features();
  term::tune_allocator();
  i18n::follow_settings();
  VORO_TRY_STATUS(make_home());
  // A folder, a named pipe or a link to nothing where a file is read is
  // said once in the log, whichever feature reads it.
  versioned::on_unreadable([](const std::string& line) { log(line); });
  // Nothing but a file can be locked: a folder in its place would keep every
  // daemon of this home from starting.
  if (versioned::not_a_file(paths::daemon_lock())) log(versioned::put_aside(paths::daemon_lock(), "not a file"));
  Result<UniqueFd> lock = take_lock(paths::daemon_lock());
  if (!lock) return std::move(lock).error();
  const std::filesystem::path socket = paths::socket_path();
  Result<UniqueFd> listener = listen_socket(socket);
  if (!listener) return std::move(listener).error();
  install_signal_handlers();
  // Appended rather than added: g++ 12 warns falsely (-Warray-bounds) on a
  // chain of + that starts from a temporary string.
  std::string started("voro daemon ");
  started.append(build_info::kVersion).append(" (pid ").append(std::to_string(::getpid())).append(") at ");
  log(started.append(display(socket)));
  if (std::optional<std::string> aside = settings::set_aside_damaged()) log(*aside);
  link_program(program);
  env::LoginEnv login = env::capture_login_env();

  auto save = std::make_shared<SaveChannel>();
  StateHandle state = make_state(socket, save);
  state->login_env = std::move(login);
  if (std::size_t opened = session_files::make_files_private()) {
    log(std::to_string(opened) + " session files that others could read made private");
  }
  if (std::size_t opened = session_files::make_home_private()) {
    log(std::to_string(opened) + " files and folders of the home that others could read made private");
  }
  std::vector<proto::SessionInfo> saved;
  // Before the sessions: their screens are masked from the first byte.
  guarded("saved logins", [] { logins::load_all([](const std::string& line) { log(line); }); });
  guarded("state", [&] { saved = load_state(); });
  guarded("orchestrator migration", [&] { orchestrator::migrate_old_sessions(*state, saved); });
  guarded("vault", [] { load_vault_state(); });
  // Read now rather than at the first use, so that a damaged file is said
  // at start-up like the others.
  guarded("signals", [] { (void)signals::spin_step(); });
  guarded("restore points", [&] { checkpoint::start_worker(state); });
  guarded("conflicts", [&] { conflicts::start(state); });
  guarded("noticed", [&] { noticed::start(state); });
  guarded("duplicates", [&] { duplicates::start(state); });
  guarded("culprit", [&] { culprit::start(state); });
  // Before any session starts: each takes its project's ports and app
  // address.
  guarded("app proxy", [&] { proxy::init(state); });
  guarded("portals", [] { portals::start_assigning(); });
  // The dev servers the last daemon left running, taken back before the
  // holders nobody owns are looked for.
  guarded("services", [&] {
    services::set_daemon(state);
    (void)services::restore();
  });
  guarded("sessions", [&] { restore_sessions(state, std::move(saved)); });
  guarded("worktrees", [&] { mend_worktree_links(*state); });
  guarded("questions", [&] { asks::load_questions(*state); });
  guarded("images", [&] { image::start(); });
  guarded("operations", [&] { operations::recover_after_restart(state); });
  guarded("tool servers", [&] { gateway::load_servers(state); });
  guarded("extensions", [&] { plugins::load(state); });
  guarded("stray holders", [&] { report_stray_holders(*state); });
  guarded("browsers", [&] { browser::start_or_reattach_browser(state); });
  guarded("devices", [&] { devices::restore(state); });
  guarded("window grants", [&] { windows::load_grants(*state); });
  guarded("pilot", [] { (void)pilot::state(); });
  guarded("tasks", [&] { tasks::load(*state); });
  guarded("limits", [&] { limits::load(state); });
  guarded("cloud", [&] { cloud::load(state); });
  // Both wait before their first run, and do nothing while signed out.
  guarded("cloud presence", [&] {
    auto wait = [](std::uint64_t seconds) { return usage::sleep_seconds(seconds); };
    if (!start_detached("presence", [state, wait] { cloud::presence_loop(state, wait); })) {
      log("could not start the presence thread");
    }
    if (!start_detached("usage", [wait] { usage::upload_loop(wait); })) log("could not start the usage thread");
  });
  // The cloud's notices, from the first moment signed in.
  guarded("cloud events", [&] {
    auto wait = [](std::uint64_t seconds) { return usage::sleep_seconds(seconds); };
    if (!start_detached("cloud-events", [state, wait] { cloud::events_loop(cloud::daemon_actions(state), wait); })) {
      log("could not start the cloud-events thread");
    }
  });
  // The phones' socket, once the sessions are back; the push key it tells
  // each phone comes from the push module started next.
  guarded("phone link", [&] { companion::start(state); });
  // Phone notifications: from here on the notes of questions and sessions
  // that need the user are kept for the push thread.
  guarded("phone push", [&] { push::start(state); });
  guarded("hook spool", [&] { hooks::drain_spool(*state); });
  guarded("daemon.json", [] { write_info(); });
  guarded("automations", [&] { automations::start(state); });
  guarded("events", [&] {
    if (!events::start([state](automation::Event&& e) { consume_event(*state, std::move(e)); })) {
      log("could not start the events thread");
    }
  });
  // Before the sessions resume: they meet repaired launchers.
  guarded("shipyard", [&] { shipyard::load(state); });
  guarded("auto resume", [&] {
    if (settings::flag("auto_resume", true)) auto_resume_all(state);
  });
  guarded("orchestrator", [&] {
    orchestrator::load_all();
    orchestrator::start(state);
  });
  guarded("central", [&] { central::start(state, central::roots_of(*state)); });
  guarded("agenda", [&] { agenda::start(state); });
  guarded("pipelines", [&] {
    pipelines::restore(state);
    if (Status driving = pipelines::start_driver(state); !driving) log("could not start the pipelines thread");
    pipelines::bind_pilot(state);
  });
  // After the sessions, the queue, the routines and the Orchestrators are
  // back, so that the first update weighs them; before clients are served.
  guarded("keep-awake", [&] { awake::start(state); });
  guarded("network", [&] { net::start_supervisor(state); });
  guarded("machines", [&] {
    machines::set_online_hook([](DaemonState&, const std::string& id) { phones::share_clients(id); });
    machines::start(state);
  });
  VORO_TRY_STATUS(start_threads(state, save));
  VORO_TRY_STATUS(memory::start_learner(state));
  chat::start(state);
  return serve_clients(state, listener->get());
}

}  // namespace vorod
