// net_probe: the far side of the fleet network's tests, run inside a lab
// namespace (tests/support/net_lab.h) as another machine would be.
//   net_probe dial <key> [alpn]    dial a node; prints the path, then the close ("closed <code> <reason>")
//   net_probe hold <key>           the same, with "admitted" once the node answers on the link
//   net_probe stall <key> <n>      n offers whose paths link but whose handshakes never start
//   net_probe join <invite link> [name [kind]]   pair with the node that made the
//                                  invite, as `name` ("probe") of `kind` ("device",
//                                  or "machine", "phone"); prints its name
//   net_probe phone <key>          a phone's road to the node's daemon: one phone
//                                  stream (kind 5) spliced with the socket on
//                                  descriptor 3, where the caller speaks the
//                                  companion frames; ends with the splice
//   net_probe send <address:port> <text>   one UDP datagram of raw bytes
//   net_probe stream <key> <hex>...   on one link, one stream per argument:
//                                     its bytes sent and finished, then
//                                     "answer <what came back>" or
//                                     "failed <why>", one line each
// It uses VORO_HOME and VORO_RELAY as voro does. Errors go to standard
// error after "net_probe: ", with exit code 1.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange unincluded

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.h"
#include "net/identity.h"
#include "net/node/link.h"
#include "net/node/splice.h"
#include "net/node/streams.h"
#include "net/peers.h"
#include "net/quic/endpoint.h"
#include "net/quic/ice.h"
#include "net/rendezvous/address.h"
#include "net/rendezvous/client.h"

namespace {

int fail(const Error& error) {
  std::fprintf(stderr, "net_probe: %s\n", error.text().c_str());
  return 1;
}

// This machine's endpoint, kept for the link's life, and its link to `key`.
struct Linked {
  std::shared_ptr<net::quic::Endpoint> endpoint;
  std::shared_ptr<net::quic::Connection> connection;
};

Result<Linked> link_to(std::string_view key, std::string_view alpn) {
  Result<net::MachineKey> own = net::machine_key();
  if (!own) return std::move(own).error();
  Result<std::shared_ptr<net::quic::Endpoint>> endpoint =
      net::quic::Endpoint::bind({*own, {}, net::relay_mode().relays, std::getenv("VORO_NET_RELAY_ONLY") != nullptr});
  if (!endpoint) return std::move(endpoint).error();
  Result<std::shared_ptr<net::quic::Connection>> linked = (*endpoint)->connect(key, alpn);
  if (!linked) return std::move(linked).error();
  return Linked{*endpoint, *linked};
}

int usage() {
  std::fputs("usage: net_probe dial <key> [alpn] | hold <key> | join <invite link> [name [kind]] | "
             "send <address:port> <text> | stall <key> <n> | stream <key> <hex>... | phone <key>\n",
             stderr);
  return 2;
}

// `admitted`: before waiting for the close, one `info` stream is answered,
// which the node does only for a link it has admitted.
int dial(std::string_view key, std::string_view alpn, bool admitted = false) {
  Result<Linked> linked = link_to(key, alpn);
  if (!linked) return fail(linked.error());
  std::shared_ptr<net::quic::Connection> c = linked->connection;
  std::printf("linked %s\n", c->direct() ? "direct" : "relayed");
  std::fflush(stdout);
  if (admitted) {
    std::future<bool> answered = boost::asio::co_spawn(
        c->executor(),
        [c]() -> boost::asio::awaitable<bool> {
          Result<net::quic::Stream> stream = co_await c->open_stream();
          if (!stream) co_return false;
          if (!co_await stream->write_all(std::string(1, '\x04')) || !co_await stream->finish()) co_return false;
          Result<std::string> answer = co_await stream->read_to_end(1 << 20);
          co_return answer && !answer->empty();
        },
        boost::asio::use_future);
    if (answered.get()) {
      std::printf("admitted\n");
      std::fflush(stdout);
    }
  }
  std::future<std::string> closed = boost::asio::co_spawn(
      c->executor(),
      [c]() -> boost::asio::awaitable<std::string> {
        co_await c->wait_closed();
        const net::quic::CloseInfo& info = *c->close_info();
        co_return info.application ? std::to_string(info.code) + " " + info.reason : info.reason;
      },
      boost::asio::use_future);
  std::printf("closed %s\n", closed.get().c_str());
  return 0;
}

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

int streams(std::string_view key, std::vector<std::string> hexes) {
  Result<Linked> linked = link_to(key, net::kAlpnLink);
  if (!linked) return fail(linked.error());
  std::shared_ptr<net::quic::Connection> c = linked->connection;
  for (const std::string& hex : hexes) {
    std::future<std::string> answered = boost::asio::co_spawn(
        c->executor(),
        [c, bytes = unhex(hex)]() mutable -> boost::asio::awaitable<std::string> {
          Result<net::quic::Stream> stream = co_await c->open_stream();
          if (!stream) co_return "failed " + stream.error().text();
          if (Result<void> w = co_await stream->write_all(std::move(bytes)); !w) co_return "failed " + w.error().text();
          if (Result<void> f = co_await stream->finish(); !f) co_return "failed " + f.error().text();
          Result<std::string> answer = co_await stream->read_to_end(1 << 20);
          if (!answer) co_return "failed " + answer.error().text();
          co_return "answer " + *answer;
        },
        boost::asio::use_future);
    std::printf("%s\n", answered.get().c_str());
    std::fflush(stdout);
  }
  boost::asio::co_spawn(c->executor(), [c]() -> boost::asio::awaitable<void> {
    c->close(net::kCloseOk.code, net::kCloseOk.reason);
    co_return;
  }, boost::asio::use_future).get();
  return 0;
}

// Sends `count` offers to `key` and links each answer's ICE path, but never
// starts a handshake: the node is left with that many set-ups hanging.
// Prints "answered <n>" for each answer, then waits to be ended.
int stall(std::string_view key, int count) {
  Result<net::MachineKey> own = net::machine_key();
  if (!own) return fail(own.error());
  const std::vector<std::string> relays = net::relay_mode().relays;
  if (relays.empty()) return fail(Error("no relay is configured (VORO_RELAY)"));
  const std::optional<std::string> to = net::canonical_endpoint(key);
  if (!to) return fail(Error("invalid key: " + std::string(key)));
  Result<std::unique_ptr<net::rendezvous::Client>> client =
      net::rendezvous::Client::connect(relays.front(), *own, std::chrono::seconds(10));
  if (!client) return fail(client.error());
  net::quic::IceConfig config;
  config.controlling = true;
  for (const std::string& turn : (*client)->registration().turn) {
    const std::size_t colon = turn.rfind(':');
    if (colon == std::string::npos) continue;
    config.turn.push_back({turn.substr(0, colon), static_cast<std::uint16_t>(std::stoul(turn.substr(colon + 1)))});
  }
  config.turn_username = (*client)->registration().username;
  config.turn_password = (*client)->registration().password;
  std::vector<std::shared_ptr<net::quic::IcePath>> paths;
  for (int i = 0; i < count; ++i) {
    Result<std::shared_ptr<net::quic::IcePath>> path =
        net::quic::IcePath::create(config, [](std::span<const std::uint8_t>) {}, [](net::quic::IcePath::State) {});
    if (!path) return fail(path.error());
    Result<std::string> sdp = (*path)->local_sdp(std::chrono::seconds(10));
    if (!sdp) return fail(sdp.error());
    const nlohmann::ordered_json offer{{"type", "offer"}, {"to", *to}, {"id", "stall" + std::to_string(i)}, {"sdp", *sdp}};
    if (Result<void> sent = (*client)->send(offer); !sent) return fail(sent.error());
    paths.push_back(*path);
  }
  for (int answered = 0; answered < count;) {
    Result<nlohmann::ordered_json> frame = (*client)->receive(std::chrono::seconds(30));
    if (!frame) return fail(frame.error());
    const std::string id = frame->value("id", "");
    if (frame->value("type", "") != "answer" || !id.starts_with("stall")) continue;
    const int n = std::stoi(id.substr(5));
    if (n < 0 || n >= count) continue;
    if (Result<void> set = paths[static_cast<std::size_t>(n)]->set_remote_sdp(frame->value("sdp", "")); !set) {
      return fail(set.error());
    }
    std::printf("answered %d\n", n);
    std::fflush(stdout);
    ++answered;
  }
  for (;;) ::pause();
}

int join(std::string_view link, std::string_view name, std::string_view kind_name) {
  std::optional<net::PeerKind> kind;
  if (kind_name == "device") kind = net::PeerKind::device;
  if (kind_name == "machine") kind = net::PeerKind::machine;
  if (kind_name == "phone") kind = net::PeerKind::phone;
  if (!kind) return fail(Error("unknown peer kind: " + std::string(kind_name)));
  Result<net::Joined> joined = net::join(link, name, *kind);
  if (!joined) return fail(joined.error());
  std::printf("%s\n", joined->name.c_str());
  return 0;
}

// The bytes of the socket on descriptor 3 go to the node's daemon as a
// phone's, on a kind-5 stream, and its answers come back the same way; the
// socket's end (a half close) finishes the stream.
int phone(std::string_view key) {
  UniqueFd local(::fcntl(3, F_DUPFD_CLOEXEC, 3));
  if (!local.valid()) return fail(errno_error("no socket on descriptor 3", errno));
  Result<Linked> linked = link_to(key, net::kAlpnLink);
  if (!linked) return fail(linked.error());
  std::shared_ptr<net::quic::Connection> c = linked->connection;
  std::printf("linked %s\n", c->direct() ? "direct" : "relayed");
  std::fflush(stdout);
  std::future<std::string> spliced = boost::asio::co_spawn(
      c->executor(),
      [c, fd = local.release()]() mutable -> boost::asio::awaitable<std::string> {
        UniqueFd owned(fd);
        Result<net::quic::Stream> stream = co_await c->open_stream();
        if (!stream) co_return stream.error().text();
        const std::string kind(1, static_cast<char>(net::StreamKind::phone));
        if (Result<void> w = co_await stream->write_all(kind); !w) co_return w.error().text();
        auto socket = std::make_shared<net::LocalSocket>(c->executor(), owned.release());
        co_await net::splice(socket, *stream);
        c->close(net::kCloseOk.code, net::kCloseOk.reason);
        co_return "";
      },
      boost::asio::use_future);
  const std::string failed = spliced.get();
  if (!failed.empty()) return fail(Error(failed));
  std::printf("ended\n");
  return 0;
}

int send(std::string_view address, std::string_view text) {
  Result<sockaddr_storage> to = net::rendezvous::parse_address(address);
  if (!to) return fail(to.error());
  UniqueFd fd(::socket(to->ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() || ::sendto(fd.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&*to),
                              net::rendezvous::address_size(*to)) < 0) {
    return fail(errno_error("could not send", errno));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view what = argv[1];
  if (what == "dial") return dial(argv[2], argc > 3 ? argv[3] : net::kAlpnLink);
  if (what == "hold") return dial(argv[2], net::kAlpnLink, true);
  if (what == "stall" && argc > 3) return stall(argv[2], std::atoi(argv[3]));
  if (what == "join") return join(argv[2], argc > 3 ? argv[3] : "probe", argc > 4 ? argv[4] : "device");
  if (what == "phone") return phone(argv[2]);
  if (what == "send" && argc > 3) return send(argv[2], argv[3]);
  if (what == "stream" && argc > 3) return streams(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  return usage();
}
