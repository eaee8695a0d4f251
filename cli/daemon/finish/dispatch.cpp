// The arms that take agents' work: picking the winner, merging branches and
// shipping a pull request run git (and gh) for seconds, so each runs on a
// request worker of its own and the connection's reading thread goes on.
#include "cli/daemon/finish/finish.h"
#include "cli/daemon/finish/ship.h"
#include "cli/daemon/router/router.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

using proto::ServerMsg;

// Outcomes the user decided, for the agent router.
constexpr std::uint8_t kUserDecision = 2;

void answer_pick(const StateHandle& state, const FrameSender& to, const proto::ClientMsg::Pick& m) {
  Result<finish::PickAnswer> done = finish::pick_winner(state, m.winner, m.losers);
  if (!done) {
    reply(to, ServerMsg::Error{done.error().text()});
  } else if (done->merged) {
    reply(to, ServerMsg::Merged{std::move(done->merged->branches), std::move(done->merged->into)});
  } else if (done->last_removed) {
    // The removal was broadcast already; the asker also hears it here, in
    // case the last one had gone before and nothing was broadcast.
    reply(to, ServerMsg::Removed{*done->last_removed});
  }
}

void answer_merge(const StateHandle& state, const FrameSender& to, const std::vector<proto::SessionId>& ids) {
  Result<finish::Merged> done = finish::merge_parts(state, ids);
  if (!done) {
    reply(to, ServerMsg::Error{done.error().text()});
    return;
  }
  for (const proto::SessionId& id : ids) router::record_result(*state, id, kUserDecision, true);
  reply(to, ServerMsg::Merged{std::move(done->branches), std::move(done->into)});
}

void answer_ship(const StateHandle& state, const FrameSender& to, const proto::ClientMsg::Ship& m) {
  Result<std::string> url = finish::open_pull_request(*state, m.id, m.draft);
  if (url) {
    reply(to, ServerMsg::Shipped{m.id, std::move(*url), std::nullopt});
  } else {
    reply(to, ServerMsg::Shipped{m.id, std::nullopt, url.error().text()});
  }
}

}  // namespace

std::optional<Status> dispatch_finish(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::Pick>()) {
    router::record_result(*r.state, m->winner, kUserDecision, true);
    for (const proto::SessionId& loser : m->losers) router::record_result(*r.state, loser, kUserDecision, false);
    return start_detached("pick", [lang = i18n::current(), state = r.state, to = r.reply, pick = *m] {
      i18n::set_thread_override(lang);
      answer_pick(state, to, pick);
    });
  }
  if (auto* m = msg.get_if<proto::ClientMsg::Merge>()) {
    return start_detached("merge", [lang = i18n::current(), state = r.state, to = r.reply, ids = m->ids] {
      i18n::set_thread_override(lang);
      answer_merge(state, to, ids);
    });
  }
  if (auto* m = msg.get_if<proto::ClientMsg::Ship>()) {
    return start_detached("ship", [lang = i18n::current(), state = r.state, to = r.reply, ship = *m] {
      i18n::set_thread_override(lang);
      answer_ship(state, to, ship);
    });
  }
  return std::nullopt;
}

}  // namespace vorod
