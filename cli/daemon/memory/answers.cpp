/*
 * Turns a choice the user made in an agent's question into a pending project memory. The answer
 * passes a row of filters, each of which ends the work quietly; what remains is stored through
 * update(), and only a memory that was really added gets a confirmation card and a log line.
 */
#include "cli/daemon/memory/answers.h"

#include "cli/daemon/memory/learn/confirm.h"
#include "cli/daemon/memory/secrets.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/memory/tool.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "core/memory/decisions.h"
#include "core/memory/guards.h"
#include "core/memory/text.h"
#include "core/proto/questions.h"
#include "core/proto/text.h"

namespace memory {

void learn_from_answer(vorod::DaemonState& state, const ask::Question& question, const ask::Reply& reply) {
  // Needs a session to find the project and a picked option; a reply of text alone teaches
  // nothing.
  if (!question.session || !reply.choice || !settings::flag("memory", true)) return;
  std::vector<std::string> labels;
  for (const ask::Choice& c : question.options) labels.push_back(c.label);
  std::optional<std::string> decision =
      decision_from_answer(question.text, labels, static_cast<std::size_t>(*reply.choice));
  if (!decision) return;
  vorod::SessionHandle asker = vorod::session(state, *question.session);
  if (!asker) return;
  const std::filesystem::path project = asker->info().project;
  if (has_secret(state, project, *decision)) return;
  std::optional<Origin> origin = tool_origin(state, *question.session, Author::You{}, Via::Answer, *decision);
  if (!origin) return;
  std::optional<std::string> why;
  if (reply.text) {
    const std::string_view note = proto::trim(*reply.text);
    // A note with a secret is left out while the decision itself is kept; the reason is cut to 240
    // after its spaces are squashed.
    if (!note.empty() && !has_secret(state, project, note)) why = proto::truncate(squash_spaces(note), 240);
  }
  if (looks_like_order(*decision) || imitates_line(*decision)) return;
  Memory item;
  item.kind = Kind::Decision;
  item.text = mask_secrets(squash_spaces(*decision));
  item.why = std::move(why);
  item.origin = std::move(*origin);
  item.seen = 1;
  item.status = Status::Pending{};
  // Copied because update() takes the item by move and the card still needs its contents.
  const Memory kept = item;
  const Outcome outcome = update(state, project, std::move(item));
  const Added* added = std::get_if<Added>(&outcome);
  // Any other outcome means no new memory, so there is nothing to confirm.
  if (!added) return;
  vorod::learn::ask_confirmation(state, project, added->id, kept);
  vorod::log("memory: decision from the answer to " + question.id + " (" + added->id + "), waiting for the user");
}

}  // namespace memory
