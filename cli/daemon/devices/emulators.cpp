/*
 * Keeps the daemon's emulator processes in one map from process id to record, guarded by one
 * mutex. A record either owns a child handle, which tells when the process ended, or was adopted
 * and is recognised by its start time alone. record_started and adopt fill the map, and the other
 * calls read it.
 */
#include "cli/daemon/devices/emulators.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "cli/daemon/procs/procfs.h"

namespace procs {
namespace {

struct Record {
  std::uint64_t start = 0;
  std::shared_ptr<runner::Child> child;  // none: adopted
  bool exited = false;
};

struct Table {
  std::mutex mu;
  std::map<std::int32_t, Record> records;
};

Table& emulators() {
  static Table* t = new Table();  // threads may outlive main
  return *t;
}

}  // namespace

void record_started(runner::Child child, std::uint64_t start_time) {
  Table& t = emulators();
  const std::int32_t pid = child.pid();
  std::lock_guard<std::mutex> lock(t.mu);
  // The id was read before the move, since the handle is empty afterwards.
  t.records[pid] = Record{start_time, std::make_shared<runner::Child>(std::move(child)), false};
}

bool alive(std::int32_t pid) {
  if (pid <= 0) return false;
  Table& t = emulators();
  std::lock_guard<std::mutex> lock(t.mu);
  auto found = t.records.find(pid);
  if (found == t.records.end()) return false;
  Record& r = found->second;
  if (!r.child) {
    // Ids are reused, so an adopted process counts as alive only while its start time still
    // matches.
    std::optional<std::uint64_t> now = start_time(pid);
    return now && *now == r.start;
  }
  if (r.exited) return false;
  // try_wait reaps the child, after which its id may pass to a stranger; the flag makes that end
  // final.
  if (r.child->try_wait()) r.exited = true;
  return !r.exited;
}

bool adopt(std::int32_t pid, std::uint64_t saved_start) {
  if (pid <= 0 || saved_start == 0) return false;
  std::optional<std::uint64_t> now = start_time(pid);
  if (!now || *now != saved_start) return false;
  Table& t = emulators();
  std::lock_guard<std::mutex> lock(t.mu);
  // emplace leaves an existing record alone, so a child handle is never replaced by an adopted
  // entry.
  t.records.emplace(pid, Record{saved_start, nullptr, false});
  return true;
}

std::uint64_t started_at(std::int32_t pid) {
  Table& t = emulators();
  std::lock_guard<std::mutex> lock(t.mu);
  auto found = t.records.find(pid);
  return found == t.records.end() ? 0 : found->second.start;
}

}  // namespace procs
