// plugin-host/sandbox/log.cpp
#include "plugin-host/sandbox/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace sandbox {
namespace {

// Appends an extension's entries to its log and keeps the file from growing without end. `write`
// trims and cuts the text, adds the time and sends the line, all under the mutex; when the file
// has grown too large it calls `trim_file`, which relies on that lock still being held. The file
// is opened anew for each entry.
constexpr std::size_t kEntryBytes = 8192;
constexpr off_t kTrimAbove = 256 * 1024;
// Trimming well below the threshold leaves about 64 KiB for new entries before the next rewrite.
constexpr std::size_t kKeepBytes = 192 * 1024;

// `text` without the Unicode white space at its end.
std::string_view trim_end(std::string_view text) {
  // `end` moves past each character that isn't white space, so inner blanks stay: "a b  " ends at
  // 3. Invalid bytes count as text, and a text of blanks gives an empty one.
  std::size_t end = 0;
  utf8::for_each(text, [&](utf8::Decoded d, std::size_t at) {
    if (!d.valid || !proto::is_space(d.value)) end = at + d.size;
  });
  return text.substr(0, end);
}

std::string bounded(std::string_view text) {
  if (text.size() <= kEntryBytes) return std::string(text);
  // `text[n]` is the first byte left out. If it continues a character, the cut moves back to that
  // character's start: one of three bytes starting at 8,191 is dropped whole. The suffix comes on
  // top of the limit.
  std::size_t n = kEntryBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "\u2026 (cortado)";
}

long long now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : s;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Stopping on 0 as well keeps a write that makes no progress from looping forever.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Log::Log(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

void Log::write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string line = std::to_string(now_seconds()) + " " + bounded(trim_end(text)) + "\n";
  if (!path_) {
    std::string out = "log: " + line;
    write_all(STDERR_FILENO, out);
    return;
  }
  int fd = ::open(path_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  write_all(fd, line);
  struct stat st {};
  // The size is read after the append, so the entry that passes the threshold causes the trim
  // itself.
  bool large = ::fstat(fd, &st) == 0 && st.st_size > kTrimAbove;
  ::close(fd);
  if (large) trim_file();
}

// Keeps the whole lines within the last 192 KiB.
void Log::trim_file() {
  auto whole = versioned::read_bytes(*path_);
  if (!whole || !*whole) return;
  std::string_view all = **whole;
  std::string_view tail = all.size() > kKeepBytes ? all.substr(all.size() - kKeepBytes) : all;
  std::size_t cut = tail.find('\n');
  // The tail most likely starts inside a line, so everything through its first newline goes.
  // Without a newline it is kept as it is.
  if (cut != std::string_view::npos) tail.remove_prefix(cut + 1);
  // Truncating is possible because `whole` already holds the contents that `tail` views. Without
  // O_CREAT, a file removed meanwhile isn't made again.
  int fd = ::open(path_->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  write_all(fd, tail);
  ::close(fd);
}

}  // namespace sandbox
