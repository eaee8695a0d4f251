/*
 * Guards the pilot's state with one mutex and gives out copies. A setter changes the state in a
 * short locked block, leaves it, and then calls persist, which locks again to copy what it saves
 * and broadcasts. The mutex is not recursive, so state, router_on and persist must be called with
 * it free.
 */
#include "cli/daemon/tasks/pilot.h"

#include <mutex>

#include "cli/daemon/broadcast.h"
#include "cli/daemon/log.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pilot/state.h"
#include "core/proto/server_msg.h"

namespace pilot {
namespace {

namespace fs = std::filesystem;

struct Shared {
  std::mutex mu;
  proto::PilotState state;
  StartCheck start_check;
};

// Loaded by its first user; the others wait for that load.
Shared& shared() {
  static Shared* s = [] {
    // Never deleted, so threads still running at exit find it alive. A failed load keeps the
    // default-built state.
    auto* made = new Shared;
    Result<proto::PilotState> loaded = load(paths::pilot_path());
    if (loaded) {
      made->state = std::move(loaded).value();
    } else {
      vorod::log(loaded.error().text() + "; piloto e roteador desligados");
    }
    return made;
  }();
  return *s;
}

void remove_project(proto::PilotState& s, const fs::path& project) {
  std::erase_if(s.projects, [&](const ProjectPilot& p) { return p.project == project; });
}

}  // namespace

proto::PilotState state() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.state;
}

bool router_on() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.state.router;
}

void persist(vorod::DaemonState& daemon) {
  // Taking the copy and saving it under one lock of its own keeps an older
  // copy from landing after a newer one.
  static std::mutex save_mu;
  // Lock order is save_mu first, then the state's mutex inside state(); the reverse could
  // deadlock.
  std::lock_guard<std::mutex> saving(save_mu);
  proto::PilotState copy = state();
  if (Status saved = save(paths::pilot_path(), copy); !saved) vorod::log(saved.error().text());
  vorod::broadcast(daemon, proto::ServerMsg::Pilot{std::move(copy)}, true);
}

void set_pick_cli(vorod::DaemonState& daemon, bool on) {
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    s.state.router = on;
  }
  vorod::log(std::string("roteador da frota ") + (on ? "ligado" : "desligado"));
  persist(daemon);
}

void bind_start_check(StartCheck check) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  s.start_check = std::move(check);
}

Status set_autopilot(vorod::DaemonState& daemon, const fs::path& project, bool on) {
  using i18n::tr;
  std::error_code ec;
  // Checked only when turning on, so a project whose folder has vanished can still be turned off.
  if (on && !fs::exists(project / ".git", ec)) {
    return Error(tr("The pilot works in worktrees: the folder must be a git repository."));
  }
  if (on) {
    StartCheck check;
    {
      Shared& s = shared();
      std::lock_guard<std::mutex> lock(s.mu);
      // Copied so that the check runs unlocked and may itself read the pilot's state.
      check = s.start_check;
    }
    if (!check) return Error(tr("not available yet"));
    VORO_TRY_STATUS(check(project));
  }
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    // Removing first keeps one entry per project even when the pilot was already on.
    remove_project(s.state, project);
    if (on) s.state.projects.push_back(ProjectPilot{project, std::nullopt, 0});
  }
  vorod::log("autopilot " + std::string(on ? "on" : "off") + " in " + project.string());
  persist(daemon);
  return {};
}

}  // namespace pilot
