// What clients see of the Shipyard: one CliState per looked-after CLI,
// assembled from its record, its detected installation, its job and the
// health of its versions; and the publish that sends the views to the main
// app and tells the Central which version Voro's agents run.
#include <cstdlib>

#include "cli/daemon/central/mod.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/shipyard/catalogue.h"
#include "core/shipyard/health.h"
#include "core/shipyard/versions.h"

namespace shipyard {
namespace {

constexpr std::size_t kChangesShown = 6;

// Null when the CLI has no record. The pointer leads into state.clis, so use it only under the
// same hold of the lock and before a record is added.
const Record* find_record(const ShipyardState& state, proto::AgentKind kind) {
  for (const Record& r : state.clis) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}

// None for a kind without a Tool here; publish then leaves its version out of what it tells the
// Central.
std::optional<central::Tool> tool_of(proto::AgentKind kind) {
  using K = proto::AgentKind;
  using T = central::Tool;
  switch (kind) {
    case K::Claude: return T::Claude;
    case K::Codex: return T::Codex;
    case K::Antigravity: return T::Antigravity;
    case K::Cursor: return T::Cursor;
    case K::OpenCode: return T::OpenCode;
    case K::Amp: return T::Amp;
    case K::Grok: return T::Grok;
    case K::Muse: return T::Muse;
    default: return std::nullopt;
  }
}

}  // namespace

// Parts that are missing leave their fields empty. Changes, regression and previous are measured
// from the detected version, not the pin, so a pinned CLI that was not detected has none of them.
CliState cli_state(const ShipyardState& state, proto::AgentKind kind) {
  CliState view;
  view.kind = kind;
  const Record* record = find_record(state, kind);
  auto detected = state.detected.find(kind);
  if (detected != state.detected.end()) {
    view.installed = Installed{detected->second.version, detected->second.source, detected->second.path};
  }
  if (record) {
    view.pinned = record->pinned;
    if (record->latest) view.latest = record->latest->value;
    if (record->signed_in) view.signed_in = record->signed_in->value;
  }
  const std::optional<std::string> installed = view.installed ? view.installed->version : std::nullopt;
  if (installed) {
    if (record && record->notes) {
      std::optional<std::string> upper;
      // With an update waiting, the notes after the installed version up to the latest are shown;
      // otherwise only the installed version's own. Installed 1.2.0 and latest 1.4.0 show 1.3.0
      // and 1.4.0, but not 1.2.0 or 1.5.0.
      if (view.latest && is_newer(*view.latest, *installed)) upper = view.latest;
      for (const Change& change : record->notes->value) {
        if (view.changes.size() >= kChangesShown) break;
        if (change.items.empty()) continue;
        const bool wanted = upper ? is_newer(change.version, *installed) && !is_newer(change.version, *upper)
                                  : compare_versions(change.version, *installed) == 0;
        if (wanted) view.changes.push_back(change);
      }
    }
    // Static, so that `seen` can refer to an empty list without copying the record's.
    static const std::vector<Seen> kNone;
    const std::vector<Seen>& seen = record ? record->seen : kNone;
    view.regression = regression_of(seen, *installed);
    view.previous = rollback_target(*installed, versions_to_bring_back(state, kind), seen);
  }
  auto job = state.jobs.find(kind);
  if (job != state.jobs.end()) view.job = job->second;
  return view;
}

std::vector<CliState> cli_states() {
  std::vector<CliState> views;
  // Taken once here for all views, as cli_state expects it held and does not lock.
  Guard lock(yard().mu);
  for (proto::AgentKind kind : kLookedAfter) views.push_back(cli_state(yard().state, kind));
  return views;
}

std::optional<proto::AgentKind> first_installed() {
  for (const CliState& view : cli_states()) {
    if (view.installed || view.pinned) return view.kind;
  }
  return std::nullopt;
}

// Must be called without the Shipyard lock: cli_states takes it, and the mutex is not recursive.
void publish(const vorod::StateHandle& daemon) {
  std::vector<CliState> views = cli_states();
  std::map<central::Tool, std::string> versions;
  for (const CliState& view : views) {
    // The pin wins over the installation: pinned 1.2.0 with 1.3.0 installed reports 1.2.0.
    std::optional<std::string> runs = view.pinned;
    if (!runs && view.installed) runs = view.installed->version;
    std::optional<central::Tool> tool = tool_of(view.kind);
    if (runs && tool) versions[*tool] = *runs;
  }
  // Moves the views away, so `versions` has to be built before this.
  if (daemon) vorod::broadcast_to_kind0(*daemon, proto::ServerMsg::Clis{std::move(views)});
  // A test home that told the Central its versions keeps them.
  const char* told = std::getenv("VORO_TEST_CLI_VERSIONS");
  // Comes after the broadcast, so the app still gets its views and only the message to the Central
  // is skipped.
  if (told != nullptr && *told != '\0' && !paths::is_default_home()) return;
  if (std::shared_ptr<central::CentralChannel> channel = central::sender()) {
    (void)channel->send(central::CliVersions{std::move(versions)});
  }
}

void note_hook_arrival(const proto::SessionId& session) {
  Guard lock(yard().mu);
  auto watch = yard().state.watches.find(session);
  // A session without a watch is ignored, and repeated arrivals change nothing.
  if (watch != yard().state.watches.end()) watch->second.hook_seen = true;
}

}  // namespace shipyard
