/*
 * An accept thread starts one thread for each connection, which reads a single request head,
 * records its target, answers as the mode demands and closes. The mutex guards the canned answers,
 * the recorded targets and the stop flag; an answer is built under it but sent after it is
 * released. To stop, the flag frees stalled connections and a byte in a pipe ends the accept
 * thread, and then the connection threads are joined.
 */
#include "tests/support/fake_docker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

void send_all(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // A client that has gone away ends the sending quietly; MSG_NOSIGNAL keeps it from raising
    // SIGPIPE.
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Chunk sizes are written in hexadecimal: 26 bytes gives 1a.
std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

std::string FakeDocker::frame(int stream, const std::string& text) {
  std::string out(8, '\0');
  out[0] = static_cast<char>(stream);
  const std::uint32_t n = static_cast<std::uint32_t>(text.size());
  // The length goes in bytes 4 to 7, highest byte first: a text of 300 bytes gives 0, 0, 1, 44.
  // Bytes 1 to 3 stay zero.
  out[4] = static_cast<char>(n >> 24);
  out[5] = static_cast<char>(n >> 16);
  out[6] = static_cast<char>(n >> 8);
  out[7] = static_cast<char>(n);
  return out + text;
}

FakeDocker::FakeDocker(std::filesystem::path socket, Mode mode) : socket_(std::move(socket)), mode_(mode) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
  // Nothing removes an earlier file, so the path must be free or bind() fails and this throws.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("fake docker: bind " + socket_.string() + ": " + std::strerror(errno));
  }
  if (mode_ == Mode::NoListener) {
    // The file stays; connecting to it is refused.
    ::close(listener_);
    listener_ = -1;
    return;
  }
  ::listen(listener_, 16);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fake docker: pipe");
  thread_ = std::thread([this] { serve(); });
}

FakeDocker::~FakeDocker() {
  {
    // Set under mu_, so a stalled answer() cannot miss the notification between testing stopping_
    // and going to sleep.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stopped_cv_.notify_all();
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    // serve() adds to connections_, so it must have ended before the loop below walks the list
    // without the lock.
    thread_.join();
  }
  for (std::thread& t : connections_) t.join();
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  std::error_code ec;
  std::filesystem::remove(socket_, ec);
}

void FakeDocker::set_containers(std::string json) {
  std::lock_guard<std::mutex> lock(mu_);
  containers_ = std::move(json);
}

void FakeDocker::set_logs(Logs form, std::vector<std::pair<int, std::string>> frames) {
  std::lock_guard<std::mutex> lock(mu_);
  logs_form_ = form;
  logs_ = std::move(frames);
}

std::vector<std::string> FakeDocker::targets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return targets_;
}

void FakeDocker::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Tested before accepting, so no connection is taken once the destructor has written to the
    // pipe and poll() reports it.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    connections_.emplace_back([this, fd] {
      answer(fd);
      ::close(fd);
    });
  }
}

void FakeDocker::answer(int fd) {
  std::string head;
  char buf[4096];
  // Reads up to the blank line that ends the head; a request body is not waited for. A client that
  // leaves earlier is not recorded.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t sp = head.find(' ');
  // The target lies between the first two spaces. In "GET /_ping HTTP/1.1" they are at 3 and 10,
  // so 10 - 3 - 1 = 6 characters are taken from position 4.
  const std::string target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
  std::unique_lock<std::mutex> lock(mu_);
  targets_.push_back(target);
  if (mode_ == Mode::Stall) {
    // The wait gives up mu_, so other connections can still be recorded while this one hangs.
    stopped_cv_.wait(lock, [&] { return stopping_; });
    return;
  }
  if (mode_ == Mode::NoHeader) {
    lock.unlock();
    // The status line comes without the blank line that would end the head.
    send_all(fd, "HTTP/1.0 200 OK\r\n");
    return;
  }
  if (mode_ == Mode::Error500 && target != "/_ping") {
    lock.unlock();
    send_all(fd, "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\nno");
    return;
  }
  std::string out;
  if (target == "/_ping") {
    out = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nOK";
  } else if (target.starts_with("/containers/json")) {
    out = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + containers_;
  } else if (target.starts_with("/containers/") && target.find("/logs?") != std::string::npos) {
    std::string body;
    // The stream number reaches the client only in the Multiplexed form. In the Chunked form a
    // text must not be empty, because a chunk of size 0 marks the end of the body.
    for (const auto& [stream, text] : logs_) {
      if (logs_form_ == Logs::Multiplexed) body += frame(stream, text);
      else if (logs_form_ == Logs::Chunked) body += hex(text.size()) + "\r\n" + text + "\r\n";
      else body += text;
    }
    // Chunked coding belongs to HTTP/1.1 and ends with the zero chunk. The other answers give no
    // length, so closing the connection marks their end.
    if (logs_form_ == Logs::Chunked) {
      out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body + "0\r\n\r\n";
    } else {
      out = "HTTP/1.0 200 OK\r\nContent-Type: application/vnd.docker.raw-stream\r\n\r\n" + body;
    }
  } else {
    out = "HTTP/1.0 404 Not Found\r\n\r\n{\"message\":\"page not found\"}";
  }
  lock.unlock();
  send_all(fd, out);
}

}  // namespace test_support
