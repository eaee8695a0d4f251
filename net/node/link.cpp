#include "net/node/link.h"

#include <boost/asio/post.hpp>

#include <openssl/rand.h>

#include "core/proto/codec.h"
#include "net/identity.h"
#include "net/peers.h"
#include "net/quic/endpoint.h"

namespace net {
namespace {

constexpr std::string_view kInvalidInvite = "invalid or expired invite";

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
  // The request and its answer over the link are not exchanged yet.
  boost::asio::post((*linked)->executor(), [c = *linked] { c->close(0, ""); });
  return Error("the Voro network cannot carry pairing yet");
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
