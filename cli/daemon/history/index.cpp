#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>

#include "cli/daemon/history/history.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/vault/index.h"
#include "core/versioned.h"

namespace vorod::history {
namespace {

namespace fs = std::filesystem;

// Reads go in read_chunks' chunks (at most 64 KiB), so that a cold index
// never holds its whole tail twice, and small ones: a chunk that stays in the
// core's cache is split into lines and parsed there, rather than fetched from
// memory again after the read.

// Drops every item older than the kItemsKept-th newest; items of exactly
// its time stay.
void keep_newest(TranscriptIndex& index) {
  if (index.size() <= kItemsKept) return;
  std::vector<std::uint64_t> times;
  times.reserve(index.size());
  for (const TranscriptIndex::Slot& s : index.slots) {
    if (s.live) times.push_back(s.at);
  }
  std::nth_element(times.begin(), times.begin() + (kItemsKept - 1), times.end(), std::greater<>());
  const std::uint64_t cut = times[kItemsKept - 1];
  std::vector<std::string> old;
  for (const auto& [key, slot] : index.keys) {
    if (index.slots[slot].at < cut) old.push_back(key);
  }
  for (const std::string& key : old) index.drop(key);
}

}  // namespace

void TranscriptIndex::reset() {
  parser = ::chat::TranscriptReader(parser.kind);
  keys.clear();
  slots.clear();
  corpus.clear();
  texts.clear();
  first_slot.clear();
  corpus_bytes = dead_bytes = 0;
  offset = 0;
  partial = false;
}

void TranscriptIndex::put(const std::string& key, Candidate candidate) {
  auto [at, added] = keys.try_emplace(key, static_cast<std::uint32_t>(slots.size()));
  if (!added) {
    Slot& old = slots[at->second];
    old.live = false;
    dead_bytes += old.length;
    at->second = static_cast<std::uint32_t>(slots.size());
  }
  slots.push_back({candidate.kind, candidate.at});
  place(slots.back(), candidate.folded, candidate.text);
}

void TranscriptIndex::place(Slot& slot, std::string_view folded, std::string_view text) {
  // Whether `piece` opens a new last block of `blocks`.
  auto append = [](std::vector<std::string>& blocks, std::string_view piece) {
    const bool opens =
        blocks.empty() || blocks.back().size() + piece.size() > std::max(kBlockRoom, blocks.back().capacity());
    if (opens) blocks.emplace_back().reserve(std::max(kBlockRoom, piece.size()));
    blocks.back() += piece;
    return opens;
  };
  slot.begin = corpus.empty() ? 0 : static_cast<std::uint32_t>(corpus.back().size());
  if (append(corpus, folded)) {
    slot.begin = 0;
    first_slot.push_back(static_cast<std::uint32_t>(slots.size() - 1));
  }
  slot.block = static_cast<std::uint32_t>(corpus.size() - 1);
  slot.length = static_cast<std::uint32_t>(folded.size());
  slot.text_begin = texts.empty() ? 0 : static_cast<std::uint32_t>(texts.back().size());
  if (append(texts, text)) slot.text_begin = 0;
  slot.text_block = static_cast<std::uint32_t>(texts.size() - 1);
  slot.text_length = static_cast<std::uint32_t>(text.size());
  corpus_bytes += folded.size();
}

void TranscriptIndex::drop(const std::string& key) {
  auto at = keys.find(key);
  if (at == keys.end()) return;
  Slot& old = slots[at->second];
  old.live = false;
  dead_bytes += old.length;
  keys.erase(at);
}

void TranscriptIndex::compact() {
  if (dead_bytes <= corpus_bytes / 2) return;
  std::vector<std::uint32_t> moved(slots.size());
  std::vector<Slot> old = std::move(slots);
  const std::vector<std::string> old_corpus = std::move(corpus), old_texts = std::move(texts);
  slots.clear();
  slots.reserve(keys.size());
  corpus.clear();
  texts.clear();
  first_slot.clear();
  corpus_bytes = dead_bytes = 0;
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (!old[i].live) continue;
    moved[i] = static_cast<std::uint32_t>(slots.size());
    const std::string_view folded = std::string_view(old_corpus[old[i].block]).substr(old[i].begin, old[i].length);
    const std::string_view text =
        std::string_view(old_texts[old[i].text_block]).substr(old[i].text_begin, old[i].text_length);
    slots.push_back(std::move(old[i]));
    place(slots.back(), folded, text);
  }
  for (auto& [key, slot] : keys) slot = moved[slot];
}

void TranscriptIndex::update() {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return;
  if (size < offset) reset();
  if (offset == 0 && size > kColdTail) {
    offset = size - kColdTail;
    // The tail begins inside a line unless the byte before it ends one.
    char before = 0;
    Result<bool> read = versioned::read_chunks(path, offset - 1, [&](std::string_view data) {
      before = data.front();
      return false;
    });
    if (!read || !*read) return;
    partial = before != '\n';
  }
  if (size == offset) return;
  if (slots.empty()) {
    // A first read: room for about one item per half kilobyte, so that the
    // slots and keys are not copied again and again as they grow.
    const std::size_t expected = std::min<std::uint64_t>(kItemsKept, (size - offset) / 512);
    slots.reserve(expected);
    keys.reserve(expected);
  }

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
        put(item.key, std::move(*c));
      } else {
        drop(item.key);
      }
    }
  };

  std::string carry;  // bytes read after the last line break taken
  (void)versioned::read_chunks(path, offset, [&](std::string_view data) {
    const std::size_t last = data.rfind('\n');
    if (last == std::string_view::npos) {
      carry.append(data);
      return true;
    }
    offset += carry.size() + last + 1;
    const std::size_t first = data.find('\n');
    if (carry.empty()) {
      take(data.substr(0, first));
    } else {
      carry.append(data.substr(0, first));
      take(carry);
    }
    std::string_view whole = data.substr(first + 1, last - first);
    while (!whole.empty()) {
      const std::size_t end = whole.find('\n');
      take(whole.substr(0, end));
      whole.remove_prefix(end + 1);
    }
    carry.assign(data.substr(last + 1));
    return true;
  });
  keep_newest(*this);
  compact();
}

std::size_t TranscriptIndex::memory() const {
  std::size_t bytes = sizeof(*this) + slots.capacity() * sizeof(Slot) + first_slot.capacity() * sizeof(std::uint32_t);
  for (const std::string& block : corpus) bytes += block.capacity();
  for (const std::string& block : texts) bytes += block.capacity();
  for (const auto& [key, slot] : keys) {
    bytes += sizeof(key) + sizeof(slot) + 2 * sizeof(void*);  // the map's node
    if (key.size() > 15) bytes += key.capacity();
  }
  for (const auto& [id, item] : parser.pending) bytes += sizeof(id) + sizeof(item) + id.capacity();
  return bytes;
}

}  // namespace vorod::history
