// cli/daemon/chat/transcript_tail.h: the incremental reader of a Claude Code
// transcript (JSON lines). At each hook event of a Claude session the daemon
// reads only what was appended since the last one and keeps the session's
// token counts, the model in use, the size of the context and the latest reply
// of the main agent. A message that Claude Code writes several times while it
// streams counts once: the last line for its id wins. Side-chain (sub-agent)
// messages count in the sums but change neither model, context nor reply.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace transcript {

struct Counts {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_creation = 0;
};

// One per Claude session and transcript path; a new path gets a new one.
struct TranscriptTail {
  std::filesystem::path path;
  std::uint64_t offset = 0;  // bytes consumed
  std::unordered_map<std::string, Counts> messages;  // by message id
  std::optional<std::string> model;
  std::uint64_t context = 0;  // input + cache tokens of the latest main message
};

struct TailReading {
  std::optional<std::string> last_text;  // newest main reply with text in this read
  std::optional<std::string> model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  std::uint64_t context_tokens = 0;
};

// Reads the complete lines appended since the last call (a partial last line
// waits for the next one); a file that shrank is read again from the start.
// Never fails: an unreadable file gives the sums so far and no last_text.
TailReading read_new(TranscriptTail& tail);
// The four counts of a message's "usage"; none without one. A count that is
// not an unsigned integer counts 0.
std::optional<Counts> usage_of(const nlohmann::json& message);
// The "text" of each content block of type "text", in order.
std::vector<std::string> text_blocks(const nlohmann::json& content);

}  // namespace transcript
