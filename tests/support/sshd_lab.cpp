/*
 * Builds a folder with keys, account file, server and client configs and wrapper scripts, then
 * starts sshd over it in a mount namespace of its own. Each step of the build stops at its first
 * reported error, and the files come first because sshd and the wrappers refer to them by path.
 * The lab is handed out only once the port accepts connections; a failed start takes down what was
 * made.
 */
#include "tests/support/sshd_lab.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "core/unique_fd.h"
#include "tests/support/net_lab.h"
#include "tests/support/wait.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is closed before the mode is set, and chmod sets it whole, whatever the umask: the
// wrappers need their execute bits.
Result<void> put(const fs::path& p, const std::string& text, mode_t mode) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return Error("could not write " + p.string());
  }
  if (::chmod(p.c_str(), mode) != 0) return errno_error("could not set the mode of " + p.string(), errno);
  return {};
}

// One attempt, whose connection is dropped at once; build repeats it until sshd listens.
bool tcp_opens(const std::string& address, int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// Writes the private key at `key` and the public one beside it as `key`.pub, which build reads
// back. A program that could not run and one that exited with an error are reported apart.
Result<void> keygen(const fs::path& key) {
  Result<runner::Finished> made = runner::run(runner::Command{"ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()}});
  if (!made) return std::move(made).error();
  if (made->code != 0) return Error("ssh-keygen failed: " + made->err);
  return {};
}

}  // namespace

// Names the first thing that is lacking, root before the programs.
std::optional<std::string> sshd_lab_unavailable() {
  if (::geteuid() != 0) return std::string("the lab's sshd needs root, so it is skipped");
  for (const char* program : {kSshd, kSftpServer, "/usr/bin/ssh", "/usr/bin/scp", "/usr/bin/ssh-keygen", "/usr/bin/unshare"}) {
    if (::access(program, X_OK) != 0) {
      return std::string("the lab's sshd needs ") + program + " (scripts/setup installs it), so it is skipped";
    }
  }
  return std::nullopt;
}

Result<std::unique_ptr<SshdLab>> SshdLab::start(SshdOptions options) {
  // Checked here too, so a caller that did not ask first gets the reason as an error.
  if (std::optional<std::string> why = sshd_lab_unavailable()) return Error(*why);
  if (options.port == 22) return Error("the lab's sshd never takes port 22");
  std::unique_ptr<SshdLab> lab(new SshdLab());
  lab->options_ = std::move(options);
  // On failure `lab` goes out of scope, which ends an sshd already spawned and removes the folder.
  if (Result<void> built = lab->build(); !built) return std::move(built).error();
  return lab;
}

Result<void> SshdLab::build() {
  const fs::path root = dir_.path();
  const fs::path etc = root / "etc";
  home_ = root / "home";
  std::error_code error;
  for (const fs::path& d : {root / "bin", etc, home_}) {
    fs::create_directories(d, error);
    if (error) return Error(error.message()).context("could not make " + d.string());
  }
  // vtest reaches its home through the lab's folder, and reads its keys.
  for (const fs::path& d : {root, etc}) ::chmod(d.c_str(), 0755);
  // Given by number, since the machine's own /etc/passwd need not know vtest.
  if (::chown(home_.c_str(), kUid, kUid) != 0) return errno_error("could not give vtest its home", errno);
  ::chmod(home_.c_str(), 0755);

  VORO_TRY_STATUS(keygen(etc / "host_ed25519"));
  VORO_TRY_STATUS(keygen(etc / "id_ed25519"));
  VORO_TRY_STATUS(put(etc / "authorized_keys", slurp(etc / "id_ed25519.pub"), 0644));
  // The machine's accounts stay in the copy, so root and the others still resolve inside the
  // namespace. The "*" is no valid password hash, so only the key lets vtest in.
  VORO_TRY_STATUS(put(etc / "passwd",
                      slurp("/etc/passwd") + kUser + ":*:" + std::to_string(kUid) + ":" + std::to_string(kUid) +
                          ":voro test:" + home_.string() + ":/bin/sh\n",
                      0644));
  const std::string port = std::to_string(options_.port);
  // The extra lines come last: sshd keeps the first value it reads for most keywords, so they add
  // settings rather than replace these, and a Match block among them cannot swallow the lines
  // above.
  VORO_TRY_STATUS(put(etc / "sshd_config",
                      "Port " + port + "\nListenAddress " + options_.address + "\nHostKey " +
                          (etc / "host_ed25519").string() +
                          "\nPidFile none\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
                          "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nAuthorizedKeysFile " +
                          (etc / "authorized_keys").string() + "\nAllowUsers " + kUser +
                          "\nPermitRootLogin no\nSubsystem sftp " + kSftpServer + "\nLogLevel ERROR\n" +
                          options_.extra_config,
                      0600));
  const std::string host = options_.port == 22 ? options_.address : "[" + options_.address + "]:" + port;
  VORO_TRY_STATUS(put(etc / "known_hosts", host + " " + slurp(etc / "host_ed25519.pub"), 0644));
  // BatchMode makes ssh fail instead of waiting at a prompt, and IdentitiesOnly keeps keys of a
  // running agent from being offered.
  VORO_TRY_STATUS(put(etc / "ssh_config",
                      std::string("Host *\n  User ") + kUser + "\n  Port " + port + "\n  IdentityFile " +
                          (etc / "id_ed25519").string() + "\n  IdentitiesOnly yes\n  UserKnownHostsFile " +
                          (etc / "known_hosts").string() +
                          "\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n  BatchMode yes\n"
                          "  LogLevel ERROR\n",
                      0644));
  // The full path after exec keeps a wrapper from finding itself on the PATH.
  for (const char* tool : {"ssh", "scp"}) {
    VORO_TRY_STATUS(put(root / "bin" / tool,
                        std::string("#!/bin/sh\nexec /usr/bin/") + tool + " -F " + (etc / "ssh_config").string() +
                            " \"$@\"\n",
                        0755));
  }

  // The machine's /run and /etc/passwd stay as they are: the mounts are the
  // private namespace's alone.
  std::string binds;
  // Every mount ends in "&&", so one that fails keeps sshd from starting without it.
  for (const auto& [file, over] : options_.binds) binds += "mount --bind '" + file.string() + "' '" + over.string() + "' && ";
  // The empty /run hides sshd's privilege separation folder, so it is made again. The last exec
  // puts sshd in the shell's place, where the destructor's signal reaches it; -D keeps it in the
  // foreground and -e sends its log to stderr, hence to sshd.log.
  const std::string script = "mount -t tmpfs tmpfs /run && mkdir -m 0755 /run/sshd && mount --bind " +
                             (etc / "passwd").string() + " /etc/passwd && " + binds + "exec " + kSshd + " -D -e -f " +
                             (etc / "sshd_config").string();
  runner::Command command{"unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c", script}};
  if (!options_.ns.empty()) {
    // The old program name moves into the arguments: "unshare --mount ..." becomes "ip netns exec
    // <ns> unshare --mount ...".
    command.args.insert(command.args.begin(), {"netns", "exec", options_.ns, "unshare"});
    command.program = "ip";
  }
  UniqueFd log(::open((root / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  runner::SpawnOptions spawn;
  spawn.err_fd = log.get();
  Result<runner::Child> child = runner::spawn(command, spawn);
  if (!child) return std::move(child).error();
  // Stored before the wait, so the destructor also ends an sshd that never listened.
  sshd_ = std::make_unique<runner::Child>(std::move(*child));
  // A socket of this process lies in its own network namespace, so a lab in another one is probed
  // through wait_tcp.
  const bool up = options_.ns.empty()
                      ? wait_until([&] { return tcp_opens(options_.address, options_.port); }, kPatience)
                      : wait_tcp(options_.ns, options_.address, options_.port, kPatience);
  if (!up) return Error("sshd did not start listening: " + slurp(root / "sshd.log"));
  return {};
}

SshdLab::~SshdLab() {
  if (sshd_) {
    // The body runs before the members are destroyed, so sshd has ended by the time dir_ removes
    // its files.
    sshd_->kill(SIGTERM);
    sshd_->wait();
  }
  // vtest's files go with the folder; root removes them.
}

}  // namespace test_support
