/*
 * Chooses which memories a session is shown and remembers which ones it has had. hook_context
 * parses a Claude hook event and leads to start_context for the project notes or to prompt_context
 * for items matching the prompt, while session_note and refresh_session_notes put text in
 * memory.md. The hook paths and session_note record their ids with deliver_to_session, and
 * prompt_context hands that set to pick_for_prompt so that items are not repeated. The set's mutex
 * is held for the map access alone.
 */
#include "cli/daemon/memory/inject.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/memory/learn/confirm.h"
#include "cli/daemon/memory/secrets.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/memory/tool.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "core/json.h"
#include "core/memory/notes.h"
#include "core/memory/search.h"
#include "core/memory/text.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/vault/index.h"
#include "core/versioned.h"
#include "core/window/kept.h"

namespace memory {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The lowest search score an item needs to join a prompt, however weak the other hits are.
constexpr float kPromptScore = 3.0F;
constexpr std::uintmax_t kInstructionFileLimit = 25600;

std::mutex& delivered_mu() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::map<proto::SessionId, std::set<std::string>>& delivered_ids() {
  static auto* ids = new std::map<proto::SessionId, std::set<std::string>>();
  return *ids;
}

// Every line of CLAUDE.md and AGENTS.md in the project folder; a file that
// is missing, too big or unreadable adds nothing.
std::vector<std::string> instruction_lines(const fs::path& project) {
  std::vector<std::string> lines;
  for (const char* name : {"CLAUDE.md", "AGENTS.md"}) {
    const fs::path file = project / name;
    std::error_code ec;
    // The size is checked before reading, so a file over the limit is not loaded. For a missing
    // file ec is set and the file is skipped.
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kInstructionFileLimit) continue;
    Result<std::optional<std::string>> text = versioned::read_file(file);
    if (!text || !*text) continue;
    std::string_view rest = **text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      lines.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return lines;
}

// A prompt's item must be as safe to show as any note.
bool may_add_to_prompt(const Memory& item, std::uint64_t now, const std::set<std::string>& delivered) {
  return may_show(item, now) && delivered.count(item.id) == 0;
}

std::optional<std::string> start_context(vorod::DaemonState& state, const proto::SessionInfo& info,
                                         const Json& body) {
  std::string source = "startup";
  auto found = body.find("source");
  if (found != body.end() && found->is_string()) source = found->get<std::string>();
  // After a compact or clear the conversation no longer holds the earlier notes. The set must be
  // dropped before the delivery below, or the new ids would be lost with the old.
  if (source == "compact" || source == "clear") drop_delivered(info.id);
  // A resumed session that was already given items gets no notes again. After a daemon restart its
  // set is empty, and the notes are sent once more.
  if (source == "resume" && !delivered_to(info.id).empty()) return std::nullopt;
  std::optional<ProjectNotes> notes = start_notes(state, info.project, kStartNotesLimit);
  if (!notes) return std::nullopt;
  deliver_to_session(state, info, notes->ids, Delivery::Session);
  return std::move(notes->text);
}

std::optional<std::string> prompt_context(vorod::DaemonState& state, const proto::SessionInfo& info,
                                          const Json& body) {
  auto found = body.find("prompt");
  if (found == body.end() || !found->is_string()) return std::nullopt;
  const std::string prompt(proto::trim(found->get_ref<const std::string&>()));
  if (prompt.empty()) return std::nullopt;
  Picked picked = pick_for_prompt(info.project, prompt, terms(prompt), times::now_ms(), delivered_to(info.id));
  std::optional<std::string> block = fit_notes(picked.lines, kPromptLimit, std::nullopt);
  if (!block) return std::nullopt;
  const auto fitted = static_cast<std::size_t>(std::count(block->begin(), block->end(), '\n'));
  // The block can hold fewer lines than were picked, so the ids are cut to the number of newlines
  // in it. Three ids and a block with two newlines leave the first two; the third is not recorded
  // as delivered and stays available to a later prompt.
  picked.ids.resize(std::min(fitted, picked.ids.size()));
  deliver_to_session(state, info, picked.ids, Delivery::Prompt);
  return redact(state, info.project, *block);
}

}  // namespace

Picked pick_for_prompt(const fs::path& project, std::string_view prompt, const std::vector<std::string>& terms,
                       std::uint64_t now, const std::set<std::string>& delivered) {
  // The candidates in their order, copied out: git is asked about their
  // files without the cache lock held.
  std::vector<Memory> candidates;
  with_entry(project, [&](CacheEntry& entry) {
    if (!entry.index) entry.index = build_index(entry.store.items);
    const std::vector<Hit> hits = search(*entry.index, prompt, std::nullopt, terms);
    if (hits.empty()) return;
    // The first hit is taken as the best, so this relies on search returning the highest score
    // first.
    const float best = hits.front().score;
    for (const Hit& hit : hits) {
      // A hit needs both the fixed score and half of the best one. With a best of 8, a hit of 3.5
      // fails because it is below 4; with a best of 4, a hit of 2.5 passes the half but fails the
      // 3.
      if (hit.score < kPromptScore || hit.score < best / 2.0F) continue;
      if (hit.position >= entry.store.items.size()) continue;
      const Memory& item = entry.store.items[hit.position];
      if (may_add_to_prompt(item, now, delivered)) candidates.push_back(item);
    }
  });
  Picked picked;
  for (const Memory& item : candidates) {
    if (!git::is_tracked_cached(project, item)) continue;
    picked.lines.push_back(notes_line(item, now));
    picked.ids.push_back(item.id);
    // The limit counts items that passed the git check, so an untracked one does not use up a
    // place.
    if (picked.ids.size() == kPromptItems) break;
  }
  return picked;
}

std::optional<ProjectNotes> start_notes(vorod::DaemonState& state, const fs::path& project, std::size_t limit) {
  const std::vector<std::string> lines = instruction_lines(project);
  std::vector<Memory> items = vorod::learn::project_items(project).items;
  // A preference about files the project no longer tracks is left out.
  std::erase_if(items, [&](const Memory& item) { return !git::is_tracked_cached(project, item); });
  // Every preference applies until sessions say what they work on.
  std::optional<Notes> notes = memory_notes_text(items, times::now_ms(), limit, lines, nullptr);
  if (!notes) return std::nullopt;
  return ProjectNotes{redact(state, project, notes->text), std::move(notes->ids)};
}

void deliver_to_session(vorod::DaemonState& state, const proto::SessionInfo& session,
                        const std::vector<std::string>& ids, Delivery how) {
  if (ids.empty()) return;
  {
    // The inner block releases this lock before mark_delivered and log_delivery run, which keeps
    // other locks from being taken inside it.
    std::lock_guard lock(delivered_mu());
    delivered_ids()[session.id].insert(ids.begin(), ids.end());
  }
  mark_delivered(session.project, ids, session.id);
  log_delivery(state, session.id, ids, how);
}

std::set<std::string> delivered_to(const proto::SessionId& session) {
  std::lock_guard lock(delivered_mu());
  auto found = delivered_ids().find(session);
  // The set is copied under the lock, because another thread may change it as soon as the lock is
  // released.
  return found == delivered_ids().end() ? std::set<std::string>{} : found->second;
}

void drop_delivered(const proto::SessionId& session) {
  std::lock_guard lock(delivered_mu());
  delivered_ids().erase(session);
}

std::optional<ProjectNotes> note_for_session(vorod::DaemonState& state, const proto::SessionInfo& session) {
  const proto::AgentKind kind = session.agent.kind;
  if (!settings::flag("memory", true) || kind == proto::AgentKind::Shell) return std::nullopt;
  // Agents other than Claude get nothing from hook_context, so the notes themselves go into their
  // file.
  if (kind != proto::AgentKind::Claude) return start_notes(state, session.project, kSessionNoteLimit);
  const std::size_t active = vorod::learn::project_items(session.project).active;
  if (active == 0) return std::nullopt;
  const std::string count = active == 1 ? std::string("1 memory") : std::to_string(active) + " memories";
  // The ids stay empty because no item is shown, just the count. deliver_to_session then returns
  // at once, and the items remain free for the hooks to deliver.
  return ProjectNotes{"This project has " + count +
                          " in Voro (facts, decisions, the user's way of working). Search with voro_recall before "
                          "you start.",
                      {}};
}

void session_note(vorod::DaemonState& state, const proto::SessionInfo& session) {
  std::optional<ProjectNotes> note = note_for_session(state, session);
  // Without a note an earlier memory.md is removed, so a resumed session does not keep outdated
  // text.
  if (!note) return write_session_note(session, std::nullopt);
  deliver_to_session(state, session, note->ids, Delivery::Instructions);
  write_session_note(session, note->text);
}

void write_session_note(const proto::SessionInfo& session, const std::optional<std::string>& text) {
  const fs::path file = paths::session_dir(session.id.text()) / "memory.md";
  std::error_code ec;
  if (!text) {
    fs::remove(file, ec);
    return;
  }
  (void)versioned::write_atomic(file, *text);
}

void refresh_session_notes(vorod::DaemonState& state, const fs::path& project) {
  for (const vorod::SessionHandle& s : vorod::sessions(state)) {
    const proto::SessionInfo info = s->info();
    if (info.project.native() != project.native() && info.project != project) continue;
    struct stat st {};
    // A session without the file is skipped, so a refresh updates or removes notes but does not
    // create them. It records no delivery either.
    if (::stat((paths::session_dir(info.id.text()) / "memory.md").c_str(), &st) != 0) continue;
    std::optional<ProjectNotes> note = note_for_session(state, info);
    write_session_note(info, note ? std::optional<std::string>(std::move(note->text)) : std::nullopt);
  }
}

std::optional<std::string> hook_context(vorod::DaemonState& state, const vorod::SessionHandle& session,
                                        proto::AgentKind kind, std::string_view event) {
  if (kind != proto::AgentKind::Claude || !session) return std::nullopt;
  // These searches of the raw text turn away other events before the settings lookup and the
  // parse. They are just a filter: another field could hold the same string, so the parsed
  // hook_event_name decides below.
  const bool start = event.find("\"SessionStart\"") != std::string_view::npos;
  if (!start && event.find("\"UserPromptSubmit\"") == std::string_view::npos) return std::nullopt;
  if (!settings::flag("memory", true)) return std::nullopt;
  // Known secrets are masked before the parse, so the prompt is searched in its masked form.
  Result<Json> parsed = json::parse(vault::mask_known_secrets(event));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto name = parsed->find("hook_event_name");
  if (name == parsed->end() || !name->is_string()) return std::nullopt;
  const proto::SessionInfo info = session->info();
  if (*name == "SessionStart") return start_context(state, info, *parsed);
  if (*name == "UserPromptSubmit") return prompt_context(state, info, *parsed);
  return std::nullopt;
}

}  // namespace memory
