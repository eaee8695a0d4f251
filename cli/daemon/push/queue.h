// cli/daemon/push/queue.h: the phone notifications waiting to be sent. Open
// questions and session notices queue them; the phone sender takes them.
// While no sender runs, a queued note is dropped at once, so the queue never
// grows without bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"

namespace push {

struct PhoneNote {
  std::string title;
  std::string body;
  std::optional<std::string> question;  // the id of the question it is about
  std::optional<proto::SessionId> session;
  bool operator==(const PhoneNote&) const = default;
};

// Appends `note` and wakes the sender; dropped while no sender runs.
void queue_note(PhoneNote note);

// The sender's side: from now on notes are kept (true) or dropped (false).
void set_sender_running(bool running);
// Takes every queued note, oldest first, waiting at most `wait_ms` for one.
std::vector<PhoneNote> take_notes(std::uint64_t wait_ms);

}  // namespace push
