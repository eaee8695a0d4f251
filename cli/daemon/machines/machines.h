// cli/daemon/machines/machines.h: the other machines of the fleet as the
// daemon keeps them: the machine table (one lock, held only for the
// in-memory work, never across a process, a sleep or a send), the machines
// list the apps receive, and the registry's changes (add, remove, rename).
// Each machine has a link keeper thread (keeper.h); installs run on threads
// of their own (install.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/machines.h"
#include "core/result.h"

namespace machines {

using vorod::DaemonState;
using vorod::StateHandle;
using WakeCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// --- the table ---------------------------------------------------------------

// A copy of the record stored under `id`.
std::optional<Machine> get(std::string_view id);
// A copy of the link state of `id`.
std::optional<Link> link_of(std::string_view id);
// Stores `link` for `id` unless it equals the stored one (same_link); a
// change is announced once the lock is let go. Nothing for an unknown id.
void set_link(DaemonState& state, std::string_view id, Link link);
// What a link keeper found, stored as set_link() does unless an install
// runs, or the last install failed and the machine does not answer yet: the
// failure stays until then, so whoever follows the install (`voro machines
// install` looks every half second) sees why, and the list keeps saying so.
void set_checked_link(DaemonState& state, std::string_view id, Link link);
// The install's failure as the link, Offline since now with `reason`.
void set_install_failure(DaemonState& state, std::string_view id, std::string reason);
void set_step(DaemonState& state, std::string_view id, std::string step);
// Adds one to the machine's wake counter; nothing for an unknown id.
void wake(std::string_view id);

// What a waiting keeper holds to notice that it must stop waiting.
struct Watch {
  WakeCounter counter;
  std::uint64_t seen = 0;
  std::string id;
  bool woken() const;  // the counter moved or the machine left the table
};
// Waits up to `seconds`: true as soon as the watch is woken, false when the
// time is up (at once for 0).
bool wait_or_wake(double seconds, const Watch& watch);

// Puts the record in the table as Connecting with a new wake counter,
// replacing an entry of its id; the counter, for the keeper.
WakeCounter register_machine(Machine machine);
// Takes the entry of `id` out of the table and wakes its keeper; whether
// there was one.
bool unregister(std::string_view id);
// Changes the stored record of `id` under the lock; false when it is gone.
bool update_record(std::string_view id, const std::function<void(Machine&)>& change);
// Marks `id` as being installed; false when an install of it runs already.
bool begin_install(std::string_view id);
void end_install(std::string_view id);

// --- the list ------------------------------------------------------------------

// Every machine with its link and how it is reached, by added_at then id.
std::vector<MachineView> current();
// Writes machines.json from the table; a failure is logged.
void save();
// Sends the list to the apps.
void announce(DaemonState& state);

// Registers the machine and starts its link keeper ("machine-<id>").
void watch(const StateHandle& state, Machine machine);
// Start-up: the machines folder 0700, then every saved machine watched.
void start(const StateHandle& state);

// --- the registry's requests ------------------------------------------------------

// A target that is a pairing invite ("voro://...") or an SSH destination.
Status add(DaemonState& state, const StateHandle& handle, std::string_view target,
           const std::optional<std::string>& name);
// A machine known by its network key (stored in lower case); a key already
// listed succeeds and changes nothing.
Status add_by_key(DaemonState& state, const StateHandle& handle, std::string_view name, std::string_view key);
void remove(DaemonState& state, std::string_view id);
Status start_install(const StateHandle& handle, std::string_view id);
std::vector<std::string> ssh_hosts();
// Rewrites the network node's dials.json from the machines with an
// endpoint, when it differs.
void sync_dials();
void rename(DaemonState& state, std::string_view id, const std::string& name);
void apply_names(DaemonState& state, const std::vector<std::pair<std::string, std::string>>& pairs);
// None when no machine has `id`; else its endpoint.
std::optional<std::optional<std::string>> endpoint_of(std::string_view id);

// The record a new machine gets: its `added_at` now.
std::uint64_t now_ms();

}  // namespace machines
