/*
 * Picks a short English text for a notification kind and returns its translation.
 */
#include "core/proto/notice.h"

#include <string_view>

#include "core/i18n.h"

namespace proto {

std::string label(NoticeKind kind) {
  std::string_view english;
  // There is no default case: a new kind needs its own line, or its label stays empty.
  switch (kind) {
    case NoticeKind::Done: english = "Finished"; break;
    case NoticeKind::NeedsInput: english = "Needs you"; break;
    case NoticeKind::Exited: english = "Ended"; break;
    case NoticeKind::Error: english = "Error"; break;
    case NoticeKind::CheckFailed: english = "Verification failed"; break;
    case NoticeKind::Warning: english = "Attention"; break;
  }
  return i18n::translate(english);
}

}  // namespace proto
