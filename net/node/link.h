// net/node/link.h: what the network node decides about an incoming
// connection once its handshake is done, apart from how bytes travel: who
// may link, the pairing answer, and the texts both ends log or show. A link
// relies only on the identity its handshake proved; name, kind and rights
// come from the local peer list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/records.h"

namespace net {

inline constexpr std::string_view kAlpnLink = "voro/1";
inline constexpr std::string_view kAlpnPair = "voro-pair/1";

// Application close codes and their reasons, seen by the other side.
struct CloseCode {
  std::uint64_t code;
  std::string_view reason;
};
inline constexpr CloseCode kCloseOk{0, "ok"};
inline constexpr CloseCode kCloseNotPaired{1, "not paired"};
inline constexpr CloseCode kCloseRemoved{2, "removido"};

// Each side of the pairing stream reads at most this much.
inline constexpr std::size_t kPairLimit = 4096;

// The first entry of the peer list, read now, whose endpoint is `remote`
// byte for byte; none when the list is missing or damaged.
std::optional<Peer> find_peer(std::string_view remote);

// The host's answer to the bytes of a pairing request: the reply to send,
// or none with the line to log. A valid invite adds the named endpoint as
// a full peer; a request that does not read leaves the invite unused.
struct PairingOutcome {
  std::optional<PairReply> reply;
  std::string log;  // "" or one line ending in "\n"
};
PairingOutcome answer_pairing(std::string_view request);

// The joining side's request, compact.
Result<std::string> pair_request_text(const PairRequest& request);
// The host's reply as the joiner takes it: the host's name, or the host's
// error text as the whole message.
Result<std::string> read_pair_reply(std::string_view bytes);

struct Joined;
// The joining side of pairing: from a throwaway endpoint (a new key, no
// accepted protocols), dial `host` over "voro-pair/1", send the request
// and read the answer. "invalid key: <host>" for a bad host text.
Result<Joined> pair_exchange(std::string_view host, std::string_view secret, std::string_view name, PeerKind kind,
                             std::string_view own);

// The node's log lines, each ending in "\n".
std::string up_line(std::string_view id);
std::string refused_line(std::string_view why);
std::string not_listed_line(std::string_view remote);
std::string left_list_line(std::string_view remote);

}  // namespace net
