/*
 * Maps a session's status to an English word and passes it through translation.
 */
#include "core/ask/status_label.h"

#include "core/i18n.h"

namespace status {

std::string label(proto::Status s) {
  // This value stands for a status outside the listed cases; without a default label, compilers
  // can warn of a missing one.
  std::string_view english = "Starting";
  switch (s) {
    case proto::Status::Starting: english = "Starting"; break;
    case proto::Status::Working: english = "Working"; break;
    case proto::Status::NeedsInput: english = "Needs you"; break;
    case proto::Status::Idle: english = "Waiting"; break;
    case proto::Status::Exited: english = "Ended"; break;
    case proto::Status::Lost: english = "Interrupted"; break;
  }
  return i18n::translate(english);
}

}  // namespace status
