/*
 * Keeps pages away from the DevTools ports of this computer. Ports are gathered from process
 * arguments and reopened apps, joined with those of the registry's own connections, sent to the
 * browsers as Fetch patterns and kept in one shared list. A request that matches comes back
 * through on_browser_pause, which checks its address against that list before refusing it or
 * letting it go on. The list is sorted and free of duplicates, as the binary search and the
 * comparison in refresh_control_ports need. Where both locks are held, the registry lock is taken
 * first and ports_mu inside it.
 */
#include "cli/daemon/browser/guard/control_ports.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <sys/stat.h>

#include "cli/daemon/browser/apps/apps.h"
#include "cli/daemon/browser/guard/blocked_page.h"
#include "cli/daemon/browser/guard/paused.h"
#include "cli/daemon/browser/guard/patterns.h"
#include "cli/daemon/browser/guard/wide.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/answer.h"
#include "core/browser_guard/url.h"
#include "core/browser_guard/verdict.h"
#include "core/versioned.h"

namespace guard {
namespace {

using Json = nlohmann::ordered_json;

// Held only while the list is copied or replaced, so addresses can be checked without the registry
// lock.
std::mutex ports_mu;
std::vector<std::uint16_t> control_ports;  // guarded by ports_mu

// The whole text must be digits: "9222" gives 9222, while "9222 ", "-1" and an empty text give
// none. The value is read as a wider unsigned so that 65536 is refused rather than cut down to 0.
std::optional<std::uint16_t> parse_port(std::string_view digits, bool zero_ok) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535 || (value == 0 && !zero_ok)) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::optional<std::string> text = versioned::read_bytes_or_none(path);
  if (text && text->size() > 4096) text->resize(4096);
  return text;
}

// Splits the arguments of /proc/<pid>/cmdline, each ended by a NUL. "a\0b\0" gives "a" and "b"
// with no empty item at the end, an empty argument in the middle is kept, and a last piece without
// its NUL still counts.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

// When an argument is repeated the last one counts, so an unreadable later port also discards an
// earlier good one. 24 and 16 are the lengths of the two prefixes.
std::optional<std::uint16_t> devtools_port_of(const std::vector<std::string>& args,
                                              const std::function<std::optional<std::string>(const std::string&)>& read_file) {
  std::optional<std::uint16_t> port;
  std::string profile;
  for (const std::string& arg : args) {
    if (arg.starts_with("--remote-debugging-port=")) port = parse_port(std::string_view(arg).substr(24), true);
    if (arg.starts_with("--user-data-dir=")) profile = arg.substr(16);
  }
  if (!port || *port != 0) return port;
  if (profile.empty()) return std::nullopt;
  const std::optional<std::string> active = read_file(profile + "/DevToolsActivePort");
  if (!active) return std::nullopt;
  // The port is alone on the first line: "43211\n/devtools/browser/x" gives 43211. A 0 here is
  // refused, since it would name no port at all.
  const std::string first = active->substr(0, active->find('\n'));
  return parse_port(first, false);
}

// Goes by the arguments of the processes and probes no socket. A process may end at any moment
// during the walk, so a failed stat or read just skips it; without /proc the list is empty.
std::vector<std::uint16_t> listening_devtools_ports() {
  std::vector<std::uint16_t> ports;
  DIR* proc = ::opendir("/proc");
  if (!proc) return ports;
  const uid_t me = ::getuid();
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string dir = "/proc/" + std::string(name);
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || info.st_uid != me) continue;
    const std::optional<std::string> cmdline = read_small_file(dir + "/cmdline");
    // A cheap test on the raw text that spares most processes the splitting and the read of their
    // profile.
    if (!cmdline || cmdline->find("--remote-debugging-port=") == std::string::npos) continue;
    if (auto port = devtools_port_of(split_nul(*cmdline), read_small_file); port && *port != 0) ports.push_back(*port);
  }
  ::closedir(proc);
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

namespace {

// Sends the ports' patterns to every browser of the registry (or stops the
// browser-level pauses when none is left) and keeps them. Lock held.
void install_ports(browser::Registry& reg, std::vector<std::uint16_t> ports) {
  // The connections' own ports are added here, so callers pass only what they found on the
  // computer. Port 0 marks a connection without one.
  for (const auto& [key, entry] : reg.browsers) {
    if (entry.connection && entry.connection->port != 0) ports.push_back(entry.connection->port);
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  // With no port left, the browsers stop pausing at browser level (a page's
  // own patterns are its session's, untouched).
  Json params = Json::object();
  // Fetch.enable without patterns would pause every request, so an empty list must lead to
  // Fetch.disable instead.
  if (!ports.empty()) params["patterns"] = port_patterns(ports);
  const char* method = ports.empty() ? "Fetch.disable" : "Fetch.enable";
  // Read before set_control_ports replaces the list: Fetch.disable is sent only if ports had been
  // installed before.
  const bool had = !browser_ports().empty();
  if (!ports.empty() || had) {
    for (const auto& [key, entry] : reg.browsers) {
      if (entry.connection) send_command(*entry.connection, "", method, params);
    }
  }
  // on_browser_pause runs under the same registry lock, so it never sees the list halfway between
  // the old ports and the new ones.
  set_control_ports(std::move(ports));
}

// Time of the last round, 0 before the first. Atomic because it is read and written before the
// registry lock is taken.
std::atomic<std::uint64_t> last_refresh_ms{0};

}  // namespace

std::vector<std::uint16_t> devtools_ports_here() {
  std::vector<std::uint16_t> ports = listening_devtools_ports();
  for (const electron::ReopenedApp& app : electron::live_apps()) {
    if (app.port != 0) ports.push_back(app.port);
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

// Sends the patterns even when the ports are the same as before, which a browser just added to the
// registry needs: refresh_control_ports would find nothing changed and send nothing.
void install_interception(browser::Registry& reg) { install_ports(reg, devtools_ports_here()); }

// The lock is taken twice, with the slow read of the processes between. The registry may change
// meanwhile, so the connections' ports are read only under the second lock.
void refresh_control_ports(browser::Registry& reg, std::uint64_t now_ms) {
  const std::uint64_t last = last_refresh_ms.load();
  // With a last round at 50000, a call at 55000 returns and one at 60000 goes on. A clock that
  // went back also goes on, instead of wrapping the unsigned difference.
  if (now_ms >= last && now_ms - last < kRefreshMs) return;
  last_refresh_ms.store(now_ms);
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    if (reg.browsers.empty()) return;
  }
  // Read without the registry lock: the pages' events go on meanwhile.
  std::vector<std::uint16_t> found = devtools_ports_here();
  std::lock_guard<std::mutex> lock(reg.mu);
  // Merged just as install_ports does it, so that like is compared with like; without the
  // connections' ports the lists could differ on every round and the patterns would be sent each
  // time. install_ports gets `found`, as it adds those ports itself.
  std::vector<std::uint16_t> wanted = found;
  for (const auto& [key, entry] : reg.browsers) {
    if (entry.connection && entry.connection->port != 0) wanted.push_back(entry.connection->port);
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted != browser_ports()) install_ports(reg, std::move(found));
}

// Resetting the time to 0 lets the interval check pass for a now_ms of kRefreshMs or more.
void refresh_control_ports_now(browser::Registry& reg, std::uint64_t now_ms) {
  last_refresh_ms.store(0);
  refresh_control_ports(reg, now_ms);
}

void set_control_ports(std::vector<std::uint16_t> ports) {
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  std::lock_guard<std::mutex> lock(ports_mu);
  control_ports = std::move(ports);
}

std::vector<std::uint16_t> browser_ports() {
  std::lock_guard<std::mutex> lock(ports_mu);
  return control_ports;
}

std::optional<std::uint16_t> port_of(std::string_view address) {
  const std::size_t start = address.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  std::string scheme(address.substr(0, start));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::uint16_t fallback = 0;
  if (scheme == "http" || scheme == "ws") fallback = 80;
  if (scheme == "https" || scheme == "wss") fallback = 443;
  if (fallback == 0) return std::nullopt;
  std::string_view authority = address.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) return fallback;
  const std::string_view digits = authority.substr(colon + 1);
  if (digits.empty()) return fallback;
  return parse_port(digits, true);
}

std::string control_port_note(const std::string& where) {
  return "the page tried to reach " + where + ", the control port of a browser on this computer, and was blocked";
}

// The port alone is not enough: a remote site may use the same number, and its requests must go
// on.
bool is_control_port_url(std::string_view address) {
  const std::optional<std::uint16_t> port = port_of(address);
  if (!port || !is_local_url(address)) return false;
  const std::vector<std::uint16_t> ports = browser_ports();
  return std::binary_search(ports.begin(), ports.end(), *port);
}

// An event from an earlier generation of the browser finds no entry and is dropped. Past the first
// checks, each path continues, fails or refuses the request, since a paused request left
// unanswered would hang the page.
void on_browser_pause(browser::Registry& reg, const std::string& key, std::uint32_t generation, const Json& params) {
  browser::BrowserEntry* browser = browser::find_browser(reg, key, generation);
  if (!browser || !browser->connection) return;
  cdp::Connection& connection = *browser->connection;
  std::optional<PausedRequest> request = read_paused("", params);
  if (!request) return;
  if (request->response_stage || !is_control_port_url(request->url)) return continue_request(connection, *request, false);
  // Whose tab made it: the frame is the tab's main frame, or one of its frames.
  browser::AgentEntry* owner = nullptr;
  browser::TabRecord* tab = nullptr;
  for (auto& [id, agent] : reg.agents) {
    if (agent.key != key || agent.generation != generation) continue;
    for (browser::TabRecord& t : agent.tabs) {
      // A tab's main frame has the same id as its target, which is what ties the request to an
      // agent. Without a match the request is still refused, but nobody gets a note.
      if (t.target == request->frame) {
        owner = &agent;
        tab = &t;
      }
    }
  }
  request->document = tab && request->resource_type == "Document";
  if (owner) {
    const UrlParts parts = classify_url(request->url);
    const std::string where = parts.host + ":" + std::to_string(port_of(request->url).value_or(0));
    tools::add_notice(*owner, control_port_note(where));
    audit_refusal(*owner, browser_guard::BlockReason{browser_guard::BlockReason::Kind::ControlPort, where, 0});
  }
  // `document` is true only when a tab was found, and `owner` is set along with `tab`, so both can
  // be dereferenced here.
  if (request->document && browser::close_tab(connection, *owner, tab->target)) return fail_request(connection, *request);
  refuse_quietly(connection, *request);
}

}  // namespace guard
