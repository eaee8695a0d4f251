// cli/daemon/visual/worker.h: the visual audit worker, one thread
// (`visual-audit`, started on first use) that captures a web project's pages
// at the start of an agent turn (the "before") and hands the turn end to the
// visual checks, which take the "after" and report. The checkpoint worker is
// its only sender.
//
// What it looks at comes from other features (the agent's browser tabs, the
// project's portal, the page probe, the after-step); they plug in through
// Inputs, and without them a turn simply gets no "before".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/daemon/visual/screen.h"
#include "core/proto/ids.h"
#include "core/proto/session.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::visual {

struct FileChange {
  std::string path;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
};

struct TurnStarted {
  std::string tree;
  proto::SessionId session;
};
struct TurnEnded {
  std::string tree;
  std::vector<FileChange> changes;
  proto::SessionId session;
};
struct Forget {
  proto::SessionId session;
};
using VisualAuditMsg = std::variant<TurnStarted, TurnEnded, Forget>;

// The visual state of one session: its folder, the turn-start snapshot
// (until the turn end takes it), the latest snapshot (which the next turn
// start reuses when the project's tree and pages are the same) and when the
// turn started (ms since the Unix epoch).
struct TurnSnapshots {
  std::string folder;
  std::optional<Snapshot> before;
  std::optional<Snapshot> after;
  std::uint64_t started_at = 0;
};

// A tab of the agent's browser.
struct Tab {
  std::string url;
  bool active = false;
};

struct Inputs {
  // The agent's open pages, in the browser record's order.
  std::function<std::vector<Tab>(const proto::SessionId&)> tabs;
  // Whether a URL points at this computer.
  std::function<bool(const std::string&)> on_this_machine;
  // A URL's origin (scheme and host) and the agent's sealed origins.
  std::function<std::string(const std::string&)> origin;
  std::function<std::vector<std::string>(const proto::SessionId&)> sealed;
  // The project's page through the local proxy, when it has one that runs.
  std::function<std::optional<std::string>(const proto::SessionInfo&)> fallback;
  // Probes the pages (visual_probe).
  std::function<Result<std::vector<Screen>>(DaemonState&, const proto::SessionId&, const std::vector<std::string>&)> probe;
  // The visual checks' turn end.
  std::function<void(DaemonState&, const TurnEnded&)> after;
  // The visual checks' own per-session entry, forgotten with the record.
  std::function<void(const proto::SessionId&)> forget_entry;
};

// Replaces the inputs (the features that provide them, and tests).
void set_inputs(Inputs inputs);
// Back to the daemon's own inputs.
void reset_inputs();
// The inputs in force: those set last, else the daemon's own.
Inputs inputs();
// The daemon's own: the agent's browser tabs, visual_probe, audit_turn and
// the pending note dropped with the record (inputs.cpp).
Inputs daemon_inputs();

// At most 3 pages to capture: the agent's local pages, active first, without
// fragments, sealed sites and repeats; else the fallback page ending in one "/".
std::vector<std::string> choose_pages(const std::vector<Tab>& tabs, const Inputs& inputs,
                                      const std::vector<std::string>& sealed,
                                      const std::optional<std::string>& fallback);

// Queues a message, starting the worker on first use.
void send(const std::weak_ptr<DaemonState>& state, VisualAuditMsg msg);

// Handles one message on the calling thread (the worker's body; tests).
void handle(DaemonState& state, const VisualAuditMsg& msg);

// The turn table the worker and the visual checks share; its lock is held
// only for one lookup or change, never across a probe.
std::mutex& turns_mu();
std::map<proto::SessionId, TurnSnapshots>& turns();  // guarded by turns_mu()

bool has_record(const proto::SessionId& session);
bool has_before(const proto::SessionId& session);

}  // namespace vorod::visual
