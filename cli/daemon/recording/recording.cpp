#include "cli/daemon/recording/recording.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "cli/daemon/runtime/log.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "core/versioned.h"

namespace record {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::uint64_t kResumeWindow = 64 * 1024;
// Output given to the writer but not yet formatted.
constexpr std::size_t kQueueLimit = 2 * 1024 * 1024;
// An output line's storage kept by an idle writer.
constexpr std::size_t kIdleLine = 4096;
// A writer with nothing to write waits this long for more before it ends.
constexpr auto kWriterLinger = std::chrono::seconds(1);

// The bytes a lead byte calls for, and the range its first continuation byte
// must be in (the narrower ranges keep out overlong forms and surrogates).
struct Lead {
  std::size_t size;
  unsigned char lo, hi;
};

std::optional<Lead> lead_of(unsigned char b) {
  if (b < 0x80) return Lead{1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return Lead{2, 0x80, 0xBF};
  if (b == 0xE0) return Lead{3, 0xA0, 0xBF};
  if (b == 0xED) return Lead{3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return Lead{3, 0x80, 0xBF};
  if (b == 0xF0) return Lead{4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return Lead{4, 0x80, 0xBF};
  if (b == 0xF4) return Lead{4, 0x80, 0x8F};
  return std::nullopt;
}

// Bytes that stand for themselves inside a JSON string: printable ASCII
// other than the quote and the backslash.
constexpr std::array<bool, 256> plain_bytes() {
  std::array<bool, 256> out{};
  for (int b = 0x20; b < 0x80; ++b) out[b] = b != '"' && b != '\\';
  return out;
}
constexpr std::array<bool, 256> kPlain = plain_bytes();

// Collects the escaped text in a small block on the stack and hands it to
// the string a block at a time, so each escape is a few stores rather than
// a call that grows the string.
class Staging {
 public:
  explicit Staging(std::string& out) : out_(out) {}
  ~Staging() { flush(); }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  void put(const char* bytes, std::size_t n) {
    if (n > sizeof(block_) / 2) {
      flush();
      out_.append(bytes, n);
      return;
    }
    make_room(n);
    std::memcpy(block_ + used_, bytes, n);
    used_ += n;
  }

  void escape(unsigned char b) {
    static constexpr char kHex[] = "0123456789abcdef";
    make_room(6);
    char* at = block_ + used_;
    at[0] = '\\';
    switch (b) {
      case '"': at[1] = '"'; break;
      case '\\': at[1] = '\\'; break;
      case '\b': at[1] = 'b'; break;
      case '\f': at[1] = 'f'; break;
      case '\n': at[1] = 'n'; break;
      case '\r': at[1] = 'r'; break;
      case '\t': at[1] = 't'; break;
      default:
        at[1] = 'u';
        at[2] = '0';
        at[3] = '0';
        at[4] = kHex[b >> 4];
        at[5] = kHex[b & 0xF];
        used_ += 6;
        return;
    }
    used_ += 2;
  }

  void flush() {
    out_.append(block_, used_);
    used_ = 0;
  }

 private:
  void make_room(std::size_t n) {
    if (used_ + n > sizeof(block_)) flush();
  }

  std::string& out_;
  char block_[8192];
  std::size_t used_ = 0;
};

// The end of the run of plain bytes from `at`: 16 at a time where the
// processor can, since most output is plain text.
std::size_t plain_run_end(const unsigned char* p, std::size_t at, std::size_t n) {
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; at + 16 <= n; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    // Signed, bytes from 0x80 up are below the space too.
    const __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (at < n && kPlain[p[at]]) ++at;
  return at;
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The end of the run of complete two- and three-byte characters from `at`
// whose continuation bytes may be any (the lead bytes without narrower
// ranges); the rarer forms are left to the general path.
std::size_t common_utf8_end(const unsigned char* p, std::size_t at, std::size_t n) {
  while (at < n) {
    const unsigned char b = p[at];
    if (b >= 0xC2 && b <= 0xDF) {
      if (at + 1 >= n || !continuation(p[at + 1])) break;
      at += 2;
    } else if (b >= 0xE1 && b <= 0xEF && b != 0xED) {
      if (at + 2 >= n || !continuation(p[at + 1]) || !continuation(p[at + 2])) break;
      at += 3;
    } else {
      break;
    }
  }
  return at;
}

// The length of the UTF-8 sequence at `at` as far as it is valid: its full
// size when complete, less when a byte breaks it or the text ends first.
std::size_t valid_prefix(const unsigned char* p, std::size_t at, std::size_t n, const Lead& lead) {
  std::size_t len = 1;
  for (; len < lead.size && at + len < n; ++len) {
    unsigned char c = p[at + len];
    bool ok = len == 1 ? (c >= lead.lo && c <= lead.hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
  }
  return len;
}

std::string json_text(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes as much of `bytes` as the file takes; returns how much that was.
std::size_t write_out(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::string header_line(std::uint16_t cols, std::uint16_t rows) {
  nlohmann::ordered_json h;
  h["version"] = 2;
  h["width"] = cols;
  h["height"] = rows;
  h["timestamp"] = times::now_ms() / 1000;
  h["env"] = {{"TERM", "xterm-256color"}};
  return h.dump() + "\n";
}

// The time of the last event in the file's last 64 KiB, plus one second;
// 0 when none can be read.
double resume_offset(const fs::path& file, std::uint64_t size) {
  std::optional<std::string> raw = versioned::read_bytes_or_none(file, size > kResumeWindow ? size - kResumeWindow : 0);
  if (!raw) return 0;
  std::string tail = text::lossy_utf8(*raw);
  std::size_t end = tail.size();
  while (end > 0) {
    std::size_t start = tail.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string_view line(tail.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_array() && !value.empty() && value[0].is_number()) return value[0].get<double>() + 1.0;
    end = start == 0 ? 0 : start - 1;
  }
  return 0;
}

// Up to `n` bytes of `fd` at `at`; fewer at the end or on an error.
std::string read_at(int fd, std::uint64_t at, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// The length of the file's part that ends with its last line feed, looked
// for in its last MiB (a line of the recording is far shorter); `size` when
// there is none there, or it cannot be read: such a file is left as it is.
std::uint64_t whole_lines_end(int fd, std::uint64_t size) {
  constexpr std::uint64_t kLookBack = 1024 * 1024;
  std::uint64_t end = size;
  while (end > 0 && size - end < kLookBack) {
    const std::uint64_t from = end > kResumeWindow ? end - kResumeWindow : 0;
    const std::string window = read_at(fd, from, static_cast<std::size_t>(end - from));
    if (window.size() != end - from) return size;
    if (std::size_t at = window.rfind('\n'); at != std::string::npos) return from + at + 1;
    end = from;
  }
  return size;
}

// Whether the recording at `file` (of `size` bytes) can be appended to. A
// file that does not begin with a recording's header (random bytes, a folder
// in its place) is set aside and a new recording begins; one whose last line
// was cut short is cut back to its last whole line, so that what is appended
// reads. Each is said in the log. Gives the size to go on from.
std::uint64_t make_appendable(const fs::path& file, std::uint64_t size) {
  struct stat st {};
  const bool regular = ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular && size == 0) {
    // No writer leaves it so: the header goes in with the file's first write.
    std::error_code ignored;
    fs::remove(file, ignored);
    vorod::log("recording: " + file.string() + " was empty; a new recording begins");
    return 0;
  }
  UniqueFd fd(regular ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1);
  std::string head = fd.valid() ? read_at(fd.get(), 0, 4096) : std::string();
  nlohmann::json header = nlohmann::json::parse(std::string_view(head).substr(0, head.find('\n')), nullptr, false);
  if (!regular || !header.is_object() || header.value("version", 0) != 2) {
    vorod::log("recording: " + versioned::put_aside(file, "no recording's header") + "; a new recording begins");
    return 0;
  }
  const std::uint64_t whole = whole_lines_end(fd.get(), size);
  if (whole == size) return size;
  // The whole file first, so that the bytes cut off stay at hand.
  std::optional<fs::path> copy = versioned::keep_copy(file);
  if (::truncate(file.c_str(), static_cast<off_t>(whole)) != 0) return size;
  vorod::log("recording: " + file.string() + " ended in a line cut short; its last " + std::to_string(size - whole) +
             " bytes were cut off" +
             (copy ? ", the whole file is kept as " + copy->filename().string() : " (no copy could be kept)"));
  return whole;
}

}  // namespace

std::string NoMasking::mask(MaskState& state, std::string_view chunk) const {
  if (state.tail.empty()) return std::string(chunk);
  // Held back by a masker of secrets since removed: it comes first.
  std::string out = std::exchange(state.tail, {});
  out.append(chunk);
  return out;
}

std::string format_time(double seconds) {
  if (!std::isfinite(seconds)) return "null";
  double rounded = std::round(seconds * 1000.0) / 1000.0;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), rounded, std::chars_format::fixed);
  if (ec != std::errc()) return "null";
  std::string out(buf, end);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::size_t unfinished_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::optional<Lead> lead = lead_of(static_cast<unsigned char>(bytes[at]));
    if (!lead) return 0;
    std::size_t have = 1;
    for (; have < lead->size && at + have < bytes.size(); ++have) {
      unsigned char c = static_cast<unsigned char>(bytes[at + have]);
      bool ok = have == 1 ? (c >= lead->lo && c <= lead->hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) return 0;
    }
    if (have < lead->size) return bytes.size() - at;  // runs out: cut, not broken
    at += lead->size;
  }
  return 0;
}

std::size_t append_json_text(std::string& out, std::string_view bytes, bool hold_cut) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  out.reserve(out.size() + n + n / 8 + 16);
  Staging staged(out);
  bool invalid = false;
  std::size_t at = 0;
  while (at < n) {
    const std::size_t run = plain_run_end(p, at, n);
    staged.put(bytes.data() + at, run - at);
    at = run;
    if (at == n) break;
    if (p[at] < 0x80) {
      staged.escape(p[at++]);
      continue;
    }
    const std::size_t wide_end = common_utf8_end(p, at, n);
    if (wide_end > at) {
      staged.put(bytes.data() + at, wide_end - at);
      at = wide_end;
      continue;
    }
    std::optional<Lead> lead = lead_of(p[at]);
    std::size_t len = lead ? valid_prefix(p, at, n, *lead) : 1;
    if (lead && len == lead->size) {
      staged.put(bytes.data() + at, len);
    } else if (hold_cut && !invalid && lead && at + len == n) {
      return len;  // cut by the end of the chunk, not broken
    } else {
      invalid = true;
      staged.put(kReplacement.data(), kReplacement.size());
    }
    at += len;
  }
  return 0;
}

bool mend(const fs::path& folder) {
  const fs::path file = folder / kFileName;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return false;
  std::uintmax_t size = fs::file_size(file, ec);
  return make_appendable(file, ec ? 0 : size) > 0;
}

Result<std::unique_ptr<Recorder>> Recorder::open(const fs::path& folder, std::uint16_t cols, std::uint16_t rows) {
  VORO_TRY_STATUS(paths::create_folders(folder));
  fs::path file = folder / kFileName;
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  if (ec) size = 0;
  std::error_code absent;
  if (fs::exists(fs::symlink_status(file, absent))) size = make_appendable(file, size);
  bool resumed = size > 0;
  double offset = resumed ? resume_offset(file, size) : 0;
  // Owner-only: terminal output can hold what no one else should read.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(file.string(), errno);
  // A recording made before files were kept private becomes so too.
  (void)::fchmod(fd, 0600);
  if (!resumed) {
    const std::string header = header_line(cols, rows);
    if (write_out(fd, header) < header.size()) {
      ::close(fd);
      return Error("could not write the header of " + file.string());
    }
  }
  struct stat st {};
  std::uint64_t written = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::unique_ptr<Recorder> rec(new Recorder(fd, offset, written));
  if (resumed) {
    rec->event('m', "resume");
    rec->resized(cols, rows);
  }
  rec->flush();
  return rec;
}

Recorder::Recorder(int fd, double offset, std::uint64_t written)
    : fd_(fd), offset_(offset), started_(std::chrono::steady_clock::now()), written_(written) {
  buffer_.reserve(kBufferSize);
}

Recorder::~Recorder() {
  std::thread writer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    writer = std::move(writer_);
  }
  changed_.notify_all();
  if (writer.joinable()) writer.join();
  write_buffer();
  ::close(fd_);
}

double Recorder::now() const {
  auto elapsed = std::chrono::steady_clock::now() - started_;
  double seconds = std::chrono::duration<double>(elapsed).count();
  return offset_ + (seconds < 0 ? 0 : seconds);
}

void Recorder::event(char kind, std::string_view data) {
  give(Job{Job::Kind::Event, kind, now(), std::string(data)});
}

void Recorder::output(const StreamMasker& masker, std::string_view bytes, std::uint64_t end) {
  // The writer checks the cap again, in order; this only spares the masking.
  if (written_ > kOutputLimit) {
    // Dropped output counts as recorded.
    if (tracking_) give(Job{Job::Kind::Output, 'o', now(), {}, end, 0});
    return;
  }
  std::string masked = masker.passes_through() ? std::string(bytes) : masker.mask(mask_state_, bytes);
  // Nothing new: a piece held back from before stays unfinished.
  if (masked.empty()) return;
  const std::uint64_t held = masker.passes_through() ? 0 : mask_state_.tail.size();
  give(Job{Job::Kind::Output, 'o', now(), std::move(masked), end, held});
}

void Recorder::output_masked(std::string masked, std::uint64_t end, const MaskState& after) {
  if (written_ > kOutputLimit) {
    if (tracking_) give(Job{Job::Kind::Output, 'o', now(), {}, end, 0});
    return;
  }
  mask_state_ = after;
  if (masked.empty()) return;
  give(Job{Job::Kind::Output, 'o', now(), std::move(masked), end, mask_state_.tail.size()});
}

void Recorder::end_output(const StreamMasker& masker, std::uint64_t end) {
  if (mask_state_.tail.empty()) return;
  std::string masked = masker.release(mask_state_);
  if (written_ > kOutputLimit) masked.clear();
  if (masked.empty() && !tracking_) return;
  give(Job{Job::Kind::Output, 'o', now(), std::move(masked), end, 0});
}

void Recorder::track(std::uint64_t start, Covered covered) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    covered_hook_ = std::move(covered);
  }
  tracking_ = true;
  give(Job{Job::Kind::Track, 0, 0, {}, start, 0});
}

void Recorder::resized(std::uint16_t cols, std::uint16_t rows) {
  event('r', std::to_string(cols) + "x" + std::to_string(rows));
  write_out_buffer(false);
}

void Recorder::flush() { write_out_buffer(true); }

bool Recorder::writer_runs() {
  if (running_) return true;
  if (closing_) return false;
  // The last writer ended, or is about to: it touches nothing after it
  // said so.
  if (writer_.joinable()) writer_.join();
  try {
    writer_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Recorded on the caller's thread instead.
    return false;
  }
  running_ = true;
  return true;
}

void Recorder::write_out_buffer(bool wait) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!unflushed_) {
    // Nothing came since the last flush asked for (the ticker asks every
    // second): once that one is done, everything is out, and an idle
    // recording needs no writer for it.
    if (wait) changed_.wait(lock, [&] { return flushes_done_ >= flushes_asked_; });
    return;
  }
  unflushed_ = false;
  if (!writer_runs()) {
    lock.unlock();
    write_buffer();
    return;
  }
  const std::uint64_t ticket = ++flushes_asked_;
  jobs_.push_back(Job{});
  changed_.notify_all();
  if (wait) changed_.wait(lock, [&] { return flushes_done_ >= ticket; });
}

void Recorder::give(Job job) {
  std::unique_lock<std::mutex> lock(mu_);
  unflushed_ = true;
  if (!writer_runs()) {
    lock.unlock();
    perform(job);
    return;
  }
  // A writer that falls behind slows the caller rather than growing memory.
  changed_.wait(lock, [&] { return queued_ < kQueueLimit; });
  queued_ += job.data.size();
  jobs_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
}

void Recorder::run() {
  ::pthread_setname_np(::pthread_self(), "recording");
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Idle: the storage of the last output line goes back.
    if (jobs_.empty() && line_.capacity() > kIdleLine) std::string().swap(line_);
    changed_.wait_for(lock, kWriterLinger, [&] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) {
      running_ = false;
      return;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_ -= job.data.size();
    lock.unlock();
    changed_.notify_all();
    perform(job);
    lock.lock();
    if (job.kind == Job::Kind::Flush) {
      ++flushes_done_;
      changed_.notify_all();
    }
  }
}

void Recorder::perform(const Job& job) {
  switch (job.kind) {
    case Job::Kind::Output:
      if (written_ <= kOutputLimit && !job.data.empty()) write_output(job.time, job.data);
      // An unfinished character and what the masker kept are not in yet.
      covered_ = job.end - job.held - pending_.size();
      break;
    case Job::Kind::Event:
      write_event(job.time, job.event, job.data);
      break;
    case Job::Kind::Flush:
      write_buffer();
      break;
    case Job::Kind::Track:
      covered_ = job.end;
      break;
  }
}

void Recorder::report_covered() {
  if (!covered_hook_ || !buffer_.empty()) return;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == reported_size_ && covered_ == reported_pos_) return;
  covered_hook_(covered_, size, now());
  reported_size_ = size;
  reported_pos_ = covered_;
}

void Recorder::write_event(double time, char kind, std::string_view data) {
  std::string line =
      "[" + format_time(time) + "," + json_text(std::string_view(&kind, 1)) + "," + json_text(data) + "]\n";
  written_ += line.size();
  write_line(line);
}

void Recorder::write_output(double time, std::string_view bytes) {
  std::string joined;
  std::string_view text = bytes;
  if (!pending_.empty()) {
    pending_.append(bytes);
    joined = std::move(pending_);
    pending_.clear();
    text = joined;
  }
  line_.assign("[");
  line_ += format_time(time);
  line_ += ",\"o\",\"";
  const std::size_t body = line_.size();
  std::size_t cut = append_json_text(line_, text, true);
  pending_.assign(text.substr(text.size() - cut));
  if (line_.size() > body) {
    line_ += "\"]\n";
    written_ += line_.size();
    write_line(line_);
  }
}

void Recorder::write_line(std::string_view line) {
  if (buffer_.size() + line.size() > kBufferSize) {
    write_buffer();
    if (!buffer_.empty()) return;  // the disk refuses: this line is lost
  }
  if (line.size() > kBufferSize) {
    write_out(fd_, line);
    return;
  }
  buffer_ += line;
}

void Recorder::write_buffer() {
  buffer_.erase(0, write_out(fd_, buffer_));
  // Written out whole, the file holds every line of the jobs before the
  // one being formatted, which is what covered_ counts.
  report_covered();
}

}  // namespace record
