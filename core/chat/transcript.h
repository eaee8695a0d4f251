// core/chat/transcript.h: an agent's transcript file, line by line, as chat
// items. Claude Code writes one JSON object per line with a top-level "type";
// Codex writes rollout lines with a "type" and a "payload".
//
// A TranscriptReader is the state kept between the lines of one file. Its
// owner reads the file (from the start, or from where it stopped) and hands
// it every complete line in file order; the reader never opens files and
// never fails: a line it cannot use yields no items but is still counted, so
// ids made from the line number stay tied to the line's place in the file.
// Start a new reader to read a file again from its beginning. One owner, one
// thread at a time; no locks.
//
// Item keys: a later item with the key of an earlier one is the same entry in
// a newer state and takes its place.
//   "<line id>:<n>"       Claude Code: the n-th content block of an assistant
//                         line; a user line's text (n = its first text or
//                         image block, 0 for plain text); a system line (0)
//   "<line id>"           Codex: messages, reasoning, notices, web searches
//   "tool:<call id>"      a tool call, and later the same call with its result
//   "tool:<call id>:<k>"  Codex: the k-th further completed record of a call
//   "item:<item id>:<i>"  Codex: a completed record while no call is open
// A Claude Code line id is its "uuid", else "l<line number>"; a Codex line id
// is "c<line number>" (the first line is 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/proto/chat.h"

namespace chat {

// The dialect, named by the caller, never guessed. 0 and 1 are Claude Code's
// and Codex's indexes in AgentKind; any other value reads like Claude.
enum class TranscriptKind : std::uint8_t {
  Claude = 0,    // main transcript: sidechain lines are skipped
  Codex = 1,     // rollout lines
  Subagent = 2,  // a sub-agent's transcript ("agent-<id>.jsonl"): sidechain lines are read
};

struct TranscriptReader {
  explicit TranscriptReader(TranscriptKind kind) : kind(kind) {}

  TranscriptKind kind;
  // Lines handed in so far, also those that yielded nothing.
  std::uint64_t lines = 0;
  // Every tool call still waiting for its result: the Tool item last emitted
  // for it, under its call id.
  std::unordered_map<std::string, ChatItem> pending;
  // Codex: the call whose output has not arrived yet, and how many completed
  // records have been attached to it.
  std::optional<std::string> current_call;
  std::uint32_t completed = 0;
};

// The items of one line (without its line break), in order; none when the
// line is not a JSON object or holds nothing to show. Updates the reader.
// Requires: `line` is valid UTF-8 (callers skip lines that are not).
std::vector<ChatItem> parse_transcript(TranscriptReader& reader, std::string_view line);

// A newly seen tool call: the item "tool:<id>" without a result, remembered
// in `pending` (replacing an older entry of the same id) and returned for the
// caller to emit.
ChatItem tool_call_item(TranscriptReader& reader, const std::string& id, const std::string& name, ToolView view,
                        std::uint64_t at);

// The pending call `id` with its result attached, removed from `pending`; the
// item keeps its key, time and tool name. None when no call of that id waits
// (an unknown id, or a second result).
std::optional<ChatItem> attach_result(TranscriptReader& reader, const std::string& id, ToolResult result);

}  // namespace chat
