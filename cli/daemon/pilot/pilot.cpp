/*
 * Each change follows one path: it edits the shared state under the state's mutex, lets that lock
 * go, then persist copies the state, writes the copy and broadcasts it. persist takes its own save
 * lock first and the state lock second, inside state(). edit_project leaves the persist call to
 * its caller.
 */
#include "cli/daemon/pilot/pilot.h"

#include <mutex>

#include "cli/daemon/pilot/proofs.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pilot/state.h"
#include "core/proto/server_msg.h"
#include "core/versioned.h"

namespace pilot {
namespace {

namespace fs = std::filesystem;

struct Shared {
  std::mutex mu;
  proto::PilotState state;
};

// Loaded by its first user; the others wait for that load.
Shared& shared() {
  // Never freed, so a thread still running while the process exits finds the mutex intact. A
  // failed load is not tried again: the default state stays in use.
  static Shared* s = [] {
    auto* made = new Shared;
    Result<proto::PilotState> loaded = load(paths::pilot_path());
    if (std::optional<std::string> note = versioned::take_left_out_note()) vorod::log(*note);
    if (loaded) {
      made->state = std::move(loaded).value();
    } else {
      vorod::log(loaded.error().text() + "; pilot and fleet router off");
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
  vorod::log(std::string("fleet router ") + (on ? "on" : "off"));
  persist(daemon);
}

Status set_autopilot(vorod::DaemonState& daemon, const fs::path& folder, bool on) {
  using i18n::tr;
  const fs::path key = project_key(folder);
  if (on) {
    std::error_code ec;
    // With the error code, a path that cannot be read counts as no repository instead of throwing.
    if (!fs::exists(key / ".git", ec)) {
      return Error(tr("The pilot works in worktrees: the folder must be a git repository."));
    }
    std::shared_ptr<Proofs> proofs = bound_proofs();
    if (!proofs) return Error(tr("not available yet"));
    if (!paths::check_script(key) || !proofs->check_approved(key)) {
      return Error(i18n::translate(
          "To deliver with proof, the pilot needs the project check (.voro/check) created and approved."));
    }
  }
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    // Removing first keeps at most one entry per project. Turning on a pilot that is already on
    // thus drops the pause and the outcomes recorded in its old entry.
    remove_project(s.state, key);
    if (on) s.state.projects.push_back(ProjectPilot{key, std::nullopt, 0});
  }
  vorod::log("autopilot " + std::string(on ? "on" : "off") + " in " + paths::tildify(key));
  persist(daemon);
  return {};
}

bool edit_project(const fs::path& key, const std::function<void(ProjectPilot&)>& edit) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  for (ProjectPilot& p : s.state.projects) {
    if (p.project == key) {
      // Runs with the mutex held, so the callback must not call state(), router_on() or persist():
      // each would lock the same mutex again.
      edit(p);
      return true;
    }
  }
  return false;
}

}  // namespace pilot
