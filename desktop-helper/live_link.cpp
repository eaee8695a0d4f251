/*
 * Runs one WebSocket client per link, each with its own io context and network thread. connect
 * parses the address, builds a plain or TLS Session and starts it; from there the steps chain as
 * resolve, connect, TLS handshake when secure, WebSocket handshake, then a read loop. Sends are
 * posted to the network thread, which alone touches the queue and the open and closing flags.
 * Results go the other way, through the main queue, where a shared cancelled flag is checked just
 * before each callback runs.
 */
#include "desktop-helper/live_link.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "desktop-helper/live_api.h"
#include "desktop-helper/platform/main_queue.h"

namespace live_link {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Address {
  bool secure = false;
  std::string host;
  std::string port;
  std::string target;
};

std::optional<Address> parse(const std::string& url) {
  Address a;
  std::string rest;
  if (url.starts_with("wss://")) {
    a.secure = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  a.target = slash == std::string::npos ? "/" : rest.substr(slash);
  // An IPv6 address has colons of its own, so it needs its brackets to tell where the port starts.
  // The host is stored without them, as the resolver wants it, and handshake puts them back.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    a.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') a.port = authority.substr(close + 2);
  } else {
    const std::size_t colon = authority.rfind(':');
    a.host = authority.substr(0, colon);
    if (colon != std::string::npos) a.port = authority.substr(colon + 1);
  }
  if (a.host.empty()) return std::nullopt;
  if (a.port.empty()) a.port = a.secure ? "443" : "80";
  return a;
}

bool loopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

// The shared part of both kinds of stream: the write queue, the read loop
// and the callbacks, all on the network thread.
template <class Stream>
class Session : public Link, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // The extra arguments go to the stream's constructor after the io context; the secure kind uses
  // them to receive the TLS context.
  template <class... Args>
  Session(Address address, std::string key, Callbacks callbacks, Args&&... args)
      : address_(std::move(address)),
        key_(std::move(key)),
        callbacks_(std::move(callbacks)),
        resolver_(io_),
        ws_(io_, std::forward<Args>(args)...) {}

  // Kept apart from the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  void begin() {
    auto self = this->shared_from_this();
    resolver_.async_resolve(address_.host, address_.port, [self](beast::error_code ec, tcp::resolver::results_type r) {
      if (ec) return self->fail(std::nullopt, ec.message());
      self->on_resolved(r);
    });
    // Started after the resolve is queued: run returns as soon as the context has no work, so a
    // thread started earlier could end at once.
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Session() override {
    // Makes run return even with a read still pending, so the join below does not wait for the
    // service.
    io_.stop();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

  // Callable from other threads, since the state is checked and changed only inside the posted
  // work.
  void send(std::string text) override {
    auto self = this->shared_from_this();
    asio::post(io_, [self, text = std::move(text)]() mutable {
      if (!self->open_ || self->closing_) return;
      self->outbox_.push_back(std::move(text));
      // A size of one means no write was in progress. Otherwise the running write's handler takes
      // the next text, which keeps the order and avoids two overlapping writes, which Beast
      // forbids.
      if (self->outbox_.size() == 1) self->write_next();
    });
  }

  // Blocks the caller for up to half a second. Called on the network thread it would use up that
  // whole time, since the posted work could not run meanwhile.
  void cancel() override {
    // Set before anything else, so callbacks already waiting in the main queue are dropped too.
    cancelled_->store(true);
    // Shared, because the close handler may finish after the wait below has given up and this
    // function has returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    auto self = this->shared_from_this();
    asio::post(io_, [self, done] {
      // With no open socket, or a close already under way, there is no frame to send and the
      // waiter is released at once.
      if (!self->open_ || self->closing_) return done->set_value();
      self->closing_ = true;
      self->ws_.async_close(websocket::close_code::normal, [done](beast::error_code) { done->set_value(); });
    });
    // Bounded because the service may be slow to answer the close, and because the posted work
    // does not run once the network thread has ended.
    finished.wait_for(std::chrono::milliseconds(500));
  }

  Stream& ws() { return ws_; }
  void on_connected();  // per stream kind

 protected:
  void on_resolved(const tcp::resolver::results_type& results) {
    auto self = this->shared_from_this();
    beast::get_lowest_layer(ws_).async_connect(results, [self](beast::error_code ec, const tcp::endpoint&) {
      if (ec) return self->fail(std::nullopt, ec.message());
      self->on_connected();
    });
  }

  void handshake() {
    // A message above this size makes the read fail, which ends the link through failed.
    ws_.read_message_max(kMaxMessage);
    ws_.set_option(websocket::stream_base::decorator([key = key_](websocket::request_type& req) {
      req.set(beast::http::field::authorization, "Bearer " + key);
      req.erase(beast::http::field::user_agent);
    }));
    std::string host = address_.host;
    // The Host header needs brackets around an IPv6 address, and the port only when it isn't the
    // scheme's default: "::1" with port 8080 becomes "[::1]:8080".
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    if (!((address_.secure && address_.port == "443") || (!address_.secure && address_.port == "80"))) {
      host += ":" + address_.port;
    }
    auto self = this->shared_from_this();
    ws_.async_handshake(response_, host, address_.target, [self](beast::error_code ec) {
      if (ec) {
        const int status = int(self->response_.result_int());
        return self->fail(status >= 100 ? std::optional<int>(status) : std::nullopt, ec.message());
      }
      self->open_ = true;
      // Queued before the first read starts, so opened enters the main queue ahead of any message.
      self->post([self] { self->callbacks_.opened(); });
      self->read_next();
    });
  }

  // Keeps one read outstanding by starting the next from the handler. A close frame or an error
  // ends the chain, so a link reports one ending at most.
  void read_next() {
    auto self = this->shared_from_this();
    ws_.async_read(inbox_, [self](beast::error_code ec, std::size_t) {
      if (ec == websocket::error::closed) {
        const websocket::close_reason& why = self->ws_.reason();
        self->open_ = false;
        return self->post([self, code = int(why.code), reason = std::string(why.reason.c_str())] {
          self->callbacks_.closed(code, reason);
        });
      }
      if (ec) return self->fail(std::nullopt, ec.message());
      std::string text = beast::buffers_to_string(self->inbox_.data());
      // The buffer must be emptied here, since the next read appends to what it still holds.
      self->inbox_.consume(self->inbox_.size());
      self->post([self, text = std::move(text)]() mutable { self->callbacks_.message(std::move(text)); });
      self->read_next();
    });
  }

  void write_next() {
    auto self = this->shared_from_this();
    ws_.text(true);
    // The buffer only points at the front text, so that entry has to stay in the queue until the
    // handler pops it. Adding to the end of a deque does not move it.
    ws_.async_write(asio::buffer(outbox_.front()), [self](beast::error_code ec, std::size_t) {
      self->outbox_.pop_front();
      if (ec) return;  // the read side reports the end
      if (!self->outbox_.empty()) self->write_next();
    });
  }

  // Clearing the flag makes later sends drop their text. None of the callers continues its chain
  // after this.
  void fail(std::optional<int> status, std::string error) {
    open_ = false;
    auto self = this->shared_from_this();
    post([self, status, error = std::move(error)] { self->callbacks_.failed(status, error); });
  }

  // To the main queue, unless cancelled by then.
  template <class F>
  void post(F work) {
    // The flag is captured by shared pointer and read when the work runs, not when it is queued; a
    // cancel made in between still takes effect.
    main_queue::post([cancelled = cancelled_, work = std::move(work)]() mutable {
      if (!cancelled->load()) work();
    });
  }

  Address address_;
  std::string key_;
  Callbacks callbacks_;
  // Declared before the resolver and the stream, which are built from it and must be destroyed
  // first. The hint says that a single thread runs it.
  asio::io_context io_{1};
  tcp::resolver resolver_;
  Stream ws_;
  std::thread thread_;
  beast::flat_buffer inbox_;
  websocket::response_type response_;
  std::deque<std::string> outbox_;  // the network thread only
  bool open_ = false;               // the network thread only
  bool closing_ = false;            // the network thread only
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

using Plain = websocket::stream<beast::tcp_stream>;
using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Both specialisations must appear before connect, whose use of Session would otherwise
// instantiate the general member.
template <>
void Session<Plain>::on_connected() {
  handshake();
}

template <>
void Session<Secure>::on_connected() {
  auto& tls = ws_.next_layer();
  // Names the host in the TLS greeting, so a server with several certificates can pick the right
  // one. It has to be set before the handshake.
  if (!SSL_set_tlsext_host_name(tls.native_handle(), address_.host.c_str())) {
    return fail(std::nullopt, "SNI");
  }
  // The context's verify_peer checks the certificate chain; this adds the check that the
  // certificate belongs to the requested host.
  tls.set_verify_callback(asio::ssl::host_name_verification(address_.host));
  auto self = shared_from_this();
  tls.async_handshake(asio::ssl::stream_base::client, [self](beast::error_code ec) {
    if (ec) return self->fail(std::nullopt, ec.message());
    self->handshake();
  });
}

asio::ssl::context& tls_context() {
  // Built on first use from OpenSSL's default certificate locations and never freed, so it
  // outlasts network threads still running at exit.
  static asio::ssl::context* context = [] {
    auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(asio::ssl::verify_peer);
    return c;
  }();
  return *context;
}

// Links stay alive until the process ends: callbacks may still be queued.
std::vector<std::shared_ptr<Link>>& kept() {
  // Never freed, so no link is destroyed during static destruction. The list has no lock, so calls
  // to connect must not overlap.
  static auto* links = new std::vector<std::shared_ptr<Link>>();
  return *links;
}

}  // namespace

std::string url() {
  if (const char* given = std::getenv("VORO_AI_LIVE_URL"); given != nullptr && *given != '\0') {
    std::optional<Address> a = parse(given);
    if (a && (a->secure || loopback(a->host))) return given;
  }
  return live_api::kUrl;
}

std::shared_ptr<Link> connect(const std::string& url, const std::string& key, Callbacks callbacks) {
  std::optional<Address> address = parse(url);
  if (!address) {
    // Reported through the main queue like other failures, so failed does not run inside connect.
    // The caller gets a null link and must check for it.
    main_queue::post([callbacks] { callbacks.failed(std::nullopt, "endereço inválido"); });
    return nullptr;
  }
  if (address->secure) {
    auto s = std::make_shared<Session<Secure>>(*address, key, std::move(callbacks), tls_context());
    kept().push_back(s);
    s->begin();
    return s;
  }
  auto s = std::make_shared<Session<Plain>>(*address, key, std::move(callbacks));
  kept().push_back(s);
  s->begin();
  return s;
}

}  // namespace live_link
