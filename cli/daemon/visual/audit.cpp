/*
 * Compares the pages before and after an agent's turn and publishes what differs. audit_turn takes
 * the turn's first snapshot out of the shared turn record, probes the same pages again without
 * holding the lock, and passes both to visual_check. The pictures are written first, then the card
 * that names them, then the note and the activity entry. The note waits in a map with its own lock
 * until take_note removes it.
 */
#include "cli/daemon/visual/audit.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/visual/enabled.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/activity.h"
#include "core/proto/show.h"
#include "core/show/store.h"
#include "core/times.h"
#include "core/versioned.h"

namespace vorod::visual {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// Picture pairs on one card; the title and the problem list still count everything the check
// returned.
constexpr std::size_t kMaxShots = 4;
constexpr std::size_t kNoteBytes = 700;
constexpr std::string_view kNoteOpening =
    "Voro visual audit at the end of your last turn (before and after your pages on desktop and phone): ";

// Taken on its own in this code, never together with the turns lock or a session's lock.
std::mutex notes_mu;
std::map<proto::SessionId, std::string> notes;  // guarded by notes_mu

void card_failed(const proto::SessionId& session, const std::string& why) {
  log("visual audit of " + session.short_id() + ": the card did not come out: " + why);
}

}  // namespace

std::optional<std::string> take_note(const proto::SessionId& session) {
  std::lock_guard<std::mutex> lock(notes_mu);
  auto it = notes.find(session);
  if (it == notes.end()) return std::nullopt;
  // Moved out and erased under one lock, so two callers cannot both get the same note.
  std::string note = std::move(it->second);
  notes.erase(it);
  return note;
}

void drop_note(const proto::SessionId& session) {
  std::lock_guard<std::mutex> lock(notes_mu);
  notes.erase(session);
}

std::string note_text(const std::vector<std::string>& lines) {
  std::string note(kNoteOpening);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string piece = i == 0 ? lines[i] : "; " + lines[i];
    // The limit counts the opening and the lines so far. The "; …" mark and the closing sentence
    // are added on top. Lines go in whole or not at all, and the first that does not fit ends the
    // list even if a later one is shorter.
    if (note.size() + piece.size() > kNoteBytes) {
      note += "; …";
      break;
    }
    note += piece;
  }
  return note + ". Check that this was intended.";
}

std::string card_title(std::uint32_t changed, std::size_t problems) {
  // Zero changed screens is a real case: a card is also made for problems alone, such as a new
  // console error on a page that looks the same.
  const std::string screens = changed == 0   ? tr("no screen changed")
                              : changed == 1 ? tr("1 screen changed")
                                             : tr("%{n} screens changed", {{"n", changed}});
  if (problems == 0) return tr("Before and after: %{screens}", {{"screens", screens}});
  if (problems == 1) return tr("Before and after: %{screens}, 1 problem", {{"screens", screens}});
  return tr("Before and after: %{screens}, %{n} problems", {{"screens", screens}, {"n", problems}});
}

std::pair<std::uint32_t, std::uint32_t> jpeg_pixels(std::string_view jpeg) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  const auto u16 = [&](std::size_t i) { return std::uint32_t(at(i)) << 8 | at(i + 1); };
  // The loop reads up to nine bytes past its position, which starts at 2, after the two-byte start
  // marker; shorter data has no room for a frame header.
  if (jpeg.size() <= 11) return {0, 0};
  std::size_t pos = 2;
  while (pos + 9 < jpeg.size() && at(pos) == 0xFF) {
    const unsigned char marker = at(pos + 1);
    // C0 to CF are the frame headers except C4, C8 and CC, which mark other segments. In a frame
    // header the height is at offset 5 and the width at offset 7, both big-endian: the bytes 01 86
    // give 390.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      return {u16(pos + 7), u16(pos + 5)};
    }
    // The segment length counts its own two bytes but not the marker. A segment at 2 with length
    // 16 puts the next at 2 + 2 + 16 = 20. Each step moves ahead by at least 2, so the loop ends
    // on broken data as well.
    const std::size_t next = pos + 2 + u16(pos + 2);
    if (next + 9 >= jpeg.size()) return {0, 0};
    pos = next;
  }
  return {0, 0};
}

void audit_turn(DaemonState& state, const TurnEnded& ended) {
  const proto::SessionId& id = ended.session;
  std::optional<Snapshot> before;
  std::uint64_t started_at = 0;
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(turns_mu());
    auto it = turns().find(id);
    if (it == turns().end()) return;
    // Taken out of the record, so the same starting snapshot cannot be audited a second time.
    before = std::move(it->second.before);
    it->second.before.reset();
    started_at = it->second.started_at;
    folder = it->second.folder;
    // A turn below the threshold is not probed: its starting snapshot, given the tree of the
    // turn's end, serves as the after.
    if (!passes_threshold(ended.changes)) {
      // The pages look as they did at the turn's start.
      if (before) before->tree = ended.tree;
      it->second.after = std::move(before);
      return;
    }
  }
  if (!before) return;

  const Inputs in = inputs();
  const auto t0 = std::chrono::steady_clock::now();
  Result<std::vector<Screen>> screens =
      in.probe ? in.probe(state, id, before->pages) : Result<std::vector<Screen>>(Error("no page probe"));
  if (!screens) {
    log("visual audit of " + id.short_id() + ": the after did not come out: " + screens.error().text());
    return;
  }
  Snapshot after{folder.empty() ? before->folder : folder, before->pages, std::move(*screens), ended.tree};
  const CheckResult check = visual_check(before->screens, after);
  {
    // The lock was free during the probe, so the record may be gone and is looked up again. The
    // snapshot is copied because its pictures are still needed below.
    std::lock_guard<std::mutex> lock(turns_mu());
    if (auto it = turns().find(id); it != turns().end()) it->second.after = after;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  log("visual audit of " + id.short_id() + ": " + std::to_string(check.changed) + " screen(s) changed, " +
      std::to_string(check.lines.size()) + " problem(s), " + std::to_string(ms) + " ms");
  if (check.changed == 0 && check.lines.empty()) return;

  const std::string card_id = proto::Uuid::random().hex().substr(0, 12);
  const fs::path dir = paths::session_dir(id.text()) / "shows";
  if (Status made = paths::create_folders(dir); !made) return card_failed(id, made.error().text());

  std::vector<const ScreenResult*> shown;
  for (const ScreenResult& r : check.screens) {
    if (r.changed || !r.problems.empty()) shown.push_back(&r);
  }
  // Screens with the most problems come first and equal ones keep the check's order: counts 0, 2,
  // 1, 2 become 2, 2, 1, 0, and the cut to four drops from the end.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const ScreenResult* a, const ScreenResult* b) { return a->problems.size() > b->problems.size(); });
  if (shown.size() > kMaxShots) shown.resize(kMaxShots);

  show::Body::Audit body;
  for (std::size_t n = 0; n < shown.size(); ++n) {
    const Screen& b = before->screens[shown[n]->before];
    const Screen& a = after.screens[shown[n]->after];
    show::AuditShot shot;
    // The names join the card's id, the position and a letter, "a" for before and "b" for after,
    // so cards in the shared folder do not overwrite each other's pictures.
    shot.before = card_id + std::to_string(n) + "a.jpg";
    shot.after = card_id + std::to_string(n) + "b.jpg";
    // Both pictures must be on disk before the card is saved, or the card would name files that do
    // not exist. A failure here also leaves out the note and the activity entry.
    if (Status w = versioned::write_atomic(dir / shot.before, b.jpeg); !w) return card_failed(id, w.error().text());
    if (Status w = versioned::write_atomic(dir / shot.after, a.jpeg); !w) return card_failed(id, w.error().text());
    std::tie(shot.w, shot.h) = jpeg_pixels(a.jpeg);
    shot.page = page_label(a.url);
    shot.width = a.width;
    shot.changed = shown[n]->changed;
    shot.problems = std::uint32_t(shown[n]->problems.size());
    body.shots.push_back(std::move(shot));
  }
  body.problems = check.lines;

  show::Show card;
  card.id = card_id;
  card.at = times::now_ms();
  card.title = card_title(check.changed, check.lines.size());
  card.body = show::Body{std::move(body)};
  if (Status saved = show::save_card(id.text(), card); !saved) return card_failed(id, saved.error().text());

  // Screens that changed without a problem give a card but no note. A new note replaces one that
  // was not taken yet.
  if (!check.lines.empty()) {
    std::lock_guard<std::mutex> lock(notes_mu);
    notes[id] = note_text(check.lines);
  }

  // The session may have been closed during the probe; the card is then saved without an activity
  // entry.
  if (SessionHandle s = session(state, id)) {
    {
      auto core = s->lock();
      push_activity(*core, state,
                    proto::ActivityKind{proto::ActivityKind::VisualAudit{
                        card_id, card.title, std::uint32_t(check.lines.size()), started_at}});
    }
    // Called after the block above has released the session's lock.
    save_soon(state);
  }
}

}  // namespace vorod::visual
