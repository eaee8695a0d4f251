// net/quic/identity.h: the TLS identity of an endpoint. Its certificate is
// self-signed by the ed25519 machine key and lives in memory only; a peer is
// known by the public key in its certificate, never by a name in it.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace net {
struct MachineKey;
}

namespace net::quic {

// A DER certificate of `key`'s public half, signed by `key`.
Result<std::string> make_certificate(const MachineKey& key);
// The id (64 lower-case hexadecimal digits) of the ed25519 key in the DER
// certificate `der`, which must be signed by that same key; an error for
// any other kind of key.
Result<std::string> certificate_id(std::string_view der);

}  // namespace net::quic
