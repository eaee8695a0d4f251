// The end of a turn of an asked agent: the reply to the question its turn
// answered goes back to the asking agent as a new message.
#include <algorithm>

#include "cli/daemon/consult/ask.h"
#include "cli/daemon/consult/record.h"
#include "cli/daemon/consult/store.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"

namespace consult {
namespace {

constexpr std::size_t kRequestLimit = 2000;
constexpr std::size_t kScreenLines = 30;
constexpr std::size_t kReplyClip = 6000;

}  // namespace

std::string normalized_prompt(std::string_view text) {
  std::string out;
  // Whitespace is only remembered here and written when another character follows, which drops it
  // at both ends: "  a \n b " becomes "a b".
  bool gap = false;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    if (proto::is_space(d.value)) {
      gap = !out.empty();
      return;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(text.substr(at, d.size));
  });
  return out;
}

void on_turn_end(vorod::DaemonState& state, vorod::Session& session, const std::optional<std::string>& final_text) {
  const proto::SessionId id = session.id();
  // The newest prompt, found under the lock rather than in a copy of the
  // whole log: this runs at every turn end.
  std::optional<std::string> prompt;
  {
    vorod::Session::Guard core = session.lock();
    for (auto e = core->activity.rbegin(); e != core->activity.rend(); ++e) {
      if (auto* p = e->kind.get_if<proto::ActivityKind::Prompt>()) {
        prompt = p->text;
        break;
      }
    }
  }
  if (!prompt) return;
  const std::string wanted = normalized_prompt(*prompt);
  std::optional<Pending> answered;
  with_pending(times::now_ms(), [&](std::vector<Pending>& pending) {
    auto it = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) {
      // Both sides are normalised, so spacing or line breaks that changed on the way through the
      // terminal do not prevent a match. The first matching record is taken, one for each turn
      // end.
      return p.to == id && normalized_prompt(proto::truncate(p.request, kRequestLimit)) == wanted;
    });
    if (it == pending.end()) return;
    // Taken out before delivery, so a reply is sent at most once. If the asking session is gone or
    // has ended by then, the question is dropped with it.
    answered = std::move(*it);
    pending.erase(it);
  });
  if (!answered) return;

  std::string reply;
  if (final_text && !proto::trim(*final_text).empty()) {
    reply = std::string(proto::trim(*final_text));
  } else {
    // A turn without final text still gets an answer: the end of the screen, labelled as such.
    reply = "(from its terminal)\n" + last_lines(session.screen_lines(state, false), kScreenLines);
  }
  vorod::SessionHandle asker = vorod::session(state, answered->from);
  if (!asker) return;
  const std::string name = session.info().display_name();
  // The whole message is cleaned because it is typed into a terminal, where control characters in
  // the reply would act as keys.
  const std::string message = clean_keystrokes(name + "'s reply to your question \"" +
                                               proto::first_line(answered->question, 200) + "\":\n\n" +
                                               proto::clip_text(reply, kReplyClip));
  const std::uint64_t now = times::now_ms();
  {
    vorod::Session::Guard core = asker->lock();
    // Checked under the same lock as the send, so the status cannot change in between.
    if (core->info.status == proto::Status::Exited || core->info.status == proto::Status::Lost) return;
    // If the terminal does not take the input now, the reply goes to the front of the queue, ahead
    // of messages already waiting.
    if (!core->send_input(message)) core->info.queue.insert(core->info.queue.begin(), message);
    vorod::push_activity(*core, state,
                         proto::ActivityKind::Asked{id, answered->question, proto::first_line(reply, 400),
                                                    now > answered->at ? now - answered->at : 0});
    vorod::broadcast_session(state, core->info);
  }
  vorod::save_soon(state);
  vorod::log("answer from " + id.short_id() + " forwarded to " + answered->from.short_id());
}

}  // namespace consult
