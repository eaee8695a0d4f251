// net/peers.h: the peers allowed to reach this machine, the single-use
// pairing invites, and the dial list. peers.json and invites.json are
// changed by the daemon, the command line and the node alike: every change
// holds a lock (an in-process mutex and flock on net/.lock) from its read
// to its write, so none is lost. Missing or damaged files read as empty.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/records.h"

namespace net {

std::vector<Peer> read_peers();
Result<void> save_peers(const std::vector<Peer>& peers);
// Stores the peer under the lower-case form of `key` (64 hexadecimal digits
// of either case, else "invalid key: <key>" and nothing written), replacing
// any entry of that key and going to the end of the list.
Result<void> add_peer(std::string_view key, std::string name, PeerKind kind, bool full);
// Removes every peer whose endpoint or name is `text`; whether one was. The
// file is written again even when nothing matched.
Result<bool> forget_peer(std::string_view text);

// Stores a new invite valid for `lifetime` and gives its link
// "voro://par?m=<machine id>&s=<secret>". Expired invites are dropped.
Result<std::string> create_invite(std::chrono::milliseconds lifetime);
// Whether `secret` opens an unexpired invite. That invite goes whatever the
// answer, and so do the expired ones: every invite opens at most once.
bool consume_invite(std::string_view secret);

struct InviteLink {
  std::string machine;  // the "m" parameter
  std::string secret;   // the "s" parameter
  bool operator==(const InviteLink&) const = default;
};
// "voro://par?" and then "&"-separated key=value pieces with exactly the keys
// "m" and "s" (others skipped, a later one wins, no percent-decoding); none
// unless both are there.
std::optional<InviteLink> parse_invite_link(std::string_view text);

struct Joined {
  std::string endpoint;
  std::string name;
};
// Pairs this machine with the one that made the invite `link`.
Result<Joined> join(std::string_view link, std::string_view name, PeerKind kind);

Dials read_dials();
Result<void> save_dials(const Dials& dials);

}  // namespace net
