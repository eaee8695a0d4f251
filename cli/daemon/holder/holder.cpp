#include "cli/daemon/holder/holder.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/pty_hold.h"
#include "core/i18n.h"
#include "core/paths.h"

namespace holder {
namespace {

namespace fs = std::filesystem;

using i18n::tr;

pty_hold::Spec holder_spec(const StartSpec& spec) {
  pty_hold::Spec out;
  out.id = spec.id.text();
  out.program = spec.program;
  out.args = spec.args;
  out.cwd = spec.cwd;
  out.env = spec.env;
  out.cols = spec.cols;
  out.rows = spec.rows;
  out.socket = paths::pty_socket(out.id).string();
  out.dir = spec.dir.string();
  out.await_daemon = true;
  if (spec.record.size() <= pty_hold::kRecordLimit) out.record = spec.record;
  return out;
}

// One line through a buffer of 8 KiB; a read error ends it where it happened.
std::string read_line(int fd) {
  std::string line;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line;
    line.append(buf, static_cast<std::size_t>(n));
    std::size_t end = line.find('\n');
    if (end != std::string::npos) return line.substr(0, end);
  }
}

// The holder's answer: none for {"Ok":null}, else the message to fail with.
std::optional<std::string> answer_problem(std::string_view line) {
  nlohmann::json answer = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (answer.is_object() && answer.size() == 1) {
    auto ok = answer.find("Ok");
    if (ok != answer.end() && ok->is_null()) return std::nullopt;
    auto err = answer.find("Err");
    if (err != answer.end() && err->is_string()) return err->get<std::string>();
  }
  return tr("the terminal holder did not answer");
}

void stop_holder(runner::Child& child) {
  child.kill(SIGKILL);
  child.wait();
}

Result<runner::Child> launch_holder(const std::string& spec_json) {
  fs::path log = paths::log_path();
  UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!log_fd.valid()) {
    int err = errno;
    return errno_error(tr("could not open %{path}", {{"path", log.string()}}), err);
  }
  runner::Command command{terminal_holder_beside(holder_executable()).string(), {"pty-hold"}, fs::path("/"),
                          holder_environment(environ)};
  Result<runner::Child> child = runner::spawn(command, {runner::Stdio::Pipe, runner::Stdio::Pipe, log_fd.get()});
  if (!child) return std::move(child).error().context(tr("could not start the terminal holder"));
  // A failed write shows as a missing answer, which says more than EPIPE.
  UniqueFd in(child->take_stdin());
  write_all(in.get(), spec_json.data(), spec_json.size());
  return child;
}

}  // namespace

fs::path holder_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && fs::is_regular_file(self, ec)) return self;
  return paths::stable_bin();
}

fs::path terminal_holder_beside(const fs::path& program) {
  std::error_code ec;
  fs::path real = fs::canonical(program, ec);
  if (ec) return program;
  fs::path own = real.parent_path() / kHolderProgram;
  if (fs::is_regular_file(own, ec) && ::access(own.c_str(), X_OK) == 0) return own;
  return program;
}

// A holder frees what its start-up used and gives the free pages back, but
// blocks held in the allocator's per-thread cache are not free to it:
// scattered over the heap, each would keep its page resident for the
// agent's whole life. The holder allocates next to nothing once it serves,
// so it loses no speed without the cache. The program in the terminal gets
// the request's environment, not this one.
runner::Env holder_environment(const char* const* variables) {
  constexpr std::string_view kName = "GLIBC_TUNABLES";
  std::string tunables = "glibc.malloc.tcache_count=0";
  runner::Env env;
  for (const char* const* v = variables; *v != nullptr; ++v) {
    const std::string_view pair = *v;
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (pair.substr(0, eq) == kName) {
      // The user's own settings stay, after ours: a later one wins.
      if (eq + 1 < pair.size()) tunables += ":" + std::string(pair.substr(eq + 1));
      continue;
    }
    env.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
  }
  env.emplace_back(std::string(kName), std::move(tunables));
  return env;
}

Result<Holder> start(const StartSpec& spec) {
  VORO_TRY_STATUS(paths::create_folders(spec.dir));
  std::error_code ec;
  fs::remove(spec.dir / "exit.json", ec);
  fs::remove(spec.dir / "tail.bin", ec);
  pty_hold::Spec holder = holder_spec(spec);
  Result<runner::Child> child = launch_holder(pty_hold::spec_json(holder));
  if (!child) return std::move(child).error();
  UniqueFd out(child->take_stdout());
  std::string line = read_line(out.get());
  if (std::optional<std::string> problem = answer_problem(line)) {
    stop_holder(*child);
    return Error(*problem);
  }
  Result<Holder> taken = take_terminal(holder.socket, spec.id);
  if (!taken) {
    stop_holder(*child);
    return std::move(taken).error();
  }
  taken->process = std::move(*child);
  return taken;
}

Result<Holder> take_terminal(const fs::path& socket, const proto::SessionId& id) {
  std::string where = socket.string();
  Result<UniqueFd> conn = connect_unix(socket);
  if (!conn) return std::move(conn).error().context(tr("no holder at %{path}", {{"path", where}}));
  if (!peer_is_us(conn->get())) {
    return Error(tr("the holder at %{path} belongs to another user", {{"path", where}}));
  }
  set_read_timeout(conn->get(), std::chrono::seconds(2));
  Result<pty_hold::Received> got = pty_hold::recv_header(conn->get());
  if (!got) return std::move(got).error().context(tr("the holder did not answer"));
  set_read_timeout(conn->get(), std::chrono::milliseconds(0));
  if (!got->header.magic_ok()) return Error(tr("invalid holder header"));
  if (got->header.id() != id) {
    return Error(tr("the holder at %{path} belongs to another session", {{"path", where}}));
  }
  if (!got->terminal.valid()) return Error(tr("the holder did not send the terminal"));
  Holder out;
  out.terminal = std::move(got->terminal);
  out.connection = std::move(*conn);
  out.pid = got->header.pid();
  out.version = got->header.version();
  return out;
}

std::optional<std::string> ask_record(const Holder& held) {
  if (held.version < pty_hold::kRecordVersion || !held.connection.valid()) return std::nullopt;
  const int conn = held.connection.get();
  if (!write_all(conn, &pty_hold::kRecordAsk, 1)) return std::nullopt;
  set_read_timeout(conn, std::chrono::seconds(2));
  std::optional<std::string> out;
  char head[8];
  if (read_exact(conn, head, sizeof(head)) && std::string_view(head, 4) == pty_hold::kRecordMagic) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[4 + i])) << (8 * i);
    if (length > 0 && length <= pty_hold::kRecordLimit) {
      std::string record(length, '\0');
      if (read_exact(conn, record.data(), length)) out = std::move(record);
    }
  }
  set_read_timeout(conn, std::chrono::milliseconds(0));
  return out;
}

}  // namespace holder
