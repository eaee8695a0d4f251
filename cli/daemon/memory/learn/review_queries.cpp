/*
 * Decides which stored items a turn review may check and which changed paths are worth a diff. One
 * private test, reviewable, serves reviewable_items, has_reviewable and review_paths, so they
 * agree when given the same time and include_plain. The budget takes two steps under separate
 * locks: ask review_budget_left, then call count_review before the model runs.
 */
#include "cli/daemon/memory/learn/review_queries.h"

#include <algorithm>
#include <chrono>

#include "cli/daemon/conflicts/merge.h"
#include "cli/daemon/memory/learn/store_ops.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/memory/avoid.h"
#include "core/memory/diff.h"
#include "core/memory/guards.h"
#include "core/times.h"

namespace vorod::learn {
namespace {

namespace fs = std::filesystem;
using memory::Memory;

// A decision with avoid entries fits either way; one without needs include_plain, as a preference
// does. Facts never fit.
bool kind_fits(const Memory& item, bool include_plain) {
  switch (item.kind) {
    case memory::Kind::Fact: return false;
    case memory::Kind::Decision: return include_plain || !item.avoid.empty();
    case memory::Kind::Preference: return include_plain;
  }
  return false;
}

// The text test is the only costly one, so it comes last.
bool reviewable(const Memory& item, std::uint64_t now, bool include_plain) {
  if (!item.status.is<memory::Status::Active>()) return false;
  // Only an agent's own items need confirming; those of other authors pass without it.
  if (item.origin.by.is<memory::Author::Agent>() && !item.confirmed) return false;
  // A later reach replaces the creation time: an item made 100 days ago but reached 10 days ago
  // has an age of 10 days and stays in.
  const std::uint64_t since = item.reach.last_at.value_or(item.origin.at);
  // The times are unsigned, so a time ahead of now would wrap to a huge age; it counts as 0
  // instead.
  if ((now > since ? now - since : 0) >= kReviewableAge) return false;
  if (!kind_fits(item, include_plain)) return false;
  if (item.origin.via != memory::Via::Typed && !item.edited) {
    if (memory::looks_injected(item.text) || (item.why && memory::looks_injected(*item.why))) return false;
  }
  return true;
}

}  // namespace

// The pointers lead into the caller's vector, which must outlive them and must not grow or be
// reordered meanwhile.
std::vector<const Memory*> reviewable_items(const std::vector<Memory>& items, std::uint64_t now, bool include_plain) {
  std::vector<const Memory*> out;
  for (const Memory& item : items) {
    if (reviewable(item, now, include_plain)) out.push_back(&item);
  }
  return out;
}

// The generated test comes first, so even a pattern that matches cannot bring such a file in.
// review_paths repeats this rule with stored results; change both together.
bool covers(const Memory& item, const std::string& path) {
  if (conflicts::is_generated_file(path)) return false;
  if (item.files.empty()) return !memory::is_doc_path(path);
  return std::any_of(item.files.begin(), item.files.end(),
                     [&](const std::string& pattern) { return memory::file_matches(pattern, path); });
}

bool has_reviewable(const fs::path& project, std::uint64_t now) {
  bool any = false;
  memory::with_entry(project, [&](memory::CacheEntry& entry) {
    any = std::any_of(entry.store.items.begin(), entry.store.items.end(),
                      [&](const Memory& item) { return reviewable(item, now, true); });
  });
  return any;
}

bool review_budget_left(const fs::path& project, std::uint64_t day) {
  bool left = false;
  memory::with_entry(project, [&](memory::CacheEntry& entry) {
    // Yesterday's count must be cleared before it is read, or a used-up day would block the next
    // one.
    roll_over(entry.store.calls, day);
    left = entry.store.calls.review < kReviewsPerDay;
  });
  return left;
}

void count_review(const fs::path& project, std::uint64_t day) {
  memory::count_call(project, day, memory::CallKind::Review);
}

std::optional<std::vector<std::string>> review_paths(DaemonState& state, const proto::SessionId& session,
                                                     const std::vector<std::string>& changed) {
  if (!settings::flag("memory", true)) return std::nullopt;
  const bool include_plain = settings::flag("memory_reviewer", false);
  SessionHandle handle = vorod::session(state, session);
  if (!handle) return std::nullopt;
  const fs::path project = handle->info().project;
  const std::uint64_t now = times::now_ms();
  // What each path is does not depend on the item: worked out once, before
  // the lock; under it a path covered once is not looked at again.
  std::vector<bool> doc(changed.size(), false);
  std::vector<bool> covered(changed.size(), false);
  std::vector<std::size_t> open;  // the paths no item has covered yet
  for (std::size_t i = 0; i < changed.size(); ++i) {
    // A generated path never enters open, so its covered flag stays false.
    if (conflicts::is_generated_file(changed[i])) continue;
    doc[i] = memory::is_doc_path(changed[i]);
    open.push_back(i);
  }
  memory::with_entry(project, [&](memory::CacheEntry& entry) {
    for (const Memory& item : entry.store.items) {
      if (open.empty()) break;
      if (!reviewable(item, now, include_plain)) continue;
      // The predicate also records the hit: a covered index leaves open, and later items test only
      // the rest.
      std::erase_if(open, [&](std::size_t i) {
        const bool hit = item.files.empty() ? !doc[i]
                                            : std::any_of(item.files.begin(), item.files.end(), [&](const std::string& f) {
                                                return memory::file_matches(f, changed[i]);
                                              });
        if (hit) covered[i] = true;
        return hit;
      });
    }
  });
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (covered[i]) paths.push_back(changed[i]);
  }
  std::sort(paths.begin(), paths.end());
  // unique drops only neighbours, so the sort has to come first.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  if (paths.empty()) return std::nullopt;
  return paths;
}

}  // namespace vorod::learn
