/*
 * Replaces the text of forgotten memories in session activity and keeps the records that let a
 * memory be taken back. note_forgotten finds the sessions tied to the items, changes the live
 * entries and has rewrite_activity_file do the same on disk; a session that is not live gets the
 * disk part alone. The undo functions share one list behind one mutex, and each holds it for its
 * whole body.
 */
#include "cli/daemon/memory/forget.h"

#include <sys/stat.h>

#include <mutex>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/activity.h"
#include "core/proto/codec.h"
#include "core/proto/server_msg.h"
#include "core/versioned.h"

namespace memory {
namespace {

namespace fs = std::filesystem;

// Allocated once and never freed, so the mutex stays usable while static objects are destroyed at
// exit; the list below is kept the same way.
std::mutex& undo_mu() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::vector<UndoRecord>& undo_list() {
  static auto* list = new std::vector<UndoRecord>();
  return *list;
}

// Path equality also accepts a//b for a/b. Neither comparison looks at the disk, so a symlink and
// its target stay different.
bool same_path(const fs::path& a, const fs::path& b) { return a.native() == b.native() || a == b; }

// The entry's Learned record when it names one of `ids`.
proto::ActivityKind::Learned* learned_of(proto::ActivityEntry& entry, const std::set<std::string>& ids) {
  auto* learned = entry.kind.get_if<proto::ActivityKind::Learned>();
  return learned && ids.count(learned->memory) ? learned : nullptr;
}

}  // namespace

void remember_undo(UndoRecord record) {
  std::lock_guard lock(undo_mu());
  undo_list().push_back(std::move(record));
}

std::optional<UndoRecord> take_undo(const fs::path& project, std::string_view id) {
  std::lock_guard lock(undo_mu());
  auto& list = undo_list();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->memory.id != id || !same_path(it->project, project)) continue;
    // The record is moved out before erase destroys the element. Its age is not checked here, so
    // an old record can still be taken until sweep_undo drops it.
    UndoRecord record = std::move(*it);
    list.erase(it);
    return record;
  }
  return std::nullopt;
}

void sweep_undo(std::uint64_t now) {
  std::lock_guard lock(undo_mu());
  // The test guards the unsigned subtraction, which would wrap to a huge age for a record later
  // than now. A record made at 1,000 stays at 600,999 (age 599,999) and goes at 601,000.
  std::erase_if(undo_list(), [now](const UndoRecord& r) { return (now > r.at ? now - r.at : 0) >= kUndoWindowMs; });
}

void forget_undo() {
  std::lock_guard lock(undo_mu());
  undo_list().clear();
}

std::set<proto::SessionId> sessions_of(const std::vector<Memory>& items) {
  std::set<proto::SessionId> out;
  for (const Memory& item : items) {
    if (item.origin.session) out.insert(*item.origin.session);
    for (const Evidence& e : item.evidence) {
      if (e.session) out.insert(*e.session);
    }
  }
  return out;
}

void note_forgotten(vorod::DaemonState& state, const std::vector<Memory>& items) {
  std::set<std::string> ids;
  for (const Memory& item : items) ids.insert(item.id);
  if (ids.empty()) return;
  const std::string text = i18n::tr("forgotten at your request");
  for (const proto::SessionId& id : sessions_of(items)) {
    vorod::SessionHandle s = vorod::session(state, id);
    if (!s) {
      (void)rewrite_activity_file(id, ids, text);
      continue;
    }
    std::optional<proto::ServerMsg> history;
    {
      vorod::Session::Guard core = s->lock();
      bool changed = false;
      for (proto::ActivityEntry& entry : core->activity) {
        if (proto::ActivityKind::Learned* learned = learned_of(entry, ids)) {
          learned->text = text;
          changed = true;
        }
      }
      // The rewrite stands before the || so that it runs even when a live entry has already
      // changed. It needs the session's guard, which is still held here.
      changed = rewrite_activity_file(id, ids, text) || changed;
      if (changed) {
        history = proto::ServerMsg::History{id, {core->activity.begin(), core->activity.end()}};
      }
    }
    if (history) vorod::broadcast(state, *history, false);
  }
}

bool rewrite_activity_file(const proto::SessionId& session, const std::set<std::string>& ids, std::string_view text) {
  if (ids.empty()) return false;
  const fs::path file = paths::session_dir(session.text()) / "activity.jsonl";
  Result<std::optional<std::string>> read = versioned::read_file(file);
  if (!read || !*read) return false;
  std::string_view rest = **read;
  std::string out;
  out.reserve(rest.size());
  bool replaced = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::optional<std::string> rewritten;
    // The text search spares other lines a JSON parse. A line that passes it but is no matching
    // Learned entry is copied as it was.
    if (line.find("\"Learned\"") != std::string_view::npos) {
      Result<proto::ActivityEntry> entry = proto::from_json_text<proto::ActivityEntry>(line);
      if (entry) {
        if (proto::ActivityKind::Learned* learned = learned_of(*entry, ids)) {
          learned->text = std::string(text);
          Result<std::string> json = proto::to_json_text(*entry);
          if (json) rewritten = std::move(*json);
        }
      }
    }
    replaced = replaced || rewritten.has_value();
    out.append(rewritten ? std::string_view(*rewritten) : line).push_back('\n');
  }
  if (!replaced) return false;
  struct stat st {};
  // The mode is read before the write and put back after it, since an atomic replacement can leave
  // a new file with another mode.
  const bool had_mode = ::stat(file.c_str(), &st) == 0;
  if (::Status written = versioned::write_atomic_synced(file, out); !written) {
    vorod::log("activity of " + session.short_id() + ": " + written.error().text());
    return true;
  }
  if (had_mode) (void)::chmod(file.c_str(), st.st_mode & 07777);
  return true;
}

}  // namespace memory
