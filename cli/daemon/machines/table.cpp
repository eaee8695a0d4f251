// The machine table, the machines list and its start-up.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cli/daemon/machines/keeper.h"
#include "cli/daemon/machines/machines.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/machines/list.h"
#include "core/machines/remote_text.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "net/control.h"

namespace machines {
namespace {

// What the table holds for one machine. The wake counter is shared with the machine's keeper, so
// it stays valid after the entry is erased.
struct Entry {
  Machine machine;
  Link link;
  WakeCounter wake;
  bool install_failed = false;  // `link` says why the last install failed
};

// One mutex guards both containers. `installing` is kept apart from `entries`, so claiming an
// install neither needs nor creates an entry. std::less<> allows lookups by string_view without
// building a string.
struct Table {
  std::mutex mu;
  std::map<std::string, Entry, std::less<>> entries;  // guarded by mu
  std::set<std::string, std::less<>> installing;      // guarded by mu
};

Table& table() {
  static Table* t = new Table();  // lives as long as the process: keeper threads outlive main's statics
  return *t;
}

// A machine without an endpoint is reached by SSH. One with an endpoint reads "network" until the
// status shows it connected, and then direct or via relay.
std::string via_of(const Machine& m, const std::optional<net::Status>& status) {
  if (!m.endpoint) return "SSH";
  if (status) {
    auto it = status->machines.find(m.id);
    if (it != status->machines.end() && it->second.connected) {
      return it->second.direct ? i18n::tr("direct") : i18n::tr("via relay");
    }
  }
  return "network";
}

}  // namespace

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when cast.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Gives a copy, so the caller can use it without the table lock.
std::optional<Machine> get(std::string_view id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.entries.find(id);
  if (it == t.entries.end()) return std::nullopt;
  return it->second.machine;
}

std::optional<Link> link_of(std::string_view id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.entries.find(id);
  if (it == t.entries.end()) return std::nullopt;
  return it->second.link;
}

// Stores the link and tells clients only if it really changed. The inner block ends before
// announce() because announce() calls current(), which takes the same non-recursive mutex and
// would deadlock.
void set_link(DaemonState& state, std::string_view id, Link link) {
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.entries.find(id);
    if (it == t.entries.end()) return;
    // Cleared before the comparison, so that an equal link still ends the hold of a failed
    // install.
    it->second.install_failed = false;
    if (same_link(it->second.link, link)) return;
    it->second.link = std::move(link);
  }
  announce(state);
}

// The cautious form of set_link(): it never overwrites an install in progress, and after a failed
// install only Online replaces the failure. The reason for the failure thus stays visible while
// later checks keep finding the machine offline.
void set_checked_link(DaemonState& state, std::string_view id, Link link) {
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.entries.find(id);
    if (it == t.entries.end() || it->second.link.is<Link::Installing>()) return;
    if (it->second.install_failed && !link.is<Link::Online>()) return;
    it->second.install_failed = false;
    if (same_link(it->second.link, link)) return;
    it->second.link = std::move(link);
  }
  announce(state);
}

// Sets the link directly, as set_link() would clear the flag that protects this reason from
// set_checked_link().
void set_install_failure(DaemonState& state, std::string_view id, std::string reason) {
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.entries.find(id);
    if (it == t.entries.end()) return;
    it->second.link = Link::Offline{now_ms(), std::move(reason)};
    it->second.install_failed = true;
  }
  announce(state);
}

void set_step(DaemonState& state, std::string_view id, std::string step) {
  set_link(state, id, Link::Installing{std::move(step)});
}

void wake(std::string_view id) {
  WakeCounter counter;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.entries.find(id);
    if (it == t.entries.end()) return;
    counter = it->second.wake;
  }
  counter->fetch_add(1);
}

// An erased machine counts as woken too, so a waiter notices its removal. get() takes the table
// lock, so this must not be called with that lock held.
bool Watch::woken() const { return counter->load() != seen || !get(id).has_value(); }

// Returns true when woken and false once the time is up. The deadline is tested first, so a wait
// of 0 seconds gives false even if a wake is due. Sleeping in slices of at most 200 ms bounds how
// late a wake is seen: 0.5 seconds is slept as roughly 200, 200 and 100 ms.
bool wait_or_wake(double seconds, const Watch& watch) {
  using std::chrono::steady_clock;
  const steady_clock::time_point deadline =
      steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds));
  while (true) {
    if (steady_clock::now() >= deadline) return false;
    if (watch.woken()) return true;
    const steady_clock::duration left = deadline - steady_clock::now();
    std::this_thread::sleep_for(std::min<steady_clock::duration>(left, std::chrono::milliseconds(200)));
  }
}

// An entry with the same id is replaced as a whole: link back to Connecting, no failed install, a
// new counter at 0.
WakeCounter register_machine(Machine machine) {
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  // Copied first because the same call below moves `machine` into the entry.
  std::string id = machine.id;
  t.entries.insert_or_assign(std::move(id), Entry{std::move(machine), Link::Connecting{}, counter});
  return counter;
}

bool unregister(std::string_view id) {
  WakeCounter counter;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.entries.find(id);
    if (it == t.entries.end()) return false;
    counter = it->second.wake;
    t.entries.erase(it);
  }
  // Raised after the erase, so a waiter that wakes finds the machine gone. The local pointer keeps
  // the counter alive.
  counter->fetch_add(1);
  return true;
}

// `change` runs under the table lock, so it must not call functions here that take it. Nothing is
// saved or announced; that is left to the caller.
bool update_record(std::string_view id, const std::function<void(Machine&)>& change) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.entries.find(id);
  if (it == t.entries.end()) return false;
  change(it->second.machine);
  return true;
}

// True for the first caller only; others get false until end_install() releases the id.
bool begin_install(std::string_view id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.installing.emplace(id).second;
}

void end_install(std::string_view id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.installing.find(id);
  if (it != t.installing.end()) t.installing.erase(it);
}

std::vector<MachineView> current() {
  // Read before locking, so the table is not held up by it.
  const std::optional<net::Status> status = net::read_status();
  std::vector<MachineView> list;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    list.reserve(t.entries.size());
    for (const auto& [id, entry] : t.entries) {
      list.push_back(MachineView{entry.machine, entry.link, via_of(entry.machine, status)});
    }
  }
  // The map is ordered by id; the list goes by the time added, with the id settling ties so the
  // order stays the same from call to call.
  std::stable_sort(list.begin(), list.end(), [](const MachineView& a, const MachineView& b) {
    if (a.machine.added_at != b.machine.added_at) return a.machine.added_at < b.machine.added_at;
    return a.machine.id < b.machine.id;
  });
  return list;
}

// Writes the records in the order current() gives; a failure is only logged and the table in
// memory stands.
void save() {
  std::vector<Machine> records;
  for (MachineView& view : current()) records.push_back(std::move(view.machine));
  if (Status saved = machines::save(records); !saved) vorod::log("could not save the machines: " + saved.error().text());
}

void announce(DaemonState& state) {
  vorod::broadcast_to_kind0(state, proto::ServerMsg::Machines{current()});
}

// The entry must exist before the thread starts, since the keeper's Watch would take a missing
// entry for a removed machine. If the thread cannot start, the machine stays listed without a
// keeper.
void watch(const StateHandle& state, Machine machine) {
  const std::string id = machine.id;
  WakeCounter counter = register_machine(std::move(machine));
  Status started = vorod::start_detached("machine-" + id, [state, id, counter] {
    link_keeper(state, id, counter, KeeperClock::real());
  });
  if (!started) vorod::log("could not start the link keeper of " + id + ": " + started.error().text());
}

void start(const StateHandle& state) {
  const std::filesystem::path folder = paths::voro_home() / "machines";
  (void)paths::create_folders(folder);
  (void)::chmod(folder.c_str(), 0700);
  for (Machine& m : load_machines()) watch(state, std::move(m));
}

}  // namespace machines
