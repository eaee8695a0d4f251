#include "core/procs.h"
#include "core/versioned.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace procs {
namespace {

// What tells the process `pid` apart from a later process given the same id:
// its start time in clock ticks since boot (field 22 of /proc/<pid>/stat). Where
// there is no /proc, the group it leads is all that can be checked.
std::optional<std::uint64_t> leader_identity(int pid) {
#ifdef __linux__
  const std::optional<std::string> stat = versioned::read_bytes_or_none("/proc/" + std::to_string(pid) + "/stat");
  if (!stat || stat->empty()) return std::nullopt;
  const std::string line = stat->substr(0, stat->find('\n'));
  // The command name (field 2) may hold blanks and parentheses; the fields
  // after its last ")" are plain numbers and letters.
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string skipped;
  for (int field = 3; field < 22; ++field) fields >> skipped;
  std::uint64_t start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
#else
  if (getpgid(pid) != pid) return std::nullopt;
  return static_cast<std::uint64_t>(pid);
#endif
}

void follow_up(int pgid, std::uint64_t identity, std::chrono::milliseconds grace) {
  // sleep_for restarts the wait for the time left when a signal cuts it short.
  std::this_thread::sleep_for(grace);
  if (::kill(pgid, 0) != 0) return;
  // The leader's id may have gone to an unrelated process since the SIGHUP;
  // only the same process (and so the same group) gets the SIGKILL.
  if (leader_identity(pgid) != identity) return;
  ::killpg(pgid, SIGKILL);
  ::kill(pgid, SIGKILL);
}

}  // namespace

void kill_group(int pgid, std::chrono::milliseconds grace) {
  // 0 would be our own group, 1 init's, and negative ids mean "every process".
  if (pgid < 2) return;
  std::optional<std::uint64_t> identity = leader_identity(pgid);
  ::killpg(pgid, SIGHUP);
  // A leader that was already gone cannot be probed later without risking a
  // reused id, so the hang-up is all it gets.
  if (!identity) return;
  try {
    std::thread(follow_up, pgid, *identity, grace).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

bool wait_ended(int pid, std::chrono::milliseconds limit, const std::function<bool()>& ended,
                std::chrono::milliseconds every) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool done = ended();
  while (!done && Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (descriptor < 0) {
      std::this_thread::sleep_for(std::clamp(left, std::chrono::milliseconds(1), every));
    } else {
      pollfd p{descriptor, POLLIN, 0};
      const auto wait = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                                   std::chrono::milliseconds(250));
      const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
      if ((n < 0 && errno != EINTR) || (n > 0 && !ended())) {
        ::close(descriptor);
        descriptor = -1;
      }
    }
    done = ended();
  }
  if (descriptor >= 0) ::close(descriptor);
  return done;
}

fs::path resolve_path(const fs::path& path) {
  fs::path prefix = path;
  fs::path rest;
  for (;;) {
    std::error_code ec;
    fs::path canon = fs::canonical(prefix, ec);
    if (!ec) return rest.empty() ? canon : canon / rest;
    fs::path parent = prefix.parent_path();
    if (prefix.empty() || parent == prefix) return path;
    rest = rest.empty() ? prefix.filename() : prefix.filename() / rest;
    prefix = parent;
  }
}

}  // namespace procs

namespace project_tools {

void capture_output(int fd, std::shared_ptr<OutputBuffer> out,
                    std::shared_ptr<Channel<std::monostate>> done) {
  char chunk[16384];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(out->mu);
    std::size_t room = kOutputLimit - std::min(out->bytes.size(), kOutputLimit);
    out->bytes.append(chunk, std::min(static_cast<std::size_t>(n), room));
  }
  ::close(fd);
  done->send(std::monostate{});
}

}  // namespace project_tools

namespace text {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// The length of the UTF-8 sequence that `lead` starts and the range allowed for
// its second byte; length 0 for a byte that starts none.
struct Lead {
  int length;
  unsigned char lo, hi;
};

Lead lead_of(unsigned char b) {
  if (in(b, 0xC2, 0xDF)) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (in(b, 0xE1, 0xEF)) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (in(b, 0xF1, 0xF3)) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char b = bytes[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    Lead lead = lead_of(b);
    // Count the bytes that continue the sequence validly; an incomplete
    // sequence is replaced as one unit (its maximal valid prefix).
    std::size_t len = 1;
    while (lead.length > 0 && len < static_cast<std::size_t>(lead.length) && i + len < bytes.size()) {
      unsigned char c = bytes[i + len];
      bool ok = len == 1 ? in(c, lead.lo, lead.hi) : in(c, 0x80, 0xBF);
      if (!ok) break;
      ++len;
    }
    if (lead.length > 0 && len == static_cast<std::size_t>(lead.length)) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += len;
  }
  return out;
}

std::optional<std::string> lossy_trim(std::string_view bytes) {
  std::string s = lossy_utf8(bytes);
  for (;;) {
    if (s.empty()) break;
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // Decode the last character (the text is valid UTF-8 here).
    unsigned char lead = s[start];
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[start + k]) & 0x3F);
    if (!is_white_space(c)) break;
    s.resize(start);
  }
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace text

namespace host {
namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string clean_computer_name(std::string_view raw, std::string_view fallback) {
  std::string name = text::lossy_utf8(raw);
  std::string_view s = trim(name);
  if (!s.empty() && s.back() == ')') {
    std::size_t open = s.rfind(" (");
    if (open != std::string_view::npos) {
      std::string_view digits = s.substr(open + 2, s.size() - open - 3);
      bool numbered = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
      std::string_view head = trim(s.substr(0, open));
      if (numbered && !head.empty()) s = head;
    }
  }
  return std::string(s.empty() ? fallback : s);
}

std::string computer_name() {
  // The name only changes when the user renames the machine; a process that
  // lives through that keeps showing the old one, which is harmless.
  static const std::string name = [] {
    char buf[256] = {};
    std::string raw;
    if (::gethostname(buf, sizeof buf - 1) == 0) raw = buf;
    return clean_computer_name(raw, "Linux");
  }();
  return name;
}

}  // namespace host
