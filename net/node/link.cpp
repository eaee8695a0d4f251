#include "net/node/link.h"

#include <future>
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange unincluded

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <openssl/rand.h>

#include "core/proto/codec.h"
#include "net/identity.h"
#include "net/peers.h"
#include "net/quic/endpoint.h"

namespace net {
namespace {

constexpr std::string_view kInvalidInvite = "invalid or expired invite";
constexpr auto kPairLimitTime = std::chrono::seconds(30);

// "[net] " and the error with each cause after ": ".
std::string error_line(const Error& error) { return "[net] " + error.text() + "\n"; }

}  // namespace

std::optional<Peer> find_peer(std::string_view remote) {
  for (Peer& peer : read_peers()) {
    if (peer.endpoint == remote) return std::move(peer);
  }
  return std::nullopt;
}

PairingOutcome answer_pairing(std::string_view request_bytes) {
  if (request_bytes.size() > kPairLimit) {
    return {std::nullopt, error_line(Error("the pairing request is longer than 4096 bytes"))};
  }
  Result<PairRequest> request = proto::from_json_text<PairRequest>(request_bytes);
  if (!request) return {std::nullopt, error_line(request.error())};
  if (!consume_invite(request->secret)) return {PairReply{false, "", std::string(kInvalidInvite)}, ""};
  if (Result<void> added = add_peer(request->endpoint, request->name, request->kind, true); !added) {
    return {std::nullopt, error_line(added.error())};
  }
  return {PairReply{true, machine_name(), ""}, "[net] paired: " + request->name + " (" + request->endpoint + ")\n"};
}

Result<std::string> pair_request_text(const PairRequest& request) {
  return proto::to_json_text(request, json::Layout::Compact);
}

Result<std::string> read_pair_reply(std::string_view bytes) {
  if (bytes.size() > kPairLimit) return Error("the pairing answer is longer than 4096 bytes");
  Result<PairReply> reply = proto::from_json_text<PairReply>(bytes);
  if (!reply) return std::move(reply).error();
  if (!reply->ok) return Error(reply->error);
  return std::move(reply->name);
}

Result<Joined> pair_exchange(std::string_view host, std::string_view secret, std::string_view name, PeerKind kind,
                             std::string_view own) {
  quic::EndpointConfig config;
  if (RAND_bytes(config.key.secret.data(), static_cast<int>(config.key.secret.size())) != 1) {
    return Error("could not make a pairing key");
  }
  config.relays = relay_mode().relays;
  Result<std::shared_ptr<quic::Endpoint>> endpoint = quic::Endpoint::bind(std::move(config));
  if (!endpoint) return std::move(endpoint).error();
  if (!canonical_endpoint(host)) return Error("invalid key: " + std::string(host));
  Result<std::string> request =
      pair_request_text(PairRequest{std::string(secret), std::string(name), kind, std::string(own)});
  if (!request) return std::move(request).error();
  Result<std::shared_ptr<quic::Connection>> linked = (*endpoint)->connect(host, kAlpnPair);
  if (!linked) return std::move(linked).error();
  std::shared_ptr<quic::Connection> connection = *linked;
  std::future<std::string> exchanged = boost::asio::co_spawn(
      connection->executor(),
      [connection, text = std::move(*request)]() mutable -> boost::asio::awaitable<std::string> {
        Result<quic::Stream> stream = co_await connection->open_stream();
        if (!stream) co_return "!" + stream.error().text();
        if (Result<void> w = co_await stream->write_all(std::move(text)); !w) co_return "!" + w.error().text();
        if (Result<void> f = co_await stream->finish(); !f) co_return "!" + f.error().text();
        Result<std::string> reply = co_await stream->read_to_end(kPairLimit);
        if (!reply) co_return "!" + reply.error().text();
        connection->close(kCloseOk.code, kCloseOk.reason);
        co_return *reply;
      },
      boost::asio::use_future);
  if (exchanged.wait_for(kPairLimitTime) != std::future_status::ready) {
    boost::asio::post(connection->executor(), [connection] { connection->close(kCloseOk.code, ""); });
    return Error("the machine did not answer in time");
  }
  std::string reply = exchanged.get();
  if (reply.starts_with("!")) return Error(reply.substr(1));
  Result<std::string> host_name = read_pair_reply(reply);
  if (!host_name) return std::move(host_name).error();
  return Joined{std::string(host), std::move(*host_name)};
}

std::string up_line(std::string_view id) { return "[net] " + std::string(id) + " is up\n"; }

std::string refused_line(std::string_view why) { return "[net] connection refused: " + std::string(why) + "\n"; }

std::string not_listed_line(std::string_view remote) {
  return "[net] connection from " + std::string(remote) + ", which is not in the peer list\n";
}

std::string left_list_line(std::string_view remote) {
  return "[net] " + std::string(remote) + " left the list: connection cut\n";
}

}  // namespace net
