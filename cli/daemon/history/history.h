// cli/daemon/history/history.h: searching what the live agents were asked,
// did and answered, across every session. Two sources per session: the
// agent's transcript (Claude Code and Codex), read incrementally into an
// index kept between searches, and the session's activity log, read fresh
// each time. Matching works on folded text (lower case, no accents,
// punctuation made spaces), so "deploy" finds "Déploy".
//
// Indexes live in memory only, one per session behind one process-wide
// mutex, until the session is removed; a daemon restart starts them empty
// and the first search then reads at most the last 16 MiB of a transcript.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/chat/transcript.h"
#include "core/proto/activity.h"

namespace vorod::history {

// Texts longer than this many characters are cut.
inline constexpr std::size_t kTextLimit = 8000;
// A cold index reads only this many bytes before the transcript's end.
inline constexpr std::uint64_t kColdTail = 16 * 1024 * 1024;
// Transcript items kept per session, the newest.
inline constexpr std::size_t kItemsKept = 4000;
inline constexpr std::size_t kHitsPerSession = 6, kHitsTotal = 60;

// One searchable item.
struct Candidate {
  std::string text;    // the original, trimmed and cut to kTextLimit characters
  std::string folded;  // fold(text) with one space on each side, so whole words show as " word "
  std::string_view kind;  // "prompt", "answer", "request", "error", "show", "command" or "tool"
  std::uint64_t at = 0;   // ms since the Unix epoch
};

// A candidate of `kind` (one of the literals above, which it keeps a view of).
Candidate candidate(std::string_view text, std::string_view kind, std::uint64_t at);

// The transcript items of one session, read up to `offset`.
//
// Their folded texts lie end to end in the blocks of `corpus`, so that a
// search looks for a word once per block rather than once per item; their
// original texts lie the same way in `texts`, so that an item holds no
// allocation of its own (thousands of small ones left among the parser's
// short-lived ones make every later allocation slow). A replaced or dropped
// item leaves its stretches behind, dead, until dead stretches outweigh
// live ones and both are rebuilt. Blocks have a fixed room, so that growing
// never copies what is there.
struct TranscriptIndex {
  explicit TranscriptIndex(::chat::TranscriptKind kind) : parser(kind) {}

  // An item: its candidate's kind and time; its texts lie in the blocks.
  // Small, since a long transcript keeps thousands.
  struct Slot {
    std::string_view kind;
    std::uint64_t at = 0;
    std::uint32_t block = 0;  // of `corpus` holding its folded text
    std::uint32_t begin = 0;  // in that block
    std::uint32_t length = 0;
    std::uint32_t text_block = 0;  // of `texts` holding its text
    std::uint32_t text_begin = 0, text_length = 0;
    bool live = true;
  };
  static constexpr std::size_t kBlockRoom = 64 * 1024;

  std::filesystem::path path;
  ::chat::TranscriptReader parser;
  std::unordered_map<std::string, std::uint32_t> keys;  // chat item key -> slot
  std::vector<Slot> slots;                               // in corpus order
  std::vector<std::string> corpus;                       // blocks
  std::vector<std::string> texts;                        // blocks
  std::vector<std::uint32_t> first_slot;                 // of each block
  std::size_t corpus_bytes = 0, dead_bytes = 0;
  std::uint64_t offset = 0;  // bytes consumed, always at a line's end (or the file's cold start)
  bool partial = false;      // the next line read began before `offset`: it yields nothing

  // Reads the complete lines appended to `path` since the last update: a
  // file shorter than `offset` is read again from the start, an unfinished
  // last line waits for the next update, a line that is not valid UTF-8 is
  // skipped. Each line is masked with the stored secrets before it is
  // parsed. A file that cannot be opened leaves the index as it is.
  void update();
  // Starts over: fresh parser, no items, offset 0.
  void reset();
  // Puts the item under `key`, in place of the one there; drops it.
  void put(const std::string& key, Candidate candidate);
  void drop(const std::string& key);
  // The number of items.
  std::size_t size() const { return keys.size(); }
  // Calls take(candidate, folded text, text) once for each item whose
  // folded text contains `word` (which holds no space); the views last until
  // the index changes.
  template <class Take>
  void each_containing(std::string_view word, Take&& take) const;
  // Approximate bytes held by the items.
  std::size_t memory() const;

 private:
  void compact();
  // Appends the texts of a new last slot.
  void place(Slot& slot, std::string_view folded, std::string_view text);
};

// `text` folded: each character through proto::fold_char, runs of spaces
// made one, none at either end.
std::string fold(std::string_view text);

// The words of a folded text (split at its single spaces).
std::vector<std::string> split_words(std::string_view folded);

// The candidate's score for the folded query `words` (joined by one space in
// `joined`) at wall-clock `now` (ms); none unless every word occurs in it.
std::optional<float> score(const Candidate& candidate, const std::vector<std::string>& words, const std::string& joined,
                           std::uint64_t now);
// The same for a candidate whose folded text (spaces on both sides) lies elsewhere.
std::optional<float> score(const Candidate& candidate, std::string_view folded, const std::vector<std::string>& words,
                           const std::string& joined, std::uint64_t now);

// Up to 150 characters of `text` around the first match of the query, "**"
// and backticks removed, "…" where it was cut; its first 150 characters
// when nothing matches.
std::string snippet(std::string_view text, const std::vector<std::string>& words, const std::string& joined);

// The activity entry as a candidate, when it is searched: `transcript` says
// whether the session's transcript holds items (then prompts, answers and
// tool calls come from there), `shell` whether the session is a plain shell.
std::optional<Candidate> activity_candidate(const proto::ActivityEntry& entry, bool transcript, bool shell);
// The chat item as a candidate, when it is searched.
std::optional<Candidate> chat_candidate(const ::chat::ChatItem& item);

// The best hits for `query` over every live session, best first: at most 6
// per session and 60 in all. Never fails; a query of fewer than 2 folded
// characters finds nothing.
std::vector<proto::SearchHit> search(DaemonState& state, std::string_view query);

// A request worker's body: searches and queues SearchResults on `reply`
// (dropped when the connection is gone).
void run_search(StateHandle state, FrameSender reply, std::string query);

// Drops the session's transcript index.
void forget_session(const proto::SessionId& id);

// The bytes held by every index (for measurements).
std::size_t indexes_memory();

template <class Take>
void TranscriptIndex::each_containing(std::string_view word, Take&& take) const {
  if (word.empty()) return;
  for (std::size_t b = 0; b < corpus.size(); ++b) {
    const std::string& text = corpus[b];
    std::size_t slot = first_slot[b];
    std::size_t at = 0;
    while (at < text.size()) {
      const void* hit = ::memmem(text.data() + at, text.size() - at, word.data(), word.size());
      if (hit == nullptr) break;
      const auto found = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      // The slot whose stretch holds the match: the last that begins at or before it.
      while (slot + 1 < slots.size() && slots[slot + 1].block == b && slots[slot + 1].begin <= found) ++slot;
      const Slot& s = slots[slot];
      if (s.live) {
        Candidate c;  // with empty texts: nothing allocated
        c.kind = s.kind;
        c.at = s.at;
        take(c, std::string_view(text).substr(s.begin, s.length),
             std::string_view(texts[s.text_block]).substr(s.text_begin, s.text_length));
      }
      at = s.begin + s.length;
    }
  }
}

}  // namespace vorod::history
