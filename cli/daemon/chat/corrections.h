// cli/daemon/chat/corrections.h: commands that failed and then worked, for
// the memory learner. The chat view hands over the new items of every
// working session; a failing shell command is remembered under its key
// (spin::command_key) until the same command succeeds, which posts one
// Correction job. An edit of a file between them forgets the session's
// failures: the fix was in the code, not in the command.
#pragma once

#include <vector>

#include "core/proto/chat.h"
#include "core/proto/ids.h"

namespace vorod::chat {

// Looks at `items` (new, in transcript order) of session `id`. `reset`: they
// start a new reading of the transcript, so a success that happened before
// the learner started is old news and sends nothing.
void learn_corrections(const proto::SessionId& id, const std::vector<::chat::ChatItem>& items, bool reset);

}  // namespace vorod::chat
