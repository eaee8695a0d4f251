/*
 * Opens a project's app to phones on the local network and decides which requests get through.
 * set_phone_access binds a listener on the machine's local address, starts an accept loop on its
 * own thread and returns an address with a token in it. Each accepted connection goes to
 * serve_phone_connection on a further thread, which asks check_phone_access for a verdict. Open
 * links sit in one table behind one mutex, which open_link and close_link expect their caller to
 * hold. The threads work from copies and shared pointers, so a table entry can go while they still
 * run.
 */
#include "cli/daemon/proxy/phone.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "cli/daemon/portals/portals.h"
#include "cli/daemon/proxy/cookies.h"
#include "cli/daemon/proxy/pages.h"
#include "cli/daemon/proxy/proxy.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/proto/ids.h"
#include "core/unique_fd.h"

namespace proxy {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct PhoneLink {
  std::string url;
  std::uint16_t port = 0;
  std::string address;  // where it listens
  std::shared_ptr<LastUse> last_use;
  // The accept loop holds its own reference, so the flag outlives the table entry that close_link
  // erases.
  std::shared_ptr<std::atomic<bool>> stop;
};

struct Links {
  std::mutex mu;
  std::map<fs::path, PhoneLink> links;  // guarded by mu
};
Links& links() {
  static Links l;
  return l;
}

void touch(LastUse& use, Clock::time_point at) {
  std::lock_guard<std::mutex> lock(use.mu);
  use.at = at;
}

std::string new_token() {
  const proto::Uuid id = proto::Uuid::random();
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : id.bytes) {
    // Two hex digits per byte, high half first: 0xa7 gives index 10, then 7, so "a7".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The local address of the route to `to` (nothing is sent).
std::optional<in_addr> route_source(const char* to) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(80);
  ::inet_pton(AF_INET, to, &dest.sin_addr);
  // Connecting a datagram socket only makes the kernel pick a route, and with it the local address
  // that getsockname reads below.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&dest), sizeof dest) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) {
    return std::nullopt;
  }
  return local.sin_addr;
}

std::optional<in_addr> lan_address() {
  std::optional<in_addr> found = route_source("192.168.0.1");
  // Tried only when there is no route to the first address. An address that is found but not local
  // ends the search with none.
  if (!found) found = route_source("1.1.1.1");
  if (!found || !local_network_address(found->s_addr)) return std::nullopt;
  return found;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are gathered over the whole length instead of returning at the first one, so the
  // time taken does not tell how many leading characters matched.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Owns `listener` and closes it on the way out. The stop flag is looked at only after accept4
// returns, so whoever sets it must also call wake, or the loop stays blocked.
void phone_accept_loop(int listener, std::shared_ptr<std::atomic<bool>> stop, PhoneContext context) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (stop->load()) {
      // This may be the connection wake made, or a phone that came too late; neither is served.
      if (fd >= 0) ::close(fd);
      ::close(listener);
      return;
    }
    if (fd < 0) {
      // With no descriptors left accept4 would fail again at once; a poll on nothing is a 50 ms
      // pause.
      if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 50);
      continue;
    }
    // The thread gets its own copy of the context, and serve_phone_connection takes over `fd`;
    // only when no thread starts is it closed here.
    Status started = vorod::start_detached(
        "proxy", [fd, context] { (void)serve_phone_connection(fd, context); }, 128 * 1024);
    if (!started) ::close(fd);
  }
}

// Wakes the link's accept loop, which then sees its stop flag.
void wake(const PhoneLink& link) {
  // Non-blocking, with at most 200 ms of waiting below, because close_link calls this while the
  // table's mutex is held.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(link.port);
  ::inet_pton(AF_INET, link.address.c_str(), &a.sin_addr);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EINPROGRESS) {
    pollfd p{fd.get(), POLLOUT, 0};
    ::poll(&p, 1, 200);
  }
}

Result<std::string> open_link(const fs::path& folder, Links& table) {
  // Opening an open link gives the same address again and restarts its idle time.
  if (auto it = table.links.find(folder); it != table.links.end()) {
    touch(*it->second.last_use, Clock::now());
    return it->second.url;
  }
  std::optional<portals::Portal> portal = portals::get(folder);
  if (!portal) return Error(i18n::tr("This app has no portal"));
  std::optional<in_addr> address = lan_address();
  if (!address) return Error(i18n::tr("This Mac is not on a local network"));
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &*address, text, sizeof text);
  // The last of the ten ports counted from the base: base 4200 gives 4209.
  const std::uint16_t port = static_cast<std::uint16_t>(portal->base + 9);
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  if (listener.valid()) ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in bind_to{};
  bind_to.sin_family = AF_INET;
  bind_to.sin_port = htons(port);
  bind_to.sin_addr = *address;
  if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to) != 0 ||
      ::listen(listener.get(), 64) != 0) {
    // Read before any other call can change errno.
    const std::string cause = std::strerror(errno);
    return Error(cause).context(i18n::tr("Port %{port} is busy", {{"port", std::to_string(port)}}));
  }
  // A saved token is used again, so addresses and cookies phones already have keep working after a
  // restart.
  const std::string token = portal->share_token.value_or(new_token());
  const std::string url = "http://" + std::string(text) + ":" + std::to_string(port) + "/?voro=" + token;
  auto last_use = std::make_shared<LastUse>();
  touch(*last_use, Clock::now());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The thread gets the bare descriptor, but `listener` lets go of it only once the thread has
  // started; on failure its destructor closes the socket.
  const int fd = listener.get();
  Status started = vorod::start_detached("proxy-lan", [fd, stop, context = PhoneContext{folder, token, last_use}] {
    phone_accept_loop(fd, stop, context);
  });
  if (!started) return std::move(started).error();
  (void)listener.release();
  table.links[folder] = PhoneLink{url, port, text, last_use, stop};
  // Saved so that reopen_phone_links finds this folder at the next start.
  portals::set_share_token(folder, token);
  vorod::log(portal->slug + " open to phones on port " + std::to_string(port));
  return url;
}

void close_link(const fs::path& folder, Links& table) {
  if (auto it = table.links.find(folder); it != table.links.end()) {
    // The flag goes up before the wake: in the other order the loop could take the waking
    // connection, see no stop and block again. `folder` may be the key of this very entry, as in
    // end_phone_links, so it is not used after the erase.
    it->second.stop->store(true);
    wake(it->second);
    table.links.erase(it);
  }
}

}  // namespace

bool local_network_address(in_addr_t address) {
  const std::uint32_t a = ntohl(address);
  const auto in = [&](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xA9FE0000, 16) || in(0x64400000, 10);
}

Result<std::optional<std::string>> set_phone_access(const fs::path& folder, bool on) {
  Links& table = links();
  if (on) {
    std::lock_guard<std::mutex> lock(table.mu);
    Result<std::string> url = open_link(folder, table);
    if (!url) return std::move(url).error();
    return std::optional<std::string>(std::move(*url));
  }
  {
    std::lock_guard<std::mutex> lock(table.mu);
    close_link(folder, table);
  }
  // Forgetting the token means the next opening makes a new one, so old addresses and cookies stop
  // working. This happens even if no link was open.
  portals::set_share_token(folder, std::nullopt);
  return std::optional<std::string>();
}

std::optional<std::string> phone_url(const fs::path& folder) {
  Links& table = links();
  std::lock_guard<std::mutex> lock(table.mu);
  auto it = table.links.find(folder);
  if (it == table.links.end()) return std::nullopt;
  return it->second.url;
}

std::vector<fs::path> close_idle(Clock::time_point now) {
  std::vector<fs::path> idle;
  {
    Links& table = links();
    std::lock_guard<std::mutex> lock(table.mu);
    for (const auto& [folder, link] : table.links) {
      std::lock_guard<std::mutex> use(link.last_use->mu);
      // A link idle for exactly 1800 s stays open; it must be longer.
      if (now > link.last_use->at && now - link.last_use->at > kPhoneIdle) idle.push_back(folder);
    }
  }
  // Done after the lock is released, since set_phone_access takes the same non-recursive mutex.
  for (const fs::path& folder : idle) (void)set_phone_access(folder, false);
  return idle;
}

void reopen_phone_links() {
  for (const auto& [folder, portal] : portals::list()) {
    if (!portal.share_token) continue;
    Result<std::optional<std::string>> opened = set_phone_access(folder, true);
    if (!opened) {
      vorod::log("could not reopen " + portal.slug + " for the phone: " + opened.error().text());
      // Without its token the folder is not tried again at later starts, until someone opens it
      // anew.
      portals::set_share_token(folder, std::nullopt);
    }
  }
}

void end_phone_links() {
  Links& table = links();
  std::lock_guard<std::mutex> lock(table.mu);
  while (!table.links.empty()) close_link(table.links.begin()->first, table);
}

Access check_phone_access(const Request& request, std::string_view token) {
  const std::string target = request_target(request.line);
  const std::size_t question = target.find('?');
  const std::string path = target.substr(0, question);
  if (question != std::string::npos) {
    std::vector<std::string> params;
    std::string_view rest = std::string_view(target).substr(question + 1);
    for (;;) {
      const std::size_t amp = rest.find('&');
      params.emplace_back(rest.substr(0, amp));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    bool passed = false;
    // For "/a?x=1&voro=T&y=2" with token T, the middle parameter passes and the redirect goes to
    // "/a?x=1&y=2". Every "voro=" parameter is dropped, matching or not.
    for (const std::string& p : params) {
      if (p.starts_with("voro=") && same_secret(std::string_view(p).substr(5), token)) passed = true;
    }
    if (passed) {
      std::string kept;
      for (const std::string& p : params) {
        if (p.starts_with("voro=")) continue;
        kept += (kept.empty() ? "" : "&") + p;
      }
      return Access{Access::Redirect, kept.empty() ? path : path + "?" + kept};
    }
  }
  // Reached without a query token that matches, so a wrong one does not shut out a phone that has
  // the cookie. Name and value are compared as one string.
  const std::string expected = std::string(kPhoneCookie) + "=" + std::string(token);
  for (const auto& [name, value] : request.headers) {
    if (!same_name(name, "cookie")) continue;
    for (const std::string& piece : other_cookies({{name, value}}, "cookie", "")) {
      if (same_secret(piece, expected)) return Access{Access::Allow, {}};
    }
  }
  return Access{Access::Deny, {}};
}

}  // namespace proxy
