#include "net/peers.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/base64.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "core/versioned.h"
#include "net/files.h"
#include "net/identity.h"
#include "net/node/link.h"

namespace net {
namespace {

constexpr std::string_view kLinkPrefix = "voro://par?";

std::optional<std::string> file_text(const std::filesystem::path& p) {
  Result<std::optional<std::string>> read = versioned::read_file(p);
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

std::vector<Invite> read_invites() {
  const std::optional<std::string> text = file_text(invites_path());
  if (!text) return {};
  Result<std::vector<Invite>> invites = read_invites_text(*text);
  return invites ? std::move(*invites) : std::vector<Invite>{};
}

Result<void> save_invites(const std::vector<Invite>& invites) {
  Result<std::string> text = invites_text(invites);
  if (!text) return std::move(text).error();
  return write_private(invites_path(), *text);
}

void drop_expired(std::vector<Invite>& invites, std::uint64_t now) {
  std::erase_if(invites, [&](const Invite& i) { return i.expires_at <= now; });
}

Result<std::array<std::uint8_t, 32>> random_bytes() {
  std::array<std::uint8_t, 32> bytes{};
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno_error("could not open /dev/urandom", errno);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("could not read /dev/urandom", errno);
    if (n == 0) return Error("failed to fill whole buffer");
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace

std::vector<Peer> read_peers() {
  const std::optional<std::string> text = file_text(peers_path());
  if (!text) return {};
  Result<std::vector<Peer>> peers = read_peers_text(*text);
  return peers ? std::move(*peers) : std::vector<Peer>{};
}

Result<void> save_peers(const std::vector<Peer>& peers) {
  Result<std::string> text = peers_text(peers);
  if (!text) return std::move(text).error();
  return write_private(peers_path(), *text);
}

Result<void> add_peer(std::string_view key, std::string name, PeerKind kind, bool full) {
  const std::optional<std::string> endpoint = canonical_endpoint(key);
  if (!endpoint) return Error("invalid key: " + std::string(key));
  FilesLock lock;
  std::vector<Peer> peers = read_peers();
  std::erase_if(peers, [&](const Peer& p) { return p.endpoint == *endpoint; });
  peers.push_back(Peer{*endpoint, std::move(name), kind, full, times::now_ms()});
  return save_peers(peers);
}

Result<bool> forget_peer(std::string_view text) {
  FilesLock lock;
  std::vector<Peer> peers = read_peers();
  const std::size_t removed = std::erase_if(peers, [&](const Peer& p) { return p.endpoint == text || p.name == text; });
  if (Result<void> saved = save_peers(peers); !saved) return std::move(saved).error();
  return removed > 0;
}

Result<std::string> create_invite(std::chrono::milliseconds lifetime) {
  Result<std::array<std::uint8_t, 32>> bytes = random_bytes();
  if (!bytes) return std::move(bytes).error();
  const std::string secret =
      base64::encode_url(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  {
    FilesLock lock;
    std::vector<Invite> invites = read_invites();
    const std::uint64_t now = times::now_ms();
    drop_expired(invites, now);
    invites.push_back(Invite{sha256_hex(secret), now + static_cast<std::uint64_t>(lifetime.count())});
    if (Result<void> saved = save_invites(invites); !saved) return std::move(saved).error();
  }
  Result<std::string> id = machine_id();
  if (!id) return std::move(id).error();
  return std::string(kLinkPrefix) + "m=" + *id + "&s=" + secret;
}

bool consume_invite(std::string_view secret) {
  const std::string hash = sha256_hex(secret);
  FilesLock lock;
  std::vector<Invite> invites = read_invites();
  const std::uint64_t now = times::now_ms();
  bool opens = false;
  for (const Invite& i : invites) opens = opens || (i.hash == hash && i.expires_at > now);
  drop_expired(invites, now);
  std::erase_if(invites, [&](const Invite& i) { return i.hash == hash; });
  (void)save_invites(invites);  // the answer stands even when the file cannot be written
  return opens;
}

std::optional<InviteLink> parse_invite_link(std::string_view text) {
  if (!text.starts_with(kLinkPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kLinkPrefix.size());
  std::optional<std::string> machine, secret;
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = piece.substr(0, eq);
      const std::string_view value = piece.substr(eq + 1);
      if (key == "m") machine = std::string(value);
      if (key == "s") secret = std::string(value);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (!machine || !secret) return std::nullopt;
  return InviteLink{std::move(*machine), std::move(*secret)};
}

Result<Joined> join(std::string_view link, std::string_view name, PeerKind kind) {
  const std::optional<InviteLink> parsed = parse_invite_link(link);
  if (!parsed) return Error("invalid invite link (expected voro://par?m=\u2026&s=\u2026)");
  Result<std::string> own = machine_id();
  if (!own) return std::move(own).error();
  return pair_exchange(parsed->machine, parsed->secret, name, kind, *own);
}

Dials read_dials() {
  const std::optional<std::string> text = file_text(dials_path());
  if (!text) return {};
  Result<Dials> dials = proto::from_json_text<Dials>(*text);
  return dials ? std::move(*dials) : Dials{};
}

Result<void> save_dials(const Dials& dials) {
  Result<std::string> text = dials_text(dials);
  if (!text) return std::move(text).error();
  return write_private(dials_path(), *text);
}

}  // namespace net
