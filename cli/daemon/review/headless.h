// cli/daemon/review/headless.h: Claude Code run once without a terminal to
// read something and answer in text (plan mode: it changes nothing), and the
// clipping of long texts that such prompts and their replies share.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace review {

// Prompts longer than this cannot be passed as one argument.
inline constexpr std::size_t kPromptArgLimit = 120 * 1024;

// `text` whole when it has at most `n` characters; else its first n
// characters, cut before their last line feed when that lies past byte n/2
// (then "\n…" is added), else followed by "…".
std::string clip_text(std::string_view text, std::size_t n);

// Runs `claude -p --output-format text --effort <effort> --permission-mode
// plan <extra> <prompt>` in `folder`, the prompt masked as for a model
// outside the machine; its reply text, or an error when it cannot start,
// fails, runs past `limit` or replies nothing.
Result<std::string> run_claude_headless(const std::filesystem::path& claude, const std::vector<std::string>& extra,
                                        std::string_view effort, std::string_view prompt,
                                        const std::filesystem::path& folder, std::chrono::seconds limit);

}  // namespace review
