// net/identity.h: this machine's place in the fleet network: its ed25519
// key (secret, <home>/secrets/machine.key, never logged or shown), the id
// every peer knows it by, its display name and the relays it uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace net {

// The 32 bytes of an ed25519 secret key. Its debug and text forms do not exist
// on purpose: nothing prints it.
struct MachineKey {
  std::array<std::uint8_t, 32> secret{};
};

// The key, made on first use. A new one is written only when the file does
// not exist: any other read failure is "could not read the machine key"
// with its cause, since a new key would change this machine's identity for
// every peer. A file of another length than 32 bytes is "machine key is
// corrupted" and stays as it is.
Result<MachineKey> machine_key();

// The public half of `key`.
Result<std::array<std::uint8_t, 32>> public_key(const MachineKey& key);
// The same as 64 lower-case hexadecimal digits.
Result<std::string> public_id(const MachineKey& key);

// public_id(machine_key()): this machine's id, the text of its endpoint in
// every file, message and invite link.
Result<std::string> machine_id();

// 64 hexadecimal digits of either case, in lower case; none for anything else.
std::optional<std::string> canonical_endpoint(std::string_view text);

// /etc/hostname trimmed, else the host name, else "machine". Never fails.
std::string machine_name();

// The relays the node and the pairing client use: the build's default list,
// or VORO_RELAY (an http:// or https:// URL) first, followed by the defaults
// unless VORO_RELAY_FALLBACK is exactly "0".
struct RelayMode {
  bool custom = false;
  std::vector<std::string> relays;
  bool operator==(const RelayMode&) const = default;
};
RelayMode relay_mode();
// Whether `text` is an http:// or https:// URL with a host.
bool is_relay_url(std::string_view text);

// The build's default relays (none in this build).
const std::vector<std::string>& default_relays();

}  // namespace net
