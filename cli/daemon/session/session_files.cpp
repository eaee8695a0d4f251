/*
 * Keeps a session's small files in its folder: status history, screen, exit record, output tail,
 * stop marker and session record. Screen and stop marker are replaced whole through a temporary
 * file, while the status history only grows by appended lines. The readers return nothing when
 * there is no usable content, and an exit record or stop marker that does not parse is put aside
 * and logged. Two further passes strip group and other permissions from files and folders already
 * on disk. No lock is taken here, so callers must keep writers of the same file apart.
 */
#include "cli/daemon/session/session_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder_socket.h"
#include "cli/daemon/runtime/log.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "core/unique_fd.h"
#include "core/versioned.h"

namespace session_files {
namespace {

namespace fs = std::filesystem;

fs::path dir_of(const proto::SessionId& id) { return paths::session_dir(id.text()); }

bool write_all(int fd, std::string_view bytes) { return holder::write_all(fd, bytes.data(), bytes.size()); }

// Through `<name>.tmp` and a rename, so a reader never sees half a file.
bool write_replacing(const fs::path& file, std::string_view bytes) {
  // The temporary name is fixed per target, so two writers of one file at once would disturb each
  // other; Session::save_screen_masked holds its save lock for this reason.
  fs::path tmp = file;
  tmp += ".tmp";
  // A leftover of an interrupted write may carry a wider mode; start afresh.
  ::unlink(tmp.c_str());
  // The mode given to open counts only when the file is created; O_EXCL makes an existing name
  // fail instead of being reused with its old mode.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  // The close below runs even after a failed write, and release() gives up ownership first so that
  // UniqueFd does not close the number a second time.
  bool written = write_all(fd.get(), bytes);
  // A full disk may show only at close; the good file stays then.
  written = ::close(fd.release()) == 0 && written;
  // A failed write short-circuits the rename, so the old file stays in place and only the
  // temporary one is removed.
  if (!written || std::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The position in enum_names is cast straight to the enum value, so the table must stay in the
// order of the enumerators. An unknown name gives nothing.
std::optional<proto::Status> status_named(const nlohmann::ordered_json& name) {
  if (!name.is_string()) return std::nullopt;
  const auto& names = proto::enum_names<proto::Status>;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name.get_ref<const std::string&>()) return static_cast<proto::Status>(i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_whole(const fs::path& file) {
  std::optional<std::string> note;
  std::optional<std::string> bytes = versioned::read_bytes_or_aside(file, note);
  if (note) vorod::log(*note);
  return bytes;
}

Status append_status(const proto::SessionId& id, std::uint64_t at, proto::Status status) {
  const fs::path dir = dir_of(id);
  VORO_TRY_STATUS(paths::create_folders(dir));
  const fs::path file = dir / "status.jsonl";
  UniqueFd fd(paths::open_private_append(file));
  if (!fd.valid()) return errno_error("could not open " + file.string(), errno);
  // One line is a two-element array of time and status name, such as [5,"name"]; the check in
  // read_status_history accepts exactly this shape, so both must change together.
  std::string line = "[" + std::to_string(at) + ",\"" + std::string(proto::enum_name(status)) + "\"]\n";
  if (!paths::append_whole(fd.get(), line)) return errno_error("could not write " + file.string(), errno);
  return {};
}

std::vector<std::pair<std::uint64_t, proto::Status>> read_status_history(const proto::SessionId& id,
                                                                         std::size_t limit) {
  auto sound = [](const nlohmann::ordered_json& entry) {
    return entry.is_array() && entry.size() == 2 && entry[0].is_number_unsigned() && status_named(entry[1]);
  };
  versioned::Lines lines = versioned::load_lines(dir_of(id) / "status.jsonl", sound);
  if (lines.note) vorod::log(*lines.note);
  std::vector<std::pair<std::uint64_t, proto::Status>> out;
  for (const nlohmann::ordered_json& entry : lines.values) {
    // Dereferencing is sound only because the check given to load_lines already required a known
    // status name.
    out.emplace_back(entry[0].get<std::uint64_t>(), *status_named(entry[1]));
  }
  // Entries are in file order, so the newest are last: with 10 entries and a limit of 4, the first
  // 6 go.
  if (out.size() > limit) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
  return out;
}

void write_screen(const proto::SessionId& id, std::string_view bytes) {
  const fs::path dir = dir_of(id);
  if (!paths::create_folders(dir)) return;
  (void)write_replacing(dir / "screen.bin", bytes);
}

std::optional<std::string> read_screen(const proto::SessionId& id) { return read_whole(dir_of(id) / "screen.bin"); }

std::optional<ExitFile> read_exit(const proto::SessionId& id) {
  const fs::path file = dir_of(id) / "exit.json";
  std::optional<std::string> text = read_whole(file);
  if (!text) return std::nullopt;
  // With exceptions off, broken JSON yields a discarded value that is not an object, so it fails
  // the check below like any other wrong shape.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  auto code = doc.is_object() ? doc.find("code") : doc.end();
  auto at = doc.is_object() ? doc.find("at") : doc.end();
  // The order matters: types are tested before get is called. A code of 2147483648 is refused
  // since it would not fit the 32-bit field, and so is a negative time.
  const bool sound = doc.is_object() && code != doc.end() && code->is_number_integer() && at != doc.end() &&
                     at->is_number_unsigned() && code->get<std::int64_t>() >= INT32_MIN &&
                     code->get<std::int64_t>() <= INT32_MAX;
  if (!sound) {
    vorod::log(versioned::put_aside(file, "no exit record") + "; the program's end is not known");
    return std::nullopt;
  }
  return ExitFile{static_cast<std::int32_t>(code->get<std::int64_t>()), at->get<std::uint64_t>()};
}

// An empty tail counts as none, so callers need not test for it.
std::optional<std::string> read_tail(const proto::SessionId& id) {
  std::optional<std::string> tail = read_whole(dir_of(id) / "tail.bin");
  if (tail && tail->empty()) return std::nullopt;
  return tail;
}

void remove_tail(const proto::SessionId& id) {
  std::error_code ec;
  fs::remove(dir_of(id) / "tail.bin", ec);
}

void write_stopping(const proto::SessionId& id, std::uint32_t group) {
  const fs::path dir = dir_of(id);
  if (!paths::create_folders(dir)) return;
  (void)write_replacing(dir / "stopping", std::to_string(group));
}

std::optional<std::uint32_t> read_stopping(const proto::SessionId& id) {
  const fs::path file = dir_of(id) / "stopping";
  std::optional<std::string> text = read_whole(file);
  if (!text) return std::nullopt;
  // Written by hand or by an older build it may carry a line feed or a sign.
  std::string_view number = *text;
  const char* blanks = " \t\r\n\v\f";
  // On text of blanks alone the search returns npos, which min turns into the full length; the
  // next line's npos + 1 wraps to 0, leaving an empty number.
  number.remove_prefix(std::min(number.size(), number.find_first_not_of(blanks)));
  number = number.substr(0, number.find_last_not_of(blanks) + 1);
  // from_chars takes no leading plus, so " +123\n" is cut to "123" first. A minus, trailing
  // letters or a value above 32 bits still fail below.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  std::uint32_t value = 0;
  const char* end = number.data() + number.size();
  auto [ptr, ec] = std::from_chars(number.data(), end, value);
  if (number.empty() || ec != std::errc() || ptr != end) {
    vorod::log(versioned::put_aside(file, "no process group") + "; the stop it marked is forgotten");
    return std::nullopt;
  }
  return value;
}

void remove_stopping(const proto::SessionId& id) {
  std::error_code ec;
  fs::remove(dir_of(id) / "stopping", ec);
}

namespace {

// Takes the group's and others' bits off a file or folder (never through a
// link); whether it changed anything.
bool make_private(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  // Keeps only the owner's bits: 0644 becomes 0600 and 0755 becomes 0700.
  return ::chmod(p.c_str(), st.st_mode & 0700) == 0;
}

}  // namespace

// Looks at direct entries of the home folder and of the sessions folder without descending
// further; files inside session folders are left to make_files_private. A failed listing ends that
// walk, and the count so far still stands.
std::size_t make_home_private() {
  std::size_t changed = 0;
  std::error_code ec;
  for (fs::directory_iterator top(paths::voro_home(), ec), end; !ec && top != end; top.increment(ec)) {
    if (make_private(top->path())) ++changed;
  }
  ec.clear();
  for (fs::directory_iterator dirs(paths::sessions_dir(), ec), end; !ec && dirs != end; dirs.increment(ec)) {
    if (make_private(dirs->path())) ++changed;
  }
  return changed;
}

std::size_t make_files_private() {
  std::size_t changed = 0;
  std::error_code ec;
  for (fs::directory_iterator dirs(paths::sessions_dir(), ec), end; !ec && dirs != end; dirs.increment(ec)) {
    std::error_code inner;
    // is_directory follows links, so the second test is needed to keep the walk out of folders a
    // link points to.
    if (!dirs->is_directory(inner) || dirs->is_symlink(inner)) continue;
    for (fs::directory_iterator files(dirs->path(), inner); !inner && files != end; files.increment(inner)) {
      struct stat st;
      if (::lstat(files->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) continue;
      if (::chmod(files->path().c_str(), st.st_mode & 0700) == 0) ++changed;
    }
  }
  return changed;
}

fs::path record_path(const proto::SessionId& id) { return paths::session_dir(id.text()) / "session.json"; }

}  // namespace session_files

namespace vorod {

// Only builds the text, so that the same record can be both written to the folder and handed to
// the holder.
Result<std::string> session_record(const proto::SessionInfo& info) {
  nlohmann::ordered_json value;
  VORO_TRY_STATUS(proto::to_json(info, value));
  value["version"] = 1;
  return value.dump(2);
}

Status write_session_record(const proto::SessionId& id, std::string_view record) {
  return versioned::write_atomic(session_files::record_path(id), record);
}

}  // namespace vorod
