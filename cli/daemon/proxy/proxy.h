// cli/daemon/proxy/proxy.h: the local reverse proxy. One listener on the
// loopback addresses gives every project's app a stable address,
// http://<slug>.voro.localhost:<port>; the Host header tells the projects
// apart, and each connection is forwarded to the project's web server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/daemon/portals/portals.h"
#include "cli/daemon/proxy/heads.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace proxy {

inline constexpr std::uint16_t kFirstPort = 47780;
inline constexpr std::uint16_t kLastPort = 47789;
inline constexpr unsigned kMaxConnections = 512;

// Starts the proxy once (the saved port first, then 47780 to 47789) and
// gives its port; later calls give it at once. None when no port could be
// bound; the next call tries again.
std::optional<std::uint16_t> start();
// The port of the running proxy, else the one an earlier run recorded.
std::optional<std::uint16_t> current_port();
// At daemon start: keeps the daemon's state for the connections, drops the
// portals of folders that are gone and starts the proxy when some remain.
void init(const std::shared_ptr<vorod::DaemonState>& state);

// Serves one accepted connection; the socket is closed when it returns.
Status serve_connection(int fd);

struct ForwardInfo {
  std::string client_ip;
  // A phone's requests: Host and Origin made local to the web server's
  // port, the link's cookie (this token) taken out.
  std::optional<std::string> phone_token;
  std::uint16_t backend_port = 0;
};
// Copies the routed request and every later one on the connection to
// `backend`, and the backend's answers back, until either side ends.
Status forward(Reader& client_reader, int client, int backend, Request request, const ForwardInfo& info);

}  // namespace proxy
