// plugin-host/sandbox/engine_hash.cpp: SipHash-1-3 and the engine hash.
#include "plugin-host/sandbox/engine_hash.h"

#include <cstdio>
#include <cstring>

#include "plugin-host/wasm/engine.h"

namespace sandbox {
namespace {

// Computes a 64-bit SipHash-1-3 and uses it to name the engine that compiled a cache file.
// siphash13 feeds eight-byte words to a Sip state, one round each, then a last word with the
// length, and finishes with three rounds. engine_hash runs it over a text of versions, engine
// identity and target, so a change in any of them is meant to give another name.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Sip {
  // The initial state for the keys k0 = k1 = 0.
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  // The word goes in on both sides of the round, into v3 before and v0 after; the order affects
  // every hash.
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// The compilation target, as the triple names it.
std::string target() {
  std::string arch =
#if defined(__x86_64__)
      "x86_64";
#elif defined(__aarch64__)
      "aarch64";
#else
      "unknown";
#endif
  std::string os =
#if defined(__APPLE__)
      "apple-darwin";
#elif defined(__linux__)
      "linux-gnu";
#else
      "unknown";
#endif
  return arch + "-" + os;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  Sip s;
  std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= std::uint64_t(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    s.absorb(m);
  }
  // The low byte of the length sits on top of up to seven leftover bytes. Ten bytes give one whole
  // word, then 10 in the top byte and two bytes at the bottom.
  std::uint64_t last = std::uint64_t(bytes.size() & 0xff) << 56;
  for (std::size_t b = 0; whole + b < bytes.size(); ++b) {
    last |= std::uint64_t(static_cast<unsigned char>(bytes[whole + b])) << (8 * b);
  }
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string engine_hash() {
  std::string identity = "voro-plugin-host " + std::string(kHostVersion) + "; " + engine().identity() +
                         "; target " + target();
  // Sixteen digits and the terminating null; %016llx keeps leading zeros, so the length is fixed.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(siphash13(identity)));
  return out;
}

}  // namespace sandbox
