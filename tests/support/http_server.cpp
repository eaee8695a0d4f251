/*
 * Serves scripted or computed HTTP answers on the loopback address, one request per connection. An
 * accepting thread gives each connection a worker thread, which reads the request, records it,
 * gets an answer from the handler or the script, sends it and closes. One mutex guards the script,
 * the recorded requests, the open sockets and the list of workers, and one condition variable
 * announces both new requests and the shutdown. The destructor relies on that to end every thread
 * before the object goes.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace test_support {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first, so std::equal never reads past b. The casts are needed because
  // tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error instead of a SIGPIPE that would end the test.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Reads one request; none when the peer closed or sent nonsense.
std::optional<HttpServer::Request> read_request(int fd) {
  std::string data;
  char buf[4096];
  std::size_t head_end;
  // Searches all the data again after each read, since the blank line may be split between two of
  // them.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  HttpServer::Request req;
  std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at 3 and
  // 6, so it is the 2 characters from 4. With fewer than two spaces there is no request.
  std::size_t s1 = first.find(' '), s2 = first.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return std::nullopt;
  req.method = first.substr(0, s1);
  req.target = first.substr(s1 + 1, s2 - s1 - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    // The last header has no line break of its own, as the head was cut just before the blank
    // line.
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    if (std::size_t colon = line.find(':'); colon != std::string::npos) {
      req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    pos = end + 2;
  }
  std::size_t length = 0;
  if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
  // The reads above may already have taken in part of the body. Without a Content-Length the body
  // is empty.
  std::string body = data.substr(head_end + 4);
  while (body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    body.append(buf, static_cast<std::size_t>(n));
  }
  req.body = body.substr(0, length);
  return req;
}

}  // namespace

std::optional<std::string> HttpServer::Request::header(std::string_view name) const {
  // When a header is repeated, the first one counts.
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return v;
  }
  return std::nullopt;
}

HttpServer::HttpServer() : HttpServer(Handler()) {}

HttpServer::HttpServer(Handler handler, int port) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (port != 0) {
    // A fixed port is taken again at once by the next run of the test.
    const int on = 1;
    (void)::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  socklen_t len = sizeof addr;
  // With port 0 the system picks a free port, and getsockname tells which. The socket listens
  // before the constructor returns, so a client can connect at once.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("could not listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Shutting the listening socket wakes the blocked accept, and once the acceptor
// is joined no worker can be added. Shutting the open connections then ends blocked reads and
// writes, and the notification wakes answers that are held open.
HttpServer::~HttpServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    changed_.notify_all();
    workers.swap(workers_);
  }
  // Joined without the mutex, which each worker needs in order to finish.
  for (std::thread& t : workers) t.join();
}

void HttpServer::push(Response response) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(response));
}

HttpServer::Response HttpServer::json(std::string body, int status) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpServer::Request> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Counts all requests since the server started, not since the last call; false after 15 seconds
// without enough of them.
bool HttpServer::wait_requests(std::size_t n) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(15), [&] { return requests_.size() >= n; });
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // One lock covers both additions, so the destructor finds each accepted socket together with
    // its worker.
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

HttpServer::Response HttpServer::answer(const Request& request) {
  // Called without the mutex, so a handler may call requests(). Connections have threads of their
  // own, so it can also run several times at once.
  if (handler_) return handler_(request);
  std::lock_guard<std::mutex> lock(mutex_);
  if (script_.empty()) {
    Response r;
    r.status = 500;
    r.body = "unscripted request";
    return r;
  }
  Response r = std::move(script_.front());
  script_.pop_front();
  return r;
}

void HttpServer::serve(int fd) {
  if (auto request = read_request(fd)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the answer is made, so wait_requests() can return while the client is
      // still waiting for its reply.
      requests_.push_back(*request);
      changed_.notify_all();
    }
    Response r = answer(*request);
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
    const bool chunked = !r.chunks.empty() || r.stream;
    head += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                    : "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    bool ok = send_all(fd, head);
    auto send_chunk = [fd](std::string_view c) {
      if (c.empty()) return true;  // an empty piece would end the body
      char size[32];
      // A chunk's size is written in hexadecimal: 26 bytes give "1a".
      std::snprintf(size, sizeof size, "%zx\r\n", c.size());
      return send_all(fd, size) && send_all(fd, c) && send_all(fd, "\r\n");
    };
    if (r.stream) {
      // After a failed send the callback returns false and sends nothing more, which tells the
      // stream that the client is gone.
      if (ok) r.stream([&](std::string_view c) { return ok = ok && send_chunk(c); });
      // The flag is read after the stream has run, so the stream itself can set it. Without the
      // final chunk the client sees a body that broke off.
      if (!(r.stream_cut && *r.stream_cut)) ok = ok && send_all(fd, "0\r\n\r\n");
    } else if (r.chunks.empty()) {
      // A cut answer announces the full length but sends half: of 10 bytes, 5 arrive before the
      // close.
      ok = ok && send_all(fd, r.cut ? std::string_view(r.body).substr(0, r.body.size() / 2) : std::string_view(r.body));
    } else {
      for (const std::string& c : r.chunks) ok = ok && send_chunk(c);
      // The body is left unfinished and the connection open until the server is destroyed.
      if (r.hold_open) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_.load(); });
      } else {
        ok = ok && send_all(fd, "0\r\n\r\n");
      }
    }
    (void)ok;  // a client that went away needs nothing more
  }
  // Closing and unlisting happen under one lock; otherwise the destructor could shut down a
  // descriptor number that has since been reused.
  std::lock_guard<std::mutex> lock(mutex_);
  ::close(fd);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
}

}  // namespace test_support
