/*
 * Builds the clients' rows by joining portals with sessions, dev servers and Docker results. Each
 * session is first placed in the deepest portal of `among` that holds its folder; each portal then
 * gathers what belongs to its key. The proxy's port, the detection and the phone link are asked
 * for during the call, so it may read files.
 */
#include "cli/daemon/portals/infos.h"

#include "cli/daemon/portals/detect.h"
#include "cli/daemon/proxy/phone.h"
#include "cli/daemon/proxy/proxy.h"

namespace portals {
namespace {

namespace fs = std::filesystem;

// Whether `root` is `folder` or one of its parents, by whole components.
std::optional<std::size_t> depth_within(const fs::path& folder, const fs::path& root) {
  auto f = folder.begin();
  // The result counts matched components: root /home/a holds /home/a/app at depth 3 ("/", "home",
  // "a"), while /home/ab does not match.
  std::size_t depth = 0;
  for (auto r = root.begin(); r != root.end(); ++r, ++depth) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (f == folder.end() || *f != *r) return std::nullopt;
    ++f;
  }
  return depth;
}

const fs::path* portal_of(const fs::path& folder, const std::vector<Entry>& among) {
  const fs::path* best = nullptr;
  std::size_t best_depth = 0;
  for (const Entry& e : among) {
    std::optional<std::size_t> depth = depth_within(folder, e.first);
    // On equal depth the earlier entry stays. The returned pointer leads into `among`, which must
    // stay unchanged while it is used.
    if (depth && (!best || *depth > best_depth)) {
      best = &e.first;
      best_depth = *depth;
    }
  }
  return best;
}

}  // namespace

std::vector<proto::PortalInfo> infos(const std::vector<Entry>& portals, const std::vector<SessionPorts>& sessions,
                                     const std::vector<Entry>& among, const DockerScan& scan,
                                     const std::vector<services::ServiceHandle>& services) {
  const std::optional<std::uint16_t> proxy = proxy::current_port();
  // Runs parallel to `sessions` by index; null marks a session inside no portal.
  std::vector<const fs::path*> placed;
  placed.reserve(sessions.size());
  for (const SessionPorts& s : sessions) placed.push_back(portal_of(s.cwd, among));
  std::vector<proto::PortalInfo> out;
  out.reserve(portals.size());
  for (const auto& [key, portal] : portals) {
    proto::PortalInfo info;
    info.project = portal.project;
    info.cwd = key;
    info.slug = portal.slug;
    info.base = portal.base;
    if (proxy) info.url = app_address(portal.slug, *proxy);
    Detection found = detect(key);
    // A command set on the portal wins over the detected one, and candidates are offered only when
    // both are missing.
    info.command = portal.command ? portal.command : found.command;
    if (!info.command) info.candidates = std::move(found.candidates);
    info.extras = std::move(found.extras);
    if (found.compose_file || portal.worktree) info.compose_project = services::compose_project(portal, key);
    for (const services::ServiceHandle& s : services) {
      // Only an exact folder match counts here, unlike the sessions' nearest-parent rule.
      if (s->cwd == key) info.services.push_back(services::info(*s));
    }
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      // Keys are compared by value because `portals` and `among` are separate lists. A session
      // placed in a nested portal that is not in `portals` appears in no row, not in its parent's.
      if (placed[i] == nullptr || *placed[i] != key) continue;
      for (std::uint16_t port : sessions[i].ports) info.agent_ports.emplace_back(sessions[i].id, port);
    }
    if (auto it = scan.find(key); it != scan.end()) {
      info.docker = it->second.state;
      info.containers = it->second.containers;
    }
    info.lan = phone_url(key);
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace portals

namespace portals {

std::optional<std::string> phone_url(const std::filesystem::path& folder) { return proxy::phone_url(folder); }

}  // namespace portals
