/*
 * Plays a scripted WebSocket service on the loopback interface and records what its clients send.
 * An acceptor thread hands each connection to a worker of its own, which reads the HTTP request,
 * then refuses it or upgrades it and answers events from the script. The test's thread sets the
 * script and reads the records through the public methods. All of them share that state under
 * `mu_`, and workers signal `changed_` after recording, which is what `wait` sleeps on. Scripts
 * and refusals must be set before the event or handshake they are meant for.
 */
#include "tests/support/live_voice_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// Port 0 lets the kernel pick a free port, which getsockname then reads back for `url`. The socket
// is listening before the thread starts, so a client may connect as soon as the constructor
// returns: the backlog holds it until accept4 runs.
LiveVoiceServer::LiveVoiceServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 8);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. `stopping_` is set first, so no new worker starts; the shutdowns then make
// blocked reads and the blocked accept4 return. Only after the acceptor is joined can `workers_`
// no longer grow. The workers are joined without the lock, because they may still need `mu_` to
// finish.
LiveVoiceServer::~LiveVoiceServer() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
}

std::string LiveVoiceServer::url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/v1/live/sessions"; }

void LiveVoiceServer::refuse(int status) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_ = status;
}

// A second call for the same type replaces the earlier replies; it does not add to them.
void LiveVoiceServer::on(const std::string& type, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mu_);
  script_[type] = std::move(replies);
}

std::vector<nlohmann::json> LiveVoiceServer::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

// Entry i belongs to entry i of `received`, since a worker appends to both under one lock. Two
// separate calls may still see different lengths if an event arrives between them.
std::vector<std::chrono::steady_clock::time_point> LiveVoiceServer::arrivals() const {
  std::lock_guard<std::mutex> lock(mu_);
  return arrivals_;
}

std::optional<std::string> LiveVoiceServer::authorization() const {
  std::lock_guard<std::mutex> lock(mu_);
  return authorization_;
}

std::vector<std::string> LiveVoiceServer::header_names() const {
  std::lock_guard<std::mutex> lock(mu_);
  return header_names_;
}

// `done` runs with `mu_` held, so it must look only at its argument: calling `received` or another
// locking method from it would deadlock. It is checked before the first sleep too, so events that
// came earlier count.
bool LiveVoiceServer::wait(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                           std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return done(received_); });
}

void LiveVoiceServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // A connection accepted after the destructor went through `open_fds_` would never be shut
    // down, and joining its worker could hang. It is closed here instead.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LiveVoiceServer::serve(int fd) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  beast::error_code ec;
  // From here the asio socket owns the descriptor and closes it when the worker returns.
  socket.assign(asio::ip::tcp::v4(), fd, ec);
  if (ec) return;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::read(socket, buffer, request, ec);
  if (ec) return;
  std::optional<int> refuse;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = request.find(http::field::authorization); it != request.end()) {
      authorization_ = std::string(it->value());
    }
    header_names_.clear();
    for (const auto& field : request) header_names_.push_back(std::string(field.name_string()));
    // Copied out so that the answer is written without the lock. The handshake is recorded before
    // this choice, so a refused client's headers can be checked as well.
    refuse = refuse_;
    changed_.notify_all();
  }
  if (refuse) {
    http::response<http::string_body> answer{http::status(*refuse), request.version()};
    answer.set(http::field::content_type, "application/json");
    answer.body() = R"({"error":{"message":"refused"}})";
    answer.prepare_payload();
    http::write(socket, answer, ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    return;
  }
  websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
  ws.read_message_max(16u << 20);
  // The upgrade request was already read above to get at its headers, so it is passed in and not
  // read from the socket again.
  ws.accept(request, ec);
  if (ec) return;
  for (;;) {
    beast::flat_buffer message;
    ws.read(message, ec);
    if (ec) return;
    // With exceptions off, malformed text becomes a discarded value. It is still recorded, but is
    // no object and so gets no replies.
    nlohmann::json event = nlohmann::json::parse(beast::buffers_to_string(message.data()), nullptr, false);
    std::vector<Reply> replies;
    {
      std::lock_guard<std::mutex> lock(mu_);
      received_.push_back(event);
      arrivals_.push_back(std::chrono::steady_clock::now());
      if (event.is_object() && event.contains("type") && event["type"].is_string()) {
        // The replies are copied, so sending them needs no lock and a slow client cannot block the
        // test's calls. As the event is recorded before any reply goes out, a client that has its
        // reply can rely on the event being in `received`.
        if (auto it = script_.find(event["type"].get<std::string>()); it != script_.end()) replies = it->second;
      }
      changed_.notify_all();
    }
    for (const Reply& reply : replies) {
      // A close ends the script: replies listed after it are not sent, because the loop below
      // leaves only by returning.
      if (reply.close_code) {
        ws.close(websocket::close_reason(websocket::close_code(*reply.close_code), reply.close_reason), ec);
        // Reads on until the client's answer ends the connection.
        for (;;) {
          beast::flat_buffer rest;
          ws.read(rest, ec);
          if (ec) return;
        }
      }
      ws.text(true);
      ws.write(asio::buffer(reply.text), ec);
      if (ec) return;
    }
  }
}

}  // namespace test_support
