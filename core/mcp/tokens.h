// core/mcp/tokens.h: how much of a model's context a server's tools take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace market {

// An estimate in tokens of the definitions whose text "name" is not among
// `disabled`: a quarter of their compact JSON bytes plus a margin, rounded
// down to tens below 4000 bytes and to hundreds from there, and at least one
// of those units; 0 when the kept definitions total at most 3 bytes (none
// kept, all disabled).
std::uint64_t tool_tokens(const std::vector<nlohmann::ordered_json>& definitions,
                          const std::vector<std::string>& disabled);

}  // namespace market
