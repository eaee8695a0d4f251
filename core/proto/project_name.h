// core/proto/project_name.h: the name a session's project folder is shown by,
// from the folder's text alone, for readers that copy only that text.
#pragma once

#include <string>
#include <string_view>

namespace proto {

// SessionInfo::project_name of a project folder given as its text: its last
// component, or the whole path when it has no final name; invalid UTF-8
// shown as U+FFFD.
std::string project_name_of(std::string_view project);

}  // namespace proto
