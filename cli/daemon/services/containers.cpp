/*
 * Asks the Docker engine which containers each Compose project has and hands the answers to the
 * overview. scan_containers walks the portals, skips folders that have no Compose file or were
 * scanned too recently, looks for the engine's socket and stores one entry per folder through
 * set_docker_entry. The times in `scanned` limit how often the engine is asked; their lock is held
 * just to read or write a time, so a slow engine does not block other users of the map.
 */
#include "cli/daemon/services/containers.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/daemon/docker/docker.h"
#include "cli/daemon/portals/detect.h"
#include "cli/daemon/services/overview.h"

namespace services {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::mutex scanned_mu;
std::map<fs::path, Clock::time_point> scanned;  // guarded by scanned_mu

std::string percent_encode(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps the digit indexes within 0 to 15 for bytes above 127. '{' is 0x7B: the
  // shift gives 7, the mask 11, so it becomes "%7B".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::vector<proto::ContainerInfo> list_containers(const fs::path& socket, const std::string& name) {
  Result<docker::Answer> answer = docker::get(socket, containers_path(name), std::chrono::seconds(2));
  if (!answer || answer->status != 200) return {};
  nlohmann::json doc = nlohmann::json::parse(answer->body, nullptr, false);
  if (!doc.is_array()) return {};
  std::vector<proto::ContainerInfo> out;
  for (const nlohmann::json& o : doc) {
    // One element that is not an object discards the whole answer, so a partial list is not shown
    // as complete.
    if (!o.is_object()) return {};
    out.push_back(docker::container_info(o));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const proto::ContainerInfo& a, const proto::ContainerInfo& b) { return a.service < b.service; });
  return out;
}

}  // namespace

std::string containers_path(const std::string& name) {
  return "/containers/json?all=1&filters=" + percent_encode("{\"label\":[\"com.docker.compose.project=" + name + "\"]}");
}

void scan_containers(const std::map<std::string, std::string>& login_env) {
  std::optional<std::string> host;
  if (auto it = login_env.find("DOCKER_HOST"); it != login_env.end()) host = it->second;
  const Clock::duration every = followed() ? std::chrono::seconds(2) : std::chrono::seconds(10);
  for (const auto& [key, portal] : portals::list()) {
    if (!portals::detect(key).compose_file) continue;
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(scanned_mu);
      auto it = scanned.find(key);
      if (it != scanned.end() && now >= it->second && now - it->second < every) continue;
    }
    const docker::Probe probe = docker::socket(host);
    portals::DockerEntry entry{probe.state, {}};
    if (probe.socket) entry.containers = list_containers(*probe.socket, compose_project(portal, key));
    {
      std::lock_guard<std::mutex> lock(scanned_mu);
      // Taken after the request, so the interval runs from the end of the scan. It is stored
      // without a socket or an answer too, which keeps an absent engine from being probed on each
      // call.
      scanned[key] = Clock::now();
    }
    set_docker_entry(key, std::move(entry));
  }
}

void reset_container_scan() {
  std::lock_guard<std::mutex> lock(scanned_mu);
  scanned.clear();
}

}  // namespace services
