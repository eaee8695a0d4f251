// core/proto/notice.h: the kind of a notification about a session (the
// `Notice` event and the menu-bar app's `Post`), and its label for people.
#pragma once

#include <string>

#include "core/proto/record.h"

namespace proto {

VORO_ENUM(NoticeKind, Done, NeedsInput, Exited, Error, CheckFailed, Warning);

// The kind's short label in the current language ("Finished", "Needs you", ...).
std::string label(NoticeKind kind);

}  // namespace proto
