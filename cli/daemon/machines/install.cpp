#include "cli/daemon/machines/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/machines/ssh.h"
#include "cli/daemon/runtime/log.h"
#include "core/client.h"
#include "core/i18n.h"
#include "core/machines/remote_text.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/unique_fd.h"
#include "net/control.h"
#include "net/identity.h"

namespace machines {
namespace {

std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(proto::trim(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string field_text(const nlohmann::ordered_json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string megabytes(const std::filesystem::path& build) {
  struct stat st {};
  if (::stat(build.c_str(), &st) != 0) return "0";
  return std::to_string(static_cast<std::uint64_t>(st.st_size) / 1000000);
}

std::optional<std::string> mapped_arch(std::string_view arch) {
  if (arch == "x86_64" || arch == "amd64") return "x86_64";
  if (arch == "aarch64" || arch == "arm64") return "aarch64";
  return std::nullopt;
}

std::filesystem::path program_folder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))).parent_path();
}

Error no_build(std::string_view arch) {
  return Error(i18n::tr("this Voro does not ship the Linux build for %{arch}", {{"arch", arch}}));
}

// When the daemon over there started, asked through the machine's socket
// here; none when it does not answer. A daemon of another protocol counts
// as answering: only its start matters.
std::optional<std::uint64_t> remote_start(const std::string& id, std::chrono::seconds limit) {
  Result<UniqueFd> fd = client::Connection::connect_at(paths::remote_machine(id));
  if (!fd) return std::nullopt;
  proto::Welcome other;
  Result<proto::Welcome> welcome = client::handshake_until(fd->get(), proto::ClientKind::Cli,
                                                           std::chrono::steady_clock::now() + limit, &other);
  if (welcome) return welcome->started_at;
  if (welcome.error().code() == client::kVersionMismatch) return other.started_at;
  return std::nullopt;
}

// The update is done when the machine's daemon answers again, started anew
// (the node over there runs `host up`, which restarts it with its node), or
// after 90 seconds, when the link keeper's checks take over (at once when
// the machine left the fleet). A blind pause would end the install while
// the nodes still find each other again, and the keeper's first check
// would call the machine offline.
void wait_for_restart(const std::string& id, const std::optional<std::uint64_t>& before) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < until && get(id)) {
    std::optional<std::uint64_t> now = remote_start(id, std::chrono::seconds(10));
    if (now && now != before) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

Status network_update(DaemonState& state, const std::string& id, const std::string& endpoint) {
  set_step(state, id, i18n::tr("Checking the machine"));
  const std::optional<std::uint64_t> started = remote_start(id, std::chrono::seconds(10));
  Result<nlohmann::ordered_json> info = net::control(net::Control{net::Control::Info{endpoint}}, std::chrono::seconds(30));
  if (!info) return Error(info.error().text());
  const std::string os = field_text(*info, "os");
  const std::string arch = field_text(*info, "arch");
  if (os != "linux") {
    return Error(i18n::tr("updating over the network only works for Linux; this machine is %{os}", {{"os", os}}));
  }
  std::optional<std::filesystem::path> build = linux_build(arch);
  if (!build) return no_build(arch);
  set_step(state, id, i18n::tr("Sending Voro (%{size} MB)", {{"size", megabytes(*build)}}));
  Result<nlohmann::ordered_json> sent =
      net::control(net::Control{net::Control::Upload{endpoint, *build}}, std::chrono::seconds(900));
  if (!sent) return Error(sent.error().text());
  auto ok = sent->find("ok");
  if (ok != sent->end() && ok->is_boolean() && ok->get<bool>()) {
    set_step(state, id, i18n::tr("Installing the service"));
    set_arch(id, arch);
    wait_for_restart(id, started);
    return {};
  }
  const std::string message = field_text(*sent, "message");
  return Error(message.empty() ? i18n::tr("the machine refused") : message);
}

Status copy_build(const std::filesystem::path& build, const std::string& ssh) {
  runner::Command c;
  c.program = "scp";
  c.args = {"-q", "-B", "-o", "ConnectTimeout=10", "-o", "StrictHostKeyChecking=accept-new", build.string(),
            ssh + ":.voro-install"};
  c.timeout = std::chrono::seconds(600);
  c.poll_every = std::chrono::milliseconds(50);
  Result<runner::Finished> ran = runner::run(c);
  if (!ran) return Error(i18n::tr("scp not found: %{e}", {{"e", ran.error().text()}}));
  if (ran->timed_out) return Error(i18n::tr("the machine did not answer in time"));
  if (ran->code != 0) return Error(ssh_error_line(ran->err).value_or(i18n::tr("the upload failed")));
  return {};
}

Status ssh_install(DaemonState& state, const std::string& id, const Machine& machine) {
  set_step(state, id, i18n::tr("Checking the machine"));
  Result<std::string> probe =
      ssh_run(machine.ssh, "uname -m; id -u; command -v systemctl >/dev/null && echo systemd", 20);
  if (!probe) return std::move(probe).error();
  std::vector<std::string> lines = trimmed_lines(*probe);
  lines.resize(std::max<std::size_t>(lines.size(), 3));
  const std::string arch = lines[0];
  const bool root = lines[1] == "0";
  if (lines[2] != "systemd") return Error(i18n::tr("the machine has no systemd"));
  std::optional<std::filesystem::path> build = linux_build(arch);
  if (!build) return no_build(arch);
  set_step(state, id, i18n::tr("Sending Voro (%{size} MB)", {{"size", megabytes(*build)}}));
  VORO_TRY_STATUS(copy_build(*build, machine.ssh));
  set_step(state, id, i18n::tr("Installing the service"));
  const std::string command = "chmod +x .voro-install && " + service_command(root, local_time_zone()) +
                              "; s=$?; rm -f .voro-install; exit $s";
  Result<std::string> installed = ssh_run(machine.ssh, command, 120);
  if (!installed) return std::move(installed).error();
  set_step(state, id, i18n::tr("Exchanging keys"));
  Result<std::string> own = net::machine_id();
  if (!own) return Error(own.error().text());
  Result<std::string> key =
      ssh_run(key_destination(machine.ssh, root), key_exchange_command(*own, net::machine_name()), 30);
  if (!key) return std::move(key).error();
  const std::string endpoint(proto::trim(*key));
  if (endpoint.empty()) return Error(i18n::tr("the machine did not say its key"));
  record_install(id, endpoint, root, arch);
  return {};
}

}  // namespace

std::optional<std::filesystem::path> linux_build(std::string_view arch) {
  std::optional<std::string> mapped = mapped_arch(arch);
  if (!mapped) return std::nullopt;
  std::vector<std::filesystem::path> folders;
  if (const char* dir = std::getenv("VORO_LINUX_DIR")) folders.emplace_back(dir);
  const std::filesystem::path here = program_folder();
  if (!here.empty()) {
    folders.push_back(here / ".." / "Resources" / "linux");
    folders.push_back(here / "linux");
  }
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path candidate = folder / *mapped / "voro";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

std::string service_command(bool root, const std::optional<std::string>& zone) {
  std::string command;
  // A relay of one's own must reach the new machine's node too, or the two
  // nodes could not find each other.
  if (const char* relay = std::getenv("VORO_RELAY"); relay != nullptr && *relay != '\0') {
    command += "VORO_RELAY=" + shell_quote(relay) + " ";
    if (const char* fallback = std::getenv("VORO_RELAY_FALLBACK")) {
      command += "VORO_RELAY_FALLBACK=" + shell_quote(fallback) + " ";
    }
  }
  command += root ? "./.voro-install host up --user voro" : "./.voro-install host up";
  if (zone) command += " --tz " + shell_quote(*zone);
  return command;
}

std::string key_destination(std::string_view ssh, bool root) {
  return root ? "voro@" + std::string(host_of(ssh)) : std::string(ssh);
}

std::string key_exchange_command(std::string_view own_id, std::string_view own_name) {
  return "~/.voro/bin/voro net allow " + shell_quote(own_id) + " --name " + shell_quote(own_name) +
         " >/dev/null && ~/.voro/bin/voro net id";
}

Status install(DaemonState& state, const std::string& id, const Machine& machine) {
  if (machine.endpoint) {
    Status updated = network_update(state, id, *machine.endpoint);
    if (updated) return {};
    if (machine.ssh.empty()) return updated;
    vorod::log("update of " + machine.name + " over the network failed (" + updated.error().text() +
               "); going through SSH");
  }
  return ssh_install(state, id, machine);
}

void install_thread(const InstallJob& job) {
  DaemonState& state = *job.state;
  Status done = install(state, job.id, job.machine);
  if (done) {
    set_link(state, job.id, Link::Connecting{});
    wake(job.id);  // a new cycle with the record the install changed
    return;
  }
  vorod::log("install on " + job.machine.name + " failed: " + done.error().text());
  // The keeper is not woken (the record did not change), and its checks
  // leave this state until the machine answers: whoever follows the install
  // (`voro machines install` polls every half second) sees why it failed.
  set_install_failure(state, job.id, i18n::tr("The installation failed: %{reason}", {{"reason", done.error().text()}}));
}

void record_install(std::string_view id, const std::string& endpoint, bool root, const std::string& arch) {
  const bool there = update_record(id, [&](Machine& m) {
    m.endpoint = endpoint;
    m.arch = arch;
    m.remote_socket.reset();
    if (root) m.ssh = "voro@" + std::string(host_of(m.ssh));
  });
  if (there) save();
}

void set_arch(std::string_view id, const std::string& arch) {
  if (update_record(id, [&](Machine& m) { m.arch = arch; })) save();
}

}  // namespace machines
