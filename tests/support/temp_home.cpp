#include "tests/support/temp_home.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace test_support {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// Processes whose working folder is `dir` or lies in it: what outlived its
// test there (an agent CLI the daemon asked its version in the user's home,
// for one, when the daemon ended first).
std::vector<pid_t> working_under(const fs::path& dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  const std::string root = dir.string();
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (pid <= 1 || pid == ::getpid()) continue;
    std::error_code link;
    const std::string cwd = fs::read_symlink(entry.path() / "cwd", link).string();
    if (!link && (cwd == root || cwd.starts_with(root + "/"))) out.push_back(pid);
  }
  return out;
}

}  // namespace

TempDir::~TempDir() {
  std::error_code ec;
  for (const pid_t pid : working_under(path_)) ::kill(pid, SIGKILL);
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& relative, std::string_view text) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return p;
}

std::string TempDir::read(const fs::path& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

static std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

static void put_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

TempHome::TempHome() : TempDir("voro-home"), old_home_(get_env("VORO_HOME")) {
  put_env("VORO_HOME", path().string());
  // Daemons of a test home start no network node, also those a command
  // starts on its own (the client copies this variable to them), also when
  // the test program runs outside CTest. A test that wants the node says so
  // to the daemon launcher.
  if (!get_env("VORO_NO_NET")) put_env("VORO_NO_NET", "1");
}

namespace {

// Whether process `pid` was started with VORO_HOME=`home`.
bool started_in(pid_t pid, const fs::path& home) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::stringstream env;
  env << environ.rdbuf();
  const std::string wanted = "VORO_HOME=" + home.string();
  const std::string all = env.str();
  for (std::size_t begin = 0; begin < all.size();) {
    std::size_t end = all.find('\0', begin);
    if (end == std::string::npos) end = all.size();
    if (all.compare(begin, end - begin, wanted) == 0) return true;
    begin = end + 1;
  }
  return false;
}

// The daemon that runs in `home`, if one does: the pid its info file names,
// checked against the process's own VORO_HOME so a reused pid is left alone.
std::optional<pid_t> daemon_of(const fs::path& home) {
  std::ifstream info(home / "daemon.json");
  std::stringstream text;
  text << info.rdbuf();
  const std::string s = text.str();
  const std::size_t at = s.find("\"pid\":");
  if (at == std::string::npos) return std::nullopt;
  const pid_t pid = static_cast<pid_t>(std::atol(s.c_str() + at + 6));
  if (pid <= 1 || !started_in(pid, home)) return std::nullopt;
  return pid;
}

// Whether process `pid` works in a folder of `home` (the daemon's limits
// probes run there with the user's login environment, without VORO_HOME).
bool working_in(pid_t pid, const fs::path& home) {
  std::error_code ec;
  const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  if (ec) return false;
  const std::string at = cwd.string(), prefix = home.string() + "/";
  return at.starts_with(prefix);
}

// Every other process started with VORO_HOME=`home` or working in it:
// holders, agents, probes and browsers that outlived their test.
std::vector<pid_t> left_in(const fs::path& home) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (pid > 1 && pid != ::getpid() && (started_in(pid, home) || working_in(pid, home))) out.push_back(pid);
  }
  return out;
}

}  // namespace

// A test that reached the real daemon by mistake (a client starts one when
// none answers) would leave it running in a folder that is about to vanish,
// for every later run to find. Such a daemon is ended here, loudly.
TempHome::~TempHome() {
  if (std::optional<pid_t> pid = daemon_of(path())) {
    std::cerr << "temp_home: a daemon (pid " << *pid << ") was left running in " << path().string()
              << "; ending it\n";
    ::kill(*pid, SIGTERM);
    for (int i = 0; i < 200 && ::kill(*pid, 0) == 0 && daemon_of(path()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (daemon_of(path())) ::kill(*pid, SIGKILL);
  }
  // What a test left running in this home would run on in a folder that is
  // gone, past the end of the suite: it is ended here, loudly too.
  if (std::vector<pid_t> left = left_in(path()); !left.empty()) {
    std::cerr << "temp_home: " << left.size() << " process(es) were left running in " << path().string()
              << "; ending them\n";
    for (pid_t pid : left) ::kill(pid, SIGKILL);
  }
  put_env("VORO_HOME", old_home_);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(get_env(name)) {
  put_env(name, value);
}

ScopedEnv::~ScopedEnv() { put_env(name_.c_str(), old_); }

}  // namespace test_support
