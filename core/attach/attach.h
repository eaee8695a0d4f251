// core/attach/attach.h: how a task text points an agent at files (a screen
// capture, a look's key frames and recording). Each kind of agent CLI has
// its own way of naming a file in a prompt; these functions write it. Pure
// text, no failure. (The terminal's attach is cli/attach.h, unrelated.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/session_parts.h"

namespace attach {

// The text by which `kind` refers to `path`: Antigravity reads "@" and the
// path with every space written as "\ "; every other kind the path itself.
// Bytes that are not UTF-8 are shown as U+FFFD.
std::string reference(proto::AgentKind kind, const std::filesystem::path& path);

// `text` trimmed, then (after a blank line, or alone when the text is
// empty) a block naming the files: "Image: <ref>" for one image, "Images:"
// and a "- <ref>" line each for several, "Video: <ref>" for the video.
// Without files, the trimmed text alone.
std::string with(proto::AgentKind kind, std::string_view text, const std::vector<std::filesystem::path>& images,
                 const std::optional<std::filesystem::path>& video);

}  // namespace attach
