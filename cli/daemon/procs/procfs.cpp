/*
 * Turns the text of /proc into start times, resource usage, command lines, process trees and
 * listening ports. stat_fields splits a stat line and stat_field picks numbers out of it for
 * start_time and usage_of. Ports come from joining the socket inodes of the TCP tables with the
 * descriptor links of each process. Boot time and clock rate are computed once, in function
 * statics that the language initialises thread-safely; the rest is read anew on each call, so two
 * answers may describe different moments.
 */
#include "cli/daemon/procs/procfs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/central/text.h"
#include "core/procs.h"
#include "core/versioned.h"

namespace procs {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const std::string& path) { return versioned::read_bytes_or_none(path); }

// lossy_utf8 replaces invalid bytes, so text that comes back unchanged was valid.
bool valid_utf8(std::string_view text) { return text::lossy_utf8(text) == text; }

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

// Never zero, because callers divide by it: a failed sysconf gives 100.
std::uint64_t clock_ticks() {
  static const std::uint64_t ticks = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<std::uint64_t>(v) : 100u;
  }();
  return ticks;
}

// The btime line holds seconds since the Unix epoch. Keeping the first value makes start times of
// one process compare equal between calls, even if the kernel's figure shifts when the clock is
// set.
std::uint64_t boot_time() {
  static const std::uint64_t boot = [] {
    const std::string stat = versioned::read_bytes_or_none("/proc/stat").value_or("");
    for (std::string_view line : text::lines(stat)) {
      if (!line.starts_with("btime ")) continue;
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(line.data() + 6, line.data() + line.size(), v);
      return ec == std::errc() ? v : 0u;
    }
    return std::uint64_t{0};
  }();
  return boot;
}

std::uint64_t page_size() {
  long v = ::sysconf(_SC_PAGESIZE);
  return v >= 1 ? static_cast<std::uint64_t>(v) : 4096u;
}

std::string last_component(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_interpreter(const std::string& name) {
  for (const char* i : {"bun", "node", "ruby", "deno", "python", "python3"}) {
    if (name == i) return true;
  }
  return false;
}

// Takes the whole text or nothing: "80x", "" and a value too large for T, such as 70000 for a
// 16-bit port, all give none.
template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The inode of a "socket:[<inode>]" descriptor link.
std::optional<std::uint64_t> socket_inode(const std::string& link) {
  static constexpr std::string_view kPrefix = "socket:[";
  // The 2 stands for at least one digit and the "]". For "socket:[12345]" the length is 14, so 14
  // - 8 - 1 = 5 characters are parsed.
  if (link.size() < kPrefix.size() + 2 || link.compare(0, kPrefix.size(), kPrefix) != 0 || link.back() != ']') {
    return std::nullopt;
  }
  return parse_number<std::uint64_t>(std::string_view(link).substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

}  // namespace

std::optional<std::vector<std::string>> stat_fields(int pid) {
  if (pid <= 0) return std::nullopt;
  std::optional<std::string> text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text || !valid_utf8(*text)) return std::nullopt;
  std::size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  return split_blanks(std::string_view(*text).substr(close + 1));
}

std::optional<std::int64_t> stat_field(const std::vector<std::string>& fields, int n) {
  // Element 0 is field 3, so field 22 sits at index 19. Testing n < 3 first keeps the subtraction
  // from wrapping to a huge index.
  if (n < 3 || static_cast<std::size_t>(n - 3) >= fields.size()) return std::nullopt;
  std::string_view text = fields[static_cast<std::size_t>(n - 3)];
  // from_chars takes a "-" but not a "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') return std::nullopt;
  return parse_number<std::int64_t>(text);
}

std::optional<std::uint64_t> start_time(int pid) {
  std::optional<std::vector<std::string>> fields = stat_fields(pid);
  if (!fields) return std::nullopt;
  std::optional<std::int64_t> ticks = stat_field(*fields, 22);
  if (!ticks || *ticks < 0) return std::nullopt;
  // Multiplying before dividing keeps fractions of a second: 250 ticks at 100 per second add
  // 2,500,000 microseconds to the boot time.
  return boot_time() * 1'000'000 + static_cast<std::uint64_t>(*ticks) * 1'000'000 / clock_ticks();
}

Usage usage_of(const std::vector<int>& pids) {
  Usage total;
  for (int pid : pids) {
    std::optional<std::vector<std::string>> fields = stat_fields(pid);
    if (!fields) continue;
    // Fields 14 and 15 are user and system time in clock ticks; a missing one counts as zero.
    std::int64_t ticks = stat_field(*fields, 14).value_or(0) + stat_field(*fields, 15).value_or(0);
    if (ticks > 0) total.cpu_ns += static_cast<std::uint64_t>(ticks) * 1'000'000'000 / clock_ticks();
    // Field 24 counts resident pages, not bytes, hence the page size.
    std::optional<std::int64_t> rss = stat_field(*fields, 24);
    if (rss && *rss > 0) total.memory += static_cast<std::uint64_t>(*rss) * page_size();
  }
  return total;
}

std::optional<std::vector<std::string>> cmdline(int pid) {
  if (pid <= 0) return std::nullopt;
  std::optional<std::string> raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!raw) return std::nullopt;
  std::vector<std::string> args;
  std::size_t at = 0;
  // `at` may equal the size, where the search finds nothing and the empty piece is dropped.
  // "a\0b\0" gives "a" and "b", then an empty piece at 4, and the loop ends at 5.
  while (at <= raw->size()) {
    std::size_t end = raw->find('\0', at);
    if (end == std::string::npos) end = raw->size();
    if (end > at) args.push_back(text::lossy_utf8(std::string_view(*raw).substr(at, end - at)));
    at = end + 1;
  }
  if (args.empty()) return std::nullopt;
  return args;
}

// "/usr/bin/python3 /srv/app.py -v" becomes "app.py -v", while "node --inspect x.js" keeps its
// interpreter.
std::string shorten_command(std::vector<std::string> args) {
  if (args.empty()) return {};
  args[0] = last_component(args[0]);
  if (args.size() >= 2 && is_interpreter(args[0])) {
    std::string script = last_component(args[1]);
    if (script.rfind('-', 0) != 0) {
      args.erase(args.begin());
      args[0] = script;
    }
  }
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

std::optional<std::string> command_line(int pid) {
  std::optional<std::vector<std::string>> args = cmdline(pid);
  if (!args) return std::nullopt;
  return shorten_command(std::move(*args));
}

std::vector<int> tree(int pid) {
  std::vector<int> out{pid};
  // `out` is both the result and the queue: `next` walks it while children are appended behind,
  // which gives the breadth-first order. The size is tested before each append, so the limit also
  // bounds the walk.
  for (std::size_t next = 0; next < out.size() && out.size() < kTreeLimit; ++next) {
    // The error_code overloads make a process that ends during the walk stop its own listing
    // without an exception.
    std::error_code ec;
    fs::path tasks = "/proc/" + std::to_string(out[next]) + "/task";
    for (fs::directory_iterator it(tasks, ec), end; !ec && it != end && out.size() < kTreeLimit; it.increment(ec)) {
      std::optional<std::string> children = read_file((it->path() / "children").string());
      if (!children) continue;
      for (const std::string& word : split_blanks(*children)) {
        std::optional<int> child = parse_number<int>(word);
        if (child && out.size() < kTreeLimit) out.push_back(*child);
      }
    }
  }
  return out;
}

// Entries are added without clearing the map, which lets listening_ports merge the IPv4 and IPv6
// tables through the overload below.
void add_listening_sockets(std::string_view table, std::map<std::uint64_t, LocalAddress>& sockets) {
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> f = split_blanks(line);
    // After splitting, column 1 is the local address, 3 the state and 9 the inode.
    if (f.size() < 10 || f[3] != "0A") continue;  // 0A: listening
    std::size_t colon = f[1].rfind(':');
    if (colon == std::string::npos) continue;
    // The port is hexadecimal: "0100007F:1F90" gives port 8080. The inode is decimal.
    std::optional<std::uint16_t> port = parse_number<std::uint16_t>(std::string_view(f[1]).substr(colon + 1), 16);
    std::optional<std::uint64_t> inode = parse_number<std::uint64_t>(f[9]);
    if (port && inode) sockets[*inode] = LocalAddress{f[1].substr(0, colon), *port};
  }
}

void add_listening_sockets(std::string_view table, std::map<std::uint64_t, std::uint16_t>& inode_ports) {
  std::map<std::uint64_t, LocalAddress> sockets;
  add_listening_sockets(table, sockets);
  for (const auto& [inode, local] : sockets) inode_ports[inode] = local.port;
}

std::string loopback_address_text() {
  // The kernel prints the address's four bytes as one native 32-bit number.
  const std::uint32_t raw = htonl(INADDR_LOOPBACK);
  // Eight digits and the closing NUL. Addresses are compared as text, so the width and the capital
  // letters must match the kernel's table.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(raw));
  return text;
}

bool loopback_listening(std::uint16_t port) {
  std::optional<std::string> text = read_file("/proc/net/tcp");
  if (!text) return false;
  std::map<std::uint64_t, LocalAddress> sockets;
  add_listening_sockets(*text, sockets);
  const LocalAddress wanted{loopback_address_text(), port};
  for (const auto& [inode, local] : sockets) {
    if (local == wanted) return true;
  }
  return false;
}

std::map<int, std::set<std::uint16_t>> listening_ports(const std::vector<int>& pids) {
  std::map<int, std::set<std::uint16_t>> out;
  if (pids.empty()) return out;
  std::map<std::uint64_t, std::uint16_t> inode_ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (std::optional<std::string> text = read_file(table)) add_listening_sockets(*text, inode_ports);
  }
  // With nothing listening, the costlier walk through every descriptor is skipped.
  if (inode_ports.empty()) return out;
  for (int pid : pids) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
      // A separate error code, so that a descriptor closed meanwhile is skipped alone and does not
      // end the loop, which runs on `ec`.
      std::error_code link_ec;
      fs::path target = fs::read_symlink(it->path(), link_ec);
      if (link_ec) continue;
      std::optional<std::uint64_t> inode = socket_inode(target.string());
      if (!inode) continue;
      auto port = inode_ports.find(*inode);
      // The entry for a pid is created only here, and the set folds together sockets that share a
      // port, such as an IPv4 and IPv6 pair.
      if (port != inode_ports.end()) out[pid].insert(port->second);
    }
  }
  return out;
}

void record_sample(ServiceSample& sample, const Usage& usage, std::chrono::steady_clock::time_point at) {
  if (sample.last_at) {
    // The total can fall when a process leaves the measured group; clamping to 0 keeps the
    // unsigned difference from wrapping.
    std::uint64_t cpu = usage.cpu_ns > sample.last_cpu_ns ? usage.cpu_ns - sample.last_cpu_ns : 0;
    auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(at - *sample.last_at).count();
    // At least one nanosecond, so two samples at the same instant do not divide by zero. 3 s of
    // CPU over 2 s gives 150 percent.
    double elapsed = span >= 1 ? static_cast<double>(span) : 1.0;
    sample.cpu_percent = static_cast<float>(static_cast<double>(cpu) / elapsed * 100.0);
  }
  sample.memory = usage.memory;
  // The baseline moves only after the percentage is computed from the old one.
  sample.last_at = at;
  sample.last_cpu_ns = usage.cpu_ns;
}

}  // namespace procs
