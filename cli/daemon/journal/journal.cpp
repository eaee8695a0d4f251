#include "cli/daemon/journal/journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <tuple>

#include <nlohmann/json.hpp>

#include "cli/daemon/recording/recording.h"
#include "cli/daemon/runtime/log.h"
#include "core/times.h"
#include "core/versioned.h"

namespace journal {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHead = 32;
constexpr char kMagic[4] = {'V', 'J', 'R', '1'};
constexpr std::size_t kTailHash = 8;  // the hash before an older tail record's bytes
// Before a masked data record's output: its raw end and its tail's hash.
constexpr std::size_t kMaskedPrefix = 16;
constexpr char kLandingMagic[4] = {'V', 'J', 'L', '2'};
constexpr std::size_t kLandingHead = 32;
constexpr char kOldLandingMagic[4] = {'V', 'J', 'L', '1'};
constexpr std::size_t kOldLandingHead = 16;
// A cast this far behind the end no longer holds the journal back: the
// screen alone decides what a trim keeps.
constexpr std::uint64_t kCastLagLimit = kSaveEvery;
// A trim copies what it keeps with the lock released until no more than
// this is left to copy with it held.
constexpr std::uint64_t kTrimCatchUp = 64 * 1024;

enum Kind : std::uint8_t { kRawData = 1, kScreen = 2, kCast = 3, kRawTail = 4, kMasked = 5 };

void put32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(v >> (8 * i));
}
void put64(char* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(v >> (8 * i));
}
std::uint32_t get32(const char* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  return v;
}
std::uint64_t get64(const char* at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  return v;
}

std::uint32_t fnv32(std::uint32_t h, std::string_view bytes) {
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

bool checks_payload(std::uint8_t kind) { return kind == kScreen || kind == kCast; }

std::uint32_t head_check(const char* head, std::string_view payload) {
  std::uint32_t h = fnv32(2166136261u, std::string_view(head, 12));
  h = fnv32(h, std::string_view(head + 16, 16));
  const auto kind = static_cast<std::uint8_t>(head[4]);
  if (checks_payload(kind)) h = fnv32(h, payload);
  if (kind == kMasked) h = fnv32(h, payload.substr(0, kMaskedPrefix));
  return h;
}

std::string masked_prefix(std::uint64_t raw_end, std::uint64_t tail_hash) {
  std::string p(kMaskedPrefix, '\0');
  put64(p.data(), raw_end);
  put64(p.data() + 8, tail_hash);
  return p;
}

// A head for a payload of `size` bytes whose first bytes are `checked` (the
// whole payload for the kinds whose payload is checked).
std::string make_head(Kind kind, std::uint64_t pos, std::uint64_t wall, std::string_view checked, std::size_t size) {
  std::string head(kHead, '\0');
  std::memcpy(head.data(), kMagic, 4);
  head[4] = static_cast<char>(kind);
  put32(head.data() + 8, static_cast<std::uint32_t>(size));
  put64(head.data() + 16, pos);
  put64(head.data() + 24, wall);
  put32(head.data() + 12, head_check(head.data(), checked));
  return head;
}

std::string make_head(Kind kind, std::uint64_t pos, std::uint64_t wall, std::string_view payload) {
  return make_head(kind, pos, wall, payload, payload.size());
}

std::string screen_payload(const ScreenMark& m) {
  std::string p(16, '\0');
  put64(p.data(), m.hash);
  put64(p.data() + 8, m.size);
  return p;
}

std::string cast_payload(const CastMark& m) {
  std::string p(16, '\0');
  put64(p.data(), m.size);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &m.time, sizeof(bits));
  put64(p.data() + 8, bits);
  return p;
}

// The records that a new or trimmed journal begins with.
std::string mark_records(const std::vector<ScreenMark>& screens, const std::optional<CastMark>& cast) {
  std::string out;
  for (const ScreenMark& m : screens) {
    std::string payload = screen_payload(m);
    out += make_head(kScreen, m.pos, times::now_ms(), payload) + payload;
  }
  if (cast) {
    std::string payload = cast_payload(*cast);
    out += make_head(kCast, cast->pos, cast->wall, payload) + payload;
  }
  return out;
}

bool write_whole(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Adds output at `pos` to `c`, leaving out what it holds already.
void add_chunk(Contents& c, std::uint64_t pos, std::uint64_t wall, std::string_view bytes) {
  const std::uint64_t end = pos + bytes.size();
  if (!c.chunks.empty()) {
    const std::uint64_t held = c.chunks.back().pos + c.chunks.back().bytes.size();
    if (end <= held) return;
    if (pos < held) {
      bytes.remove_prefix(static_cast<std::size_t>(held - pos));
      pos = held;
    }
  }
  if (!bytes.empty()) c.chunks.push_back(Chunk{pos, wall, std::string(bytes)});
  c.end = std::max(c.end, end);
}

// The whole lines among `bytes` that are size changes ("r" events), with
// their times, in order.
std::vector<std::pair<double, std::string>> size_changes(std::string_view bytes) {
  std::vector<std::pair<double, std::string>> out;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) break;  // a line the dying writer did not finish
    const std::string_view line = bytes.substr(at, end + 1 - at);
    at = end + 1;
    if (line.find(",\"r\",") == std::string_view::npos) continue;
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_array() && event.size() == 3 && event[0].is_number() && event[1] == "r" && event[2].is_string())
      out.emplace_back(event[0].get<double>(), std::string(line));
  }
  return out;
}

// The cast's bytes from `from` to `to`, or none.
std::string read_range(const fs::path& file, std::uint64_t from, std::uint64_t to) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  std::string out(fd.valid() ? static_cast<std::size_t>(to - from) : 0, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

fs::path temporary_file(const fs::path& folder) {
  fs::path tmp = folder / kFileName;
  tmp += ".tmp";
  return tmp;
}

// A new journal for `folder` under its temporary name, open for reading and
// appending, holding `bytes`; or none.
UniqueFd start_replacement(const fs::path& folder, std::string_view bytes) {
  const fs::path tmp = temporary_file(folder);
  // Owner-only: the journal holds what the session printed.
  UniqueFd fd(::open(tmp.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return {};
  (void)::fchmod(fd.get(), 0600);
  if (!write_whole(fd.get(), bytes)) {
    ::unlink(tmp.c_str());
    return {};
  }
  return fd;
}

// Puts the replacement in the journal's place; false (and the replacement
// gone) when it cannot.
bool finish_replacement(const fs::path& folder) {
  const fs::path tmp = temporary_file(folder);
  if (std::rename(tmp.c_str(), (folder / kFileName).c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

// Writes `bytes` as the new journal of `folder`, through the temporary file;
// the new file, open for reading and appending, or none.
UniqueFd replace_file(const fs::path& folder, std::string_view bytes) {
  UniqueFd fd = start_replacement(folder, bytes);
  if (!fd.valid() || !finish_replacement(folder)) return {};
  return fd;
}

// Appends bytes [from, to) of the file `in` to `out`.
bool copy_range(int in, int out, std::uint64_t from, std::uint64_t to) {
  std::string buf(static_cast<std::size_t>(std::min<std::uint64_t>(to - from, 1 << 20)), '\0');
  while (from < to) {
    ssize_t n = ::pread(in, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to - from)),
                        static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !write_whole(out, std::string_view(buf.data(), static_cast<std::size_t>(n)))) return false;
    from += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

std::uint64_t content_hash(std::string_view bytes) {
  // Eight bytes a step: a screen of 10,000 lines is megabytes, hashed at
  // every save.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 14695981039346656037ull ^ bytes.size();
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  std::uint64_t last = 0;
  std::memcpy(&last, bytes.data() + at, bytes.size() - at);
  h = (h ^ last) * kMul;
  return h ^ (h >> 32);
}

ScreenMark screen_mark(std::uint64_t pos, std::string_view screen) { return {pos, content_hash(screen), screen.size()}; }

std::vector<Chunk> Contents::from(std::uint64_t pos) const {
  std::vector<Chunk> out;
  for (const Chunk& c : chunks) {
    const std::uint64_t end = c.pos + c.bytes.size();
    if (end <= pos) continue;
    if (c.pos >= pos) {
      out.push_back(c);
    } else {
      out.push_back(Chunk{pos, c.wall, c.bytes.substr(static_cast<std::size_t>(pos - c.pos))});
    }
  }
  return out;
}

std::string Contents::bytes_from(std::uint64_t pos) const {
  std::string out;
  for (const Chunk& c : from(pos)) out += c.bytes;
  return out;
}

std::optional<std::uint64_t> Contents::screen_position(std::string_view screen) const {
  if (screens.empty()) return chunks.empty() ? end : chunks.front().pos;
  const std::uint64_t hash = content_hash(screen);
  for (auto m = screens.rbegin(); m != screens.rend(); ++m) {
    if (m->size == screen.size() && m->hash == hash) return m->pos;
  }
  return std::nullopt;
}

void Contents::add(std::uint64_t wall, std::string_view bytes) { add_chunk(*this, end, wall, bytes); }

namespace {

// Says in the log that the journal at `file` (of `size` bytes) reads only
// up to `valid`, after keeping a copy of it: the next start writes it anew
// from what reads.
void note_damaged(const fs::path& file, std::uint64_t valid, std::uint64_t size) {
  if (size == 0) {
    vorod::log(file.string() + " was empty; a new journal begins");
    return;
  }
  std::optional<fs::path> copy = versioned::keep_copy(file);
  vorod::log(file.string() + " reads only up to byte " + std::to_string(valid) + " of " + std::to_string(size) +
             "; what follows is left out" +
             (copy ? ", the whole file is kept as " + copy->filename().string() : " (no copy could be kept)"));
}

}  // namespace

Contents read(const fs::path& folder) {
  Contents c;
  const fs::path file = folder / kFileName;
  std::optional<std::string> raw = versioned::read_bytes_or_none(file);
  if (!raw) return c;
  const std::string& f = *raw;
  std::size_t at = 0;
  while (at + kHead <= f.size()) {
    const char* head = f.data() + at;
    if (std::memcmp(head, kMagic, 4) != 0 || head[5] != 0 || head[6] != 0 || head[7] != 0) break;
    const auto kind = static_cast<std::uint8_t>(head[4]);
    if (kind < kRawData || kind > kMasked) break;
    const std::size_t len = get32(head + 8);
    const std::size_t have = std::min(len, f.size() - at - kHead);
    const std::string_view payload(head + kHead, have);
    if (checks_payload(kind) && (have < len || len != 16)) break;
    // Masked data counts only whole: the landing still holds what one cut
    // short was to keep.
    if (kind == kMasked && (have < len || len < kMaskedPrefix)) break;
    if (get32(head + 12) != head_check(head, payload)) break;
    const std::uint64_t pos = get64(head + 16);
    const std::uint64_t wall = get64(head + 24);
    if (kind == kScreen) {
      c.screens.push_back(ScreenMark{pos, get64(payload.data()), get64(payload.data() + 8)});
      c.end = std::max(c.end, pos);
    } else if (kind == kCast) {
      double time = 0;
      std::uint64_t bits = get64(payload.data() + 8);
      std::memcpy(&time, &bits, sizeof(time));
      c.cast = CastMark{pos, get64(payload.data()), time, wall};
      c.end = std::max(c.end, pos);
    } else if (kind == kMasked) {
      c.raw_end = std::max(c.raw_end, get64(payload.data()));
      if (std::uint64_t tail = get64(payload.data() + 8)) c.tails.push_back(tail);
      add_chunk(c, pos, wall, payload.substr(kMaskedPrefix));
    } else if (kind == kRawData) {
      c.raw = true;
      add_chunk(c, pos, wall, payload);
    } else if (have == len && len >= kTailHash) {
      // A tail only counts whole: one cut short is taken again.
      c.raw = true;
      c.tails.push_back(get64(payload.data()));
      add_chunk(c, pos, wall, payload.substr(kTailHash));
    }
    // A record cut short by a dying write ends the file; what came of it
    // counts, but nothing may be appended after it.
    if (have < len) break;
    at += kHead + len;
    c.valid_size = at;
  }
  if (c.valid_size < f.size() || f.empty()) note_damaged(file, c.valid_size, f.size());
  return c;
}

namespace {

// Appends one record of `kind` at contents.end to the journal file of
// `folder`, after what of it reads well, and adds its `bytes` to `c`.
Status append_found(const fs::path& folder, Contents& c, Kind kind, std::string_view prefix, std::string_view bytes) {
  const fs::path file = folder / kFileName;
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno_error(file.string(), errno);
  (void)::fchmod(fd.get(), 0600);
  if (::ftruncate(fd.get(), static_cast<off_t>(c.valid_size)) != 0 ||
      ::lseek(fd.get(), static_cast<off_t>(c.valid_size), SEEK_SET) < 0) {
    return errno_error(file.string(), errno);
  }
  const std::string payload = std::string(prefix) + std::string(bytes);
  const std::uint64_t now = times::now_ms();
  std::string record = make_head(kind, c.end, now, payload) + payload;
  if (!write_whole(fd.get(), record)) return errno_error("could not write " + file.string(), errno);
  c.valid_size += record.size();
  add_chunk(c, c.end, now, bytes);
  return {};
}

// A new landing in `folder`, mapped, its positions starting at `raw`; none
// when the file cannot be made.
char* map_landing(const fs::path& folder, std::uint64_t raw) {
  const fs::path file = folder / kLandingName;
  // A file of its own: a mapping of an older landing stays whole.
  ::unlink(file.c_str());
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return nullptr;
  const off_t size = static_cast<off_t>(kLandingHead + kRingSize);
  // Its blocks are taken now: a page written through the mapping on a full
  // disk would otherwise kill the daemon (SIGBUS).
  if (::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), 0) != 0 || ::posix_fallocate(fd.get(), 0, size) != 0) {
    return nullptr;
  }
  void* at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (at == MAP_FAILED) return nullptr;
  char* landing = static_cast<char*>(at);
  std::memcpy(landing, kLandingMagic, 4);
  put32(landing + 4, static_cast<std::uint32_t>(kRingSize));
  put64(landing + 8, raw);
  put64(landing + 16, raw);
  return landing;
}

// What a landing holds that `c` lacks, and the raw position after it.
std::pair<std::string, std::uint64_t> landed_bytes(std::string_view file, const Contents& c) {
  const std::pair<std::string, std::uint64_t> none{{}, c.raw_end};
  if (file.size() >= kOldLandingHead && std::memcmp(file.data(), kOldLandingMagic, 4) == 0) {
    // An older daemon's: one read, placed at the journal's raw end.
    const std::uint64_t pos = get64(file.data() + 8);
    std::string_view read = file.substr(kOldLandingHead);
    const std::size_t used = read.find_last_not_of('\0');
    if (used == std::string_view::npos) return none;
    read = read.substr(0, used + 1);
    if (c.end < pos || c.end - pos >= read.size()) return none;
    return {std::string(read.substr(c.end - pos)), c.raw_end};
  }
  if (file.size() < kLandingHead || std::memcmp(file.data(), kLandingMagic, 4) != 0) return none;
  const std::size_t ring = get32(file.data() + 4);
  const std::uint64_t base = get64(file.data() + 8);
  const std::uint64_t released = get64(file.data() + 16);
  if (ring == 0 || file.size() != kLandingHead + ring || released < base) return none;
  const std::string_view bytes = file.substr(kLandingHead);
  const std::size_t start = static_cast<std::size_t>((released - base) % ring);
  std::string held;
  held.reserve(ring);
  held.append(bytes.substr(start));
  held.append(bytes.substr(0, start));
  const std::size_t used = held.find_last_not_of('\0');
  if (used == std::string::npos) return {{}, std::max(released, c.raw_end)};
  const std::uint64_t end = released + used + 1;
  // A masked record written before the landing let go of its bytes.
  const std::uint64_t from = std::max(released, c.raw_end);
  if (from >= end) return {{}, from};
  return {held.substr(static_cast<std::size_t>(from - released), static_cast<std::size_t>(end - from)), end};
}

// Whether `file` is a landing this daemon or an older one made.
bool is_landing(std::string_view file) {
  if (file.size() >= kOldLandingHead && std::memcmp(file.data(), kOldLandingMagic, 4) == 0) return true;
  if (file.size() < kLandingHead || std::memcmp(file.data(), kLandingMagic, 4) != 0) return false;
  const std::size_t ring = get32(file.data() + 4);
  return ring != 0 && file.size() == kLandingHead + ring && get64(file.data() + 16) >= get64(file.data() + 8);
}

}  // namespace

Lost find_lost(const fs::path& folder, const Contents& c, const std::optional<std::string>& tail) {
  Lost lost;
  const fs::path landing = folder / kLandingName;
  std::optional<std::string> note;
  std::optional<std::string> file = versioned::read_bytes_or_aside(landing, note);
  if (note) vorod::log(*note);
  if (file && !is_landing(*file)) {
    // Not made here: its bytes are kept aside, and the session's next start makes a new one.
    vorod::log(versioned::put_aside(landing, "not an output landing") + "; a new landing begins");
    file.reset();
  }
  std::tie(lost.bytes, lost.raw_end) = landed_bytes(file ? std::string_view(*file) : std::string_view(), c);
  if (tail) {
    // 0 stands for no tail in a record.
    const std::uint64_t hash = std::max<std::uint64_t>(content_hash(*tail), 1);
    if (std::find(c.tails.begin(), c.tails.end(), hash) == c.tails.end()) {
      lost.bytes += *tail;
      lost.tail_hash = hash;
    }
  }
  return lost;
}

Status keep_lost(const fs::path& folder, Contents& c, const Lost& lost, std::string_view masked) {
  if (lost.empty()) return {};
  VORO_TRY_STATUS(append_found(folder, c, kMasked, masked_prefix(lost.raw_end, lost.tail_hash), masked));
  c.raw_end = std::max(c.raw_end, lost.raw_end);
  if (lost.tail_hash) c.tails.push_back(lost.tail_hash);
  return {};
}

void drop_landing(const fs::path& folder) { ::unlink((folder / kLandingName).c_str()); }

Result<CastRecovery> recover_cast(const fs::path& folder, const CastMark& mark, const std::vector<Chunk>& chunks,
                                  const record::StreamMasker& masker, bool last) {
  const fs::path file = folder / record::kFileName;
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd.valid()) return errno_error(file.string(), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno_error(file.string(), errno);
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // What the cast holds past its mark was written by a recorder that died
  // before it could say so; the journal has the output too, but not the size
  // changes, which go back in among it by their times.
  std::vector<std::pair<double, std::string>> resizes;
  if (size > mark.size) {
    resizes = size_changes(read_range(file, mark.size, size));
    if (::ftruncate(fd.get(), static_cast<off_t>(mark.size)) != 0) return errno_error(file.string(), errno);
    size = mark.size;
  }
  std::string out;
  std::string pending;
  record::MaskState state;
  double time = mark.time;
  std::uint64_t wall = mark.wall;
  std::uint64_t pos = mark.pos;
  std::size_t next_resize = 0;
  auto resizes_until = [&](double until) {
    for (; next_resize < resizes.size() && resizes[next_resize].first <= until; ++next_resize) {
      out += resizes[next_resize].second;
      time = std::max(time, resizes[next_resize].first);
    }
  };
  auto emit = [&](std::string_view bytes, bool hold) {
    std::string text = std::move(pending);
    pending.clear();
    text.append(bytes);
    std::string line = "[" + record::format_time(time) + ",\"o\",\"";
    const std::size_t body = line.size();
    const std::size_t cut = record::append_json_text(line, text, hold);
    pending.assign(text, text.size() - cut, cut);
    if (line.size() > body && size + out.size() <= record::kOutputLimit) out += line + "\"]\n";
  };
  for (const Chunk& c : chunks) {
    const double delta = (static_cast<double>(c.wall) - static_cast<double>(mark.wall)) / 1000.0;
    resizes_until(mark.time + delta);
    time = std::max(time, mark.time + delta);
    wall = c.wall;
    pos = c.pos + c.bytes.size();
    emit(masker.passes_through() ? c.bytes : masker.mask(state, c.bytes), true);
  }
  CastRecovery done;
  if (last) {
    emit(masker.release(state), false);
  } else {
    done.carry = pending + state.tail;
  }
  resizes_until(std::numeric_limits<double>::infinity());
  if (!write_whole(fd.get(), out)) return errno_error("could not write " + file.string(), errno);
  done.mark = CastMark{pos - done.carry.size(), size + out.size(), time, wall};
  return done;
}

Result<std::shared_ptr<Journal>> Journal::create(const fs::path& folder, const Contents& start,
                                                 std::uint64_t keep_from, bool landing) {
  // The landing first: an old one's bytes are in `start` by now, and must
  // not be taken again beside a journal that holds them.
  char* mapped = landing ? map_landing(folder, start.raw_end) : nullptr;
  if (!landing) drop_landing(folder);
  std::string bytes = mark_records(start.screens, start.cast);
  std::deque<std::pair<std::uint64_t, std::uint64_t>> index;
  const std::string prefix = masked_prefix(start.raw_end, 0);
  for (const Chunk& c : start.from(keep_from)) {
    index.emplace_back(c.pos, bytes.size());
    const std::string payload = prefix + c.bytes;
    bytes += make_head(kMasked, c.pos, c.wall, payload) + payload;
  }
  UniqueFd fd = replace_file(folder, bytes);
  if (!fd.valid()) {
    const int error = errno;
    if (mapped) ::munmap(mapped, kLandingHead + kRingSize);
    return errno_error((folder / kFileName).string(), error);
  }
  std::shared_ptr<Journal> j(new Journal(folder, std::move(fd), bytes.size(), start.end, start.raw_end));
  if (!start.screens.empty()) j->screen_ = start.screens.back();
  j->cast_ = start.cast;
  j->index_ = std::move(index);
  j->landing_ = mapped;
  return j;
}

Journal::Journal(fs::path folder, UniqueFd fd, std::uint64_t size, std::uint64_t end, std::uint64_t raw)
    : folder_(std::move(folder)),
      fd_(std::move(fd)),
      size_(size),
      end_(end),
      due_at_(end + kSaveEvery),
      head_(raw),
      base_(raw),
      released_(raw),
      read_(raw) {}

Journal::~Journal() {
  if (landing_) ::munmap(landing_, kLandingHead + kRingSize);
}

std::span<char> Journal::landing() {
  if (!landing_) return {};
  const std::uint64_t released = released_.load(std::memory_order_acquire);
  if (off_ring_) {
    if (released < read_) return {};
    // The feed caught up with every read: the ring is empty, and takes
    // reads again from here.
    off_ring_ = false;
    head_.store(read_, std::memory_order_release);
  }
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (released == head && base_.load(std::memory_order_relaxed) != head) {
    // Nothing is held: the next read goes to the ring's front. The feed
    // moves nothing while the ring is empty, and the ring is all zeros.
    put64(landing_ + 8, head);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    base_.store(head, std::memory_order_release);
  }
  const std::uint64_t held = head - released;
  if (held >= kRingSize) return {};
  const std::size_t at = static_cast<std::size_t>((head - base_.load(std::memory_order_relaxed)) % kRingSize);
  const std::size_t room = std::min({static_cast<std::size_t>(kRingSize - held), kRingSize - at, kLandingSize});
  return {landing_ + kLandingHead + at, room};
}

void Journal::took(std::string_view read) {
  read_ += read.size();
  if (!landing_ || off_ring_) return;
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  const std::size_t at = static_cast<std::size_t>((head - base_.load(std::memory_order_relaxed)) % kRingSize);
  const bool in_ring = read.data() == landing_ + kLandingHead + at && read.size() <= kRingSize - at &&
                       head - released_.load(std::memory_order_acquire) + read.size() <= kRingSize;
  if (in_ring) {
    touched_ = std::max(touched_, at + read.size());
    head_.store(head + read.size(), std::memory_order_release);
  } else {
    // The ring holds what it held, in order; what follows is not on file.
    off_ring_ = true;
  }
}

void Journal::release(std::uint64_t to) {
  const std::uint64_t released = released_.load(std::memory_order_relaxed);
  if (to <= released) return;
  if (landing_) {
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::uint64_t base = base_.load(std::memory_order_acquire);
    const std::uint64_t end = std::min(to, head);
    if (end > released) {
      char* ring = landing_ + kLandingHead;
      const std::size_t from = static_cast<std::size_t>((released - base) % kRingSize);
      const std::size_t n = static_cast<std::size_t>(end - released);
      const std::size_t first = std::min(n, kRingSize - from);
      std::memset(ring + from, 0, first);
      std::memset(ring, 0, n - first);
    }
    // The zeros go first: a released position that reached the file before
    // them would make the old bytes after the ring's held ones look held.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    put64(landing_ + 16, to);
  }
  released_.store(to, std::memory_order_release);
}

void Journal::idle() {
  if (!landing_ || off_ring_) return;
  // Something still held: the next quiet moment tries again.
  if (released_.load(std::memory_order_acquire) != head_.load(std::memory_order_relaxed)) return;
  // The ring is empty, so the next read goes to its front, and the pages
  // reads reached past the first hold only zeros by now. Dropping them from
  // this mapping leaves the file as it is, but takes them out of the
  // daemon's memory; an idle session keeps one. Not at every empty ring:
  // mapping a page of the file again costs more than the read it takes.
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t end = (kLandingHead + touched_ + page - 1) / page * page;
  touched_ = 0;
  if (end > page) (void)::madvise(landing_ + page, end - page, MADV_DONTNEED);
}

bool Journal::write_record(int fd, std::string_view head, std::string_view payload) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(payload.data()), payload.size()}};
  const std::size_t total = head.size() + payload.size();
  std::size_t done = 0;
  while (done < total) {
    iovec* first = parts;
    int count = 2;
    if (done >= head.size()) {
      first = parts + 1;
      count = 1;
      first->iov_base = const_cast<char*>(payload.data()) + (done - head.size());
      first->iov_len = payload.size() - (done - head.size());
    } else if (done > 0) {
      parts[0].iov_base = const_cast<char*>(head.data()) + done;
      parts[0].iov_len = head.size() - done;
    }
    ssize_t n = ::writev(fd, first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Half a record would end the journal for its reader: take it back.
      (void)::ftruncate(fd, static_cast<off_t>(size_));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += total;
  return true;
}

void Journal::append(std::string_view masked, std::uint64_t taken) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::uint64_t raw_end = released_.load(std::memory_order_relaxed) + taken;
  if (!masked.empty()) {
    // The head and the payload's prefix go as one part, the output as the other.
    const std::string prefix = masked_prefix(raw_end, 0);
    const std::string head =
        make_head(kMasked, end_, times::now_ms(), prefix, kMaskedPrefix + masked.size()) + prefix;
    const std::uint64_t offset = size_;
    if (write_record(fd_.get(), head, masked)) index_.emplace_back(end_, offset);
    end_ += masked.size();
  }
  // Written or not, the bytes as read leave the landing: it must not keep
  // a secret for longer than the feed takes.
  release(raw_end);
}

std::uint64_t Journal::end() const {
  std::lock_guard<std::mutex> lock(mu_);
  return end_;
}

void Journal::mark_screen(const ScreenMark& mark) {
  std::string payload = screen_payload(mark);
  std::string head = make_head(kScreen, mark.pos, times::now_ms(), payload);
  std::lock_guard<std::mutex> lock(mu_);
  (void)write_record(fd_.get(), head, payload);
  screen_ = mark;
}

void Journal::mark_cast(const CastMark& mark) {
  std::string payload = cast_payload(mark);
  std::string head = make_head(kCast, mark.pos, mark.wall, payload);
  std::lock_guard<std::mutex> lock(mu_);
  (void)write_record(fd_.get(), head, payload);
  cast_ = mark;
}

void Journal::trim() {
  std::lock_guard<std::mutex> trimming(trim_mu_);
  std::unique_lock<std::mutex> lock(mu_);
  due_at_ = end_ + kSaveEvery;
  if (!screen_) return;
  std::uint64_t keep = screen_->pos;
  if (cast_ && cast_->pos < keep && end_ - cast_->pos <= kCastLagLimit) keep = cast_->pos;
  // The data records from the one that holds `keep` on.
  std::size_t first = 0;
  while (first + 1 < index_.size() && index_[first + 1].first <= keep) ++first;
  const std::uint64_t first_end = first + 1 < index_.size() ? index_[first + 1].first : end_;
  if (first < index_.size() && first_end <= keep) ++first;
  const std::uint64_t from = first < index_.size() ? index_[first].second : size_;
  const std::string marks = mark_records({*screen_}, cast_);
  const std::uint64_t header = marks.size();
  UniqueFd fd = start_replacement(folder_, marks);
  if (!fd.valid()) return;
  // What the trim keeps can be megabytes: it is copied with the lock
  // released, as the reader appends on (only a trim replaces fd_), and what
  // came meanwhile is copied after, the lock held. The marks written
  // meanwhile come along as records.
  const int old = fd_.get();
  std::uint64_t copied = from;
  for (int pass = 0; pass < 3 && size_ - copied > kTrimCatchUp; ++pass) {
    const std::uint64_t upto = size_;
    lock.unlock();
    const bool ok = copy_range(old, fd.get(), copied, upto);
    lock.lock();
    if (!ok) {
      ::unlink(temporary_file(folder_).c_str());
      return;
    }
    copied = upto;
  }
  if (!copy_range(old, fd.get(), copied, size_) || !finish_replacement(folder_)) {
    ::unlink(temporary_file(folder_).c_str());
    return;
  }
  // Closing the old file frees its blocks, which takes a while for
  // megabytes: after the lock is released.
  std::swap(fd_, fd);
  index_.erase(index_.begin(), index_.begin() + static_cast<std::ptrdiff_t>(first));
  for (auto& entry : index_) entry.second = entry.second - from + header;
  size_ = header + (size_ - from);
  lock.unlock();
  fd.reset();
}

bool Journal::save_due() {
  std::lock_guard<std::mutex> lock(mu_);
  if (end_ < due_at_) return false;
  due_at_ = end_ + kSaveEvery;
  return true;
}

std::function<void(std::uint64_t, std::uint64_t, double)> cast_marker(std::shared_ptr<Journal> journal) {
  return [journal = std::move(journal)](std::uint64_t pos, std::uint64_t size, double time) {
    journal->mark_cast(CastMark{pos, size, time, times::now_ms()});
  };
}

}  // namespace journal
