/*
 * Holds each project's memories in a process-wide cache, backed by one JSON file per project.
 * with_entry loads a store on first use and lends it to a callback under the cache's single mutex,
 * so a callback must not call with_entry, or anything that does, again. Changes mark the entry
 * dirty; publish saves at once, while sweep and flush_all write what is still marked. Promotions
 * wait in a separate table with its own mutex until their plan finishes.
 */
#include "cli/daemon/memory/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/json.h"
#include "core/memory/text.h"
#include "core/random.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace memory {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Counted from the last save or, for a store not yet saved, from its loading. The idle time below
// counts from the last use.
constexpr auto kSaveAfter = std::chrono::seconds(60);
constexpr auto kIdleAfter = std::chrono::seconds(1800);

// The mutex guards the map and the contents of its entries alike.
struct Cache {
  std::mutex mu;
  std::map<std::string, CacheEntry> entries;
};

Cache& cache() {
  static Cache* c = new Cache();  // never destroyed: the stop path exits without destructors
  return *c;
}

// Keys compare as paths: a trailing or doubled separator makes no difference.
std::string cache_key(const fs::path& project) {
  // Purely lexical, so a link and its target get separate entries. /work//app/ becomes /work/app/
  // and then /work/app; the size test in the loop keeps the root "/" from becoming empty.
  std::string key = project.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

void log_error(const fs::path& project, const Error& error) {
  vorod::log("memory of " + project.string() + ": " + error.text());
}

// The whole file; none when it does not exist.
Result<std::optional<std::string>> read_bytes(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a normal start and not a failure; load depends on the difference to decide
    // whether the store may be written.
    if (errno == ENOENT) return std::optional<std::string>();
    return errno_error("could not read " + file.string(), errno);
  }
  std::string out;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is repeated, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may change errno.
      const int err = errno;
      ::close(fd);
      return errno_error("could not read " + file.string(), err);
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

// The store the text holds, keeping a .v<n>.bak copy of a file of another
// version; an error when it does not read as a whole.
Result<Store> decode(const fs::path& file, const std::string& text) {
  if (!utf8::valid(text)) return Error("the file is not valid UTF-8");
  Result<Json> value = json::parse(text);
  if (!value) return std::move(value).error();
  // A file without a version counts as version 0 and so gets a .v0.bak copy.
  std::uint64_t version = 0;
  if (value->is_object()) {
    auto found = value->find("version");
    if (found != value->end()) {
      const bool fits = found->is_number_unsigned() ||
                        (found->is_number_integer() && found->get<std::int64_t>() >= 0);
      // The version must fit in 32 bits: 4294967295 passes, while 4294967296 and negative numbers
      // are errors.
      if (!fits || found->get<std::uint64_t>() > 0xFFFFFFFFULL) {
        return Error("invalid version: " + json::dump(*found, json::Layout::Compact));
      }
      version = found->get<std::uint64_t>();
      // Taken out before decoding; save writes the version itself and not as part of the store.
      value->erase(found);
    }
  }
  if (version != 1) {
    // Saving writes version 1 over the file, so a file of version 2 is first kept as .v2.bak. If
    // that copy fails the file is not decoded.
    const fs::path backup = versioned::with_name_suffix(file, ".v" + std::to_string(version) + ".bak");
    std::error_code ec;
    fs::copy_file(file, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) return Error(ec.message()).context("could not keep " + backup.string());
  }
  return proto::from_json<Store>(*value);
}

// Moves an unreadable file out of the way; none when it stays in place.
std::optional<fs::path> set_aside(const fs::path& file) {
  const fs::path aside = versioned::set_aside(file);
  if (::rename(file.c_str(), aside.c_str()) == 0) return aside;
  std::error_code ec;
  // When the rename fails a copy will do: the original stays in place, but its content is kept and
  // a later save may replace it.
  fs::copy_file(file, aside, ec);
  if (ec) return std::nullopt;
  return aside;
}

// What finish_promotion needs to mark a memory, kept from add_promotion until the plan is done.
struct Promotion {
  fs::path project;
  std::string id;
  std::string target;
};

// Not held together with the cache mutex: finish_promotion releases it before entering with_entry,
// so the two have no lock order to respect.
std::mutex& promotions_mu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
std::map<std::uint64_t, Promotion>& promotions() {
  static auto* table = new std::map<std::uint64_t, Promotion>();
  return *table;
}

}  // namespace

fs::path dir() { return paths::voro_home() / "memory"; }

fs::path store_path(const fs::path& project) { return dir() / (paths::project_key(project) + ".json"); }

// Gives a usable store in every case. A missing file, or an unreadable one that was set aside,
// yields an empty store that may be saved; if the bytes cannot be read or the file cannot be set
// aside, the store is marked not writable.
Loaded load(const fs::path& project) {
  Loaded loaded;
  loaded.store.project = project;
  const fs::path file = store_path(project);
  Result<std::optional<std::string>> bytes = read_bytes(file);
  if (!bytes) {
    log_error(project, bytes.error());
    // Keeps save_entry from replacing content that nobody could read.
    loaded.writable = false;
    return loaded;
  }
  if (!*bytes) return loaded;
  Result<Store> store = decode(file, **bytes);
  if (store) {
    loaded.store = std::move(*store);
    // The path asked for wins over the one in the file, so later saves go to the file of the
    // requested project.
    loaded.store.project = project;
    return loaded;
  }
  const std::optional<fs::path> aside = set_aside(file);
  if (!aside) {
    log_error(project, std::move(store).error().context(file.string() + " is unreadable and could not be set aside"));
    loaded.writable = false;
    return loaded;
  }
  log_error(project, std::move(store).error().context(file.string() + " is unreadable, kept at " + aside->string()));
  return loaded;
}

bool save(const Store& store) {
  const auto failed = [&](const Error& error) {
    vorod::log("could not save the memory of " + store.project.string() + ": " + error.text());
    return false;
  };
  const fs::path folder = dir();
  if (::Status made = paths::ensure_private_dir(folder); !made) return failed(made.error());
  Json value;
  if (::Status encoded = proto::to_json(store, value); !encoded) return failed(encoded.error());
  // decode expects this number; without it the next load would treat the file as version 0.
  value["version"] = 1;
  const fs::path file = store_path(store.project);
  // Atomic replacement means a failed write leaves the previous file whole.
  if (::Status written = versioned::write_atomic_synced(file, json::dump(value, json::Layout::Indented)); !written) {
    return failed(written.error());
  }
  // The folder is private already; the file is made so as well.
  ::chmod(file.c_str(), 0600);
  return true;
}

// The entry is valid only during the callback; copy out what is needed later. Loading happens with
// the lock held, so two callers cannot load the same project twice, and callers for other projects
// wait as well.
void with_entry(const fs::path& project, const std::function<void(CacheEntry&)>& work) {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  const std::string key = cache_key(project);
  auto it = c.entries.find(key);
  const Clock::time_point now = Clock::now();
  if (it == c.entries.end()) {
    Loaded loaded = load(project);
    CacheEntry entry;
    entry.store = std::move(loaded.store);
    entry.writable = loaded.writable;
    // Starts the save delay at loading: a change made 10 s after it becomes due 60 s after the
    // load, not 70.
    entry.last_saved = now;
    it = c.entries.emplace(key, std::move(entry)).first;
  }
  it->second.last_used = now;
  work(it->second);
}

std::vector<Memory> items_copy(const std::filesystem::path& project) {
  std::vector<Memory> items;
  with_entry(project, [&](CacheEntry& entry) { items = entry.store.items; });
  return items;
}

// Call with the cache lock held, as publish, sweep and flush_all do. On failure the entry stays
// dirty, so the change is not taken for saved.
bool save_entry(CacheEntry& entry) {
  if (!entry.writable) {
    vorod::log("could not save the memory of " + entry.store.project.string() + ": " +
               store_path(entry.store.project).string() + " could not be read, so it is left as it is");
    return false;
  }
  if (!save(entry.store)) return false;
  entry.dirty = false;
  entry.last_saved = Clock::now();
  return true;
}

// Draws again until the id is free among the items. update calls it in the same locked step as the
// merge, so no other item can take the id in between.
std::string new_id(const std::vector<Memory>& items) {
  for (;;) {
    std::string id = make_id(static_cast<std::uint32_t>(random_engine::this_thread()()));
    if (std::none_of(items.begin(), items.end(), [&](const Memory& m) { return m.id == id; })) return id;
  }
}

Outcome update(vorod::DaemonState& state, const fs::path& project, Memory item) {
  // A starting value only; the callback replaces it with what merge returns.
  Outcome outcome = Full{};
  with_entry(project, [&](CacheEntry& entry) {
    item.id = new_id(entry.store.items);
    outcome = merge(entry.store, item);
    if (!std::holds_alternative<Refused>(outcome) && !std::holds_alternative<Full>(outcome)) {
      // Dropped in this step, not only by the publish below: a search or an
      // already-known test in between must not read the old words.
      entry.index.reset();
      entry.dirty = true;
    }
  });
  // Nothing was stored, so there is nothing to publish. Otherwise publish must wait until here,
  // because it takes the cache lock itself.
  if (std::holds_alternative<Refused>(outcome) || std::holds_alternative<Full>(outcome)) return outcome;
  publish(state, project);
  // Only a newly added memory that came from a session is noted in that session's activity; one
  // typed by the user has no session here.
  if (const Added* added = std::get_if<Added>(&outcome); added && item.origin.session) {
    note_learned(state, *item.origin.session, added->id, item, item.origin.at);
  }
  return outcome;
}

// Writes every dirty entry without waiting for the save delay; an entry whose save fails stays
// dirty.
void flush_all() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  for (auto& [key, entry] : c.entries) {
    if (entry.dirty) save_entry(entry);
  }
}

void sweep() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  const Clock::time_point now = Clock::now();
  for (auto it = c.entries.begin(); it != c.entries.end();) {
    CacheEntry& entry = it->second;
    if (entry.dirty && now - entry.last_saved >= kSaveAfter) {
      // A failed save is tried again at the next sweep.
      if (!save_entry(entry)) entry.last_saved = now;
    }
    // Only clean entries leave, so an unsaved change is not lost with its entry. One that was
    // saved just above may leave in the same pass.
    if (!entry.dirty && now - entry.last_used >= kIdleAfter) {
      // erase returns the next iterator; the loop header does not advance, so each branch must.
      it = c.entries.erase(it);
    } else {
      ++it;
    }
  }
}

void note_learned(vorod::DaemonState& state, const proto::SessionId& session, const std::string& id,
                  const Memory& item, std::uint64_t at) {
  vorod::SessionHandle s = vorod::session(state, session);
  // A session that has ended gets no note; the memory itself is already stored.
  if (!s) return;
  vorod::Session::Guard core = s->lock();
  std::uint64_t turn_at = at;
  // Walks back to the newest prompt not later than the memory. With prompts at 100 and 200, a
  // memory from 150 belongs to the turn at 100; with no such prompt, its own time is used.
  for (auto it = core->activity.rbegin(); it != core->activity.rend(); ++it) {
    if (it->kind.is<proto::ActivityKind::Prompt>() && it->at <= at) {
      turn_at = it->at;
      break;
    }
  }
  vorod::push_activity(*core, state, proto::ActivityKind::Learned{id, item.kind, item.text, turn_at});
}

void mark_delivered(const fs::path& project, const std::vector<std::string>& ids,
                    const std::optional<proto::SessionId>& caller) {
  const std::uint64_t now = times::now_ms();
  with_entry(project, [&](CacheEntry& entry) {
    for (const std::string& id : ids) {
      auto it = std::find_if(entry.store.items.begin(), entry.store.items.end(),
                             [&](const Memory& m) { return m.id == id; });
      // An id that has left the store since the delivery is skipped.
      if (it != entry.store.items.end()) record_delivery(*it, caller, now);
    }
    // Marked but not published, so delivery counts reach the file with a later save and no
    // broadcast goes out for them.
    entry.dirty = true;
  });
}

void count_call(const fs::path& project, std::uint64_t day, CallKind which) {
  with_entry(project, [&](CacheEntry& entry) {
    Calls& calls = entry.store.calls;
    // Only one day is kept. After 3 extract calls on day 10, the first on day 11 resets the
    // counters and leaves extract at 1.
    if (calls.day != day) calls = Calls{day, 0, 0, 0};
    std::uint32_t& counter = which == CallKind::Extract    ? calls.extract
                             : which == CallKind::Condense ? calls.condense
                                                           : calls.review;
    counter += 1;
    entry.dirty = true;
  });
}

void add_promotion(std::uint64_t plan, const fs::path& project, std::string id, std::string target) {
  std::lock_guard lock(promotions_mu());
  // A second promotion under the same plan number replaces the first.
  promotions()[plan] = Promotion{project, std::move(id), std::move(target)};
}

// add_promotion must have run for this plan, otherwise the call returns without effect. The record
// is removed as it is taken, so finishing a plan twice marks the memory once.
void finish_promotion(vorod::DaemonState& state, std::uint64_t plan) {
  std::optional<Promotion> taken;
  {
    std::lock_guard lock(promotions_mu());
    auto it = promotions().find(plan);
    if (it == promotions().end()) return;
    taken = std::move(it->second);
    promotions().erase(it);
  }
  const std::uint64_t now = times::now_ms();
  with_entry(taken->project, [&](CacheEntry& entry) {
    // The memory may have been forgotten while the plan ran; then no item matches and no status
    // changes.
    for (Memory& item : entry.store.items) {
      if (item.id == taken->id) {
        item.status = Status::Promoted{taken->target, now};
        entry.dirty = true;
        break;
      }
    }
  });
  publish(state, taken->project);
}

// Drops the entries without saving them, dirty ones included. The next with_entry reads each
// project from its file again.
void forget_cache() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  c.entries.clear();
}

std::vector<fs::path> cached_projects() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  std::vector<fs::path> out;
  out.reserve(c.entries.size());
  // Returns the project path kept in the store, not the normalised key, which serves for lookup
  // alone.
  for (const auto& [key, entry] : c.entries) out.push_back(entry.store.project);
  return out;
}

}  // namespace memory
