// cli/daemon/memory/answers.h: the user's answers to agents' questions as
// project memory. Picking one real option over another becomes a Pending
// decision of the asking session's project, with a card that asks the user
// to confirm it.
#pragma once

namespace ask {
struct Question;
struct Reply;
}  // namespace ask

namespace vorod {
struct DaemonState;
}

namespace memory {

// Never fails: an answer that decides nothing, a secret, an order, a session
// that is gone or a store that refuses end it quietly.
void learn_from_answer(vorod::DaemonState& state, const ask::Question& question, const ask::Reply& reply);

}  // namespace memory
