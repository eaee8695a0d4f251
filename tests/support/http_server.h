// tests/support/http_server.h: a small scripted HTTP/1.1 server on 127.0.0.1
// that stands in for an outside service. Each request gets the next scripted
// response (or the handler's answer); every request is recorded with its
// headers and body. Each connection answers one request and closes, unless
// a response holds its stream open until the server is destroyed. A response
// may also write its body as it goes (server-sent events), from the
// connection's own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

class HttpServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Request {
    std::string method;
    std::string target;  // path and query, as sent
    Headers headers;     // in the order sent
    std::string body;
    // The first header named `name`, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
  };

  struct Response {
    int status = 200;
    Headers headers;
    std::string body;  // sent with Content-Length when `chunks` is empty
    // When not empty, the body is sent in these pieces with chunked encoding,
    // each piece flushed on its own.
    std::vector<std::string> chunks;
    // Keeps the connection open after the last chunk (no closing chunk),
    // until the server is destroyed: a stream that never ends.
    bool hold_open = false;
    // When set, the body is written by this function, with chunked encoding,
    // after the head: each call of its argument sends and flushes one piece
    // and says whether the client still listens. `body` and `chunks` are
    // then unused.
    std::function<void(const std::function<bool(std::string_view)>& send)> stream;
    // With `stream`: when this holds true once the stream returns, the
    // connection closes without the closing chunk (a stream broken off).
    std::shared_ptr<bool> stream_cut;
    // Promises the whole `body` in Content-Length but sends only its first
    // half before closing: an answer cut short.
    bool cut = false;
  };

  using Handler = std::function<Response(const Request&)>;

  // Answers the scripted responses in order, then 500 "unscripted request".
  HttpServer();
  // Answers every request with the handler (called on connection threads),
  // on `port` of 127.0.0.1 (0: one the system picks); throws
  // std::runtime_error when it cannot listen there.
  explicit HttpServer(Handler handler, int port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Adds a response for the next unanswered request.
  void push(Response response);
  // A JSON response with status 200 (or `status`).
  static Response json(std::string body, int status = 200);

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;

  // The requests received so far, in arrival order.
  std::vector<Request> requests() const;
  // Waits (up to 15 s) until `n` requests have arrived.
  bool wait_requests(std::size_t n) const;

 private:
  void accept_loop();
  void serve(int fd);
  Response answer(const Request& request);

  int listen_fd_ = -1;
  int port_ = 0;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Response> script_;      // guarded by mutex_
  std::vector<Request> requests_;    // guarded by mutex_
  std::vector<int> open_fds_;        // guarded by mutex_
  std::vector<std::thread> workers_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace test_support
