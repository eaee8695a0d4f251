// cli/daemon/central/service.h: the state the `central` thread owns and the
// handling of each message, apart from the thread and its channel so that
// tests drive it directly with their own clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/central/messages.h"
#include "cli/daemon/central/watch_events.h"
#include "cli/daemon/runtime/state.h"
#include "core/central/roots.h"
#include "core/proto/central.h"

namespace writer {
struct PendingPlan;
}

namespace central {

// What the Central keeps of its last scan.
struct Catalogue {
  std::vector<Item> items;  // in the order the readers built them
  std::vector<ToolInfo> tools;
  std::vector<std::filesystem::path> watched;  // every path the readers looked at
  std::vector<std::filesystem::path> projects;
  std::map<std::string, std::string> file_texts;  // raw texts read, by path bytes
  std::map<std::string, std::string> item_texts;  // masked text by item id
};

// Changes of the catalogue that scans found and no watcher was sent yet.
struct Unsent {
  std::vector<Item> upserts;
  std::vector<ItemId> removed;
  std::vector<FeedEntry> feed;  // newest first
  bool empty() const { return upserts.empty() && removed.empty() && feed.empty(); }
};

// An app opened an item's file while it had this fingerprint and this text.
struct Opened {
  ItemId id;
  std::uint64_t fingerprint = 0;
  std::string text;
};

struct CentralState {
  Roots roots;
  std::vector<Issue> issues;
  std::vector<std::string> ignored;  // ignored issue keys, in the order added
  std::vector<FeedEntry> feed;       // newest first
  std::deque<Opened> opened;         // oldest first, at most 64
  std::optional<Catalogue> catalogue;
  std::optional<std::filesystem::path> history;  // opened on first use
  // Plans shown and not yet applied, oldest first, at most 16.
  std::deque<std::pair<std::uint64_t, std::shared_ptr<const writer::PendingPlan>>> pending;
  std::set<std::pair<std::string, std::uint64_t>> own_writes;  // (path bytes, fingerprint) the Central wrote
  std::map<vorod::ConnectionId, vorod::FrameSender> watchers;
  OpenAgents open_agents;
  PlanApplied plan_applied;
  std::uint64_t next_plan = 1;
  std::uint64_t watched_fingerprint = 0;
  std::uint64_t scans = 0;  // full scans made: each one brings a new watched list
  std::uint32_t scan_ms = 0;
  bool feed_rebuilt = false;
  bool first_read = false;
  std::set<std::string> external_this_run;  // external versions recorded since start
  Unsent unsent;

  // The Central's own folder, <Voro home>/central.
  std::filesystem::path folder() const { return roots.voro_home / "central"; }
};

// One answer and who gets it; the frame is encoded once for all of them.
struct Reply {
  vorod::SharedFrame frame;
  bool everyone = false;  // the requester and every watcher
};

class Service {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Loads the ignored keys; makes no scan.
  Service(Roots roots, OpenAgents open_agents, PlanApplied plan_applied,
          Clock clock = [] { return std::chrono::steady_clock::now(); });

  // How long the thread may wait for the next message: none without
  // watchers (no limit), else what is left of the 2 s since the last check.
  std::optional<std::chrono::milliseconds> wait_time() const;
  void handle(CentralMsg msg);
  // The outside-change check, after every message and every time-out.
  void check_outside();

  CentralState& state() { return state_; }
  // How many times the watched paths' metadata was compared.
  std::uint64_t fingerprint_checks() const { return checks_; }

 private:
  void deliver(const Request& request, std::vector<Reply> replies);
  void to_watchers(const vorod::SharedFrame& frame, std::optional<vorod::ConnectionId> skip);

  CentralState state_;
  WatchEvents events_;
  std::optional<std::uint64_t> events_for_;  // the scan whose watched list events_ watches
  Clock clock_;
  std::chrono::steady_clock::time_point last_check_;
  std::uint64_t checks_ = 0;
};

// Whether `path` is `folder` or lies inside it, compared component by component.
bool path_under(const std::filesystem::path& path, const std::filesystem::path& folder);

// The ignored keys of `central/ignored.json`: empty unless the file is one
// JSON array of texts.
std::vector<std::string> load_ignored(const std::filesystem::path& central_dir);
// Writes the ignored keys as a compact JSON array (folder 0700, file 0600).
Status save_ignored(const CentralState& state);

// Answers one catalogue request (the requests.cpp half of the service).
// A CentralWatch adds `reply` to the watchers, a CentralUnwatch removes the
// connection.
std::vector<Reply> handle_request(CentralState& state, vorod::ConnectionId conn, const vorod::FrameSender& reply,
                                  const proto::ClientMsg& msg);
// The catalogue as CentralIndex and CentralWatch answer it: the items by
// kind, scope and lower-case title; scans first when there is no catalogue.
Index index_reply(CentralState& state);
// The CentralChanged of these lists and the state's issues, tools and
// ignored keys, encoded; none when it does not encode.
std::optional<vorod::SharedFrame> changed_message(const CentralState& state, std::vector<Item> upsert,
                                                  std::vector<ItemId> removed, std::vector<FeedEntry> feed);

// Encodes `msg` once and adds it to the replies; dropped when it does not encode.
void add_reply(std::vector<Reply>& replies, const proto::ServerMsg& msg, bool everyone);
// The first catalogued item with that id; nullptr without a catalogue.
const Item* find_item(const CentralState& state, const ItemId& id);

// The history, opened on first use; none (logged) when it does not open.
const std::filesystem::path* history(CentralState& state);

// The edit requests: plan, apply, versions, restore, undo (writer_requests.cpp).
// False for any other message.
bool handle_edit_request(CentralState& state, const proto::ClientMsg& msg, std::vector<Reply>& replies);
// Writes a plan and answers: CentralApplied to the requester and the
// catalogue's changes to everyone, or CentralFailed.
std::vector<Reply> apply_and_report(CentralState& state, std::uint64_t id, const writer::PendingPlan& plan);
// Plans a memory line under a heading of the project's instruction file
// (or a new AGENTS.md) and keeps the plan; the reply for the sender.
std::vector<Reply> add_to_instructions(CentralState& state, const AddToInstructions& job);
// Plans and applies at once: the files of the steps, or the failure's text.
// The catalogue's changes for every watcher go to `everyone`.
Result<std::vector<std::filesystem::path>> apply_now(CentralState& state, const ApplyNow& job,
                                                     std::vector<Reply>& everyone);
// Keeps a plan among the pending ones under the next id; the CentralPlanned.
std::vector<Reply> remember_plan(CentralState& state, writer::PendingPlan plan);
// Keeps the text an app was shown, for a stale save's merge.
void remember_opened(CentralState& state, const ItemId& id, std::uint64_t fingerprint, std::string text);

// What a scan found changed since the previous one.
struct ChangedFile {
  std::filesystem::path path;
  std::optional<std::string> before, after;
};
struct ScanOutcome {
  std::vector<Item> upserts;
  std::vector<ItemId> removed;
  std::vector<ChangedFile> changed;
  std::vector<FeedEntry> feed;  // the entries the outside changes made
};
// Runs every reader over the files of `roots`.
Catalogue read_catalogue(const Roots& roots);
// Reads every agent CLI's files again into a new catalogue and runs the
// findings (scan.cpp). Files changed outside the Central go to the feed,
// except those at or under `ours` (what an apply of the Central touched);
// everything that changed is also added to the state's unsent changes.
ScanOutcome scan(CentralState& state, const std::vector<std::filesystem::path>& ours = {});
// The CentralChanged of the unsent changes, which are then forgotten; none
// when there are none.
std::optional<vorod::SharedFrame> take_changes(CentralState& state);

}  // namespace central
