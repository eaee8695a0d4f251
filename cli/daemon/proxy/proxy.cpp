/*
 * Accepts HTTP connections for the projects' apps and carries each one to the web server of the
 * project it names. init stores the daemon's state and calls start, which binds a port and runs
 * one accept loop per listener; each connection then gets its own thread in serve_connection. The
 * first request's Host picks the project, route connects to its server or starts it, and forward
 * copies requests and answers on two threads. Phone connections enter through
 * serve_phone_connection, pass an access check and then share route and forward. Routing happens
 * once per connection: later requests go to the same backend.
 */
#include "cli/daemon/proxy/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "cli/daemon/portals/detect.h"
#include "cli/daemon/portals/loopback.h"
#include "cli/daemon/proxy/cookies.h"
#include "cli/daemon/proxy/pages.h"
#include "cli/daemon/proxy/phone.h"
#include "cli/daemon/proxy/pipe_copy.h"
#include "cli/daemon/services/registry.h"
#include "cli/daemon/services/web.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/unique_fd.h"

namespace proxy {
namespace {

using vorod::log;
using i18n::tr;

// Lets start be called repeatedly: after one success, later calls return the same port without
// binding again.
struct StartState {
  std::mutex mutex;
  bool started = false;
  std::uint16_t port = 0;
};

StartState& start_state() {
  static StartState s;
  return s;
}

std::mutex daemon_mu;
// Weak, so the proxy alone does not keep the daemon's state alive; a connection holds a strong
// reference while it is served.
std::weak_ptr<vorod::DaemonState> daemon_slot;  // guarded by daemon_mu

std::shared_ptr<vorod::DaemonState> current_daemon() {
  std::lock_guard<std::mutex> lock(daemon_mu);
  return daemon_slot.lock();
}

// Counts the connections taken by accept_loop; the phone listeners do not add to it.
std::atomic<unsigned> open_connections{0};

using Fd = UniqueFd;

Fd listen_on(int family, std::uint16_t port, int& err) { return Fd(portals::bind_loopback(family, port, true, err)); }

// The listeners of one port: IPv4, and IPv6 unless this machine has no
// IPv6 loopback. Empty when the port is taken.
std::vector<Fd> bind_port(std::uint16_t port) {
  std::vector<Fd> out;
  int err = 0;
  Fd v4 = listen_on(AF_INET, port, err);
  if (v4.get() < 0) return out;
  Fd v6 = listen_on(AF_INET6, port, err);
  // Any other IPv6 failure gives up the port: `v4` closes on return and the caller moves on, so
  // the proxy does not end up holding just half of a port.
  if (v6.get() < 0 && err != EADDRNOTAVAIL && err != EAFNOSUPPORT) return out;
  out.push_back(std::move(v4));
  if (v6.get() >= 0) out.push_back(std::move(v6));
  return out;
}

// A saved port may still be held for a moment by the daemon that just
// ended; it is worth about 1.4 s of retries to keep the agents' addresses.
std::vector<Fd> bind_saved(std::uint16_t port) {
  std::vector<Fd> got = bind_port(port);
  for (int i = 0; got.empty() && i < 14; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = bind_port(port);
  }
  return got;
}

void answer_busy(int fd) {
  (void)respond(fd, 503, kPlain, tr("Voro has too many connections open. Try again."));
}

// Runs for the life of the process; there is one loop per listener, and they share
// open_connections.
void accept_loop(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: give the open connections a moment to end
      // rather than spin.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // A client over the limit is answered from this thread, so turning it away costs no new
    // thread.
    if (open_connections.load() > kMaxConnections - 1) {
      answer_busy(fd);
      ::close(fd);
      continue;
    }
    // Counted before the thread starts, so this loop's next check already sees it. The thread
    // takes the count back when it ends, or the branch below does when no thread started.
    ++open_connections;
    Status started = vorod::start_detached(
        "proxy",
        [fd] {
          (void)serve_connection(fd);
          --open_connections;
        },
        128 * 1024);
    if (!started) {
      --open_connections;
      ::close(fd);
    }
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: tolower is undefined for a negative char other than EOF, which bytes above
  // 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether a request may start a stopped app: a page load the user made
// (no fetch mode, or a navigation) from no other site. A cross-site page
// that links to a guessed address, a script's fetch and an upgrade may not.
bool may_start(const Headers& headers) {
  if (is_upgrade(headers)) return false;
  // A client that sends no such header, such as a command-line tool, passes this test and the
  // next.
  if (std::optional<std::string> mode = header(headers, "sec-fetch-mode"); mode && lower(*mode) != "navigate") {
    return false;
  }
  if (std::optional<std::string> site = header(headers, "sec-fetch-site")) {
    // "none" is a load with no page behind it, such as a typed address or a bookmark.
    const std::string s = lower(*site);
    if (s != "none" && s != "same-origin" && s != "same-site") return false;
  }
  return true;
}

constexpr auto kStartWait = std::chrono::seconds(20);

// A connection to the project's running web server, started on demand when
// the request may start it, or the page the client gets instead (answered
// here; none then).
std::optional<Fd> route(vorod::DaemonState& state, int client, const Request& request, const std::filesystem::path& folder,
                        const portals::Portal& portal) {
  // The connection is tried before any recorded state is looked at, so a server that answers is
  // used whatever its state says.
  Fd backend = services::connect_web(state, folder, portal);
  if (backend.get() >= 0) return backend;
  std::optional<services::WebState> web = services::web_state(folder);
  // A crashed server stays down until the user starts it again.
  if (web && web->state == proto::ServiceState::Crashed) {
    (void)respond(client, 502, kHtml, crash_page(portal.slug, web->tail));
    return std::nullopt;
  }
  // The portal is read again because the caller's copy may be out of date by now; without a web
  // command there is nothing to start.
  const std::optional<portals::Portal> now = portals::get(folder);
  if (!now || !services::command_for(folder, *now, "web")) {
    (void)respond(client, 502, kHtml, nothing_running_page(portal.slug));
    return std::nullopt;
  }
  // A server that is Starting or Running skips this block and is simply waited for, so a second
  // request does not start it twice and may_start is not asked.
  if (!web || web->state == proto::ServiceState::Stopped) {
    if (!may_start(request.headers)) {
      (void)respond(client, 503, kHtml, stopped_page(portal.slug));
      return std::nullopt;
    }
    Result<std::pair<proto::SessionId, bool>> started = services::start(state, folder, "web", std::nullopt);
    if (!started) {
      (void)respond(client, 502, kHtml, did_not_start_page(portal.slug, started.error().text()));
      return std::nullopt;
    }
  }
  // The deadline covers the whole wait. Each round sleeps 150 ms, tries to connect, and only then
  // reads the state.
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      web = services::web_state(folder);
      std::optional<std::string> last;
      // The last output line, if there is one, goes on the page to show how far the start has
      // come.
      if (web && !web->tail.empty()) last = web->tail.back();
      (void)respond(client, 503, kHtml, starting_page(portal.slug, last));
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    backend = services::connect_web(state, folder, portal);
    if (backend.get() >= 0) return backend;
    web = services::web_state(folder);
    // Any other state means the server ended while it was starting, so waiting out the deadline is
    // pointless. No state at all keeps the loop going.
    if (web && web->state != proto::ServiceState::Starting && web->state != proto::ServiceState::Running) {
      (void)respond(client, 502, kHtml, crash_page(portal.slug, web->tail));
      return std::nullopt;
    }
  }
}

// POST /__voro/start, the crash page's "Start again": only from the app's
// own pages (their Origin), since a start runs the project's command.
Status start_form(vorod::DaemonState& state, int client, const Request& request, std::string_view host,
                  const std::filesystem::path& folder, const portals::Portal& portal) {
  const std::optional<std::string> origin = header(request.headers, "origin");
  const bool same = origin && lower(*origin) == lower("http://" + std::string(host));
  const bool post = request.line.substr(0, request.line.find(' ')) == "POST";
  if (!same || !post) return respond(client, 403, kHtml, no_access_page());
  Status restarted = services::restart(state, services::ServiceNamed{folder, "web"});
  if (!restarted) return respond(client, 502, kHtml, did_not_start_page(portal.slug, restarted.error().text()));
  return see_other_home(client);
}

std::string peer_ip(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  // Zeroed, so an address that is neither IPv4 nor IPv6 comes back as an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
  }
  return text;
}

void set_receive_timeout(int fd, int seconds) {
  // Zero seconds means no limit, which is how the callers lift the limit again before forwarding.
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Bodies this much larger than what the reader holds skip the reader and
// go through a pipe in the kernel.
constexpr std::uint64_t kPipeBody = 16384;

// Hands out what the reader holds, up to `n` bytes, to `to`.
Result<std::size_t> send_buffered(Reader& from, int to, std::uint64_t n) {
  // The reader may have taken in more than the request head. Those bytes come first in the stream,
  // so they must go out before anything is read straight from the descriptor.
  const std::string_view held = from.buffered();
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, held.size()));
  VORO_TRY_STATUS(send_all(to, held.substr(0, take)));
  // Only after the send, because `held` is a view into the reader's own buffer.
  from.consume(take);
  return take;
}

// Copies exactly `n` bytes of the client's body to the backend.
Status copy_exactly(Reader& from, int to, std::uint64_t n, PipeCopy& pipe) {
  // If the reader holds more than the body, `n` drops to 0 here and the rest stays for the next
  // request head. If `n` is still above 0, the reader is empty and the pipe can read the socket
  // directly.
  Result<std::size_t> held = send_buffered(from, to, n);
  if (!held) return std::move(held).error();
  n -= *held;
  // With 40000 bytes to copy and 1000 held, 39000 are left for the pipe; if it moves 30000, the
  // last 9000 are below the limit and go through `buf`.
  while (n >= kPipeBody) {
    Result<std::size_t> moved = pipe.move(from.fd(), to, static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 30)));
    if (!moved) return std::move(moved).error();
    if (*moved == 0) return Error("the request ended inside its body");
    n -= *moved;
  }
  char buf[16384];
  while (n > 0) {
    Result<std::size_t> got = from.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buf)));
    if (!got) return std::move(got).error();
    if (*got == 0) return Error("the request ended inside its body");
    VORO_TRY_STATUS(send_all(to, std::string_view(buf, *got)));
    n -= *got;
  }
  return {};
}

Status copy_until_end(Reader& from, int to, PipeCopy& pipe) {
  // The largest count stands for everything held, since no length is known here.
  Result<std::size_t> held = send_buffered(from, to, UINT64_MAX);
  if (!held) return std::move(held).error();
  for (;;) {
    Result<std::size_t> moved = pipe.move(from.fd(), to, std::size_t{1} << 30);
    if (!moved) return std::move(moved).error();
    if (*moved == 0) return {};
  }
}

// Passes on the line break that closes a chunk's data; the caller's small limit leaves no room for
// more than that.
Status forward_line(Reader& from, int to, std::size_t limit) {
  Result<std::string> line = from.line(limit);
  if (!line) return std::move(line).error();
  if (line->empty() || line->back() != '\n') return Error("the request ended inside a chunk");
  return send_all(to, *line);
}

// The framing is passed on unchanged and read only to find the body's end. For
// "5\r\nhello\r\n0\r\n\r\n" it sends the size line, 5 bytes and their line break, then the "0"
// line and the empty line, where it returns.
Status copy_chunked(Reader& from, int to, PipeCopy& pipe) {
  for (;;) {
    Result<std::string> line = from.line(4096);
    if (!line) return std::move(line).error();
    if (line->empty() || line->back() != '\n') return Error("the request ended inside a chunk");
    VORO_TRY_STATUS(send_all(to, *line));
    const std::optional<std::uint64_t> size = chunk_size(*line);
    if (!size) return Error("a chunk size does not read");
    if (*size == 0) {
      // The trailer, up to its empty line.
      for (;;) {
        Result<std::string> more = from.line(4096);
        if (!more) return std::move(more).error();
        if (more->empty()) return {};
        VORO_TRY_STATUS(send_all(to, *more));
        if (*more == "\n" || *more == "\r\n") return {};
      }
    }
    VORO_TRY_STATUS(copy_exactly(from, to, *size, pipe));
    VORO_TRY_STATUS(forward_line(from, to, 8));
  }
}

bool chunked(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    std::string n = name, v = value;
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A search rather than a comparison, since the header may list several codings, as in "gzip,
    // chunked".
    if (n == "transfer-encoding" && v.find("chunked") != std::string::npos) return true;
  }
  return false;
}

// Answers are never looked at: small ones go through a buffer, and once
// one fills it, the rest of the connection's answers from the backend to
// the client through a pipe in the kernel, not through this process's memory.
void copy_back(int backend, int client) {
  {
    // splice can raise SIGPIPE when the client has gone, and there is no flag to prevent it, so
    // the signal is held for as long as the pipe is used.
    HoldPipeSignal held;
    PipeCopy pipe(false);
    for (;;) {
      // Ends when the backend closes, on an error, or when a receive timeout set on the backend
      // runs out. The shutdown below then tells the client that the answers are over; close alone
      // would not, as forward's caller still has a descriptor for the same socket.
      Result<std::size_t> moved = pipe.move(backend, client, std::size_t{1} << 30);
      if (!moved || *moved == 0) break;
    }
  }
  ::shutdown(client, SHUT_WR);
  ::close(client);
  ::close(backend);
}

// Makes a phone's request look like one from this machine: with the backend on port 5173, Host
// becomes "localhost:5173". An Origin is changed but not added, since its presence can alter how
// an app treats a request.
void phone_rewrite(Headers& headers, const std::string& token, std::uint16_t port) {
  const std::string local = "localhost:" + std::to_string(port);
  set_header(headers, "Host", local);
  if (header(headers, "origin")) set_header(headers, "Origin", "http://" + local);
  // Collected before the erase below removes the headers they come from. The phone cookie is left
  // out, so the token stays with the proxy, and the others are joined in a single header.
  std::vector<std::string> kept = other_cookies(headers, "cookie", std::string(kPhoneCookie) + "=" + token);
  std::erase_if(headers, [](const auto& h) { return lower(h.first) == "cookie"; });
  if (!kept.empty()) {
    std::string joined;
    for (const std::string& c : kept) joined += (joined.empty() ? "" : "; ") + c;
    headers.emplace_back("Cookie", std::move(joined));
  }
}

std::uint16_t peer_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

// Sends one request's head and body; false when no further request may
// follow on the connection (an upgrade).
Result<bool> send_request(Reader& reader, int backend, Request& request, const ForwardInfo& info, PipeCopy& pipe) {
  // Read before phone_rewrite replaces Host, so X-Forwarded-Host carries the name the client used.
  const std::string host = header(request.headers, "host").value_or("");
  if (info.phone_token) phone_rewrite(request.headers, *info.phone_token, info.backend_port);
  set_header(request.headers, "X-Forwarded-For", info.client_ip);
  set_header(request.headers, "X-Forwarded-Host", host);
  set_header(request.headers, "X-Forwarded-Proto", "http");
  std::string head = request.line + "\r\n";
  for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  VORO_TRY_STATUS(send_all(backend, head));
  if (is_upgrade(request.headers)) {
    // After an upgrade the bytes are no longer requests, so they are copied as they come until the
    // client closes its side.
    VORO_TRY_STATUS(copy_until_end(reader, backend, pipe));
    return false;
  }
  // Chunked framing takes precedence over a Content-Length, as HTTP/1.1 has it. With neither
  // header there is no body and the next head follows directly.
  if (chunked(request.headers)) {
    VORO_TRY_STATUS(copy_chunked(reader, backend, pipe));
  } else if (std::optional<std::string> length = header(request.headers, "content-length")) {
    VORO_TRY_STATUS(copy_exactly(reader, backend, content_length(*length), pipe));
  }
  return true;
}

// Every request of the connection, the routed one first, to the backend.
Status send_requests(Reader& reader, int backend, Request request, const ForwardInfo& info) {
  HoldPipeSignal held;
  // One object for the whole connection, so its pipe is made once, on the first large body, and
  // used again.
  PipeCopy pipe;
  // The loop does not wait for answers; they travel on forward's other thread. A client may
  // therefore send several requests in a row.
  for (;;) {
    Result<bool> more = send_request(reader, backend, request, info, pipe);
    if (!more) return std::move(more).error();
    if (!*more) return {};
    Result<std::optional<std::string>> next = read_head(reader);
    if (!next) return std::move(next).error();
    // The client closing between two requests is the normal end, not an error.
    if (!*next) return {};
    std::optional<Request> parsed = parse_head(**next);
    if (!parsed) return Error("a request head does not read");
    request = std::move(*parsed);
  }
}

// The connection's first request head, read within 30 s; else what the
// connection ends with: nothing when the client left first, the read's
// error, or the answer to a head that does not read.
std::variant<Request, Status> first_request(int client, Reader& reader) {
  // The limit stays on the socket after this returns, so a caller that goes on to forward must
  // clear it first.
  set_receive_timeout(client, 30);
  Result<std::optional<std::string>> head = read_head(reader);
  if (!head) return Status(std::move(head).error());
  if (!*head) return Status{};
  std::optional<Request> request = parse_head(**head);
  if (!request) return respond(client, 400, kPlain, tr("Invalid request."));
  return std::move(*request);
}

}  // namespace

std::optional<std::uint16_t> current_port() { return portals::proxy_port(); }

std::optional<std::uint16_t> start() {
  StartState& s = start_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.started) return s.port;
  const std::optional<std::uint16_t> saved = current_port();
  // The saved port goes first, so addresses already handed out keep working; the fixed range
  // follows.
  std::vector<std::uint16_t> candidates;
  if (saved) candidates.push_back(*saved);
  for (std::uint16_t p = kFirstPort; p <= kLastPort; ++p) candidates.push_back(p);
  std::vector<Fd> listeners;
  std::uint16_t port = 0;
  for (std::uint16_t p : candidates) {
    // An empty `saved` equals no port, so only a port that was really saved gets the longer
    // retries.
    listeners = p == saved ? bind_saved(p) : bind_port(p);
    if (!listeners.empty()) {
      port = p;
      break;
    }
  }
  if (listeners.empty()) {
    log("proxy: no free port between " + std::to_string(kFirstPort) + " and " + std::to_string(kLastPort));
    return std::nullopt;
  }
  for (Fd& listener : listeners) {
    // The loop's thread outlives this function, so the descriptor must leave its owner, or it
    // would be closed on return.
    const int fd = listener.release();
    if (Status started = vorod::start_detached("proxy-accept", [fd] { accept_loop(fd); }); !started) {
      log("proxy: " + started.error().text());
      ::close(fd);
    }
  }
  // Stored so that current_port reports it, and so that the next start tries it first.
  portals::set_proxy_port(port);
  log("app proxy on *." + std::string(portals::kDomain) + ":" + std::to_string(port));
  if (saved && *saved != port) {
    log("proxy: port " + std::to_string(*saved) +
        " is taken by another program; agents opened before have the old address in VORO_PREVIEW_URL");
  }
  // Set last: a call that found no port leaves it false, and a later call tries again.
  s.started = true;
  s.port = port;
  return port;
}

void init(const std::shared_ptr<vorod::DaemonState>& state) {
  {
    // The state is in place before start opens the port, since a connection that finds none gets
    // no answer. The block ends the lock before the slower work below.
    std::lock_guard<std::mutex> lock(daemon_mu);
    daemon_slot = state;
  }
  (void)portals::prune_missing();
  // Without portals there is nothing to route to, so no port is taken yet. Phone links have
  // listeners of their own and do not depend on this.
  if (!portals::list().empty()) (void)start();
  // The addresses handed to phones before the restart work again.
  reopen_phone_links();
}

// Takes ownership of `raw`, which is closed on every return path.
Status serve_connection(int raw) {
  Fd client(raw);
  Reader reader(client.get());
  std::variant<Request, Status> first = first_request(client.get(), reader);
  // A Status here means the connection is already dealt with: the client left, the read failed or
  // the error answer was sent.
  if (Status* done = std::get_if<Status>(&first)) return std::move(*done);
  Request* request = &std::get<Request>(first);
  const std::string host = header(request->headers, "host").value_or("");
  const std::optional<std::string> slug = slug_from_host(host);
  const std::optional<portals::Entry> portal = slug ? portals::by_slug(*slug) : std::nullopt;
  if (!portal) return respond(client.get(), 404, kHtml, no_app_page());
  // A connection that outlives the daemon's state goes unanswered.
  std::shared_ptr<vorod::DaemonState> state = current_daemon();
  if (!state) return {};
  // Looked at before route, which would answer a crashed server's visitor with the crash page
  // again instead of restarting it.
  if (request_path(request->line) == "/__voro/start") {
    return start_form(*state, client.get(), *request, host, portal->first, portal->second);
  }
  std::optional<Fd> backend = route(*state, client.get(), *request, portal->first, portal->second);
  if (!backend) return {};
  // The 30 s limit was for the first head only; an upgraded or quiet connection may rest far
  // longer between bytes.
  set_receive_timeout(client.get(), 0);
  ForwardInfo info{peer_ip(client.get())};
  return forward(reader, client.get(), backend->get(), std::move(*request), info);
}

// Differs from serve_connection in that the project comes from the link's folder, not from Host,
// which here is a bare network address. Access is checked before route, so a refused client cannot
// start the app.
Status serve_phone_connection(int raw, const PhoneContext& context) {
  Fd client(raw);
  Reader reader(client.get());
  std::variant<Request, Status> first = first_request(client.get(), reader);
  if (Status* done = std::get_if<Status>(&first)) return std::move(*done);
  Request* request = &std::get<Request>(first);
  const std::optional<portals::Portal> portal = portals::get(context.folder);
  if (!portal) return respond(client.get(), 404, kHtml, no_app_page());
  const Access access = check_phone_access(*request, context.token);
  if (access.kind == Access::Deny) return respond(client.get(), 403, kHtml, no_access_page());
  // Only a phone that passed counts as use: a scanner keeps no link open.
  {
    std::lock_guard<std::mutex> lock(context.last_use->mu);
    context.last_use->at = std::chrono::steady_clock::now();
  }
  // The connection ends here without touching the app. The phone comes back at the address without
  // the token and shows the cookie, so the token does not stay in the address bar.
  if (access.kind == Access::Redirect) {
    (void)send_all(client.get(), "HTTP/1.1 302 Found\r\nLocation: " + access.location + "\r\nSet-Cookie: " +
                                     std::string(kPhoneCookie) + "=" + context.token +
                                     "; Path=/; HttpOnly; SameSite=Lax\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::shutdown(client.get(), SHUT_WR);
    return {};
  }
  std::shared_ptr<vorod::DaemonState> state = current_daemon();
  if (!state) return {};
  std::optional<Fd> backend = route(*state, client.get(), *request, context.folder, *portal);
  if (!backend) return {};
  set_receive_timeout(client.get(), 0);
  // The token being set is what makes send_request call phone_rewrite, and the backend's port is
  // what it puts in Host.
  ForwardInfo info{peer_ip(client.get()), context.token, peer_port(backend->get())};
  return forward(reader, client.get(), backend->get(), std::move(*request), info);
}

// This thread sends the requests while a second one copies the answers, so neither direction holds
// up the other.
Status forward(Reader& reader, int client, int backend, Request request, const ForwardInfo& info) {
  // The second thread gets descriptors of its own and closes them itself. Sharing the caller's
  // numbers would risk a double close, or a close of an unrelated file that reused the number.
  Fd back_copy(::dup(backend)), client_copy(::dup(client));
  if (back_copy.get() < 0 || client_copy.get() < 0) return Error(std::strerror(errno));
  // Shared between both threads, so the promise exists until the later of them is done with it.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  const int from = back_copy.release(), to = client_copy.release();
  Status started = vorod::start_detached(
      "proxy-back",
      [from, to, done] {
        copy_back(from, to);
        done->set_value();
      },
      128 * 1024);
  // The copies were already released from their owners, so they must be closed by hand when no
  // thread takes them.
  if (!started) {
    ::close(from);
    ::close(to);
    return started;
  }
  // Returns once the client has nothing more to send or something failed. Closing only the writing
  // side of the backend then lets it finish the answers it still owes.
  const Status outcome = send_requests(reader, backend, std::move(request), info);
  ::shutdown(backend, SHUT_WR);
  // The copy gives up after a minute without an answer.
  set_receive_timeout(backend, 60);
  // Without this wait the shutdown below would cut off answers still on their way to the client.
  finished.wait();
  ::shutdown(client, SHUT_RDWR);
  // Reports the sending side only; how the copying of answers ended is not passed on.
  return outcome;
}

}  // namespace proxy
