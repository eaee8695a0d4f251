#include "cli/daemon/oauth/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "core/i18n.h"
#include "core/proto/text.h"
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

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The query's pairs, decoded; a later pair of the same key is ignored.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string name = percent_decode(pair.substr(0, eq));
    if (name == key) return percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return std::nullopt;
}

bool printable_code(std::string_view code) {
  if (code.empty()) return false;
  for (char c : code) {
    if (c < 33 || c > 126) return false;
  }
  return true;
}

using proto::escape_html;

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away; nothing is waiting for this page
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One browser connection: its page, and the wait's end when it brought one.
std::optional<Status> handle(int connection, std::string_view path, std::string_view state, const Exchange& exchange) {
  const Callback callback = read_callback(read_request_head(connection), path, state);
  switch (callback.kind) {
    case Callback::Kind::OtherPath:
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

Result<UniqueFd> open_loopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Error(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 16) != 0) {
    return Error(std::strerror(errno));
  }
  return fd;
}

Result<std::uint16_t> bound_port(int listener) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return Error(std::strerror(errno));
  return ntohs(address.sin_port);
}

std::string read_request_head(int connection) {
  timeval limit{};
  limit.tv_sec = 5;
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char buffer[1024];
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos &&
         head.find("\n\n") == std::string::npos) {
    const std::size_t room = std::min(sizeof buffer, 8192 - head.size());
    const ssize_t n = ::recv(connection, buffer, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return utf8::sanitize(head);
}

Callback read_callback(std::string_view head, std::string_view path, std::string_view state) {
  Callback out;
  const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  const std::size_t first_space = line.find(' ');
  const std::size_t second_space = first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos || line.substr(0, first_space) != "GET" ||
      !line.substr(second_space + 1).starts_with("HTTP/1.")) {
    return out;
  }
  const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  const std::size_t mark = target.find('?');
  if (target.substr(0, mark) != path) {
    out.kind = Callback::Kind::OtherPath;
    return out;
  }
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  if (query_value(query, "state") != std::optional<std::string>(std::string(state))) {
    out.kind = Callback::Kind::WrongState;
    return out;
  }
  if (std::optional<std::string> error = query_value(query, "error")) {
    out.kind = Callback::Kind::Refused;
    std::optional<std::string> description = query_value(query, "error_description");
    out.value = description ? *description : *error;
    return out;
  }
  std::optional<std::string> code = query_value(query, "code");
  if (code && printable_code(*code)) {
    out.kind = Callback::Kind::Code;
    out.value = *code;
  }
  return out;
}

std::string answer_page(bool success, std::string_view text) {
  const std::string heading = success ? tr("Done") : tr("It did not work");
  const char* colour = success ? "#1f9d55" : "#c0392b";
  const std::string body = "<!doctype html><html lang=\"" + std::string(i18n::code(i18n::current())) +
                           "\"><head><meta charset=\"utf-8\"><title>Voro</title></head>"
                           "<body style=\"font-family:sans-serif;text-align:center;margin-top:15vh\">"
                           "<h1 style=\"font-size:20px;color:" +
                           colour + "\">" + escape_html(heading) + "</h1><p>" + escape_html(text) +
                           "</p></body></html>";
  return std::string("HTTP/1.1 ") + (success ? "200 OK" : "400 Bad Request") +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

Status await_callback(int listener, std::string_view path, std::string_view state, const std::atomic<bool>& cancel,
                      const Exchange& exchange, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(listener, F_GETFL);
  ::fcntl(listener, F_SETFL, flags | O_NONBLOCK);
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (Clock::now() >= deadline) return Error(tr("The browser sign-in did not finish in 5 minutes. Try again."));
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
    if (std::optional<Status> end = handle(connection.get(), path, state, exchange)) return *end;
    if (cancel.load()) return Error("Login cancelado.");
  }
}

}  // namespace oauth
