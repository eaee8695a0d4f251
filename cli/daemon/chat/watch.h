// cli/daemon/chat/watch.h: ChatWatch, the reading of one transcript file as
// its agent writes it. Each poll reads only what was appended since the last
// one, whole lines only, masks every stored secret in a line before the
// transcript parser sees it, and keeps the chat items by key for those who
// watch. Not thread-safe: the owner's table lock guards a watch.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/chat/transcript.h"
#include "core/proto/chat.h"

namespace vorod::chat {

using Item = ::chat::ChatItem;

// The transcript formats the reader reads (core/chat/transcript.h).
inline constexpr std::uint8_t kClaudeFormat = 0, kCodexFormat = 1, kSubagentFormat = 2;

// A transcript longer than this whose watch has no watchers is first read
// from this many bytes before its end.
inline constexpr std::uint64_t kUnwatchedTail = 2 * 1024 * 1024;
// Reads go line by line through chunks of at most this many bytes (those of
// versioned::read_chunks), so that a first read of a long transcript never
// holds it whole in memory.
inline constexpr std::size_t kReadChunk = 64 * 1024;
// More items than kItemsHigh are cut to the newest kItemsKept.
inline constexpr std::size_t kItemsHigh = 1875, kItemsKept = 1500;

// One connection that receives a chat.
struct Watcher {
  ConnectionId connection = 0;
  FrameSender queue;
};

struct Polled {
  std::vector<Item> changed;  // new or changed items, for the watchers
  std::vector<Item> fresh;    // items past high_water, for the learner
};

struct ChatWatch {
  explicit ChatWatch(std::uint8_t kind) : kind(kind), parser(static_cast<::chat::TranscriptKind>(kind)) {}

  std::uint8_t kind;
  std::vector<Item> items;  // only while watched; one per key, in file order
  std::vector<Watcher> watchers;
  std::string draft;
  std::optional<std::filesystem::path> path;
  ::chat::TranscriptReader parser;
  std::optional<std::chrono::steady_clock::time_point> located_at;
  std::unordered_map<std::string, std::size_t> index;  // key -> position in items
  std::uint64_t offset = 0;                            // bytes consumed, always at a line's end
  std::uint64_t high_water = 0;                        // items of lines ending up to here were handed on
  bool live = false;                                   // the session is tracked
  bool reset_pending = true;                           // the next batch starts a new reading
  bool exact = false;

  // Reads what is new in the file. A line cut short by the end of the file
  // waits for its newline; a file shorter than `offset` is read again.
  Polled poll();
  // Starts the reading over: fresh parser, offset 0, no items.
  void reset();
};

// Each item's key to its position.
std::unordered_map<std::string, std::size_t> index_by_key(const std::vector<Item>& items);

// Puts `item` in `items` in place of the one with its key, else at the end.
void upsert(std::vector<Item>& items, std::unordered_map<std::string, std::size_t>& index, Item item);

}  // namespace vorod::chat
