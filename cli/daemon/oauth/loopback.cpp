/*
 * Receives the browser's return through a minimal HTTP server on the loopback interface. A
 * listener from open_loopback has its port read with bound_port, since a return address needs it,
 * and is then polled by await_callback, which serves one connection at a time on the caller's
 * thread. For each connection, handle reads the request head, has read_callback classify it, runs
 * the exchange if it brought a code, and answers. An empty optional from handle keeps the wait
 * going, while a Status, good or bad, ends it.
 */
#include "cli/daemon/oauth/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/runner.h"
#include "core/utf8.h"

namespace oauth {
namespace {

using i18n::tr;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query value: "+" is a space, "%" takes two characters that read as one
// hexadecimal byte ("+" before a single digit too); none when an escape is
// cut or bad, or the bytes are not UTF-8.
std::optional<std::string> decode_value(std::string_view text) {
  // For example, "a%2Bb+c" decodes to "a+b c": the escaped plus stays a plus and the bare one
  // becomes a space.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
      continue;
    }
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both characters after "%" must exist: for "%41" this compares 2 with size 3 and goes on,
    // while "%4" has size 2 and is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const char a = text[i + 1];
    const char b = text[i + 2];
    const int hi = a == '+' ? 0 : hex_value(a);
    const int lo = hex_value(b);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked on the whole result, because one character may span several escapes, as in "%C3%A9".
  if (!utf8::valid(out)) return std::nullopt;
  return out;
}

bool printable_code(std::string_view code) {
  if (code.empty()) return false;
  for (char c : code) {
    // Bytes above 127 are refused whether char is signed (negative, so below 33) or unsigned
    // (above 126).
    if (c < 33 || c > 126) return false;
  }
  return true;
}

// The kept names of a return's query; none when the query is not ours (a
// piece without "=", a bad value, a kept name twice).
struct Query {
  std::optional<std::string> code, state, error, error_description;
};
std::optional<Query> read_query(std::string_view query) {
  Query q;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    // Decoded before the name is looked at, so a bad value under an unknown name also rejects the
    // whole query.
    std::optional<std::string> value = decode_value(piece.substr(eq + 1));
    if (!value) return std::nullopt;
    const std::string_view name = piece.substr(0, eq);
    std::optional<std::string>* slot = name == "code"                ? &q.code
                                       : name == "state"             ? &q.state
                                       : name == "error"             ? &q.error
                                       : name == "error_description" ? &q.error_description
                                                                     : nullptr;
    if (slot == nullptr) continue;
    // Refusing a repeat means the order of two codes or two states in the query cannot decide
    // which one counts.
    if (*slot) return std::nullopt;
    *slot = std::move(*value);
  }
  return q;
}

// "&", "<" and ">" only, in that order: the page's one paragraph.
std::string escape_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}


void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, whose default
    // action ends the process. A short send loops on with the remaining bytes.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away; nothing is waiting for this page
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One browser connection: its page, and the wait's end when it brought one.
std::optional<Status> handle(int connection, std::string_view path, std::string_view state, const CodeTest& accept,
                             const Exchange& exchange) {
  Callback callback = read_callback(read_request_head(connection), path, state);
  // Turning a refused code into Unusable gives it the same page as a stale return and keeps it
  // from reaching the exchange.
  if (callback.kind == Callback::Kind::Code && accept && !accept(callback.value)) callback.kind = Callback::Kind::Unusable;
  switch (callback.kind) {
    case Callback::Kind::OtherPath:
      // Browsers request paths such as /favicon.ico on their own, so another path must not end the
      // wait.
      send_all(connection, kNotFound);
      return std::nullopt;
    case Callback::Kind::Unusable:
    case Callback::Kind::WrongState:
      send_all(connection,
               answer_page(false, tr("This return is not from the sign-in in progress. Go back to Voro and try again.")));
      return std::nullopt;
    case Callback::Kind::Refused:
      send_all(connection, answer_page(false, tr("Sign-in was refused: %{why}. Go back to Voro and try again.",
                                                 {{"why", callback.value}})));
      return Status(Error(tr("Sign-in was refused: %{why}.", {{"why", callback.value}})));
    case Callback::Kind::Code:
      break;
  }
  // Runs before any page is sent, so the page can report the real outcome. The browser waits
  // meanwhile, and no other connection is accepted until it returns.
  Result<std::string> done = exchange(callback.value);
  if (!done) {
    const std::string e = done.error().text();
    send_all(connection, answer_page(false, tr("%{e} Go back to Voro and try again.", {{"e", e}})));
    return Status(Error(e));
  }
  send_all(connection, answer_page(true, *done));
  return Status();
}

}  // namespace

bool unreserved_code(std::string_view code) {
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

void open_browser(const std::string& url) {
  // Only the variable's presence counts; setting it to an empty value also suppresses the browser.
  if (std::getenv("VORO_NO_BROWSER") != nullptr) return;
  Result<runner::Child> opened = runner::spawn(runner::Command{.program = "xdg-open", .args = {url}}, {});
  if (!opened) vorod::log("could not open the browser: " + opened.error().text());
}

Result<UniqueFd> open_loopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Error(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 16) != 0) {
    // The text is built before fd is destroyed, so closing the socket cannot change errno first.
    return Error(std::strerror(errno));
  }
  return fd;
}

Result<std::uint16_t> bound_port(int listener) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return Error(std::strerror(errno));
  // The kernel reports the port in network byte order; without the swap, 8080 would read as 36895
  // on a little-endian machine.
  return ntohs(address.sin_port);
}

std::string read_request_head(int connection) {
  timeval limit{};
  // The limit applies to each recv, not to the whole head. A timeout returns -1, which ends the
  // loop with whatever has arrived.
  limit.tv_sec = 5;
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char buffer[1024];
  // The size is tested before each read, so the head can end up to 1,023 bytes past 8,192.
  // Searching the whole head finds a blank line that was split between two reads.
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return utf8::sanitize(head);
}

Callback read_callback(std::string_view head, std::string_view path, std::string_view state) {
  Callback out;
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::vector<std::string_view> pieces;
  // Cuts at single spaces into at most three pieces: "GET /cb?code=x HTTP/1.1" gives the method,
  // target and version. Two spaces in a row produce an empty piece.
  for (std::size_t space = 0; pieces.size() < 3; line.remove_prefix(space + 1)) {
    space = line.find(' ');
    pieces.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
  }
  // An untouched `out` has kind Unusable, so each early return of it here means a request that
  // cannot be read as a return.
  if (pieces.size() < 3) return out;
  const std::string_view method = pieces[0], target = pieces[1], version = pieces[2];
  if (method != "GET" || version.size() < 7 || !version.starts_with("HTTP/1.")) return out;
  const std::size_t mark = target.find('?');
  if (target.substr(0, mark) != path) {
    out.kind = Callback::Kind::OtherPath;
    return out;
  }
  std::optional<Query> query = read_query(mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1));
  if (!query) return out;
  // Comparing optionals makes a missing state a mismatch as well. This must come before the error
  // check, or a refusal belonging to another sign-in would end this wait.
  if (query->state != std::optional<std::string>(std::string(state))) {
    out.kind = Callback::Kind::WrongState;
    return out;
  }
  if (query->error) {
    out.kind = Callback::Kind::Refused;
    out.value = query->error_description ? *query->error_description : *query->error;
    return out;
  }
  // With neither an error nor a printable code, the kind stays Unusable.
  if (query->code && printable_code(*query->code)) {
    out.kind = Callback::Kind::Code;
    out.value = *query->code;
  }
  return out;
}

std::string answer_page(bool success, std::string_view text) {
  const std::string heading = success ? tr("Done") : tr("It did not work");
  const char* colour = success ? "#1f9d55" : "#c0392b";
  const std::string body =
      "<!doctype html><html lang=\"" + std::string(i18n::code(i18n::current())) +
      "\"><meta charset=\"utf-8\"><title>Voro</title><body style=\"font:15px -apple-system,system-ui,sans-serif;"
      "display:grid;place-items:center;height:90vh;margin:0\"><div style=\"max-width:420px;text-align:center\">"
      "<h1 style=\"font-size:20px;color:" +
      colour + "\">" + heading + "</h1><p>" + escape_text(text) + "</p></div></body></html>";
  // Content-Length counts bytes, which is what body.size() gives for UTF-8 text with accented
  // letters.
  return std::string("HTTP/1.1 ") + (success ? "200 OK" : "400 Bad Request") +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

Status await_callback(int listener, std::string_view path, std::string_view state, const std::atomic<bool>& cancel,
                      const Exchange& exchange, const CodeTest& accept, std::chrono::milliseconds limit) {
  // A non-blocking accept lets the loop look at the cancel flag and the deadline while nothing
  // arrives. The flag stays set on the listener after the return.
  const int flags = ::fcntl(listener, F_GETFL);
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) return Error(std::strerror(errno));
  const Clock::time_point deadline = Clock::now() + limit;
  if (cancel.load()) return Error("Login cancelado.");
  // The deadline is tested between connections, so one already accepted is served to its end even
  // if the limit passes meanwhile.
  while (Clock::now() <= deadline) {
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return Error(tr("The browser callback failed: %{e}", {{"e", std::strerror(errno)}}));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (cancel.load()) return Error("Login cancelado.");
      continue;
    }
    UniqueFd connection(accepted);
    const int connection_flags = ::fcntl(connection.get(), F_GETFL);
    // read_request_head needs a blocking socket for its receive limit to work; on a non-blocking
    // one, recv would fail at once and leave an empty head. Some systems let an accepted socket
    // inherit the listener's flag.
    if (connection_flags >= 0) ::fcntl(connection.get(), F_SETFL, connection_flags & ~O_NONBLOCK);
    if (std::optional<Status> end = handle(connection.get(), path, state, accept, exchange)) return *end;
    if (cancel.load()) return Error("Login cancelado.");
  }
  return Error(tr("The browser sign-in did not finish in 5 minutes. Try again."));
}

}  // namespace oauth
