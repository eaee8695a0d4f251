// cli/daemon/session/session_files.h: the files of a session's folder
// (sessions/<id>/) that the session runtime reads and writes besides the
// activity log and the recording:
//
//   status.jsonl  one line per status change, appended: [<ms>,"<Status>"]
//   screen.bin    the bytes of one terminal snapshot, no header; written
//                 through screen.bin.tmp and a rename
//   stopping      the decimal process group the daemon is ending, no line end
//   exit.json     written by the holder: {"code":<i32, -1 unknown>,"at":<ms>}
//   tail.bin      written by the holder: output no daemon read
//
// Every file is created 0600. Readers treat a missing or unreadable file as
// absent and never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/session_parts.h"
#include "core/result.h"

namespace session_files {

// The whole of a file, or none when it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& file);

// Appends one status line, creating the folder (0777 before the umask) and
// the file (0600: only the user may read a session's files) when missing.
// Fails when either cannot be made or written.
Status append_status(const proto::SessionId& id, std::uint64_t at, proto::Status status);
// The status history of status.jsonl, oldest first, its last `limit` lines;
// lines that do not read are skipped.
std::vector<std::pair<std::uint64_t, proto::Status>> read_status_history(const proto::SessionId& id,
                                                                         std::size_t limit);

// Writes screen.bin; errors are ignored and leave an older file in place.
void write_screen(const proto::SessionId& id, std::string_view bytes);
std::optional<std::string> read_screen(const proto::SessionId& id);

// The holder's record of the program's end.
struct ExitFile {
  std::int32_t code = -1;
  std::uint64_t at = 0;
};
std::optional<ExitFile> read_exit(const proto::SessionId& id);
std::optional<std::string> read_tail(const proto::SessionId& id);
void remove_tail(const proto::SessionId& id);

// Takes every permission of group and others away from the regular files
// directly in each session folder (files written by older builds); gives how
// many it changed. Links are not followed; errors are passed over.
std::size_t make_files_private();
// The same for the files and folders directly in the home and the session
// folders themselves; what lies inside the worktrees' checkouts is the
// project's and keeps its modes.
std::size_t make_home_private();

void write_stopping(const proto::SessionId& id, std::uint32_t group);
std::optional<std::uint32_t> read_stopping(const proto::SessionId& id);
void remove_stopping(const proto::SessionId& id);

// The session's record "session.json", which its rebuilding reads (see
// cli/daemon/recovery/session_rebuild.h).
std::filesystem::path record_path(const proto::SessionId& id);

}  // namespace session_files

namespace proto {
struct SessionInfo;
}  // namespace proto

namespace vorod {

// The session's record: its saved form followed by "version": 1, as text.
// Fails only when the session does not encode (a path that is not UTF-8).
Result<std::string> session_record(const proto::SessionInfo& info);
// Writes a record (session_record) into the session's folder. A failure is
// returned; the session runs all the same.
Status write_session_record(const proto::SessionId& id, std::string_view record);

}  // namespace vorod
