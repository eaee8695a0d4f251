#include "cli/daemon/services/service.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/launch/env.h"
#include "cli/daemon/procs/proc_info.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/services/registry.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace services {
namespace {

using proto::ServiceState;

std::atomic<std::uint64_t> next_run{1};
std::atomic<bool> publish_needed{false};

std::mutex ended_mu;
std::function<void()> on_ended;  // guarded by ended_mu

struct Scan {
  std::mutex mu;
  bool running = false;  // guarded by mu
};
Scan& scan() {
  static Scan s;
  return s;
}

// Those of `pids` that still live in the group (or session) that `leader`
// led: a process id reused since is in another group and left alone.
std::vector<int> alive_in_group(const std::vector<int>& pids, int leader) {
  std::vector<int> out;
  if (leader < 2) return out;
  for (int pid : pids) {
    std::optional<procs::StatInfo> stat = procs::stat_info(pid);
    if (stat && (stat->pgrp == leader || stat->session == leader)) out.push_back(pid);
  }
  return out;
}

bool live(ServiceState state) { return state == ServiceState::Starting || state == ServiceState::Running; }

std::string error_chain(const Error& error) { return error.text(); }

// The end of run `run` of the service: its last line kept, its state
// settled, the daemon told.
void program_ended(const std::weak_ptr<Service>& weak, std::uint64_t run, bool notice, std::int32_t code) {
  ServiceHandle service = weak.lock();
  if (!service) return;
  std::optional<std::int32_t> exit = notice ? std::optional<std::int32_t>(code) : std::nullopt;
  ServiceState now_state;
  {
    std::lock_guard<std::mutex> lock(service->mu);
    if (service->run != run || !service->link) return;
    const std::uint64_t now = times::now_ms();
    output_log::finish(service->log, now);
    service->link.reset();
    service->pid = 0;
    if (service->stop_requested) {
      service->state = ServiceState::Stopped;
    } else {
      service->state = exit == 0 ? ServiceState::Stopped : ServiceState::Crashed;
    }
    service->since = now;
    service->exit_code = exit;
    service->stop_requested = false;
    service->port.reset();
    service->cpu.reset();
    service->memory.reset();
    now_state = service->state;
  }
  vorod::log("service " + service->name + " (" + service->id.text() + ") ended: " + state_text(now_state) +
             ", code " + (exit ? "Some(" + std::to_string(*exit) + ")" : std::string("None")));
  std::function<void()> tell;
  {
    std::lock_guard<std::mutex> lock(ended_mu);
    tell = on_ended;
  }
  if (tell) tell();
}

void scan_loop() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::vector<PortEntry> entries;
    for (const ServiceHandle& s : starting_services()) entries.emplace_back(s, service_processes(*s));
    if (entries.empty()) {
      Scan& sc = scan();
      std::lock_guard<std::mutex> lock(sc.mu);
      if (starting_services().empty()) {
        sc.running = false;
        return;
      }
      continue;
    }
    std::vector<int> all;
    for (const PortEntry& e : entries) all.insert(all.end(), e.second.begin(), e.second.end());
    if (sync_portals(entries, procs::listening_ports(all))) {
      std::function<void()> tell;
      {
        std::lock_guard<std::mutex> lock(ended_mu);
        tell = on_ended;
      }
      if (tell) tell();
    }
    if (publish_needed.exchange(false)) publish();
  }
}

}  // namespace

void raise_publish() { publish_needed.store(true); }
bool take_publish() { return publish_needed.exchange(false); }

const char* state_text(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped:
      return "Stopped";
    case ServiceState::Starting:
      return "Starting";
    case ServiceState::Running:
      return "Running";
    case ServiceState::Crashed:
      return "Crashed";
  }
  return "Stopped";
}

Service::Service(proto::SessionId id_, std::filesystem::path cwd_, std::string name_, std::string command_,
                 std::optional<proto::SessionId> started_by_)
    : id(id_), cwd(std::move(cwd_)), name(std::move(name_)) {
  command = std::move(command_);
  started_by = started_by_;
  started_at = since = times::now_ms();
}

ServiceHandle make_service(proto::SessionId id, std::filesystem::path cwd, std::string name, std::string command,
                           std::optional<proto::SessionId> started_by) {
  auto service = std::make_shared<Service>(id, std::move(cwd), std::move(name), std::move(command), started_by);
  std::lock_guard<std::mutex> lock(service->mu);
  output_log::open(service->log, paths::service_dir(id.text()));
  return service;
}

std::map<std::string, std::string> service_environment(const std::map<std::string, std::string>& login_env,
                                                       const std::filesystem::path& folder) {
  std::map<std::string, std::string> env = login_env;
  for (auto& [name, value] : portals::assign(folder)) env[name] = std::move(value);
  env["TERM"] = "xterm-256color";
  env["BROWSER"] = "none";
  return env;
}

Result<bool> spawn(const ServiceHandle& service, const std::map<std::string, std::string>& login_env,
                   std::string command, std::optional<proto::SessionId> started_by) {
  {
    std::lock_guard<std::mutex> lock(service->mu);
    if (live(service->state)) return false;
    const std::uint64_t now = times::now_ms();
    service->state = ServiceState::Starting;
    service->started_at = service->since = now;
    if (started_by) service->started_by = started_by;
    service->exit_code.reset();
    service->stop_requested = false;
    service->port.reset();
    service->command = command;
    output_log::append(service->log, now, "$ " + command);
  }
  holder::StartSpec spec;
  spec.id = service->id;
  spec.program = env::login_shell();
  spec.args = {"-lc", command};
  spec.cwd = service->cwd.string();
  spec.env = service_environment(login_env, service->cwd);
  spec.cols = 120;
  spec.rows = 40;
  spec.dir = paths::service_dir(service->id.text());
  Result<holder::Holder> held = holder::start(spec);
  Status attached = held ? attach(service, std::move(*held)) : Status(held.error());
  if (!attached) {
    // Nothing may run unseen: a holder whose terminal could not be taken
    // ends with its group.
    std::lock_guard<std::mutex> lock(service->mu);
    if (service->pid >= 2) procs::kill_group(static_cast<int>(service->pid));
    service->link.reset();
    service->pid = 0;
    service->state = ServiceState::Crashed;
    service->since = times::now_ms();
    output_log::append(service->log, service->since,
                       i18n::tr("could not start: %{e}", {{"e", error_chain(attached.error())}}));
    return std::move(attached).error();
  }
  return true;
}

Status attach(const ServiceHandle& service, holder::Holder held) {
  const std::uint64_t run = next_run.fetch_add(1);
  const std::uint32_t pid = held.pid;
  std::weak_ptr<Service> weak = service;
  holder::ServiceSink sink;
  sink.output = [weak](std::string_view bytes) {
    ServiceHandle s = weak.lock();
    if (!s) return;
    std::lock_guard<std::mutex> lock(s->mu);
    output_log::feed(s->log, bytes, times::now_ms());
    if (s->state == ServiceState::Starting) publish_needed.store(true);
  };
  sink.ended = [weak, run](bool notice, std::int32_t code) { program_ended(weak, run, notice, code); };
  Status attached = holder::attach_service(std::move(held), service->id, std::move(sink),
                                           [&service, run, pid](std::unique_ptr<holder::TerminalLink> link) {
                                             std::lock_guard<std::mutex> lock(service->mu);
                                             service->link = std::move(link);
                                             service->pid = pid;
                                             service->run = run;
                                           });
  if (!attached) {
    std::lock_guard<std::mutex> lock(service->mu);
    service->pid = pid;  // for the caller to end its group
  }
  return attached;
}

bool stop(Service& service) {
  std::vector<int> pids;
  int leader = 0;
  {
    std::lock_guard<std::mutex> lock(service.mu);
    if (!service.link) return false;
    service.stop_requested = true;
    if (service.pid < 2) return true;
    leader = static_cast<int>(service.pid);
    service.stopping_leader = leader;
    service.stopping = pids = procs::tree(leader);
    procs::kill_group(leader);
  }
  // kill_group spares a group whose leader ended at the hang-up; what is
  // left of the tree is ended here after the same grace.
  (void)vorod::start_detached("svc-kill", [pids, leader] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (int pid : alive_in_group(pids, leader)) ::kill(pid, SIGKILL);
  });
  return true;
}

std::vector<int> survivors(const Service& service) {
  std::vector<int> pids;
  int leader = 0;
  {
    std::lock_guard<std::mutex> lock(service.mu);
    pids = service.stopping;
    leader = service.stopping_leader;
  }
  return alive_in_group(pids, leader);
}

void end_survivors(const Service& service) {
  for (int pid : survivors(service)) ::kill(pid, SIGKILL);
}

void wait_exit(Service& service, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    bool attached = false;
    {
      std::lock_guard<std::mutex> lock(service.mu);
      attached = static_cast<bool>(service.link);
    }
    if (!attached && survivors(service).empty()) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

proto::ServiceInfo info(const Service& service) {
  std::lock_guard<std::mutex> lock(service.mu);
  proto::ServiceInfo out;
  out.id = service.id;
  out.name = service.name;
  out.command = service.command;
  out.state = service.state;
  out.port = service.port;
  out.started_by = service.started_by;
  out.since = service.since;
  out.exit_code = service.exit_code;
  out.cpu = service.cpu;
  out.memory = service.memory;
  std::optional<std::string> line;
  if (service.state == ServiceState::Crashed) {
    const auto& lines = service.log.lines;
    const std::size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
    for (std::size_t i = lines.size(); i > from; --i) {
      if (lines[i - 1].level == proto::LogLevel::Error) {
        line = lines[i - 1].text;
        break;
      }
    }
    if (!line) line = output_log::last_line(service.log);
  } else if (service.state == ServiceState::Starting) {
    line = output_log::last_line(service.log);
  }
  if (line) out.last_line = proto::truncate(*line, 300);
  return out;
}

bool sync_portals(const std::vector<PortEntry>& entries, const std::map<int, std::set<std::uint16_t>>& listening) {
  bool changed = false;
  for (const auto& [service, pids] : entries) {
    std::set<std::uint16_t> ports;
    for (int pid : pids) {
      auto it = listening.find(pid);
      if (it != listening.end()) ports.insert(it->second.begin(), it->second.end());
    }
    std::optional<std::uint16_t> wanted;
    const std::optional<portals::Portal> portal = portals::get(service->cwd);
    if (portal && ports.contains(portal->base)) {
      wanted = portal->base;
    } else if (!ports.empty()) {
      wanted = *ports.begin();
    }
    std::lock_guard<std::mutex> lock(service->mu);
    if (!service->link) continue;
    if (wanted && service->port != wanted) {
      service->port = wanted;
      changed = true;
    }
    if (wanted && service->state == ServiceState::Starting) {
      service->state = ServiceState::Running;
      service->since = times::now_ms();
      changed = true;
    }
  }
  if (changed) publish_needed.store(true);
  return changed;
}

std::vector<int> service_processes(const Service& service) {
  std::uint32_t pid = 0;
  {
    std::lock_guard<std::mutex> lock(service.mu);
    if (!service.link) return {};
    pid = service.pid;
  }
  if (pid == 0) return {};
  return procs::tree(static_cast<int>(pid));
}

void start_scan() {
  Scan& sc = scan();
  std::lock_guard<std::mutex> lock(sc.mu);
  if (sc.running) return;
  sc.running = true;
  if (Status started = vorod::start_detached("svc-scan", [] { scan_loop(); }); !started) sc.running = false;
}

std::string compose_project(const portals::Portal& portal, const std::filesystem::path& folder) {
  if (portal.worktree) return "voro-" + portal.slug;
  std::string out;
  for (char c : folder.filename().string()) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
  }
  return out;
}

void set_on_ended(std::function<void()> ended) {
  std::lock_guard<std::mutex> lock(ended_mu);
  on_ended = std::move(ended);
}

}  // namespace services
