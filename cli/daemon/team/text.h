// cli/daemon/team/text.h: the one cutting rule for long texts that prompts
// and records are built from (agent answers, requests, board posts).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace team {

// `text` whole when it has at most `limit` characters. Else its first
// `limit` characters, cut at their last line feed and followed by "\n…"
// when that line feed lies more than limit/2 bytes in, else followed by "…".
// The halving compares a byte offset with a character count on purpose: a
// text of multi-byte letters keeps its last line break sooner.
std::string clip_text(std::string_view text, std::size_t limit);

}  // namespace team
