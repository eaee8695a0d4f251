// plugin-host/sandbox/engine_hash.h: the identity of this host's engine, which
// keys the compile cache: a precompiled `plugin.cwasm` is loaded only by an
// engine of the same hash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sandbox {

// This program's version, the first word of `version`'s line.
inline constexpr std::string_view kHostVersion = "1.0.0";

// SipHash-1-3 of `bytes` with two zero keys.
std::uint64_t siphash13(std::string_view bytes);

// 16 lower-case hexadecimal digits: SipHash-1-3 over our version, the
// runtime's version and features, the rewriter's version and the target.
// The same on every run of one build on one kind of machine.
std::string engine_hash();

}  // namespace sandbox
