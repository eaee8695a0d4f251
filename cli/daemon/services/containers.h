// cli/daemon/services/containers.h: each project's Compose containers as the
// Docker engine lists them, refreshed for the overview every 2 s while
// someone follows the services and every 10 s otherwise.
#pragma once

#include <map>
#include <string>

namespace services {

// Scans the projects with a Compose file whose last scan is old enough.
void scan_containers(const std::map<std::string, std::string>& login_env);
// "/containers/json?all=1&filters=..." for the Compose project `name`.
std::string containers_path(const std::string& name);
// Forgets when each folder was scanned, for tests.
void reset_container_scan();

}  // namespace services
