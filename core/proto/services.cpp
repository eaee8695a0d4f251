/*
 * Bounds the length of log requests, checks container names and builds the codecs of the service
 * records.
 */
#include "core/proto/services.h"

#include <algorithm>

#include "core/proto/codec.h"

namespace proto {

// A limit of 0 gives 80 lines; 5000 gives 2000.
std::uint32_t ServiceCall::Logs::lines() const { return limit == 0 ? 80 : std::min<std::uint32_t>(limit, 2000); }

// Zero has no special meaning here: a tail of 0 gives 1 line.
std::uint32_t ServiceCall::ContainerLogs::lines() const { return std::clamp<std::uint32_t>(tail, 1, 2000); }

// The first character must be a letter or digit, so "-f" is refused while "web-1" passes.
bool ServiceCall::ContainerLogs::valid() const {
  const auto alphanumeric = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  const auto allowed = [&](char c) { return alphanumeric(c) || c == '_' || c == '.' || c == '-'; };
  return !container.empty() && alphanumeric(container.front()) &&
         std::all_of(container.begin(), container.end(), allowed);
}

}  // namespace proto

VORO_CODEC(proto::ServiceInfo);
VORO_CODEC(proto::ContainerInfo);
VORO_CODEC(proto::PortalInfo);
VORO_CODEC(proto::LogLine);
VORO_CODEC(proto::ServiceOutput);
VORO_CODEC(proto::ServiceRef);
VORO_CODEC(proto::ServiceCall);
