#include "cli/daemon/recovery/session_rebuild.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder.h"
#include "cli/daemon/log.h"
#include "cli/daemon/procfs.h"
#include "cli/daemon/session.h"
#include "cli/daemon/session_files.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "core/versioned.h"

namespace vorod {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordName = "session.json";
constexpr std::uint32_t kRecordVersion = 1;

fs::path record_path(const proto::SessionId& id) { return paths::session_dir(id.text()) / kRecordName; }

bool ended(proto::Status s) { return s == proto::Status::Exited || s == proto::Status::Lost; }

// The record, when it can be read and holds this very session. A record
// that does not read is put aside, once, with a line in the log.
std::optional<proto::SessionInfo> read_record(const proto::SessionId& id) {
  const fs::path file = record_path(id);
  std::optional<std::string> text = session_files::read_whole(file);
  if (!text) return std::nullopt;
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_object()) value.erase("version");
  Result<proto::SessionInfo> info =
      value.is_object() ? proto::from_json<proto::SessionInfo>(value) : Result<proto::SessionInfo>(Error("not a record"));
  if (!info || info->id != id) {
    log(versioned::put_aside(file, info ? "the record of another session" : info.error().text()) +
        "; the session is rebuilt from its program");
    return std::nullopt;
  }
  return std::move(*info);
}

// What /proc tells of the program: its command line and working folder.
proto::SessionInfo from_process(const proto::SessionId& id, std::uint32_t pid) {
  proto::SessionInfo info;
  info.id = id;
  info.agent.kind = proto::AgentKind::Custom;
  if (std::optional<std::vector<std::string>> args = procs::cmdline(static_cast<int>(pid)); args && !args->empty()) {
    info.agent.command = args->front();
    info.agent.args.assign(args->begin() + 1, args->end());
  }
  std::error_code ec;
  fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  if (!ec) {
    info.cwd = cwd;
    info.project = paths::project_root(cwd);
  }
  return info;
}

std::uint64_t changed_ms(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_ctim.tv_nsec) / 1000000;
}

// Status, its time and the terminal's size as the session's folder and, for
// a running program, its holder tell them; `record` when there is one.
proto::SessionInfo rebuilt(const proto::SessionId& id, std::optional<proto::SessionInfo> record,
                           const holder::Holder* holder) {
  proto::SessionInfo info = record ? std::move(*record) : from_process(id, holder ? holder->pid : 0);
  auto history = session_files::read_status_history(id, kStatusHistoryLimit);
  if (!record) info.created_at = history.empty() ? changed_ms(paths::session_dir(id.text())) : history.front().first;
  info.status = proto::Status::Idle;
  info.status_since = info.created_at;
  if (!history.empty()) {
    info.status_since = history.back().first;
    if (!ended(history.back().second)) info.status = history.back().second;
  }
  if (info.status != proto::Status::NeedsInput) {
    info.attention.reset();
    info.permission.reset();
  }
  info.exit_code.reset();
  info.pid.reset();
  if (holder) {
    info.pid = holder->pid;
    winsize size{};
    if (::ioctl(holder->terminal.get(), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      info.cols = size.ws_col;
      info.rows = size.ws_row;
    }
  }
  // A screen needs a size; the terminal's own default when nothing told one.
  if (info.cols == 0 || info.rows == 0) {
    info.cols = 80;
    info.rows = 24;
  }
  return info;
}

}  // namespace

Status write_session_record(const proto::SessionInfo& info) {
  nlohmann::ordered_json value;
  VORO_TRY_STATUS(proto::to_json(info, value));
  value["version"] = kRecordVersion;
  return versioned::write_atomic(record_path(info.id), value.dump(2));
}

std::vector<proto::SessionInfo> rebuild_sessions(const std::vector<proto::SessionInfo>& known) {
  std::set<std::string> listed;
  for (const proto::SessionInfo& info : known) listed.insert(info.id.text());
  std::vector<proto::SessionInfo> out;
  std::error_code ec;
  for (fs::directory_iterator it(paths::sessions_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::optional<proto::SessionId> id = proto::SessionId::parse(name);
    if (!id || id->text() != name || listed.count(name)) continue;
    // Taking the terminal is the proof of life; the session's adoption takes
    // it again, and the holder serves the newest connection.
    Result<holder::Holder> holder = holder::take_terminal(paths::pty_socket(name), *id);
    if (holder) {
      out.push_back(rebuilt(*id, read_record(*id), &*holder));
      continue;
    }
    // A program that ended while no daemon ran leaves its exit behind; with
    // the record of its start, the session comes back as it ended (its
    // adoption takes the exit and the holder's tail).
    std::optional<proto::SessionInfo> record = read_record(*id);
    if (record && session_files::read_exit(*id)) out.push_back(rebuilt(*id, std::move(record), nullptr));
  }
  std::sort(out.begin(), out.end(), [](const proto::SessionInfo& a, const proto::SessionInfo& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id.text() < b.id.text();
  });
  return out;
}

}  // namespace vorod
