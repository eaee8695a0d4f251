#include "tests/support/fleet_lab.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/client.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "tests/support/net_lab.h"
#include "tests/support/wait.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The refusal text in logging_wrapper spells this port out as well, so the two change together.
constexpr int kSshPort = 2222;

// A file that is missing or cannot be opened reads as "", so a log nobody has written to yet is
// simply empty. Reading to the end of the stream also suits /proc files, which report a size of 0.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The inner block closes the file, and so flushes it, before the mode is set. The mode is set with
// chmod because the umask would take bits away from one given at creation.
Result<void> put(const fs::path& p, const std::string& text, mode_t mode) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return Error("could not write " + p.string());
  }
  if (::chmod(p.c_str(), mode) != 0) return errno_error("could not set the mode of " + p.string(), errno);
  return {};
}

// `systemctl --user` where no systemd runs: the unit's ExecStart started
// detached in a session of its own, with the unit's Environment lines, its
// pid kept for restart, stop, show and is-active.
std::string fake_systemctl(const fs::path& logs) {
  // The subshell keeps the unit's variables out of the rest of the script. The eval lets the shell
  // undo the unit's quoting: Environment="A=b c" and Environment=D=1 become the two words A=b c
  // and D=1. A background job here leads no process group, so setsid does not fork and $! is the
  // service's own pid. A stop returns only once the old process is gone, so a restart never runs
  // two at a time. Without a live process, show prints 0 and is-active exits with 3.
  return "#!/bin/sh\n"
         "logs='" + logs.string() + "'\n"
         "echo \"$*\" >> \"$logs/systemctl.log\"\n"
         "[ \"$1\" = --user ] && shift\n"
         "unit=\"${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/voro.service\"\n"
         "pidfile=\"$logs/voro.service.pid\"\n"
         "alive() { [ -s \"$pidfile\" ] && kill -0 \"$(cat \"$pidfile\")\" 2>/dev/null; }\n"
         "stop() {\n"
         "  if alive; then\n"
         "    p=$(cat \"$pidfile\"); kill \"$p\"\n"
         "    while kill -0 \"$p\" 2>/dev/null; do sleep 0.05; done\n"
         "  fi\n"
         "  rm -f \"$pidfile\"\n"
         "}\n"
         "case \"$1\" in\n"
         "  daemon-reload|enable) exit 0 ;;\n"
         "  restart|start)\n"
         "    stop\n"
         "    environment=$(sed -n 's/^Environment=//p' \"$unit\" | tr '\\n' ' ')\n"
         "    exec_line=$(sed -n 's/^ExecStart=//p' \"$unit\")\n"
         "    (\n"
         "      eval \"set -- $environment\"\n"
         "      for e in \"$@\"; do export \"$e\"; done\n"
         "      eval \"set -- $exec_line\"\n"
         "      setsid \"$@\" </dev/null >>\"$logs/voro.service.log\" 2>&1 &\n"
         "      echo $! > \"$pidfile\"\n"
         "    )\n"
         "    exit 0 ;;\n"
         "  stop|disable) stop; exit 0 ;;\n"
         "  show) if alive; then cat \"$pidfile\"; else echo 0; fi; exit 0 ;;\n"
         "  is-active) if alive; then echo active; exit 0; fi; echo inactive; exit 3 ;;\n"
         "  is-enabled) echo enabled; exit 0 ;;\n"
         "esac\n"
         "exit 0\n";
}

// A wrapper that logs its arguments, then runs the system's `tool` with the
// fleet's configuration. The ssh one first fails a call naming the alias
// while `refuse` exists, with ssh's own words and status.
std::string logging_wrapper(const std::string& tool, const fs::path& log, const fs::path& config,
                            const fs::path& refuse) {
  // The call is logged before the refusal is looked at, so refused calls appear in the log too.
  std::string script = "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n";
  if (tool == "ssh") {
    // The flag file is looked for at each call, so a change takes effect without rewriting the
    // script. An argument has to equal the alias exactly: "vm-c" is refused, "someone@vm-c" is
    // not.
    script += std::string("if [ -e '") + refuse.string() + "' ]; then\n  for a in \"$@\"; do\n    if [ \"$a\" = " +
              FleetLab::kC + " ]; then\n      echo 'ssh: connect to host " + FleetLab::kC +
              " port 2222: Connection refused' >&2\n      exit 255\n    fi\n  done\nfi\n";
  }
  // The full path keeps the wrapper, which comes first on PATH under the same name, from calling
  // itself. With exec the caller gets the real tool's exit status.
  return script + "exec /usr/bin/" + tool + " -F '" + config.string() + "' \"$@\"\n";
}

// The configuration file the sshd lab's wrapper passes with -F.
Result<fs::path> lab_ssh_config(const fs::path& wrapper) {
  // The path is taken from the end of " -F " (4 characters) to the next space, so it must stand
  // there unquoted and hold no space: "ssh -F /tmp/x/config ..." gives /tmp/x/config.
  const std::string script = slurp(wrapper);
  const std::size_t at = script.find(" -F ");
  if (at == std::string::npos) return Error("no -F in " + wrapper.string());
  const std::size_t end = script.find(' ', at + 4);
  if (end == std::string::npos) return Error("no -F in " + wrapper.string());
  return fs::path(script.substr(at + 4, end - at - 4));
}

// Without a pid file this gives 0, which runs_net_serve takes as no process.
int node_pid(const fs::path& home) { return std::atoi(slurp(home / "net" / "net.pid").c_str()); }

// Checks the command line and not just the pid, since the number may belong to another process by
// now. A process that has gone, or is dead but not yet reaped, has no command line to read and
// counts as ended.
bool runs_net_serve(int pid) {
  if (pid <= 0) return false;
  const std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
  // /proc separates the arguments with NUL bytes. The length 9 (3 + 1 + 5) is given because the
  // string would otherwise stop at the NUL and match any "net".
  return cmdline.find(std::string("net\0serve", 9)) != std::string::npos;
}

}  // namespace

std::optional<std::string> fleet_lab_unavailable() {
  if (std::optional<std::string> why = net_lab_unavailable()) return why;
  if (std::optional<std::string> why = sshd_lab_unavailable()) return why;
  for (const char* program : {"/usr/bin/setsid", "/usr/bin/sed"}) {
    if (::access(program, X_OK) != 0) return std::string("the fleet lab needs ") + program + ", so it is skipped";
  }
  return std::nullopt;
}

Result<std::unique_ptr<FleetLab>> FleetLab::start(FleetLabOptions options) {
  if (std::optional<std::string> why = fleet_lab_unavailable()) return Error(*why);
  std::unique_ptr<FleetLab> lab(new FleetLab());
  lab->options_ = std::move(options);
  // On failure the half-built lab is destroyed on return, so the destructor has to cope with a
  // network or sshd that was never made.
  if (Result<void> built = lab->build(); !built) return std::move(built).error().context("fleet lab");
  return lab;
}

Result<void> FleetLab::build() {
  const fs::path root = dir_.path();
  const fs::path fake = root / "fake-bin", logs = root / "logs", bin = root / "bin";
  std::error_code error;
  for (const fs::path& d : {fake, logs, bin}) {
    fs::create_directories(d, error);
    if (error) return Error(error.message()).context("could not make " + d.string());
  }
  // B's logins read the stand-ins and write the logs.
  for (const fs::path& d : {root, fake}) ::chmod(d.c_str(), 0755);
  if (::chown(logs.c_str(), SshdLab::kUid, SshdLab::kUid) != 0) return errno_error("could not give vtest the logs", errno);
  VORO_TRY_STATUS(put(fake / "systemctl", fake_systemctl(logs), 0755));
  // Shares the systemctl log, each line prefixed with "loginctl", so the order of calls across
  // both tools can be read from one file.
  VORO_TRY_STATUS(put(fake / "loginctl", "#!/bin/sh\necho \"loginctl $*\" >> '" + (logs / "systemctl.log").string() +
                                             "'\nexit 0\n", 0755));
  VORO_TRY_STATUS(put(root / "hostname", "vm-b\n", 0644));

  NetLabOptions net;
  net.pair = true;
  net.rendezvous = options_.rendezvous;
  // The network comes before the sshd, which is started inside the namespace made here.
  Result<std::unique_ptr<NetLab>> started = NetLab::start(net);
  if (!started) return std::move(started).error();
  net_ = std::move(*started);

  SshdOptions sshd;
  sshd.address = NetLab::kPairB;
  sshd.port = kSshPort;
  sshd.ns = net_->b();
  sshd.extra_config = "SetEnv PATH=" + fake.string() + ":/usr/local/bin:/usr/bin:/bin\n";
  sshd.binds = {{root / "hostname", "/etc/hostname"}};
  Result<std::unique_ptr<SshdLab>> ssh = SshdLab::start(sshd);
  if (!ssh) return std::move(ssh).error();
  sshd_ = std::move(*ssh);

  // The sshd lab's client settings (its key, port and known hosts, for any
  // host), with B's alias before them: the alias's HostName is B's address,
  // whose host key is the known one.
  Result<fs::path> lab_config = lab_ssh_config(sshd_->bin() / "ssh");
  if (!lab_config) return std::move(lab_config).error();
  const fs::path config = root / "ssh_config";
  // ssh keeps the first value it meets for a setting, which is why the alias's block has to
  // precede the general one.
  VORO_TRY_STATUS(put(config, std::string("Host ") + kC + "\n  HostName " + NetLab::kPairB + "\n\n" + slurp(*lab_config),
                      0644));
  for (const char* tool : {"ssh", "scp"}) {
    // The flag file's name must stay the one refuse_c() creates and removes.
    VORO_TRY_STATUS(
        put(bin / tool, logging_wrapper(tool, logs / (std::string(tool) + ".log"), config, root / "refuse-c"), 0755));
  }
  fs::create_directories(scratch(), error);
  if (error) return Error(error.message()).context("could not make " + scratch().string());
  ::chmod(scratch().c_str(), 0755);
  // The builds folder then stays empty, though the daemon is still pointed at it.
  if (!options_.linux_build) return {};
  fs::create_directories(builds_.path() / "x86_64", error);
  if (error) return Error(error.message()).context("could not make the builds folder");
  fs::create_symlink(options_.voro, builds_.path() / "x86_64" / "voro", error);
  if (error) return Error(error.message()).context("could not place the Linux build");
  return {};
}

Result<void> FleetLab::start_daemon() {
  // Opened for appending, so daemon_log() holds the output of every start in this lab, not just
  // the latest.
  UniqueFd log(::open((dir_.path() / "vorod-a.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  runner::SpawnOptions spawn;
  spawn.err_fd = log.get();
  runner::Command command{options_.voro.string(), {"daemon"}};
  // The wrappers' folder comes first on PATH, so the daemon's ssh and scp calls are logged and use
  // the lab's configuration.
  command.env = runner::Env{{"PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH")},
                            {"VORO_HOME", home_a().string()},
                            {"VORO_RELAY", net_->relay_url()},
                            {"VORO_LINUX_DIR", builds_.path().string()},
                            {"VORO_IT_PATH_ONLY", "1"},
                            {"HOME", home_a().string()},
                            {"SHELL", "/bin/sh"},
                            {"LANG", "C"}};
  command.env->insert(command.env->end(), options_.daemon_env.begin(), options_.daemon_env.end());
  Result<runner::Child*> child = net_->spawn(net_->a(), command, spawn);
  if (!child) return std::move(child).error();
  // Kept before the waits below, so a daemon that starts but never becomes ready is still ended by
  // stop_daemon() or the destructor.
  daemon_ = *child;
  const fs::path socket = paths::socket_path();
  // An accepted client connection is the sign of readiness; the process merely running would not
  // be enough.
  if (!wait_until([&] { return client::Connection::open_at(socket, proto::ClientKind::Cli, 2s).ok(); }, kPatience)) {
    return Error("A's daemon did not start: " + daemon_log());
  }
  const fs::path status = home_a() / "net" / "status.json";
  // The node counts as registered once its status file names the lab's relay.
  if (!wait_until([&] { return slurp(status).find(net_->relay_url()) != std::string::npos; }, kPatience)) {
    return Error("A's node never registered: " + slurp(status) + slurp(home_a() / "net" / "net.log"));
  }
  return {};
}

void FleetLab::stop_daemon() {
  if (daemon_ == nullptr) return;
  // Read while the daemon still runs, so that finding the node does not depend on what the
  // shutdown leaves of the pid file.
  const int node = node_pid(home_a());
  daemon_->kill(SIGTERM);
  daemon_->wait();
  daemon_ = nullptr;
  // The node is not a child of this process, so it cannot be waited for; its command line is
  // polled until it disappears or the patience runs out.
  if (runs_net_serve(node)) {
    ::kill(node, SIGTERM);
    wait_until([&] { return !runs_net_serve(node); }, kPatience);
  }
}

// Since daemon_ is cleared, a later stop_daemon() does nothing. A node left behind here lives on
// until the destructor empties the namespaces.
void FleetLab::kill_daemon() {
  if (daemon_ == nullptr) return;
  daemon_->kill(SIGKILL);
  daemon_->wait();
  daemon_ = nullptr;
}

std::string FleetLab::ssh_log() const { return slurp(dir_.path() / "logs" / "ssh.log"); }
std::string FleetLab::scp_log() const { return slurp(dir_.path() / "logs" / "scp.log"); }
std::string FleetLab::systemctl_log() const { return slurp(dir_.path() / "logs" / "systemctl.log"); }
std::string FleetLab::daemon_log() const { return slurp(dir_.path() / "vorod-a.log"); }
std::string FleetLab::b_daemon_log() const { return slurp(dir_.path() / "logs" / "voro.service.log"); }

void FleetLab::clear_logs() const {
  // Both daemons' output is kept. The files are removed, not emptied, and the scripts' next ">>"
  // creates them again.
  for (const char* log : {"ssh.log", "scp.log", "systemctl.log"}) {
    std::error_code ignored;
    fs::remove(dir_.path() / "logs" / log, ignored);
  }
}

Result<runner::Finished> FleetLab::run_in_a(const std::string& command) {
  runner::Command c{"/bin/sh", {"-c", command}};
  c.env = runner::Env{{"PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH")}, {"LANG", "C"}};
  c.timeout = kPatience;
  return net_->run(net_->a(), c);
}

void FleetLab::refuse_c(bool refuse) const {
  const fs::path flag = dir_.path() / "refuse-c";
  if (refuse) {
    // The temporary stream closes at the end of the statement, so the flag exists when this
    // returns. The wrapper tests only that it exists, not its text.
    std::ofstream(flag) << "refused\n";
  } else {
    std::error_code ignored;
    fs::remove(flag, ignored);
  }
}

// The server is not kept track of here: it runs until the lab goes.
Result<void> FleetLab::serve_on_b(const fs::path& folder, int port) {
  runner::Command server{"/usr/bin/python3", {"-m", "http.server", std::to_string(port), "--directory", folder.string()}};
  server.env = runner::Env{{"PATH", "/usr/bin:/bin"}, {"LANG", "C"}};
  UniqueFd log(::open((dir_.path() / "http-b.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  runner::SpawnOptions spawn;
  spawn.out_fd = log.get();
  spawn.err_fd = log.get();
  Result<runner::Child*> child = net_->spawn(net_->b(), server, spawn);
  if (!child) return std::move(child).error();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const bool up = wait_until([&] {
    // Each namespace has a loopback of its own, so the probe must run in B. Without -f, curl exits
    // with 0 for any HTTP status, so even a 404 shows that the server is up.
    runner::Command probe{"curl", {"-s", "-o", "/dev/null", "-m", "2", url}};
    probe.timeout = 5s;
    Result<runner::Finished> got = net_->run(net_->b(), probe);
    return got && got->code == 0;
  }, kPatience);
  if (!up) return Error("the web server on B never answered: " + slurp(dir_.path() / "http-b.log"));
  return {};
}

void FleetLab::kill_namespace(const std::string& ns) {
  // What the machines started there (daemons, nodes, tunnels, B's service)
  // is no child of the test's: it is found by its namespace.
  end_namespace_processes(ns);
}

// The daemon is stopped first, while its namespace is whole. The sshd goes before the network
// because it runs in B's namespace, and the temporary folders, being members, go after this body.
// net_ is empty when the build failed early.
FleetLab::~FleetLab() {
  stop_daemon();
  if (net_) {
    kill_namespace(net_->b());
    kill_namespace(net_->a());
  }
  sshd_.reset();
  net_.reset();
}

}  // namespace test_support
