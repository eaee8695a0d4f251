// cli/daemon/memory/store.h: each project's memory file and the one
// process-wide cache of loaded stores. Nothing else in the daemon touches
// the files: every reader and writer goes through the cache, under its one
// lock, and every save runs under that lock too, so two saves of one project
// never overlap and the file is always replaced whole.
//
// The file is user data. One that does not read as a whole is set aside as
// <name>.bad-<ms> and the project starts empty; one that cannot be opened (or
// set aside) is never written over: its entry lives in memory only and every
// save says why in the log. A change is marked dirty until a save succeeds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/merge.h"
#include "core/memory/search.h"
#include "core/proto/ids.h"
#include "core/proto/memory.h"

namespace vorod {
struct DaemonState;
}

namespace memory {

// <home>/memory, and a project's store file in it.
std::filesystem::path dir();
std::filesystem::path store_path(const std::filesystem::path& project);

// A project's store as its file gives it. Never fails towards the caller:
// what went wrong is logged and the store starts empty. `writable` is false
// when the file is still in place but could not be read.
struct Loaded {
  Store store;
  bool writable = true;
};
Loaded load(const std::filesystem::path& project);

// Writes the store to its project's file (folder 0700, file 0600); false
// after logging why it could not.
bool save(const Store& store);

struct CacheEntry {
  Store store;
  std::optional<SearchIndex> index;  // dropped by every publish
  std::chrono::steady_clock::time_point last_used;
  std::chrono::steady_clock::time_point last_saved;
  bool dirty = false;
  bool writable = true;
};

// Runs `work` on the project's entry under the cache lock, loading the
// store first when it is not cached. `work` must not take other locks.
void with_entry(const std::filesystem::path& project, const std::function<void(CacheEntry&)>& work);

// A copy of the project's items, in store order.
std::vector<Memory> items_copy(const std::filesystem::path& project);

// Saves the entry when it may be written; clears `dirty` only on success.
// Requires: the cache lock (inside with_entry).
bool save_entry(CacheEntry& entry);

// An id none of `items` has.
std::string new_id(const std::vector<Memory>& items);

// Adds `item` with a fresh id; publishes on Added and Merged, and notes a new
// item in its session's activity.
Outcome update(vorod::DaemonState& state, const std::filesystem::path& project, Memory item);

// Saves the project's store, drops its index and sends its items to the
// main app's following clients.
void publish(vorod::DaemonState& state, const std::filesystem::path& project);

// Saves every dirty store; the daemon's stop paths call it.
void flush_all();

// The learner's periodic pass: saves what has been dirty for a minute and
// drops stores idle for half an hour.
void sweep();

// Appends a Learned entry to the session's activity (nothing when it ended).
void note_learned(vorod::DaemonState& state, const proto::SessionId& session, const std::string& id,
                  const Memory& item, std::uint64_t at);

// Records one delivery of each of `ids` to `caller`; saved by the sweep.
void mark_delivered(const std::filesystem::path& project, const std::vector<std::string>& ids,
                    const std::optional<proto::SessionId>& caller);

enum class CallKind { Extract, Condense, Review };
// Counts one model call of the learner on `day`.
void count_call(const std::filesystem::path& project, std::uint64_t day, CallKind which);

// A promotion of an item into an instruction file waiting for its plan.
void add_promotion(std::uint64_t plan, const std::filesystem::path& project, std::string id, std::string target);
// Marks the item of plan `plan` Promoted once the plan was applied.
void finish_promotion(vorod::DaemonState& state, std::uint64_t plan);

// Empties the cache without saving: tests start from the files.
void forget_cache();

// The projects of the cached stores, in the cache's order.
std::vector<std::filesystem::path> cached_projects();

}  // namespace memory
