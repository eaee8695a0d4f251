/*
 * Writes a UsageCache as a compact binary string and reads it back, and hashes lists of strings to
 * 64-bit keys. The bytes carry no field names, so the order of the writes is the format: each put
 * function has a reading twin that must take the same fields in the same order. encode_cache and
 * decode_cache walk the files and pass each state to put_state or get_state. Errors collect in the
 * Writer or Reader, and the outer functions turn them into an error or an empty result, so a
 * partly read cache is never returned.
 */
#include "cli/daemon/usage/cache.h"

#include <algorithm>

#include "core/wire.h"

namespace usage {

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Room reserved before a list is read: a damaged count never makes the
// decoder ask for gigabytes, longer lists still decode by growing.
constexpr std::size_t kReserveReplies = 9362;
constexpr std::size_t kReserveIds = 131072;

// A presence mark comes first and the text only when there is one, so an empty text stays distinct
// from none.
void put_text_option(wire::Writer& w, const std::optional<std::string>& s) {
  w.option(s.has_value());
  if (s) w.text(*s);
}

void put_day_key(wire::Writer& w, const DayKey& k) {
  w.text(k.day);
  put_text_option(w, k.model);
  w.text(k.project);
}

// None can mean absent or a failed read; callers tell them apart later through the reader's
// failed().
std::optional<std::string> text_option(wire::Reader& r) {
  if (!r.option() || r.failed()) return std::nullopt;
  return r.text();
}

DayKey day_key(wire::Reader& r) {
  DayKey k;
  k.day = r.text();
  k.model = text_option(r);
  k.project = r.text();
  return k;
}

// Every item takes at least one byte, so a count above the bytes left cannot be true and reserves
// nothing. With 1000000 bytes left, 200000 ids reserve the cap of 131072, and the vector grows for
// the rest.
std::size_t reserve_for(const wire::Reader& r, std::uint64_t count, std::size_t cap) {
  if (count > r.remaining()) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
}

// Any field added, dropped or moved here needs the same change in get_state, or every later value
// is read from the wrong place.
void put_state(wire::Writer& w, const TranscriptState& s) {
  w.u32(s.kind);
  w.boolean(s.subagent);
  w.u64(s.offset);
  put_text_option(w, s.model);
  put_text_option(w, s.first_model);
  put_text_option(w, s.project);
  w.u64(s.last_event_ms);
  w.boolean(s.counted);
  w.option(s.codex_total.has_value());
  if (s.codex_total) {
    w.u64(s.codex_total->input_tokens);
    w.u64(s.codex_total->cached_input_tokens);
    w.u64(s.codex_total->cache_write_input_tokens);
    w.u64(s.codex_total->output_tokens);
  }
  w.boolean(s.has_usage_records);
  w.count(s.recent.size());
  for (const RecentReply& reply : s.recent) {
    w.u64(reply.key);
    put_day_key(w, reply.day);
    w.u64(reply.input_tokens);
    w.u64(reply.output_tokens);
    w.u64(reply.cache_read_tokens);
    w.u64(reply.cache_write_tokens);
  }
  w.count(s.days.size());
  for (const auto& [key, t] : s.days) {
    put_day_key(w, key);
    // The order of this list is the order in which get_state fills DayTotals.
    for (std::uint64_t v : {t.sessions, t.turns, t.active_ms, t.input_tokens, t.output_tokens, t.cache_read_tokens,
                            t.cache_write_tokens})
      w.u64(v);
  }
  w.count(s.ids.size());
  for (std::uint64_t id : s.ids) w.u64(id);
}

TranscriptState get_state(wire::Reader& r) {
  TranscriptState s;
  s.kind = r.u32();
  // The failure is only noted here; reading goes on to the next check, and decode_cache then drops
  // the whole result.
  if (s.kind > 1) r.fail(wire::WireError::DecodeRefused);
  s.subagent = r.boolean();
  s.offset = r.u64();
  s.model = text_option(r);
  s.first_model = text_option(r);
  s.project = text_option(r);
  s.last_event_ms = r.u64();
  s.counted = r.boolean();
  if (r.option() && !r.failed()) {
    CodexTokens t;
    t.input_tokens = r.u64();
    t.cached_input_tokens = r.u64();
    t.cache_write_input_tokens = r.u64();
    t.output_tokens = r.u64();
    s.codex_total = t;
  }
  s.has_usage_records = r.boolean();
  const std::uint64_t replies = r.count();
  s.recent.reserve(reserve_for(r, replies, kReserveReplies));
  // Testing for failure on each round stops a damaged, huge count from looping on after the bytes
  // run out.
  for (std::uint64_t i = 0; i < replies && !r.failed(); ++i) {
    RecentReply reply;
    reply.key = r.u64();
    reply.day = day_key(r);
    reply.input_tokens = r.u64();
    reply.output_tokens = r.u64();
    reply.cache_read_tokens = r.u64();
    reply.cache_write_tokens = r.u64();
    s.recent.push_back(std::move(reply));
  }
  const std::uint64_t days = r.count();
  for (std::uint64_t i = 0; i < days && !r.failed(); ++i) {
    DayKey key = day_key(r);
    DayTotals t;
    t.sessions = r.u64();
    t.turns = r.u64();
    t.active_ms = r.u64();
    t.input_tokens = r.u64();
    t.output_tokens = r.u64();
    t.cache_read_tokens = r.u64();
    t.cache_write_tokens = r.u64();
    // Should a day key appear twice, the later totals replace the earlier ones; they are not added
    // up.
    s.days.insert_or_assign(std::move(key), t);
  }
  const std::uint64_t ids = r.count();
  s.ids.reserve(reserve_for(r, ids, kReserveIds));
  for (std::uint64_t i = 0; i < ids && !r.failed(); ++i) s.ids.push_back(r.u64());
  return s;
}

}  // namespace

std::uint64_t identity_key(std::initializer_list<std::string_view> parts) {
  std::uint64_t h = kFnvOffset;
  // Taking the byte as unsigned keeps values from 0x80 up from being sign-extended into the high
  // bits of the hash. The product wraps modulo 2^64.
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= kFnvPrime;
  };
  for (std::string_view part : parts) {
    for (char c : part) mix(static_cast<unsigned char>(c));
    // 0xFF never occurs in UTF-8, so it marks where a part ends: "ab", "c" and "a", "bc" feed
    // different bytes to the hash.
    mix(0xFF);
  }
  return h;
}

std::optional<UsageCache> decode_cache(std::span<const std::uint8_t> bytes) {
  wire::Reader r(bytes);
  UsageCache cache;
  // Passed on as read; its value does not change how the rest is decoded.
  cache.version = r.u32();
  const std::uint64_t files = r.count();
  for (std::uint64_t i = 0; i < files && !r.failed(); ++i) {
    std::string path = r.text();
    TranscriptState state = get_state(r);
    if (r.failed()) break;
    cache.files.insert_or_assign(std::move(path), std::move(state));
  }
  if (r.failed()) return std::nullopt;
  return cache;
}

Result<std::string> encode_cache(const UsageCache& cache) {
  wire::Writer w;
  w.u32(cache.version);
  w.count(cache.files.size());
  // Both maps are sorted, so equal caches give the same bytes.
  for (const auto& [path, state] : cache.files) {
    w.text(path);
    put_state(w, state);
  }
  // One check after all the writes covers every one of them.
  if (w.failed()) return wire::error(*w.error());
  const wire::Bytes& out = w.out();
  // The length is given explicitly because the data is binary and may hold zero bytes.
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

}  // namespace usage
