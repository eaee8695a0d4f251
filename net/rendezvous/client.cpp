/*
 * Connects to a relay over plain HTTP, switches the connection to length-prefixed JSON frames and
 * registers a machine key by signing the nonce the server sends. connect() runs these steps in a
 * fixed order and hands out a Client only once the server has answered "registered". From then on
 * send() and receive() share one socket: a mutex puts writers in turn, while reading takes no
 * lock. close() shuts the socket down, which also ends a read pending in another thread.
 */
#include "net/rendezvous/client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "core/url/url.h"
#include "net/identity.h"
#include "net/rendezvous/frames.h"

namespace net::rendezvous {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Never gives less than 1 ms, even when the deadline has passed or the remainder rounds down to 0.
// The floor matters: read_frame and read_http_head take zero to mean no limit, and poll waits
// forever on a negative timeout.
std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// A non-blocking connect bounded by the deadline.
Result<UniqueFd> dial(const std::string& host, const std::string& port, Clock::time_point deadline) {
  // The address family stays unspecified, so IPv4 and IPv6 results are both tried, in the order
  // getaddrinfo lists them. The socket is non-blocking only while connecting; it is switched back
  // before it is returned, because write_frame treats EAGAIN as a failure.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Error(std::string(gai_strerror(rc))).context("could not find the relay " + host);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
  // Holds the most recent failure, so that when no address works the caller learns why the last
  // one failed.
  Error last("no address for the relay " + host);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) continue;
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = errno_error("could not connect to the relay", errno);
      continue;
    }
    // A pending connect makes the socket writable whether it succeeds or fails, so SO_ERROR has to
    // be read to tell which. A refused address moves on to the next one, but a timeout ends the
    // dial, since the addresses share one deadline.
    pollfd p{fd.get(), POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left(deadline).count()));
    int err = 0;
    socklen_t size = sizeof err;
    if (n <= 0) return Error("the relay did not answer in time");
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &size);
    if (err != 0) {
      last = errno_error("could not connect to the relay", err);
      continue;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // Frames are small and often answered at once, so they should not wait to be merged with later
    // data.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  return last;
}

// A missing or non-array field gives an empty list, and entries that are not strings are skipped.
// contains() must come first, because operator[] on a const object requires the key to exist.
std::vector<std::string> texts(const json& message, const char* name) {
  std::vector<std::string> out;
  if (message.contains(name) && message[name].is_array()) {
    for (const json& v : message[name]) {
      if (v.is_string()) out.push_back(v.get<std::string>());
    }
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<Client>> Client::connect(std::string_view url, const MachineKey& key,
                                                std::chrono::milliseconds limit) {
  const Error bad_url("invalid relay URL: " + std::string(url));
  const std::optional<url::Url> parsed = url::parse(url);
  if (!parsed || parsed->hostname().empty()) return bad_url;
  if (parsed->scheme == "https") return Error("https relays are not supported in this build: " + std::string(url));
  if (parsed->scheme != "http") return bad_url;
  std::string host(parsed->hostname());
  // getaddrinfo wants a bare IPv6 literal, so "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = std::to_string(parsed->port.value_or(80));
  // The dial and the reads below each get what the earlier steps left of this one deadline, not a
  // fresh limit.
  const auto deadline = Clock::now() + limit;

  std::unique_ptr<Client> client(new Client());
  client->url_ = std::string(url);
  Result<std::string> id = public_id(key);
  if (!id) return std::move(id).error();
  client->key_ = *id;
  Result<UniqueFd> fd = dial(host, port, deadline);
  if (!fd) return std::move(fd).error();
  client->fd_ = std::move(*fd);

  const Error failed("could not register with the relay " + client->url_);
  const std::string request = upgrade_request(parsed->host_port());
  if (::send(client->fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    return errno_error("write", errno).context(failed.message());
  }
  // Stops right after the empty line, so a hello frame sent directly behind the answer is still in
  // the socket for read_frame.
  Result<std::string> head = read_http_head(client->fd_.get(), left(deadline));
  if (!head) return std::move(head).error().context(failed.message());
  if (!head->starts_with("HTTP/1.1 101")) return Error("the server refused the upgrade").context(failed.message());
  Result<json> hello = read_frame(client->fd_.get(), left(deadline));
  if (!hello) return std::move(hello).error().context(failed.message());
  // Looking up a missing "nonce" on this non-const object inserts null, which then fails
  // is_string().
  if ((*hello)["type"] != "hello" || !(*hello)["nonce"].is_string()) {
    return Error("expected a hello frame").context(failed.message());
  }
  Result<std::string> signature = sign(key.secret.data(), sign_text((*hello)["nonce"].get<std::string>()));
  if (!signature) return std::move(signature).error();
  if (Result<void> sent = client->send(json{{"type", "register"}, {"key", client->key_}, {"signature", *signature}});
      !sent) {
    return std::move(sent).error().context(failed.message());
  }
  Result<json> answer = read_frame(client->fd_.get(), left(deadline));
  if (!answer) return std::move(answer).error().context(failed.message());
  if ((*answer)["type"] != "registered") return Error("expected a registered frame").context(failed.message());
  client->registration_.stun = texts(*answer, "stun");
  client->registration_.turn = texts(*answer, "turn");
  // Absent credentials become empty strings rather than an error.
  client->registration_.username = answer->value("username", "");
  client->registration_.password = answer->value("password", "");
  return client;
}

Client::~Client() { close(); }

Result<void> Client::send(const json& message) {
  // One frame may take several send calls; without the lock, bytes of two frames could mix and the
  // peer would lose the frame boundaries.
  std::lock_guard lock(write_);
  return write_frame(fd_.get(), message);
}

Result<json> Client::receive(std::chrono::milliseconds limit) {
  for (;;) {
    Result<json> message = read_frame(fd_.get(), limit);
    // Comparing "type" needs no check here, since read_frame only returns objects whose "type" is
    // a string. A failed read goes to the caller as it is.
    if (!message || (*message)["type"] != "pong") return message;
  }
}

// Only shuts the connection down and leaves the descriptor open, so a thread still in receive()
// wakes with an error and its descriptor number cannot be reused under it. The validity check
// covers a Client destroyed before dial succeeded.
void Client::close() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace net::rendezvous
