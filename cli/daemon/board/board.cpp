/*
 * Stores each project's notes as lines of JSON in one file and broadcasts the board after a post.
 * An agent's or the Orchestrator's post is first checked against the project it works in; the
 * user's is not. Both entry points then share append(), which cleans the text, writes the line and
 * sends out what load() reads back. No board is kept in memory between calls, so the file is the
 * only state.
 */
#include "cli/daemon/board/board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/daemon/learn/learn.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/vault/index.h"

namespace board {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

constexpr std::size_t kMaxNote = 2000;

// One refusal for an unknown session, another project and an ended turn alike.
Error not_your_board() { return Error(tr("An agent can only write on its own project's board.")); }

// The board of `project` as a whole file; none when it cannot be read.
std::optional<std::string> board_text(const fs::path& project) {
  UniqueFd fd(::open(paths::board_dir(project).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string out;
  struct stat st {};
  // The size is only a hint for reserve(): the file may grow meanwhile, so the loop reads until
  // read() returns 0.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Drops what was read so far, so a partial board never passes for a whole one.
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

Status append(vorod::DaemonState& daemon, const fs::path& project, const std::optional<proto::SessionId>& from,
              const std::string& author, std::string_view text) {
  std::string note(proto::trim(text));
  // Masking comes before the cut to kMaxNote: a secret lying across the limit would otherwise be
  // cut to a piece that the mask might not recognise.
  note = vault::mask_known_secrets(note);
  note = std::string(proto::trim(note));
  note = proto::truncate(note, kMaxNote);
  if (note.empty()) return Error(tr("The note is empty."));

  proto::BoardPost post{times::now_ms(), from, author, std::move(note)};
  // JSON escapes line feeds inside strings and the compact layout adds none, so a note of several
  // lines still takes one line of the file.
  Result<std::string> line = proto::to_json_text(post, json::Layout::Compact);
  if (!line) return std::move(line).error();
  *line += '\n';
  const fs::path file = paths::board_dir(project);
  VORO_TRY_STATUS(paths::create_folders(file.parent_path()));
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return Error(std::strerror(errno)).context(file.string());
  // One write of a whole line: appends of two writers never interleave.
  std::string_view rest = *line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, so the loop cannot spin without progress.
    if (n <= 0) return Error(std::strerror(errno)).context(file.string());
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Reads the file back instead of adding the post to a list, so notes from other writers are
  // included.
  vorod::broadcast(daemon, proto::ServerMsg::Board{project, load(project)}, false);
  return {};
}

bool same_project(const fs::path& a, const fs::path& b) { return a == b || paths::same_path(a, b); }

}  // namespace

std::vector<proto::BoardPost> load(const fs::path& project) {
  std::optional<std::string> text = board_text(project);
  if (!text || !utf8::valid(*text)) return {};
  std::vector<proto::BoardPost> newest;
  std::string_view rest = *text;
  while (!rest.empty() && newest.size() < kShown) {
    // Takes the last line off `rest`. For "a\nb\n" the passes give an empty line, then "b", then
    // "a"; the empty one is skipped and does not count towards kShown.
    std::size_t cut = rest.rfind('\n', rest.size() - 1);
    // The text after the last line feed, or the final line without one.
    std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
    if (proto::trim(line).empty()) continue;
    if (Result<proto::BoardPost> post = proto::from_json_text<proto::BoardPost>(line)) newest.push_back(std::move(*post));
  }
  std::reverse(newest.begin(), newest.end());
  return newest;
}

Status post_as(vorod::DaemonState& daemon, const fs::path& project, const std::optional<proto::SessionId>& from,
               std::string_view text) {
  std::string author = tr("You");
  // Declared outside the block because observe_note() gets a pointer to it; null stands for the
  // user.
  std::optional<proto::SessionInfo> poster;
  if (from) {
    vorod::SessionHandle found = vorod::session(daemon, *from);
    if (!found) return not_your_board();
    poster = found->info();
    if (!same_project(poster->project, project)) return not_your_board();
    author = poster->display_name();
  }
  // append() masks only its own copy, so `text` is masked again for observe_note() below.
  VORO_TRY_STATUS(append(daemon, project, from, author, text));
  // The Orchestrator's notes are its plans, not what anyone learned.
  vorod::learn::observe_note(project, poster ? &*poster : nullptr, vault::mask_known_secrets(text),
                             times::now_ms());
  return {};
}

Status post_for_orchestrator(vorod::DaemonState& daemon, const std::optional<fs::path>& turn_project,
                             const fs::path& project, std::string_view text) {
  if (!turn_project || !same_project(*turn_project, project)) return not_your_board();
  // Saved without a session id, as the user's notes are, so only the author's name tells them
  // apart.
  return append(daemon, project, std::nullopt, tr("Orchestrator"), text);
}

}  // namespace board
