/*
 * Follows a growing transcript and turns its new lines into chat items. ChatWatch::poll reads from
 * the stored offset, masks and parses each line, and sorts the items into those for watchers and
 * those for the learner; upsert and index_by_key keep the list and its key index in step.
 */
#include "cli/daemon/chat/watch.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/utf8.h"
#include "core/vault/index.h"
#include "core/versioned.h"

namespace vorod::chat {

namespace fs = std::filesystem;

std::unordered_map<std::string, std::size_t> index_by_key(const std::vector<Item>& items) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < items.size(); ++i) index[items[i].key] = i;
  return index;
}

// The index must match `items` on entry. A new key gets the current size, the position push_back
// then fills; a known key keeps its place in the order.
void upsert(std::vector<Item>& items, std::unordered_map<std::string, std::size_t>& index, Item item) {
  auto [at, added] = index.try_emplace(item.key, items.size());
  if (added) {
    items.push_back(std::move(item));
  } else {
    items[at->second] = std::move(item);
  }
}

// Leaves high_water alone, so lines read again after a reset are not handed out as fresh twice.
void ChatWatch::reset() {
  parser = ::chat::TranscriptReader(static_cast<::chat::TranscriptKind>(kind));
  offset = 0;
  items.clear();
  index.clear();
}

Polled ChatWatch::poll() {
  Polled out;
  if (!path) return out;
  std::error_code ec;
  if (!fs::is_regular_file(*path, ec)) return out;
  std::uint64_t length = fs::file_size(*path, ec);
  if (ec) length = 0;
  if (length < offset) {
    reset();
    // Offsets in the shorter file start over; the old mark would hold back its new lines.
    high_water = 0;
    reset_pending = true;
  }
  const bool watched = !watchers.empty();
  // Nobody reads an unwatched chat: the learner needs only its recent end.
  if (length > kUnwatchedTail && !watched && offset == 0) offset = length - kUnwatchedTail;
  if (length == offset) return out;
  const std::shared_ptr<const vault::SecretIndex> secrets = vault::current_index();
  // Positions in out.changed, so an item updated twice in one poll is reported once, in its last
  // state.
  std::unordered_map<std::string, std::size_t> changed_at;
  // What follows the last line feed is read again next time.
  Result<std::optional<std::uint64_t>> read =
      versioned::read_lines(*path, offset, versioned::LastLine::Left, [&](std::string_view line, std::uint64_t end) {
    if (line.empty() || !utf8::valid(line)) return true;
    std::optional<std::string> masked = secrets ? vault::mask(*secrets, line) : std::nullopt;
    std::vector<Item> parsed = ::chat::parse_transcript(parser, masked ? std::string_view(*masked) : line);
    for (Item& item : parsed) {
      // With high_water at 500, a line ending at 480 gives nothing fresh, one ending at 520 does.
      if (live && end > high_water) out.fresh.push_back(item);
      if (!watched) continue;
      upsert(items, index, item);
      upsert(out.changed, changed_at, std::move(item));
    }
    return true;
  });
  if (read && *read) offset = **read;
  if (live) high_water = std::max(high_water, offset);
  if (items.size() > kItemsHigh) {
    // At 1876 items the oldest 376 go. Every position shifts, hence the rebuilt index.
    items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(kItemsKept));
    index = index_by_key(items);
  }
  return out;
}

}  // namespace vorod::chat
