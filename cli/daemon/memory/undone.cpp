/*
 * Marks stale what a session taught the memory during turns that were undone. undo_since turns the
 * restored target into a moment by searching the session's activity; forget_undone_turns then
 * marks that session's items from that moment on under the cache lock, and publishes once the lock
 * is released.
 */
#include "cli/daemon/memory/undone.h"

#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"
#include "core/times.h"

namespace activity {

std::optional<std::uint64_t> undo_since(const std::vector<proto::ActivityEntry>& entries, std::string_view target) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto* changes = entries[i].kind.get_if<proto::ActivityKind::Changes>();
    if (!changes) continue;
    if (changes->to == target) return entries[i].at;
    if (changes->from != target) continue;
    // The target is the state before this change, so its whole turn goes: back to the nearest
    // earlier prompt. A prompt at 1000 and a change at 1500 give 999; a prompt at 0 stays 0, as
    // the unsigned value would wrap.
    for (std::size_t j = i; j-- > 0;) {
      if (entries[j].kind.is<proto::ActivityKind::Prompt>() && entries[j].at <= entries[i].at) {
        return entries[j].at == 0 ? 0 : entries[j].at - 1;
      }
    }
    return entries[i].at;
  }
  return std::nullopt;
}

}  // namespace activity

namespace memory {

std::size_t forget_undone_turns(vorod::DaemonState& state, const proto::SessionId& session, std::string_view target) {
  vorod::SessionHandle s = vorod::session(state, session);
  if (!s) return 0;
  const std::vector<proto::ActivityEntry> entries = s->activity();
  const std::optional<std::uint64_t> since = activity::undo_since(entries, target);
  if (!since) return 0;
  const std::filesystem::path project = s->info().project;
  const std::uint64_t now = times::now_ms();
  const std::string why = i18n::tr("the turn that taught it was undone");
  std::size_t marked = 0;
  with_entry(project, [&](CacheEntry& entry) {
    for (Memory& item : entry.store.items) {
      if (item.origin.session != session || item.origin.at < *since) continue;
      // Items in other states keep the status they have.
      if (!item.status.is<Status::Active>() && !item.status.is<Status::Pending>()) continue;
      item.status = Status::Stale{why, now};
      ++marked;
    }
    if (marked > 0) entry.dirty = true;
  });
  if (marked == 0) return 0;
  vorod::log("memory: " + std::to_string(marked) + " memory(ies) from undone turns in " + session.short_id());
  publish(state, project);
  return marked;
}

}  // namespace memory
