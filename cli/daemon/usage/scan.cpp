#include "cli/daemon/usage/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "cli/daemon/runtime/log.h"
#include "cli/daemon/usage/lines.h"
#include "core/chat/texts.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace usage {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kAgeLimitMs = 34'800'000'000;
constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::size_t kReadBuffer = 1 << 20;
constexpr int kDeepestFolder = 4;

std::uint64_t ms_of(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool is_transcript_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

// Whether `a` sorts before `b` component by component, as paths compare.
// Plain spellings (one "/" between components, none at the end, both
// absolute or both relative) compare as their texts with "/" below every
// other byte, without splitting them; any other goes to the path compare.
bool path_before(const fs::path& a, const fs::path& b) {
  const std::string_view x = a.native(), y = b.native();
  const auto plain = [](std::string_view p) {
    return !p.empty() && p.back() != '/' && p.find("//") == std::string_view::npos;
  };
  if (!plain(x) || !plain(y) || (x[0] == '/') != (y[0] == '/')) return a < b;
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] == y[i]) continue;
    const int cx = x[i] == '/' ? 0 : static_cast<unsigned char>(x[i]) + 1;
    const int cy = y[i] == '/' ? 0 : static_cast<unsigned char>(y[i]) + 1;
    return cx < cy;
  }
  return x.size() < y.size();
}

// Whether a component of the path is exactly "subagents": the text between
// two separators, or at either end.
bool under_subagents(const fs::path& path) {
  constexpr std::string_view kName = "subagents";
  const std::string_view p = path.native();
  for (std::size_t at = p.find(kName); at != std::string_view::npos; at = p.find(kName, at + 1)) {
    const std::size_t end = at + kName.size();
    if ((at == 0 || p[at - 1] == '/') && (end == p.size() || p[end] == '/')) return true;
  }
  return false;
}

// The cache as saved; none when it is missing, unreadable or of another
// version (the scan then starts empty and saves in any case).
std::optional<UsageCache> load_cache(const fs::path& file) {
  std::optional<std::string> bytes = versioned::read_bytes_or_none(file);
  if (!bytes) return std::nullopt;
  std::optional<UsageCache> cache =
      decode_cache({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  if (!cache || cache->version != 1) return std::nullopt;
  return cache;
}

TranscriptState fresh_state(std::uint32_t kind, bool subagent) {
  TranscriptState s;
  s.kind = kind;
  s.subagent = subagent;
  return s;
}

// Whether every byte is below 0x80 (so the text is UTF-8), sixteen at a time.
bool ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t i = 0, n = text.size();
#if defined(__SSE2__)
  __m128i any = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  if (_mm_movemask_epi8(any)) return false;
#endif
  unsigned char high = 0;
  for (; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
  return high < 0x80;
}

// Reads what `fd` holds past the state's offset, whole lines only: a last
// piece without its line feed waits for the next scan.
void read_lines(int fd, LineContext& line, std::string& buffer) {
  std::string pending;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) return;  // the end, or a read error: keep what was consumed
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const std::size_t feed = chunk.find('\n');
      if (feed == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      std::string_view whole = chunk.substr(0, feed + 1);
      chunk.remove_prefix(feed + 1);
      std::string_view text = whole;
      if (!pending.empty()) {
        pending.append(whole);
        text = pending;
      }
      line.state.offset += text.size();
      if (passes_filter(line.state.kind, text) && (ascii(text) || utf8::valid(text))) {
        std::string_view trimmed = text;
        while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' ' ||
                                    trimmed.back() == '\t' || trimmed.back() == '\f' || trimmed.back() == '\v'))
          trimmed.remove_suffix(1);
        count_passing_line(line, trimmed);
      }
      pending.clear();
    }
  }
}

void drop_keys(ScanShared& shared, std::uint64_t path_key) {
  shared.owners.drop_owner(path_key);
}

// Reads what was appended to the file since the state's offset; true when
// the state changed. An unchanged file whose size is known from discovery
// is not opened: its size equals the offset, so there is nothing to read.
bool scan_file(const TranscriptFile& file, const std::string& path, TranscriptState& state, ScanShared& shared,
               std::string& buffer) {
  if (file.size && *file.size == state.offset) return false;
  const std::uint64_t offset_before = state.offset;
  bool reset = false;
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::uint64_t path_key = identity_key({path});
  if (size < state.offset) {
    drop_keys(shared, path_key);
    state = fresh_state(state.kind, state.subagent);
    reset = true;
  }
  if (size != state.offset && ::lseek(fd, static_cast<off_t>(state.offset), SEEK_SET) >= 0) {
    chat::TranscriptReader reader(state.kind == 1 ? chat::TranscriptKind::Codex : chat::TranscriptKind::Claude);
    LineContext line{state, path_key, reader, shared};
    read_lines(fd, line, buffer);
    trim_recent(state);
  }
  ::close(fd);
  return reset || state.offset != offset_before;
}

DayRowMap aggregate(const UsageCache& cache, std::int64_t first_day) {
  DayRowMap rows;
  for (const auto& [path, state] : cache.files) {
    for (const auto& [key, t] : state.days) {
      const std::optional<std::int64_t> day = parse_day(key.day);
      if (!day || *day < first_day) continue;
      const std::string model = key.model ? *key.model : state.first_model.value_or("unknown");
      rows[{key.day, state.kind == 0 ? "claude" : "codex", model, key.project}] += t;
    }
  }
  return rows;
}

void save_cache(const fs::path& file, const UsageCache& cache) {
  Result<std::string> bytes = encode_cache(cache);
  if (!bytes) {
    vorod::log("usage: could not encode the cache: " + bytes.error().text());
    return;
  }
  if (Status saved = versioned::write_atomic(file, *bytes); !saved)
    vorod::log("usage: could not save the cache: " + saved.error().text());
}

// An environment folder when set and not empty, else `fallback`.
fs::path env_folder(const char* name, const fs::path& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? fs::path(value) : fallback;
}

std::mutex& scan_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void find_transcripts(const fs::path& folder, std::uint32_t kind, std::vector<TranscriptFile>& out) {
  std::vector<std::pair<fs::path, int>> stack{{folder, 0}};
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) continue;
    while (const struct dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // The entry's own status, looked up from its folder rather than
      // along its whole path.
      struct stat st{};
      if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(st.st_mode) && !is_transcript_name(name)) continue;
      fs::path path = dir / entry->d_name;
      if (S_ISDIR(st.st_mode)) {
        if (depth < kDeepestFolder) stack.emplace_back(std::move(path), depth + 1);
        continue;
      }
      if (!is_transcript_name(name)) continue;
      const bool subagent = under_subagents(path);
      std::optional<std::uint64_t> size;
      if (S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
      out.push_back({std::move(path), kind, subagent, ms_of(st.st_mtim), size});
    }
    ::closedir(listing);
  }
}

std::vector<stats::UsageDay> day_rows(const DayRowMap& rows) {
  std::vector<stats::UsageDay> out;
  for (const auto& [key, t] : rows) {
    if (t == DayTotals{}) continue;
    const auto& [day, cli, model, project] = key;
    out.push_back({day, cli, model, project, t.sessions, t.turns, (t.active_ms + 30'000) / 60'000, t.input_tokens,
                   t.output_tokens, t.cache_read_tokens, t.cache_write_tokens});
  }
  return out;
}

std::vector<stats::UsageDay> scan(const ScanInputs& in) {
  std::optional<UsageCache> loaded = load_cache(in.cache_file);
  // Saved again only when it changed, or when there was none to read.
  bool changed = !loaded;
  UsageCache old = loaded ? std::move(*loaded) : UsageCache{};
  ScanShared shared;
  shared.home = in.home;
  shared.worktrees = in.worktrees;
  UsageCache fresh;
  // The owners of the cached keys, needed only once a file is read: a scan
  // that reads nothing never builds them. Until then states move from the
  // old cache to the new one unread, so the two together are the cache as
  // loaded, walked here in path order.
  bool owners_known = false;
  const auto know_owners = [&] {
    if (owners_known) return;
    owners_known = true;
    std::size_t keys = 0;
    for (const auto* files : {&old.files, &fresh.files})
      for (const auto& [path, state] : *files) keys += state.ids.size();
    shared.owners.reserve(keys);
    auto a = old.files.begin(), b = fresh.files.begin();
    while (a != old.files.end() || b != fresh.files.end()) {
      const bool take_a = b == fresh.files.end() || (a != old.files.end() && a->first < b->first);
      const auto& [path, state] = *(take_a ? a++ : b++);
      const std::uint64_t path_key = identity_key({path});
      for (std::uint64_t key : state.ids) (void)shared.owners.try_emplace(key, path_key);
    }
  };

  const std::uint64_t now = in.now_ms ? in.now_ms : now_ms();
  const std::uint64_t age_limit = now > kAgeLimitMs ? now - kAgeLimitMs : 0;
  const std::optional<std::int64_t> first_day = parse_day(in.since);
  // An unreadable first day returns nothing, and reads no file the cache
  // does not know.
  const std::uint64_t old_bound =
      first_day ? static_cast<std::uint64_t>(std::max<std::int64_t>(*first_day - 1, 0)) * kDayMs : UINT64_MAX;

  std::vector<TranscriptFile> files;
  find_transcripts(in.claude_dir / "projects", 0, files);
  find_transcripts(in.codex_dir / "sessions", 1, files);
  find_transcripts(in.codex_dir / "archived_sessions", 1, files);
  // Older first, so that a reply copied into a newer transcript stays the
  // older one's.
  std::sort(files.begin(), files.end(), [](const TranscriptFile& a, const TranscriptFile& b) {
    if (a.modified_ms != b.modified_ms) return a.modified_ms < b.modified_ms;
    return path_before(a.path, b.path);
  });

  std::string buffer;
  for (const TranscriptFile& file : files) {
    const std::string& path = file.path.native();
    if (!utf8::valid(path)) continue;
    // A regular file's own status came with discovery; a link's target is
    // looked up here.
    std::uint64_t modified = file.modified_ms;
    if (!file.size) {
      struct stat st{};
      modified = ::stat(file.path.c_str(), &st) == 0 ? ms_of(st.st_mtim) : 0;
    }
    if (modified < age_limit) continue;
    auto cached = old.files.find(path);
    if (modified < old_bound && cached == old.files.end()) continue;
    // A cached entry moves over whole, its path included.
    TranscriptState* state = nullptr;
    if (cached != old.files.end()) {
      state = &fresh.files.insert(old.files.extract(cached)).position->second;
    } else {
      changed = true;
      state = &fresh.files.insert_or_assign(path, fresh_state(file.kind, file.subagent)).first->second;
    }
    if (file.size && *file.size == state->offset) continue;  // unchanged: not opened
    know_owners();
    if (buffer.empty()) buffer.assign(kReadBuffer, '\0');
    if (scan_file(file, path, *state, shared, buffer)) changed = true;
  }
  // Transcripts gone or skipped leave the cache.
  if (!old.files.empty()) changed = true;

  std::vector<stats::UsageDay> rows = first_day ? day_rows(aggregate(fresh, *first_day)) : std::vector<stats::UsageDay>{};
  if (changed) save_cache(in.cache_file, fresh);
  return rows;
}

std::optional<std::int64_t> parse_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  auto digits = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int length = month == 2 && leap ? 29 : kLengths[month - 1];
  if (day > length) return std::nullopt;
  return chat::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

std::string format_day(std::int64_t day) {
  // Civil date of a day number (the inverse of days_from_civil).
  const std::int64_t z = day + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char out[64];  // room for any int64 the compiler can imagine
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return out;
}

std::int64_t today() { return parse_day(local_day(now_ms())).value_or(0); }

std::vector<stats::UsageDay> days_since(std::string_view since) {
  std::lock_guard<std::mutex> hold(scan_lock());
  const fs::path home = paths::home_dir();
  ScanInputs in;
  in.claude_dir = env_folder("CLAUDE_CONFIG_DIR", home / ".claude");
  in.codex_dir = env_folder("CODEX_HOME", home / ".codex");
  in.home = home;
  in.worktrees = paths::worktrees_dir();
  in.cache_file = paths::voro_home() / "usage-cache.bin";
  in.since = std::string(since);
  return scan(in);
}

}  // namespace usage
