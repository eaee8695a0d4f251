#include "net/node/link.h"

#include "core/proto/codec.h"
#include "net/identity.h"
#include "net/peers.h"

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

std::string up_line(std::string_view id) { return "[net] " + std::string(id) + " is up\n"; }

std::string refused_line(std::string_view why) { return "[net] connection refused: " + std::string(why) + "\n"; }

std::string not_listed_line(std::string_view remote) {
  return "[net] connection from " + std::string(remote) + ", which is not in the peer list\n";
}

std::string left_list_line(std::string_view remote) {
  return "[net] " + std::string(remote) + " left the list: connection cut\n";
}

}  // namespace net
