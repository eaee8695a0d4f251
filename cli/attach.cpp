#include "cli/attach.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "cli/states.h"
#include "core/frame.h"
#include "core/proto/server_msg.h"

namespace attach {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

constexpr std::chrono::milliseconds kSizePoll{250};

using output::tr;

// The session's output on this terminal until the session ends, the user
// detaches or the connection goes: why it ended (none for a detach), or the
// error of writing to the terminal.
Result<std::optional<std::string>> follow(client::Connection& connection, Shared& shared) {
  for (;;) {
    Result<std::optional<ServerMsg>> got = connection.read();
    if (!got || !*got) return std::optional<std::string>();
    const ServerMsg& msg = **got;
    const wire::Bytes* data = nullptr;
    if (const auto* snapshot = msg.get_if<ServerMsg::Snapshot>(); snapshot && snapshot->id == shared.id) {
      data = &snapshot->data;
    } else if (const auto* out = msg.get_if<ServerMsg::Output>(); out && out->id == shared.id) {
      data = &out->data;
    } else if (const auto* changed = msg.get_if<ServerMsg::Changed>();
               changed && changed->session.id == shared.id && states::is_end(changed->session.status)) {
      return std::optional<std::string>(states::label(changed->session.status));
    } else if (const auto* removed = msg.get_if<ServerMsg::Removed>(); removed && removed->id == shared.id) {
      return std::optional<std::string>(tr("removed"));
    }
    if (data != nullptr) {
      VORO_TRY_STATUS(output::write(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())));
    }
    if (shared.done) return std::optional<std::string>();
  }
}

std::string end_line(const proto::SessionId& id, const std::optional<std::string>& reason) {
  if (reason) {
    return tr("[voro] session %{session} (%{reason})", {{"session", id.short_id()}, {"reason", *reason}}) + "\n";
  }
  return tr("[voro] detached from %{session} — the agent keeps running", {{"session", id.short_id()}}) + "\n";
}

// Raw mode on standard input for as long as the object lives (or until
// restore()), from the attributes saved at its making.
class RawMode {
 public:
  explicit RawMode(const termios& saved) : saved_(saved) {
    termios raw = saved;
    ::cfmakeraw(&raw);
    (void)::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~RawMode() { restore(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  void restore() {
    if (restored_) return;
    restored_ = true;
    (void)::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 private:
  termios saved_;
  bool restored_ = false;
};

}  // namespace

Status Shared::send(const proto::ClientMsg& msg) {
  std::lock_guard<std::mutex> guard(lock);
  return frame::write_message(writer.get(), msg);
}

void Shared::hang_up() {
  std::lock_guard<std::mutex> guard(lock);
  (void)::shutdown(writer.get(), SHUT_RDWR);
}

std::pair<std::uint16_t, std::uint16_t> window_size() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0) return {ws.ws_col, ws.ws_row};
  return {80, 24};
}

Status run(const std::filesystem::path& program, std::string_view target) {
  Result<client::Connection> connection = cli::connect(program);
  if (!connection) return std::move(connection).error();
  Result<proto::SessionInfo> session = cli::resolve_session(*connection, target);
  if (!session) return std::move(session).error();
  const auto [cols, rows] = window_size();
  UniqueFd writer(::fcntl(connection->fd(), F_DUPFD_CLOEXEC, 3));
  if (!writer.valid()) return errno_error("dup", errno);
  auto shared = std::make_shared<Shared>(std::move(writer), session->id);
  VORO_TRY_STATUS(shared->send(ClientMsg::Attach{session->id, cols, rows}));

  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return Error(tr("attach needs an interactive terminal"));
  RawMode raw(saved);
  VORO_TRY_STATUS(output::write(kStartText));
  std::thread(forward_input, shared, STDIN_FILENO).detach();
  std::thread(watch_size, shared).detach();

  Result<std::optional<std::string>> reason = follow(*connection, *shared);
  shared->done = true;
  raw.restore();
  if (!reason) return std::move(reason).error();
  VORO_TRY_STATUS(output::write(kEndText));
  return output::write(end_line(session->id, *reason));
}

void forward_input(std::shared_ptr<Shared> shared, int input_fd) {
  char buf[4096];
  while (!shared->done) {
    ssize_t n = ::read(input_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    const std::size_t key = chunk.find(kDetachKey);
    if (key == std::string_view::npos) {
      if (!shared->send(ClientMsg::Input{shared->id, wire::Bytes(chunk.begin(), chunk.end())})) return;
      continue;
    }
    if (key > 0) (void)shared->send(ClientMsg::Input{shared->id, wire::Bytes(chunk.begin(), chunk.begin() + key)});
    shared->done = true;
    shared->hang_up();
    return;
  }
}

void watch_size(std::shared_ptr<Shared> shared) {
  std::pair<std::uint16_t, std::uint16_t> last = window_size();
  while (!shared->done) {
    std::this_thread::sleep_for(kSizePoll);
    const std::pair<std::uint16_t, std::uint16_t> now = window_size();
    if (now == last) continue;
    (void)shared->send(ClientMsg::Resize{shared->id, now.first, now.second});
    last = now;
  }
}

}  // namespace attach
