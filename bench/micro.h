// bench/micro.h: what the micro-benchmarks share: the size and seed of their
// inputs, and the feed in pieces of the size a pseudo-terminal read gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "bench/workload.h"

namespace micro {

inline constexpr std::size_t kChunk = 4096;
inline constexpr std::size_t kInputBytes = 4 << 20;
inline constexpr std::uint64_t kSeed = 20240601;

using Maker = std::string (*)(std::size_t, std::uint64_t);

// The input `make` gives, made on first use so that a filtered run skips the
// others.
inline const std::string& input(Maker make) {
  static std::map<Maker, std::string> made;
  std::string& bytes = made[make];
  if (bytes.empty()) bytes = make(kInputBytes, kSeed);
  return bytes;
}

// Calls `take` with each kChunk piece of `bytes`, in order.
template <class Take>
void in_chunks(std::string_view bytes, Take take) {
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) take(bytes.substr(at, kChunk));
}

}  // namespace micro
