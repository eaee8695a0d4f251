/*
 * Keeps one in-memory note per session about its latest noteworthy agent launch. note_launch first
 * asks the catalogue whether the kind is worth noting and then stores the note; launch_note and
 * forget_launch read and erase it. All three reach the table under one mutex, and nothing is
 * written to disk.
 */
#include "cli/daemon/launch/launch_notes.h"

#include <map>
#include <mutex>

#include "core/times.h"

namespace shipyard {
namespace {

// How a CLI reports its own start (0 and 1: it does, 2: it stays quiet) and
// whether it resumes a conversation of its own.
struct CatalogueEntry {
  int report_mode;
  bool resumes;
};

std::optional<CatalogueEntry> catalogue(proto::AgentKind kind) {
  using K = proto::AgentKind;
  switch (kind) {
    case K::Claude: return CatalogueEntry{0, true};
    case K::Codex: return CatalogueEntry{1, true};
    case K::Cursor:
    case K::Grok: return CatalogueEntry{2, true};
    case K::Antigravity:
    case K::OpenCode:
    case K::Amp:
    case K::Muse: return CatalogueEntry{2, false};
    case K::Shell:
    case K::Custom: return std::nullopt;
  }
  // Reached only by a value outside the enumerators, which is treated like a shell.
  return std::nullopt;
}

std::mutex notes_mu;
std::map<proto::SessionId, LaunchNote>& notes() {  // guarded by notes_mu
  static std::map<proto::SessionId, LaunchNote> table;
  return table;
}

}  // namespace

void note_launch(const proto::SessionId& session, proto::AgentKind kind, const std::string& program, bool resumed,
                 bool with_prompt) {
  std::optional<CatalogueEntry> entry = catalogue(kind);
  if (!entry) return;
  const bool quiet = entry->report_mode == 2;
  // A quiet CLI is noted only when it resumes its own conversation: a resumed Grok passes, a fresh
  // Grok or a resumed Amp does not, and any older note then stays as it was.
  if (quiet && !(resumed && entry->resumes)) return;
  LaunchNote note;
  note.session = session;
  note.program = program;
  note.at_ms = times::now_ms();
  note.with_prompt = with_prompt;
  note.quiet = quiet;
  note.fresh = resumed ? !entry->resumes : true;
  note.kind = kind;
  std::lock_guard<std::mutex> lock(notes_mu);
  notes()[session] = std::move(note);
}

std::optional<LaunchNote> launch_note(const proto::SessionId& session) {
  std::lock_guard<std::mutex> lock(notes_mu);
  auto it = notes().find(session);
  if (it == notes().end()) return std::nullopt;
  // Hands out a copy, since the entry may be replaced or erased once the lock is released.
  return it->second;
}

void forget_launch(const proto::SessionId& session) {
  std::lock_guard<std::mutex> lock(notes_mu);
  notes().erase(session);
}

}  // namespace shipyard
