#include "cli/daemon/operations/store.h"

#include <algorithm>
#include <mutex>

#include "cli/daemon/operations/operations.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/operation/file.h"
#include "core/paths.h"
#include "core/proto/operation.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace operations {
namespace {

struct Store {
  std::mutex mu;
  bool loaded = false;                         // guarded by mu
  // A damaged file that could not be kept aside is never saved over.
  bool keep_file = false;                      // guarded by mu
  std::vector<operation::Operation> list;      // guarded by mu; creation order
  // Every change saves the whole list; the saver writes again only what changed.
  operation::Saver saver;                      // guarded by mu
};

struct StopRequests {
  std::mutex mu;
  std::vector<std::string> ids;  // guarded by mu; never emptied, as a stop stays asked
};

Store& store() {
  static Store* s = new Store();  // used by detached threads until exit
  return *s;
}

StopRequests& stops() {
  static StopRequests* s = new StopRequests();
  return *s;
}

// Call with the store's lock held.
void load_once(Store& s) {
  if (s.loaded) return;
  s.loaded = true;
  operation::Loaded loaded = operation::load();
  s.list = std::move(loaded.operations);
  if (loaded.set_aside) vorod::log("operations.json could not be read; kept at " + loaded.set_aside->string());
  if (loaded.left_out > 0) {
    vorod::log(paths::operations_path().string() + ": " + std::to_string(loaded.left_out) +
               " operation(s) that could not be read were left out" +
               (loaded.copy ? "; the whole file is kept as " + loaded.copy->filename().string() : ""));
  }
  if (loaded.stuck) {
    s.keep_file = true;
    vorod::log("operations.json could not be read nor kept aside; the operations are not saved until a restart");
  }
}

// Call with the store's lock held.
void save(Store& s) {
  // A failed save is only logged: the list in memory stays authoritative and
  // the next save writes it whole.
  if (s.keep_file) return;
  if (Status saved = s.saver.save(s.list); !saved) vorod::log("could not save the operations: " + saved.error().text());
}

void send(vorod::DaemonState& state, std::vector<operation::Operation> copy) {
  vorod::broadcast_to_kind0(state, proto::ServerMsg::Operations{std::move(copy)});
}

}  // namespace

std::uint64_t now() { return times::now_ms(); }

std::vector<operation::Operation> list() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  load_once(s);
  return s.list;
}

std::optional<operation::Operation> get(const std::string& id) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  load_once(s);
  auto found = std::find_if(s.list.begin(), s.list.end(), [&](const operation::Operation& op) { return op.id == id; });
  if (found == s.list.end()) return std::nullopt;
  return *found;
}

bool update(vorod::DaemonState& state, const std::string& id, const std::function<void(operation::Operation&)>& change) {
  bool changed = false;
  update_all(state, [&](std::vector<operation::Operation>& ops) {
    auto found = std::find_if(ops.begin(), ops.end(), [&](const operation::Operation& op) { return op.id == id; });
    if (found == ops.end()) return;
    change(*found);
    changed = true;
  });
  return changed;
}

void update_all(vorod::DaemonState& state, const std::function<void(std::vector<operation::Operation>&)>& change) {
  Store& s = store();
  std::optional<std::vector<operation::Operation>> copy;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    load_once(s);
    change(s.list);
    save(s);
    // A desktop app that connects later gets the whole list then.
    if (vorod::has_kind0_follower(state)) copy = s.list;
  }
  if (copy) send(state, std::move(*copy));
}

void request_stop(const std::string& id) {
  StopRequests& r = stops();
  std::lock_guard<std::mutex> lock(r.mu);
  r.ids.push_back(id);
}

bool stop_requested(const std::string& id) {
  StopRequests& r = stops();
  std::lock_guard<std::mutex> lock(r.mu);
  return std::find(r.ids.begin(), r.ids.end(), id) != r.ids.end();
}

void cancel_draft(vorod::DaemonState& state, const std::string& id) {
  const std::uint64_t at = now();
  update(state, id, [&](operation::Operation& op) {
    if (!op.state.is<operation::OpState::Draft>()) return;
    op.state = operation::OpState::Cancelled{};
    op.ended_at = at;
    for (operation::Step& step : op.steps) step.state = operation::StepState::Skipped;
  });
}

}  // namespace operations
