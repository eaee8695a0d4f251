#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>

#include "cli/daemon/history/history.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/vault/index.h"

namespace vorod::history {
namespace {

namespace fs = std::filesystem;

// Reads go in chunks, so that a cold index never holds its whole tail twice.
constexpr std::size_t kReadChunk = 4 * 1024 * 1024;

// Drops every item older than the kItemsKept-th newest; items of exactly
// its time stay.
void keep_newest(std::unordered_map<std::string, Candidate>& items) {
  if (items.size() <= kItemsKept) return;
  std::vector<std::uint64_t> times;
  times.reserve(items.size());
  for (const auto& [key, c] : items) times.push_back(c.at);
  std::nth_element(times.begin(), times.begin() + (kItemsKept - 1), times.end(), std::greater<>());
  const std::uint64_t cut = times[kItemsKept - 1];
  std::erase_if(items, [cut](const auto& entry) { return entry.second.at < cut; });
}

}  // namespace

void TranscriptIndex::reset() {
  parser = ::chat::TranscriptReader(parser.kind);
  items.clear();
  offset = 0;
  partial = false;
}

void TranscriptIndex::update() {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return;
  if (size < offset) reset();
  if (offset == 0 && size > kColdTail) {
    offset = size - kColdTail;
    // The tail begins inside a line unless the byte before it ends one.
    char before = 0;
    in.seekg(static_cast<std::streamoff>(offset - 1));
    in.get(before);
    partial = before != '\n';
  }
  if (size == offset) return;
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return;

  const std::shared_ptr<const vault::SecretIndex> secrets = vault::current_index();
  auto take = [&](std::string_view line) {
    // Lines that yield nothing still count, so that ids made from line
    // numbers stay tied to their lines.
    if (partial || line.empty() || !utf8::valid(line)) {
      partial = false;
      ++parser.lines;
      return;
    }
    std::optional<std::string> masked =
        secrets && !secrets->empty() ? vault::mask(*secrets, line) : std::nullopt;
    for (::chat::ChatItem& item : ::chat::parse_transcript(parser, masked ? std::string_view(*masked) : line)) {
      if (std::optional<Candidate> c = chat_candidate(item)) {
        items.insert_or_assign(std::move(item.key), std::move(*c));
      } else {
        items.erase(item.key);
      }
    }
  };

  std::string pending;  // bytes read after the last line break taken
  const std::size_t chunk = std::min<std::uint64_t>(kReadChunk, size - offset + 1);
  for (;;) {
    const std::size_t kept = pending.size();
    pending.resize(kept + chunk);
    in.read(pending.data() + kept, static_cast<std::streamsize>(chunk));
    const auto got = static_cast<std::size_t>(in.gcount());
    pending.resize(kept + got);
    if (got == 0) break;
    const std::size_t last = pending.rfind('\n');
    if (last == std::string::npos) continue;
    std::string_view whole(pending.data(), last + 1);
    while (!whole.empty()) {
      const std::size_t end = whole.find('\n');
      take(whole.substr(0, end));
      whole.remove_prefix(end + 1);
    }
    offset += last + 1;
    pending.erase(0, last + 1);
  }
  keep_newest(items);
}

std::size_t TranscriptIndex::memory() const {
  std::size_t bytes = sizeof(*this);
  for (const auto& [key, c] : items) {
    bytes += sizeof(key) + sizeof(c) + 2 * sizeof(void*);  // the map's node
    if (key.size() > 15) bytes += key.capacity();
    if (c.text.size() > 15) bytes += c.text.capacity();
    if (c.folded.size() > 15) bytes += c.folded.capacity();
  }
  for (const auto& [id, item] : parser.pending) bytes += sizeof(id) + sizeof(item) + id.capacity();
  return bytes;
}

}  // namespace vorod::history
