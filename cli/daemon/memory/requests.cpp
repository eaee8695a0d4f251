/*
 * Answers the apps' requests to list, edit and promote project memory. app_request picks the arm,
 * and edits pass through handle_memory_request, which changes the store under the cache lock and
 * afterwards tells clients, session notes and cards. New or rewritten text is tested for secrets
 * before it reaches the store, and a promoted line before it leaves it. Listing and promoting
 * first work out the caller's scope. Work that needs the cache again, such as publish, runs after
 * with_entry has returned, because its lock is not recursive.
 */
#include "cli/daemon/memory/requests.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/central/mod.h"
#include "cli/daemon/learn/learn.h"
#include "cli/daemon/memory/cards.h"
#include "cli/daemon/memory/forget.h"
#include "cli/daemon/memory/inject.h"
#include "cli/daemon/memory/learn/queue.h"
#include "cli/daemon/memory/memory_scope.h"
#include "cli/daemon/memory/secrets.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/memory/merge.h"
#include "core/memory/text.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/versioned.h"

namespace memory {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// Limits on what Remember stores. Longer input is cut, not refused.
constexpr std::size_t kTextLimit = 200;
constexpr std::size_t kWhyLimit = 240;
constexpr std::size_t kQuoteLimit = 160;
constexpr std::size_t kFilesLimit = 8;

Error secret_error() {
  return Error(tr("It seems to contain a secret. Store the value in the Vault and remember only where it is (e.g. "
                  "STRIPE_KEY in the Vault)."));
}

bool any_secret(vorod::DaemonState& state, const fs::path& project, const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return has_secret(state, project, t); });
}

::Status remember(vorod::DaemonState& state, const fs::path& project, const Edit::Remember& edit, std::uint64_t now) {
  const std::string text = squash_spaces(edit.text);
  // Tested after the squashing, so it is the cleaned text that must not be empty. A reason left
  // empty by the same cleaning is stored as no reason.
  if (text.empty()) return Error(tr("Write the memory."));
  std::optional<std::string> why;
  if (edit.why) {
    std::string cleaned = squash_spaces(*edit.why);
    if (!cleaned.empty()) why = std::move(cleaned);
  }
  // The full texts are tested before any cut. Testing the shortened form could miss a secret that
  // the limit splits, and files beyond the eighth are tested although they are not kept.
  if (has_secret(state, project, text) || (why && has_secret(state, project, *why)) ||
      any_secret(state, project, edit.files)) {
    return secret_error();
  }
  Memory item;
  item.kind = edit.kind;
  item.text = proto::truncate(text, kTextLimit);
  if (why) item.why = proto::truncate(*why, kWhyLimit);
  // The minimum keeps the end iterator in range: 3 files keep 3, 12 files keep the first 8.
  item.files.assign(edit.files.begin(), edit.files.begin() + std::min(edit.files.size(), kFilesLimit));
  item.origin.by = Author::You{};
  item.origin.via = Via::Typed;
  item.origin.at = now;
  item.origin.head = git::output(project, {"rev-parse", "--short", "HEAD"});
  item.origin.quote = proto::truncate(text, kQuoteLimit);
  item.seen = 1;
  // What the user types is active and confirmed from the start.
  item.status = Status::Active{};
  item.confirmed = true;
  // update assigns the id and publishes an accepted item itself. Full means the store was left
  // without the new item.
  if (std::holds_alternative<Full>(update(state, project, std::move(item)))) {
    return Error(tr("This project's memory is full of what never leaves on its own. Forget something first."));
  }
  return {};
}

// A Change, Confirm, Dispute or Forget on the store; the item it removed.
Result<std::optional<Memory>> edit_store(const fs::path& project, const Edit& edit, std::uint64_t now) {
  // Lives outside the callback because with_entry returns nothing; it is examined once the lock is
  // released.
  EditResult result;
  with_entry(project, [&](CacheEntry& entry) {
    result = apply_edit(entry.store, edit, now);
    // A refused edit leaves the mark alone, so it causes no write by itself.
    if (!std::holds_alternative<EditError>(result)) entry.dirty = true;
  });
  if (const EditError* error = std::get_if<EditError>(&result)) return Error(tr(error->text));
  // A Memory in the result is the removed item, handed on so the caller can offer an undo. Other
  // successful edits give an empty optional.
  if (Memory* removed = std::get_if<Memory>(&result)) return std::optional<Memory>(std::move(*removed));
  return std::optional<Memory>();
}

::Status forget_all(vorod::DaemonState& state, const fs::path& project) {
  // The files go to the Trash before the cached store is emptied, so a failed move returns with
  // the memories still in the cache. A file that does not exist is skipped.
  for (const fs::path& file : {store_path(project), vorod::learn::queue_path(project)}) {
    std::error_code ec;
    if (!fs::exists(file, ec)) continue;
    if (::Status moved = paths::move_to_trash(file); !moved) {
      return Error(tr("Could not move the file to the Trash: %{e}", {{"e", moved.error().text()}}));
    }
  }
  // The candidate queue belongs to the learner thread, so it is cleared through a job and not
  // touched from here.
  vorod::learn::send_job(vorod::learn::Forget{project});
  std::vector<Memory> items;
  with_entry(project, [&](CacheEntry& entry) {
    // Copied before the items are forgotten, since the log line and note_forgotten below still
    // need them.
    items = entry.store.items;
    forget_all_items(entry.store);
    entry.dirty = true;
  });
  vorod::log(std::to_string(items.size()) + " memories of " + project.string() + " forgotten");
  remove_cards(state, [&](const Card& c) { return c.project.native() == project.native() || c.project == project; });
  note_forgotten(state, items);
  return {};
}

// The memory whose cards an edit settles: Confirm, Dispute and Forget.
const std::string* card_memory(const Edit& edit) {
  // The pointer refers into the edit and is valid only as long as the edit is. The other edits
  // give null; ForgetAll removes its project's cards itself.
  if (const auto* e = edit.get_if<Edit::Confirm>()) return &e->id;
  if (const auto* e = edit.get_if<Edit::Dispute>()) return &e->id;
  if (const auto* e = edit.get_if<Edit::Forget>()) return &e->id;
  return nullptr;
}

// An agent that cannot be identified, or whose session is gone, gets NoProject and so is refused
// every project. The session id is read only after identified_agent has passed.
MemoryScope scope_of(vorod::DaemonState& state, const caller::Caller& who) {
  if (who.counts_as_user()) return Unrestricted{};
  if (!who.identified_agent()) return NoProject{};
  vorod::SessionHandle s = vorod::session(state, *who.session);
  if (!s) return NoProject{};
  return ProjectRoot{s->info().project};
}

// Path equality also matches spellings that differ in repeated separators, such as /work//app and
// /work/app.
bool listed(const std::vector<fs::path>& projects, const fs::path& p) {
  return std::any_of(projects.begin(), projects.end(),
                     [&](const fs::path& q) { return q.native() == p.native() || q == p; });
}

// The cached projects, then those named by the store files of the memory
// folder; unreadable files are skipped.
std::vector<fs::path> every_project() {
  std::vector<fs::path> projects = cached_projects();
  std::error_code ec;
  std::vector<fs::path> files;
  // A directory error ends the loop without failing the request: a missing folder adds nothing,
  // and files found before the error are still used.
  for (fs::directory_iterator it(dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Queue files also end in .json, so they need the second test to be left out.
    if (name.ends_with(".json") && !name.ends_with(".queue.json")) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the order of the replies repeatable.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    Result<std::optional<std::string>> text = versioned::read_file(file);
    if (!text || !*text) continue;
    Result<nlohmann::ordered_json> parsed = json::parse(**text);
    if (!parsed || !parsed->is_object()) continue;
    // The project path is taken from inside the file, because the file name holds only the key
    // made from it.
    auto found = parsed->find("project");
    if (found == parsed->end() || !found->is_string()) continue;
    const fs::path project = found->get<std::string>();
    if (!listed(projects, project)) projects.push_back(project);
  }
  return projects;
}

::Status list(const vorod::RequestContext& r, const proto::ClientMsg::ListMemories& m) {
  const MemoryScope scope = scope_of(*r.state, r.who);
  if (m.project) {
    // The scope is checked on the same root whose items are sent, so a path deeper in the
    // repository is first brought to its root.
    const fs::path root = git::common_root(*m.project);
    VORO_TRY_STATUS(check_own_project(scope, root));
    vorod::reply(r.reply, proto::ServerMsg::Memories{root, items_copy(root)});
    return {};
  }
  // Without a named project, one message goes out per project. NoProject matches neither test
  // below, so it receives no message and the request still succeeds.
  std::vector<fs::path> projects;
  if (std::holds_alternative<Unrestricted>(scope)) projects = every_project();
  if (const auto* own = std::get_if<ProjectRoot>(&scope)) projects.push_back(own->root);
  for (const fs::path& project : projects) {
    vorod::reply(r.reply, proto::ServerMsg::Memories{project, items_copy(project)});
  }
  return {};
}

// Takes the clients lock for the lookup; a connection no longer in the table counts as not
// following.
bool follows(vorod::DaemonState& state, vorod::ConnectionId id) {
  std::lock_guard lock(state.clients_mu);
  auto found = state.clients.find(id);
  return found != state.clients.end() && found->second.follows;
}

::Status edit(const vorod::RequestContext& r, const proto::ClientMsg::EditMemory& m) {
  VORO_TRY_STATUS(handle_memory_request(*r.state, m.project, m.edit));
  // The main app's followers already have the broadcast.
  if (r.client_kind == 0 && follows(*r.state, r.connection)) return {};
  // Any other client gets the resulting items as a direct reply.
  vorod::reply(r.reply, proto::ServerMsg::Memories{m.project, items_copy(m.project)});
  return {};
}

// promoted_text adds its own "because", so a reason stored as "because it is local" must lose the
// word to avoid doubling it. The counts 8 and 7 include the space. The result is a view into the
// argument.
std::string_view without_because(std::string_view why) {
  if (why.starts_with("because ")) return why.substr(8);
  if (why.starts_with("porque ")) return why.substr(7);
  return why;
}

// The heading and the line a memory takes in an instruction file.
std::pair<std::string, std::string> promoted_text(const Memory& item) {
  // Only a decision carries its reason and date. In English, "Use SQLite" with the reason "because
  // it is local" becomes "Use SQLite — because it is local" followed by the date in parentheses.
  if (item.kind != Kind::Decision) return {tr("Learned in Voro"), item.text};
  std::string line = item.text;
  if (item.why) line += tr(" — because %{why}", {{"why", std::string(without_because(*item.why))}});
  line += " (" + times::full_date(item.origin.at) + ")";
  return {tr("Decisions"), std::move(line)};
}

// PromoteMemory: the wire carries the memory's id as its text.
::Status promote(const vorod::RequestContext& r, const proto::ClientMsg::MemoryCards& m) {
  VORO_TRY_STATUS(check_own_project(scope_of(*r.state, r.who), git::common_root(m.project)));
  std::optional<Memory> item;
  with_entry(m.project, [&](CacheEntry& entry) {
    for (const Memory& one : entry.store.items) {
      // Copied out, because references into the store must not outlive the callback.
      if (one.id == m.text) item = one;
    }
  });
  if (!item) return Error(tr("That memory no longer exists."));
  auto [heading, line] = promoted_text(*item);
  // The finished line is tested, reason included, since it is about to leave the store for an
  // instruction file.
  if (has_secret(*r.state, m.project, line)) {
    return Error(tr("This memory seems to have a secret. Edit it before promoting."));
  }
  std::shared_ptr<central::CentralChannel> central = central::sender();
  if (!central) return {};
  central::AddToInstructions job;
  job.reply = r.reply;
  job.project = m.project;
  job.heading = std::move(heading);
  job.line = std::move(line);
  job.note = m.project.string() + " " + item->id;
  job.to = m.item;
  // Ties the plan number to this memory; finish_promotion later looks it up to mark the memory as
  // promoted. The project and id are captured by value because the callback can outlive the
  // request.
  job.done = [project = m.project, id = item->id](std::uint64_t plan, const central::ItemId& target) {
    add_promotion(plan, project, id, target.text);
  };
  (void)central->send(std::move(job));
  return {};
}

}  // namespace

::Status handle_memory_request(vorod::DaemonState& state, const fs::path& project, const Edit& edit) {
  // One time serves the whole edit, so an undo record carries the same moment as the edit that
  // caused it.
  const std::uint64_t now = times::now_ms();
  if (const auto* remember_edit = edit.get_if<Edit::Remember>()) return remember(state, project, *remember_edit, now);
  if (const auto* change = edit.get_if<Edit::Change>()) {
    // Every text the change brings is gathered and tested first, so a secret in any of them leaves
    // the store as it was.
    std::vector<std::string> texts{change->text};
    if (change->why) texts.push_back(*change->why);
    texts.insert(texts.end(), change->files.begin(), change->files.end());
    texts.insert(texts.end(), change->avoid.begin(), change->avoid.end());
    if (any_secret(state, project, texts)) return secret_error();
    VORO_TRY_STATUS(edit_store(project, edit, now));
  } else if (const auto* undo = edit.get_if<Edit::Undo>()) {
    // The record is taken out of the undo list, and the memory in it is moved back into the store.
    std::optional<UndoRecord> record = take_undo(project, undo->id);
    if (!record) return Error(tr("The time to undo has passed."));
    with_entry(project, [&](CacheEntry& entry) {
      restore_item(entry.store, std::move(record->memory));
      entry.dirty = true;
    });
  } else if (edit.is<Edit::ForgetAll>()) {
    VORO_TRY_STATUS(forget_all(state, project));
  } else {
    Result<std::optional<Memory>> removed = edit_store(project, edit, now);
    if (!removed) return std::move(removed).error();
    if (*removed) {
      // Must come before remember_undo, which moves the item away.
      note_forgotten(state, {**removed});
      remember_undo(UndoRecord{std::move(**removed), project, now});
    }
  }
  // Reached only by edits that succeeded. Remember has returned earlier, as update publishes for
  // it.
  publish(state, project);
  refresh_session_notes(state, project);
  // Settles the cards of the one memory named by the edit, now that the store holds the new state.
  if (const std::string* id = card_memory(edit)) {
    remove_cards(state, [&](const Card& c) { return c.memory == *id; });
  }
  return {};
}

// An empty optional means the message belongs to another handler; a failed request is still an
// answer and comes back as an error status.
std::optional<::Status> app_request(const vorod::RequestContext& r, const proto::ClientMsg& msg) {
  if (const auto* m = msg.get_if<proto::ClientMsg::ListMemories>()) return list(r, *m);
  if (const auto* m = msg.get_if<proto::ClientMsg::EditMemory>()) return edit(r, *m);
  if (const auto* m = msg.get_if<proto::ClientMsg::MemoryCards>()) return promote(r, *m);
  return std::nullopt;
}

}  // namespace memory
