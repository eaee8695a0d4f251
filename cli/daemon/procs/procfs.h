// cli/daemon/procs/procfs.h: facts about processes the daemon did not start, read
// from /proc without running other programs: their listening TCP ports, when
// they started (to tell a live process from a later one that reused its id),
// how they were invoked, and the CPU and memory they use. Every reader answers
// none (or skips) when a process is gone or a file cannot be read; none fails
// or logs. Safe from any thread. Linux only; elsewhere they find nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace procs {

// The fields of /proc/<pid>/stat after the process name (which may hold
// blanks and parentheses), so element 0 is field 3 of proc(5), the state.
// None for a pid below 1, an unreadable file, invalid UTF-8 or no ")".
std::optional<std::vector<std::string>> stat_fields(int pid);
// Field `n` in proc(5) numbering as a decimal integer with an optional sign;
// none when missing, empty, not a number or out of range.
std::optional<std::int64_t> stat_field(const std::vector<std::string>& fields, int n);

// When the process started, in microseconds since the Unix epoch (boot time
// plus field 22); none when unknown. Compare it with an earlier value to tell
// whether a pid still names the same process.
std::optional<std::uint64_t> start_time(int pid);

struct Usage {
  std::uint64_t cpu_ns = 0;     // user + system time
  std::uint64_t memory = 0;     // resident bytes
};
// Summed over the processes whose stat can be read; others are skipped.
Usage usage_of(const std::vector<int>& pids);

// /proc/<pid>/cmdline split at NUL bytes, empty pieces dropped, invalid UTF-8
// replaced; none when unreadable or empty (kernel threads, zombies).
std::optional<std::vector<std::string>> cmdline(int pid);
// cmdline(pid) shortened for display by shorten_command.
std::optional<std::string> command_line(int pid);
// The program by its file name alone, and a script run by an interpreter
// (bun, node, ruby, deno, python, python3) by the script's file name in place
// of the interpreter, unless the interpreter's first argument is an option;
// joined by spaces.
std::string shorten_command(std::vector<std::string> args);

// `pid` followed by its descendants, breadth first: the children of every
// thread of each listed process (/proc/<pid>/task/<tid>/children) in turn. No
// further process is taken once the list holds kTreeLimit ids. Just `pid`
// when its children cannot be read.
inline constexpr std::size_t kTreeLimit = 512;
std::vector<int> tree(int pid);

// The TCP ports each of `pids` listens on (IPv4 and IPv6), read once from
// /proc/net/tcp and tcp6 and matched through each process's socket
// descriptors. Only processes with a port appear.
std::map<int, std::set<std::uint16_t>> listening_ports(const std::vector<int>& pids);
// A listening socket's local end as /proc/net/tcp writes it: the address in
// the table's own hexadecimal (8 digits for IPv4, 32 for IPv6, in the
// kernel's byte order) and the port.
struct LocalAddress {
  std::string address;
  std::uint16_t port = 0;
  bool operator==(const LocalAddress&) const = default;
};
// Adds the listening sockets of one /proc/net/tcp-style table (header line
// first) to `sockets`: socket inode -> local address and port.
void add_listening_sockets(std::string_view table, std::map<std::uint64_t, LocalAddress>& sockets);
// The same, keeping only the ports: socket inode -> local port.
void add_listening_sockets(std::string_view table, std::map<std::uint64_t, std::uint16_t>& inode_ports);
// Whether the IPv4 table /proc/net/tcp lists 127.0.0.1 at `port` as listening
// (a listener on every address does not count).
bool loopback_listening(std::uint16_t port);
// The table's text for 127.0.0.1 on this machine's byte order ("0100007F").
std::string loopback_address_text();

// What the sampler of a dev service keeps between two samples.
struct ServiceSample {
  std::uint64_t memory = 0;
  std::optional<float> cpu_percent;  // of one CPU; may exceed 100
  std::optional<std::chrono::steady_clock::time_point> last_at;
  std::uint64_t last_cpu_ns = 0;
};
// Folds a new measurement taken at `at` into the sample: memory always, the
// CPU percentage only from the second measurement on.
void record_sample(ServiceSample& sample, const Usage& usage, std::chrono::steady_clock::time_point at);

}  // namespace procs
