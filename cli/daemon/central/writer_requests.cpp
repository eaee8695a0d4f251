// The edit requests of the catalogue: plan a list of changes and keep the
// plan, apply a kept plan, list an item's versions, restore one, undo an
// operation. Applying is the user's alone; the request rules refuse it to
// agents before it gets here.
#include <algorithm>

#include "cli/daemon/central/history.h"
#include "cli/daemon/central/service.h"
#include "cli/daemon/central/writer.h"
#include "cli/daemon/runtime/broadcast.h"
#include "core/central/items.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace central {
namespace {

namespace fs = std::filesystem;
using i18n::tr;
using proto::ClientMsg;
using proto::ServerMsg;

// Bounds the kept plans: when a 17th is added the oldest is dropped, and a later request to apply
// that one is answered as expired.
constexpr std::size_t kPendingKept = 16;

// Builds a reply list holding a single failure. The plan id stays empty when the request failed
// before any plan got an id.
std::vector<Reply> failed(std::optional<std::uint64_t> plan, std::string message) {
  std::vector<Reply> replies;
  add_reply(replies, ServerMsg::CentralFailed{plan, std::move(message)}, false);
  return replies;
}

// The result borrows from the state: it points at the catalogue's items and its callback holds a
// reference, so use it at once and never keep it beyond the state.
writer::PlanInput plan_input(const CentralState& state) {
  writer::PlanInput input;
  input.home = state.roots.home;
  input.items = &state.catalogue->items;
  input.base_text = [&state](const ItemId& id, std::uint64_t fp) -> std::optional<std::string> {
    // Searches from the newest remembered text backwards. Both id and fingerprint must match, so a
    // text remembered from another state of the same item is not taken as the base.
    for (auto it = state.opened.rbegin(); it != state.opened.rend(); ++it) {
      if (it->id.text == id.text && it->fingerprint == fp) return it->text;
    }
    return std::nullopt;
  };
  return input;
}

// Only diagnostics of Error severity block a save; a plan with milder ones can still be applied.
bool has_error(const Plan& plan) {
  return std::any_of(plan.diagnostics.begin(), plan.diagnostics.end(),
                     [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

// Rescans first so that the changes are planned against the files as they are now. The outcome is
// a failure, a conflict, or a plan that is kept until the user applies it.
std::vector<Reply> plan_request(CentralState& state, const std::vector<Change>& changes) {
  scan(state);
  writer::PlanOutcome outcome = writer::plan(plan_input(state), changes);
  if (auto* f = std::get_if<writer::Failed>(&outcome)) return failed(std::nullopt, std::move(f->message));
  if (auto* c = std::get_if<writer::PlanConflict>(&outcome)) {
    // Remembers the text now on disk under the conflict's fingerprint, so that a next plan based
    // on that fingerprint can find its base text through plan_input.
    if (const Item* item = find_item(state, ItemId{c->id})) {
      if (std::optional<std::string> text = read_file_bytes(item->at.real, static_cast<std::uintmax_t>(-1), true)) {
        remember_opened(state, ItemId{c->id}, c->fingerprint, std::move(*text));
      }
    }
    // A conflict leaves nothing in the pending list, so the reply carries 0 where a plan id would
    // go.
    std::vector<Reply> replies;
    add_reply(replies,
              ServerMsg::CentralConflict{0, ItemId{c->id}, std::move(c->theirs), std::move(c->merged), c->clean,
                                         c->fingerprint},
              false);
    return replies;
  }
  return remember_plan(state, std::get<writer::PendingPlan>(std::move(outcome)));
}

// A plan id works once: the entry leaves the pending list before the checks, so a refused or
// failed apply also uses it up and the user has to plan again.
std::vector<Reply> apply_request(CentralState& state, std::uint64_t id) {
  auto it = std::find_if(state.pending.begin(), state.pending.end(), [&](const auto& p) { return p.first == id; });
  if (it == state.pending.end()) return failed(id, tr("That plan expired. Save again."));
  // This copy of the shared pointer keeps the plan alive once the erase below destroys the list's
  // own entry.
  std::shared_ptr<const writer::PendingPlan> plan = it->second;
  state.pending.erase(it);
  // Plans with errors are kept and shown like others, so the refusal has to happen here.
  if (has_error(plan->plan)) return failed(id, tr("The plan has errors: fix them before saving."));
  if (plan->plan.steps.empty()) return failed(id, tr("Nothing to save: the files already hold this."));
  return apply_and_report(state, id, *plan);
}

// An unknown item or a history that did not open gives an empty list, not a failure.
std::vector<Reply> versions_request(CentralState& state, const ItemId& id) {
  std::optional<fs::path> path;
  if (const Item* item = find_item(state, id)) path = item->at.real;
  const fs::path* store = history(state);
  std::vector<Version> list;
  if (path && store) list = central_history::versions(*store, *path);
  std::vector<Reply> replies;
  add_reply(replies, ServerMsg::CentralVersions{id, std::move(list)}, false);
  return replies;
}

// Applies a restore or undo at once, without going through the pending list. Its id comes from the
// same counter as kept plans, so the two cannot be confused.
std::vector<Reply> apply_built(CentralState& state, Result<writer::PendingPlan> built) {
  if (!built) return failed(std::nullopt, built.error().message());
  const std::uint64_t id = state.next_plan++;
  return apply_and_report(state, id, *built);
}

}  // namespace

// Gives the plan its id, reports it and keeps it as the last pending entry. Callers may rely on
// that position, because trimming removes from the front.
std::vector<Reply> remember_plan(CentralState& state, writer::PendingPlan plan) {
  plan.plan.id = state.next_plan++;
  // The callback is optional; without it the plan's open agents stay as the planner left them.
  if (state.open_agents) {
    std::vector<std::uint8_t> codes;
    for (Tool t : plan.plan.readers) codes.push_back(static_cast<std::uint8_t>(t));
    plan.plan.open_agents = state.open_agents(codes);
  }
  std::vector<Reply> replies;
  add_reply(replies, ServerMsg::CentralPlanned{plan.plan}, false);
  // Read the id before the next statement, which moves the plan away.
  const std::uint64_t id = plan.plan.id;
  state.pending.emplace_back(id, std::make_shared<const writer::PendingPlan>(std::move(plan)));
  while (state.pending.size() > kPendingKept) state.pending.pop_front();
  return replies;
}

namespace {

// Writes the plan; on success rescans and adds the catalogue's changes for
// everyone to `everyone`. The version, or the whole failure as one text.
Result<std::string> write_and_rescan(CentralState& state, std::uint64_t id, const writer::PendingPlan& plan,
                                     std::vector<Reply>& everyone) {
  // Without an open history nothing is written, so this check has to come before the apply.
  const fs::path* store = history(state);
  if (!store) return Error(tr("The history did not open: nothing was written."));
  Result<std::string> version = writer::apply({state.roots.home, state.folder(), *store}, plan);
  if (!version) return Error(version.error().text());
  // Records path and fingerprint of each text just written, before the scan below meets those
  // files. Edits other than writes have no text to record.
  for (const writer::FileEdit& e : plan.edits) {
    if (const auto* w = std::get_if<writer::Write>(&e.action)) {
      state.own_writes.emplace(e.path.native(), fingerprint(w->text));
    }
  }
  // Changes of other files found by the same scan are outside changes.
  std::vector<fs::path> ours;
  // Takes in every edited path, not just the written ones, so that removals also count as our own
  // changes.
  for (const writer::FileEdit& e : plan.edits) ours.push_back(e.path);
  scan(state, ours);
  // Called after the scan, so the callback finds the catalogue already refreshed.
  if (state.plan_applied) state.plan_applied(id);
  if (auto frame = take_changes(state)) everyone.push_back({*frame, true});
  return version;
}

}  // namespace

// The answer to the requester comes first, then the catalogue changes for everyone. On failure
// there are none to lose, since they are collected only after a successful write.
std::vector<Reply> apply_and_report(CentralState& state, std::uint64_t id, const writer::PendingPlan& plan) {
  std::vector<Reply> everyone;
  Result<std::string> version = write_and_rescan(state, id, plan, everyone);
  if (!version) return failed(id, version.error().message());
  std::vector<Reply> replies;
  add_reply(replies, ServerMsg::CentralApplied{id, *version, plan.items}, false);
  replies.insert(replies.end(), everyone.begin(), everyone.end());
  return replies;
}

// Plans adding one line under a heading, in the item named by the job or else in the project's
// best instructions file, which is created if there is none. The plan is only kept; applying it is
// a separate request.
std::vector<Reply> add_to_instructions(CentralState& state, const AddToInstructions& job) {
  scan(state);
  const Item* target = nullptr;
  if (job.to) {
    target = find_item(state, *job.to);
    if (!target) return failed(std::nullopt, tr("That item no longer exists."));
  }
  // With an explicit target the loop stops at its first pass, so the choice is not overridden.
  for (const Item& item : state.catalogue->items) {
    if (job.to) break;
    const auto* project = item.scope.get_if<Scope::Project>();
    if (item.kind != Kind::Instructions || !project || item.at.ptr || !item.edit.is<Edit::File>()) continue;
    // The normalised comparison is purely textual: "/p/./a" matches "/p/a", but symbolic links are
    // not resolved.
    if (project->folder.native() != job.project.native() &&
        project->folder.lexically_normal() != job.project.lexically_normal())
      continue;
    // The most read file wins; on a tie AGENTS.md, then the later one.
    auto rank = [](const Item& i) { return std::pair(i.readers.size(), i.tool == Tool::Agents); };
    // Pairs compare readers first: (3, false) beats (2, true), and (2, true) beats (2, false). The
    // >= lets a later item replace an equal one.
    if (!target || rank(item) >= rank(*target)) target = &item;
  }
  Change change;
  ItemId target_id;
  if (target) {
    change = Change{target->id, std::nullopt, Op::Append{job.heading, job.line}};
    target_id = target->id;
  } else {
    // The new file holds just this entry: heading "Style" and line "Use tabs" give "## Style", a
    // blank line and "- Use tabs".
    change = Change{ItemId{"novo"}, std::nullopt,
                    Op::Create{Tool::Agents, Kind::Instructions, job.project, "AGENTS.md",
                               "## " + job.heading + "\n\n- " + job.line + "\n"}};
    // The id handed to the job's callback is built from the same tool, kind, folder and name as
    // the creation, not from the placeholder in the change.
    target_id = ItemId::new_(Tool::Agents, Kind::Instructions, Scope::Project{job.project}, "AGENTS.md");
  }
  writer::PlanOutcome outcome = writer::plan(plan_input(state), {change});
  if (auto* f = std::get_if<writer::Failed>(&outcome)) return failed(std::nullopt, std::move(f->message));
  if (std::holds_alternative<writer::PlanConflict>(outcome)) {
    return failed(std::nullopt, tr("The file just changed. Try again."));
  }
  std::vector<Reply> replies = remember_plan(state, std::get<writer::PendingPlan>(std::move(outcome)));
  // The last pending entry is the plan just kept. The callback runs only on this path; earlier
  // returns report the failure in the replies alone.
  if (job.done) job.done(state.pending.back().first, target_id);
  return replies;
}

// Plans and writes in one go, with no pending entry and no confirmation step. Returns the files of
// the plan's steps, and leaves the catalogue changes in `everyone` for the caller to send.
Result<std::vector<fs::path>> apply_now(CentralState& state, const ApplyNow& job, std::vector<Reply>& everyone) {
  scan(state);
  std::vector<Change> changes = job.changes;
  for (const Item& item : state.catalogue->items) {
    if (item.at.ptr) continue;
    // A named path may be the item's real path or its listed one, each compared as written and
    // then normalised.
    const bool named = std::any_of(job.trash_files.begin(), job.trash_files.end(), [&](const fs::path& p) {
      return p.native() == item.at.real.native() || p.native() == item.at.file.native() ||
             p.lexically_normal() == item.at.real.lexically_normal() ||
             p.lexically_normal() == item.at.file.lexically_normal();
    });
    if (named) changes.push_back(Change{item.id, std::nullopt, Op::Trash{}});
  }
  // Having nothing to do is a success with no files, also when the named paths matched no item.
  if (changes.empty()) return std::vector<fs::path>{};
  writer::PlanOutcome outcome = writer::plan(plan_input(state), changes);
  if (auto* f = std::get_if<writer::Failed>(&outcome)) return Error(std::move(f->message));
  if (std::holds_alternative<writer::PlanConflict>(outcome)) {
    return Error(tr("The file changed while Voro was writing; try again."));
  }
  const writer::PendingPlan& plan = std::get<writer::PendingPlan>(outcome);
  // The first error ends the job before anything is written, and only its message is returned.
  for (const Diagnostic& d : plan.plan.diagnostics) {
    if (d.severity == Severity::Error) return Error(d.message);
  }
  // Changes were asked for here, so a plan without steps counts as a failure, unlike the empty
  // list above.
  if (plan.plan.steps.empty()) return Error(tr("The Central refused the file."));
  const std::uint64_t id = state.next_plan++;
  Result<std::string> version = write_and_rescan(state, id, plan, everyone);
  if (!version) return std::move(version).error();
  std::vector<fs::path> files;
  for (const Step& step : plan.plan.steps) files.push_back(step.file);
  return files;
}

// Returns false, with `replies` untouched, when the message is not an edit request. A request that
// fails still returns true, as its failure is among the replies.
bool handle_edit_request(CentralState& state, const ClientMsg& msg, std::vector<Reply>& replies) {
  std::vector<Reply> out;
  if (const auto* m = msg.get_if<ClientMsg::CentralPlan>()) {
    out = plan_request(state, m->changes);
  } else if (const auto* m = msg.get_if<ClientMsg::CentralApply>()) {
    out = apply_request(state, m->plan);
  } else if (const auto* m = msg.get_if<ClientMsg::CentralVersions>()) {
    out = versions_request(state, m->item);
  } else if (const auto* m = msg.get_if<ClientMsg::CentralRestore>()) {
    // Restoring plans against the catalogue's items, so they are refreshed first; undo plans from
    // the history alone.
    scan(state);
    const fs::path* store = history(state);
    if (!store) {
      out = failed(std::nullopt, tr("The history did not open."));
    } else {
      out = apply_built(state, writer::plan_restore(state.catalogue->items, *store, m->item, m->version));
    }
  } else if (const auto* m = msg.get_if<ClientMsg::CentralUndo>()) {
    const fs::path* store = history(state);
    out = store ? apply_built(state, writer::plan_undo(*store, m->id))
                : failed(std::nullopt, tr("The history did not open."));
  } else {
    return false;
  }
  // Appends, so replies already collected by the caller stay in front.
  replies.insert(replies.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
  return true;
}

}  // namespace central
