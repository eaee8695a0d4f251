// cli/daemon/usage/cache.h: what the usage scan remembers of every transcript
// between scans (how far it read and what those bytes added up to), and the
// binary file "usage-cache.bin" that holds it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.h"

namespace usage {

// FNV-1a 64 over the strings, each followed by one 0xFF byte, so that a
// label with an empty text never collides with the label alone.
std::uint64_t identity_key(std::initializer_list<std::string_view> parts);

struct DayKey {
  std::string day;  // local "YYYY-MM-DD"
  std::optional<std::string> model;
  std::string project;  // "~" when none was known

  friend auto operator<=>(const DayKey&, const DayKey&) = default;
  friend bool operator==(const DayKey&, const DayKey&) = default;
};

struct DayTotals {
  std::uint64_t sessions = 0;
  std::uint64_t turns = 0;
  std::uint64_t active_ms = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;

  DayTotals& operator+=(const DayTotals& more) {
    sessions += more.sessions;
    turns += more.turns;
    active_ms += more.active_ms;
    input_tokens += more.input_tokens;
    output_tokens += more.output_tokens;
    cache_read_tokens += more.cache_read_tokens;
    cache_write_tokens += more.cache_write_tokens;
    return *this;
  }
  friend bool operator==(const DayTotals&, const DayTotals&) = default;
};

// Named as Codex's own JSON keys.
struct CodexTokens {
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t cache_write_input_tokens = 0;
  std::uint64_t output_tokens = 0;

  friend bool operator==(const CodexTokens&, const CodexTokens&) = default;
};

// A Claude Code reply already added, so that a later rewrite of it replaces
// its counts instead of adding to them.
struct RecentReply {
  std::uint64_t key = 0;
  DayKey day;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;

  friend bool operator==(const RecentReply&, const RecentReply&) = default;
};

inline constexpr std::size_t kRecentReplies = 16;

struct TranscriptState {
  std::uint32_t kind = 0;  // 0 Claude Code, 1 Codex
  bool subagent = false;   // never counts sessions or turns
  std::uint64_t offset = 0;  // always the end of a whole line
  std::optional<std::string> model;
  std::optional<std::string> first_model;
  std::optional<std::string> project;
  std::uint64_t last_event_ms = 0;
  bool counted = false;
  std::optional<CodexTokens> codex_total;
  bool has_usage_records = false;
  std::vector<RecentReply> recent;  // oldest first
  std::map<DayKey, DayTotals> days;
  std::vector<std::uint64_t> ids;  // claim order

  friend bool operator==(const TranscriptState&, const TranscriptState&) = default;
};

struct UsageCache {
  std::uint32_t version = 1;
  std::map<std::string, TranscriptState> files;  // by path text
};

// None on any damage: a short value, an over-long varint, a yes/no or option
// byte above 1, a kind above 1, a text that is not UTF-8. Bytes after the
// last transcript are ignored.
std::optional<UsageCache> decode_cache(std::span<const std::uint8_t> bytes);
Result<std::string> encode_cache(const UsageCache& cache);

}  // namespace usage
