#include "cli/daemon/chat/watch.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string_view>

#include "core/utf8.h"
#include "core/vault/index.h"

namespace vorod::chat {
namespace {

namespace fs = std::filesystem;

// Reads `in` to its end in chunks and hands each complete line to `take`
// with the file position just past its newline. Returns the bytes consumed:
// up to the last newline; what follows it is read again next time.
template <typename Take>
std::uint64_t read_lines(std::ifstream& in, std::uint64_t start, Take&& take) {
  std::string pending;  // read bytes after the last newline taken
  std::vector<char> chunk(kReadChunk);
  std::uint64_t consumed = 0;
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    pending.append(chunk.data(), got);
    const std::size_t last = pending.rfind('\n');
    if (last == std::string::npos) continue;
    std::string_view whole(pending.data(), last + 1);
    std::size_t at = 0;
    while (at < whole.size()) {
      const std::size_t end = whole.find('\n', at);
      consumed += end + 1 - at;
      take(whole.substr(at, end - at), start + consumed);
      at = end + 1;
    }
    pending.erase(0, last + 1);
  }
  return consumed;
}

}  // namespace

std::unordered_map<std::string, std::size_t> index_by_key(const std::vector<Item>& items) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < items.size(); ++i) index[items[i].key] = i;
  return index;
}

void upsert(std::vector<Item>& items, std::unordered_map<std::string, std::size_t>& index, Item item) {
  auto [at, added] = index.try_emplace(item.key, items.size());
  if (added) {
    items.push_back(std::move(item));
  } else {
    items[at->second] = std::move(item);
  }
}

void ChatWatch::reset() {
  parser = ::chat::TranscriptReader(static_cast<::chat::TranscriptKind>(kind));
  offset = 0;
  items.clear();
  index.clear();
}

Polled ChatWatch::poll() {
  Polled out;
  if (!path) return out;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return out;
  std::error_code ec;
  std::uint64_t length = fs::file_size(*path, ec);
  if (ec) length = 0;
  if (length < offset) {
    reset();
    high_water = 0;
    reset_pending = true;
  }
  const bool watched = !watchers.empty();
  // Nobody reads an unwatched chat: the learner needs only its recent end.
  if (length > kUnwatchedTail && !watched && offset == 0) offset = length - kUnwatchedTail;
  if (length == offset) return out;
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return out;
  const std::shared_ptr<const vault::SecretIndex> secrets = vault::current_index();
  std::unordered_map<std::string, std::size_t> changed_at;
  offset += read_lines(in, offset, [&](std::string_view line, std::uint64_t end) {
    if (line.empty() || !utf8::valid(line)) return;
    std::optional<std::string> masked = secrets ? vault::mask(*secrets, line) : std::nullopt;
    std::vector<Item> parsed = ::chat::parse_transcript(parser, masked ? std::string_view(*masked) : line);
    for (Item& item : parsed) {
      if (live && end > high_water) out.fresh.push_back(item);
      if (!watched) continue;
      upsert(items, index, item);
      upsert(out.changed, changed_at, std::move(item));
    }
  });
  if (live) high_water = std::max(high_water, offset);
  if (items.size() > kItemsHigh) {
    items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(kItemsKept));
    index = index_by_key(items);
  }
  return out;
}

}  // namespace vorod::chat
