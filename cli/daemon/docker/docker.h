// cli/daemon/docker/docker.h: the local Docker engine over its Unix socket
// with plain HTTP/1.0 requests: finding the socket (the login's DOCKER_HOST,
// the current context, the usual places), one GET and its answer, and the
// pieces of the engine's answers the daemon reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/services.h"
#include "core/result.h"

namespace docker {

struct Probe {
  proto::DockerState state = proto::DockerState::Absent;
  std::optional<std::filesystem::path> socket;  // present exactly when Running
};

// The engine's socket; the answer is kept 30 s whatever `docker_host` says.
Probe socket(const std::optional<std::string>& docker_host);
// The sockets to try, in order, existing and each once.
std::vector<std::filesystem::path> candidates(const std::optional<std::string>& docker_host);
// Forgets the kept answer, for tests.
void reset_probe();

struct Answer {
  std::uint16_t status = 0;
  std::string body;
};
inline constexpr std::size_t kMaxAnswer = 32u << 20;
// One GET of `path`; the answer read to the engine's end (at most 32 MiB).
Result<Answer> get(const std::filesystem::path& socket, std::string_view path, std::chrono::milliseconds limit);
// The answer in `bytes` (head, CR LF CR LF, body).
Result<Answer> parse_answer(std::string_view bytes);

std::string dechunk(std::string_view body);
// Whether the lower-cased head announces a chunked body.
bool is_chunked(std::string_view head);
proto::ContainerInfo container_info(const nlohmann::json& object);
// A container's log: the multiplexed frames' payloads in order, or a
// terminal's raw text.
std::string decode_logs(std::string_view body);

}  // namespace docker
