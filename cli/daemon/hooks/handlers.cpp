#include "cli/daemon/hooks/events.h"

#include "cli/daemon/chat/chat.h"

namespace vorod::hooks {

// Each feature that follows hook events adds one call here, in the order
// they must see an event.
void handle(const Event& event) {
  chat::note_transcript(event.session, event.body);
  handle_hook_event(event);
}

}  // namespace vorod::hooks
