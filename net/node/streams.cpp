#include "net/node/streams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/proto/handshake.h"
#include "core/build_info.h"
#include "net/files.h"
#include "net/identity.h"
#include "net/node/splice.h"
#include "net/node/upload.h"

namespace net {
namespace {

namespace asio = boost::asio;

constexpr std::uint32_t kFleetIntroduction = 136;

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void put_text(std::string& out, std::string_view text) {
  put_varint(out, text.size());
  out.append(text);
}

std::string with_length(std::string_view body, std::string_view between = {}) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(body.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.append(between);
  out.append(body);
  return out;
}

Result<UniqueFd> connect_unix(const std::filesystem::path& where) {
  const std::string path = where.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return Error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno_error("could not make a socket", errno);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno_error(path, errno);
  return fd;
}

Result<UniqueFd> connect_port(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno_error("could not make a socket", errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Error(std::strerror(errno)).with_code(errno);
  return fd;
}

std::string header_of(StreamKind kind, std::optional<std::uint16_t> port) {
  std::string header(1, static_cast<char>(kind));
  if (port) {
    header.push_back(static_cast<char>(*port >> 8));
    header.push_back(static_cast<char>(*port & 0xff));
  }
  return header;
}

// The opening side once the machine is connected: the stream, its header,
// then the splice. `failed` prefixes the log line of a failure before it.
asio::awaitable<void> open_and_splice(std::shared_ptr<quic::Connection> connection, int fd, std::string header,
                                      std::string failed) {
  UniqueFd local(fd);
  Result<quic::Stream> stream = co_await connection->open_stream();
  if (!stream) {
    log_line(failed + stream.error().text() + "\n");
    co_return;
  }
  if (Result<void> written = co_await stream->write_all(header); !written) {
    stream->stop();
    log_line(failed + written.error().text() + "\n");
    co_return;
  }
  auto socket = std::make_shared<LocalSocket>(connection->executor(), local.release());
  co_await splice(socket, *stream);
}

void open_stream_job(UniqueFd local, std::shared_ptr<Node> node, std::string endpoint, std::optional<std::string> relay,
                     std::string header, std::string failed) {
  std::thread([local = std::move(local), node = std::move(node), endpoint = std::move(endpoint),
               relay = std::move(relay), header = std::move(header), failed = std::move(failed)]() mutable {
    Result<std::shared_ptr<quic::Connection>> connection = connect_machine(*node, endpoint, relay);
    if (!connection) {
      local.reset();
      log_line(failed + connection.error().text() + "\n");
      return;
    }
    std::shared_ptr<quic::Connection> c = *connection;
    asio::co_spawn(c->executor(), open_and_splice(c, local.release(), std::move(header), std::move(failed)),
                   asio::detached);
  }).detach();
}

asio::awaitable<Result<void>> serve_kind(std::shared_ptr<Node> node, quic::Stream& stream, const Peer& peer,
                                         std::uint8_t kind) {
  switch (kind) {
    case static_cast<std::uint8_t>(StreamKind::daemon): {
      Result<UniqueFd> local = connect_unix(paths::socket_path());
      if (!local) co_return std::move(local).error().context("this machine's daemon is not responding");
      co_return co_await serve_socket(daemon_introduction(peer), std::move(*local), stream);
    }
    case static_cast<std::uint8_t>(StreamKind::port): {
      Result<std::string> bytes = co_await stream.read_exact(2);
      if (!bytes) co_return std::move(bytes).error();
      const auto port = static_cast<std::uint16_t>((static_cast<std::uint8_t>((*bytes)[0]) << 8) |
                                                   static_cast<std::uint8_t>((*bytes)[1]));
      Result<UniqueFd> local = connect_port(port);
      if (!local) {
        co_return std::move(local).error().context("nothing is listening on port " + std::to_string(port));
      }
      auto socket = std::make_shared<LocalSocket>(co_await asio::this_coro::executor, local->release());
      co_await splice(socket, stream);
      co_return Result<void>{};
    }
    case static_cast<std::uint8_t>(StreamKind::upload): {
      // One update at a time: the staging file is the node's one.
      if (node->uploading.exchange(true)) co_return Error("an update is already arriving");
      // Given back however the upload ends, also when its task is dropped.
      struct Arriving {
        std::atomic<bool>& flag;
        ~Arriving() { flag.store(false); }
      } arriving{node->uploading};
      co_return co_await receive_upload(stream);
    }
    case static_cast<std::uint8_t>(StreamKind::info): {
      Result<std::string> text = proto::to_json_text(node_info(), json::Layout::Compact);
      if (!text) co_return std::move(text).error();
      if (Result<void> w = co_await stream.write_all(std::move(*text)); !w) co_return w;
      Result<void> finished = co_await stream.finish();
      // The asker's end, so that the stream leaves no state behind.
      if (finished) (void)co_await stream.read_some(1);
      co_return finished;
    }
    case static_cast<std::uint8_t>(StreamKind::phone): {
      Result<UniqueFd> local = connect_unix(companion_path());
      if (!local) co_return std::move(local).error().context("this machine's daemon does not serve phones");
      co_return co_await serve_socket(phone_introduction(peer), std::move(*local), stream);
    }
  }
  co_return Error("unknown stream: " + std::to_string(kind));
}

}  // namespace

std::string daemon_introduction(const Peer& peer) {
  std::string message;
  put_varint(message, kFleetIntroduction);
  put_text(message, peer.endpoint);
  put_text(message, peer.name);
  message.push_back(peer.full ? 1 : 0);
  return with_length(message);
}

std::string phone_introduction(const Peer& peer) {
  nlohmann::ordered_json intro{{"endpoint", peer.endpoint}, {"name", peer.name}, {"kind", ""}, {"full", peer.full}};
  Result<std::string> kind = proto::to_json_text(peer.kind, json::Layout::Compact);
  intro["kind"] = kind && kind->size() >= 2 ? kind->substr(1, kind->size() - 2) : std::string("device");
  return with_length(json::dump(intro, json::Layout::Compact), std::string(1, '\0'));
}

NodeInfo node_info() {
#if defined(__aarch64__)
  constexpr const char* arch = "aarch64";
#else
  constexpr const char* arch = "x86_64";
#endif
  return NodeInfo{"linux", arch, build_info::kBuild, proto::kProtocolVersion, machine_name()};
}

void port_stream(UniqueFd local, std::shared_ptr<Node> node, std::string endpoint, std::uint16_t remote) {
  open_stream_job(std::move(local), std::move(node), std::move(endpoint), std::nullopt,
                  header_of(StreamKind::port, remote), "[net] port " + std::to_string(remote) + ": ");
}

void socket_stream(UniqueFd local, std::shared_ptr<Node> node, std::string id, std::string endpoint,
                   std::optional<std::string> relay) {
  open_stream_job(std::move(local), std::move(node), std::move(endpoint), std::move(relay),
                  header_of(StreamKind::daemon, std::nullopt), "[net] " + id + ": ");
}

asio::awaitable<Result<void>> serve_socket(std::string introduction, UniqueFd local, quic::Stream stream) {
  if (Result<void> written = write_local(local.get(), introduction); !written) co_return written;
  auto socket = std::make_shared<LocalSocket>(co_await asio::this_coro::executor, local.release());
  co_await splice(socket, stream);
  co_return Result<void>{};
}

asio::awaitable<void> serve_stream(std::shared_ptr<Node> node, std::shared_ptr<quic::Connection> connection,
                                   quic::Stream stream, Peer peer) {
  (void)connection;
  Result<std::string> kind = co_await stream.read_exact(1);
  if (!kind) {
    stream.stop();
    co_return;
  }
  const auto byte = static_cast<std::uint8_t>((*kind)[0]);
  Result<void> served = Result<void>{};
  if (byte == static_cast<std::uint8_t>(StreamKind::port) && !peer.full) {
    served = Error(peer.name + " cannot open ports here");
  } else if (byte == static_cast<std::uint8_t>(StreamKind::upload) && !peer.full) {
    served = Error(peer.name + " cannot update Voro here");
  } else {
    served = co_await serve_kind(node, stream, peer, byte);
  }
  if (!served) {
    stream.stop();
    log_line("[net] " + peer.name + ": " + served.error().text() + "\n");
  }
}

}  // namespace net
