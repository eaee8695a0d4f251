#include "cli/daemon/recovery/session_rebuild.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_files.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "core/versioned.h"

namespace vorod {
namespace {

namespace fs = std::filesystem;

using session_files::record_path;

bool ended(proto::Status s) { return s == proto::Status::Exited || s == proto::Status::Lost; }

// A record's text read back: the session it holds, or why it does not read
// as this very session's.
Result<proto::SessionInfo> parse_record(std::string_view text, const proto::SessionId& id) {
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return Error("not a record");
  value.erase("version");
  Result<proto::SessionInfo> info = proto::from_json<proto::SessionInfo>(value);
  if (info && info->id != id) return Error("the record of another session");
  return info;
}

// The record in the session's folder, when it can be read and holds this
// very session. A record that does not read is put aside, once, with a line
// in the log.
std::optional<proto::SessionInfo> read_record(const proto::SessionId& id) {
  const fs::path file = record_path(id);
  std::optional<std::string> note;
  std::optional<std::string> text = versioned::read_bytes_or_aside(file, note);
  if (note) log(*note + "; the session is rebuilt from its holder or its program");
  if (!text) return std::nullopt;
  Result<proto::SessionInfo> info = parse_record(*text, id);
  if (!info) {
    log(versioned::put_aside(file, info.error().text()) + "; the session is rebuilt from its holder or its program");
    return std::nullopt;
  }
  return std::move(*info);
}

// The record of a running session: its folder's, else the one its holder
// keeps (a start on a full disk had no room for the file).
std::optional<proto::SessionInfo> record_of(const proto::SessionId& id, const holder::Holder& held) {
  if (std::optional<proto::SessionInfo> filed = read_record(id)) return filed;
  std::optional<std::string> kept = holder::ask_record(held);
  if (!kept) return std::nullopt;
  Result<proto::SessionInfo> info = parse_record(*kept, id);
  if (!info) return std::nullopt;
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
      out.push_back(rebuilt(*id, record_of(*id, *holder), &*holder));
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
