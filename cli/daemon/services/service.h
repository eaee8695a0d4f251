// cli/daemon/services/service.h: one dev server of a project (a service): a
// long-running command started in the project's folder inside a terminal
// holder, so it keeps running when the daemon exits and the next daemon
// takes it back. A service is known by its id and, in the daemon, by its
// folder (the portal's key folder) and name ("web" for the web server).
//
// Threads: each running service has the link's reader, writer and its end
// watcher ("svc-x-<short id>"); "svc-scan" looks for the ports of starting
// services every 400 ms while any is starting.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/holder/holder_link.h"
#include "cli/daemon/portals/portals.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/services/output_log.h"
#include "core/proto/ids.h"
#include "core/proto/services.h"
#include "core/result.h"

namespace services {

// A state's name as `services.json` and the log write it.
const char* state_text(proto::ServiceState state);

struct Service {
  Service(proto::SessionId id, std::filesystem::path cwd, std::string name, std::string command,
          std::optional<proto::SessionId> started_by);

  const proto::SessionId id;
  const std::filesystem::path cwd;  // the portal's key folder
  const std::string name;

  mutable std::mutex mu;
  // Guarded by mu.
  std::unique_ptr<holder::TerminalLink> link;  // the attached process
  std::uint32_t pid = 0;                       // its shell, leader of its group
  std::uint64_t run = 0;                       // which attach the link is
  std::string command;
  OutputLog log;
  std::optional<std::int32_t> exit_code;
  std::optional<float> cpu;
  std::optional<std::uint64_t> memory;
  procs::ServiceSample sample;  // what the sampler keeps between two samples
  std::uint64_t started_at = 0;
  std::uint64_t since = 0;
  std::optional<std::uint16_t> port;
  std::optional<proto::SessionId> started_by;
  bool stop_requested = false;
  // The processes of the tree when the last stop was asked: a server that
  // ignores SIGHUP outlives the shell that led its group, and is ended by
  // id once the grace is over.
  std::vector<int> stopping;
  int stopping_leader = 0;
  proto::ServiceState state = proto::ServiceState::Stopped;
};
using ServiceHandle = std::shared_ptr<Service>;

ServiceHandle make_service(proto::SessionId id, std::filesystem::path cwd, std::string name, std::string command,
                           std::optional<proto::SessionId> started_by);

// The environment a service's command gets: the login environment, the
// portal's ports and address, TERM and BROWSER.
std::map<std::string, std::string> service_environment(const std::map<std::string, std::string>& login_env,
                                                       const std::filesystem::path& folder);

// Starts the service unless it is starting or running (false then, nothing
// changed). A holder that cannot start, or a start whose terminal cannot be
// taken, leaves the service Crashed with "could not start: ..." in its log
// and no process behind.
Result<bool> spawn(const ServiceHandle& service, const std::map<std::string, std::string>& login_env,
                   std::string command, std::optional<proto::SessionId> started_by);
// Takes the holder's terminal into the service and watches for its end.
Status attach(const ServiceHandle& service, holder::Holder held);
// Asks the process group to end (SIGHUP, SIGKILL after 3 s); whether a
// process was attached. Never waits.
bool stop(Service& service);
// The processes of the last stop still alive in the service's group.
std::vector<int> survivors(const Service& service);
// SIGKILL to each of them.
void end_survivors(const Service& service);
// Until the service has no process and nothing of its last stop lives on,
// at most `seconds`.
void wait_exit(Service& service, double seconds);
proto::ServiceInfo info(const Service& service);

// One service and the processes of its tree.
using PortEntry = std::pair<ServiceHandle, std::vector<int>>;
// Records the ports each service listens on (the portal's base port first)
// and moves starting services that listen to Running. Whether anything
// changed (services.json is saved then).
bool sync_portals(const std::vector<PortEntry>& entries, const std::map<int, std::set<std::uint16_t>>& listening);
// The processes of a running service's tree; empty without a process.
std::vector<int> service_processes(const Service& service);
// The services now Starting (the registry's).
std::vector<ServiceHandle> starting_services();
// Starts "svc-scan" unless it runs.
void start_scan();

std::string compose_project(const portals::Portal& portal, const std::filesystem::path& folder);

// The overview is to be sent again (the next scan or tick sends it), and
// taking that note down: whether it was up.
void raise_publish();
bool take_publish();

// Called once a service's process ended (the registry saves and announces).
void set_on_ended(std::function<void()> ended);

}  // namespace services
