/*
 * Names the files, folders and sockets that Voro keeps, and does the file-system work around them:
 * private folders, whole appends, the stable program link and the trash. The names of its data
 * files start from voro_home(), which reads the environment again on each call, so a changed
 * VORO_HOME moves them together. Paths are compared through components(), as text and without
 * following links. Folders below the home are created with mode 0700 by create_folders(), while
 * ensure_home() looks after the home itself. What belongs to one project is named by
 * project_key().
 */
#include "core/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/i18n.h"
#include "core/procs.h"
#include "core/slug.h"
#include "core/versioned.h"

namespace fs = std::filesystem;

namespace paths {
namespace {

// Unix-domain socket paths must stay below these many bytes.
constexpr std::size_t kSocketLimit = 100;
// Compared with "<", so the longest path accepted has 103 bytes.
constexpr std::size_t kHolderSocketLimit = 104;
// "/" + 8 hex digits + ".sock", appended to the holder folder.
constexpr std::size_t kHolderSocketName = 14;

// For messages and for text that is compared or hashed; system calls take the path's own bytes
// instead.
std::string display(const path& p) { return text::lossy_utf8(p.native()); }

// The path's parts as the system reads them: the root as "/", then the names,
// without empty parts (repeated or trailing "/") or "." after the first part.
std::vector<std::string> components(const path& p) {
  const std::string& s = p.native();
  std::vector<std::string> out;
  if (!s.empty() && s.front() == '/') out.push_back("/");
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t end = s.find('/', i);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(i, end - i);
    // "/a//./b/" gives "/", "a", "b", while "./a" keeps its leading ".". A ".." stays a part like
    // any other.
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(std::move(part));
    i = end + 1;
  }
  return out;
}


// The parts of `p` after `base` when `base` is a prefix of them, else none.
std::optional<std::vector<std::string>> strip_prefix(const path& p, const path& base) {
  std::vector<std::string> parts = components(p);
  std::vector<std::string> head = components(base);
  // Whole parts are compared, so "/a/bc" is not inside "/a/b". Equal paths give an empty list,
  // which callers must tell apart from none.
  if (head.size() > parts.size() || !std::equal(head.begin(), head.end(), parts.begin())) {
    return std::nullopt;
  }
  return std::vector<std::string>(parts.begin() + head.size(), parts.end());
}

// The last part when it is a name (not the root, "." or "..").
std::optional<std::string> final_name(const path& p) {
  std::vector<std::string> parts = components(p);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

// Keeps the low 32 bits, padded to 8 digits: 0x1000000ab gives "000000ab". The ninth byte of the
// buffer is for the closing zero.
std::string hex8(std::uint64_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v & 0xffffffffu));
  return buf;
}

// The 64-bit FNV-1a hash with its standard constants. File and socket names are made from it, so
// any change here would make existing ones unreachable. Bytes are read as unsigned, so those above
// 127 hash the same on every platform.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Takes the error number as an argument, so the caller reads errno before building the message can
// overwrite it. The English text needs a %{path}.
Error io_error(std::string_view english, const path& p, int err) {
  return errno_error(i18n::translate(english, {{"path", display(p)}}), err);
}

// A regular file (links followed) with at least one execute bit.
bool is_executable_file(const path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

bool same_path(const path& a, const path& b) {
  // Equal text is the quick case; otherwise "/a//b/" and "/a/b" still match. The disk is not read,
  // so a link and its target count as different.
  return a.native() == b.native() || components(a) == components(b);
}

path home_dir() {
  const char* home = std::getenv("HOME");
  // Only an unset HOME gives /tmp. One set to an empty string gives an empty path, which tildify()
  // checks for.
  return home ? path(home) : path("/tmp");
}

path default_home() { return home_dir() / ".voro"; }

path voro_home() {
  const char* home = std::getenv("VORO_HOME");
  // A VORO_HOME set to an empty string is taken as it is and gives an empty path; create_folders()
  // and ensure_home() handle that case on their own.
  return home ? path(home) : default_home();
}

// Also true when VORO_HOME is set but spells out the default folder.
bool is_default_home() { return same_path(voro_home(), default_home()); }

std::optional<path> dev_home() {
  if (!is_default_home()) return std::nullopt;
  return home_dir() / ".voro-dev";
}

// Reads the link Linux keeps to the running program. None when the process is gone or the link may
// not be read. If the program's file was deleted, the system adds " (deleted)" to the name, and it
// is passed on like that.
std::optional<path> process_path(int pid) {
  std::error_code ec;
  path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

// These functions only put names together; the folders have to be created by whoever writes there.
path settings_path() { return voro_home() / "settings.json"; }
path state_path() { return voro_home() / "state.json"; }
path daemon_info_path() { return voro_home() / "daemon.json"; }
path daemon_lock() { return voro_home() / "daemon.lock"; }
path spawn_lock() { return voro_home() / "spawn.lock"; }
path log_path() { return voro_home() / "vorod.log"; }
path stable_bin() { return voro_home() / "bin" / "voro"; }
path crashes_dir() { return voro_home() / "crashes"; }
path sessions_dir() { return voro_home() / "sessions"; }
path session_dir(std::string_view session_id) { return sessions_dir() / session_id; }
path hooks_spool_path(std::string_view session_id) { return session_dir(session_id) / "hooks.spool"; }
path session_objects_dir(std::string_view session_id) { return session_dir(session_id) / "objects"; }
path services_dir() { return voro_home() / "services"; }
path service_dir(std::string_view service_id) { return services_dir() / service_id; }
path services_path() { return voro_home() / "services.json"; }
path portals_path() { return voro_home() / "portals.json"; }
path awake_path() { return voro_home() / "awake.json"; }
path window_apps_path() { return voro_home() / "window-apps.json"; }
path cloud_path() { return voro_home() / "cloud.json"; }
path pilot_path() { return voro_home() / "pilot.json"; }
path tasks_path() { return voro_home() / "tasks.json"; }
path schedules_path() { return voro_home() / "schedules.json"; }
path limits_path() { return voro_home() / "limits.json"; }
path probe_dir() { return voro_home() / "probe"; }
path router_path() { return voro_home() / "router.json"; }
path signals_path() { return voro_home() / "signals.json"; }
path conflicts_dir() { return voro_home() / "conflicts"; }
path forecast_path() { return voro_home() / "forecast.jsonl"; }
path machines_path() { return voro_home() / "machines.json"; }
path shipyard_path() { return voro_home() / "shipyard.json"; }
path clis_dir() { return voro_home() / "clis"; }
path worktrees_dir() { return voro_home() / "worktrees"; }
path pipelines_path() { return voro_home() / "pipelines.json"; }
path operations_path() { return voro_home() / "operations.json"; }
path automations_path() { return voro_home() / "automations.json"; }
path orchestrators_dir() { return voro_home() / "orchestrators"; }
path orchestrator_path(const path& project) { return orchestrators_dir() / (project_key(project) + ".json"); }
// Gives the project's .jsonl file under boards/, not a folder.
path board_dir(const path& project) { return voro_home() / "boards" / (project_key(project) + ".jsonl"); }
path browser_dir() { return voro_home() / "browser"; }
path project_browser_dir(const path& project) { return browser_dir() / project_key(project); }
path captures_dir() { return voro_home() / "capturas"; }

std::string short_tmp_prefix() {
  // The raw bytes, not the display text: two homes that differ only in invalid
  // UTF-8 must not share sockets.
  return "/tmp/voro-" + std::to_string(::getuid()) + "-" + hex8(fnv1a64(voro_home().native()));
}

path socket_path() {
  const char* env = std::getenv("VORO_SOCKET");
  // A VORO_SOCKET that is set wins and its length is not checked; an empty one counts as unset.
  if (env && *env) return path(env);
  path sock = voro_home() / "vorod.sock";
  if (sock.native().size() < kSocketLimit) return sock;
  return short_tmp_prefix() + ".sock";
}

path pty_dir() {
  path dir = voro_home() / "pty";
  // Room is left for the socket name that pty_socket() adds: a folder of 89 bytes gives 103 and
  // stays, one of 90 gives 104 and moves to /tmp.
  if (dir.native().size() + kHolderSocketName < kHolderSocketLimit) return dir;
  return short_tmp_prefix() + "-pty";
}

path pty_socket(std::string_view session_id) {
  // At most 8 characters of the id, as kHolderSocketName assumes; a longer name would break the
  // length check in pty_dir().
  std::string name(session_id.substr(0, 8));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return pty_dir() / (name + ".sock");
}

path browser_socket(const path& project) {
  path sock = project_browser_dir(project) / "devtools.sock";
  if (sock.native().size() < kHolderSocketLimit) return sock;
  // The short form uses the project's hash alone, without the readable name, so its length does
  // not depend on the project. For user 1000 it takes 45 bytes.
  return path(short_tmp_prefix() + "-browser") / (hex8(path_hash(project)) + ".sock");
}

path remote_machine(std::string_view name) {
  path sock = voro_home() / "machines" / (std::string(name) + ".sock");
  if (sock.native().size() < kSocketLimit) return sock;
  return short_tmp_prefix() + "-m-" + std::string(name) + ".sock";
}

// Inside the home, each missing folder is made with mode 0700, one level at a time; elsewhere the
// usual permissions apply. Folders that already exist keep the mode they have.
Status create_folders(const path& dir) {
  const path home = voro_home();
  // An empty home has no parts and would count as a prefix of every path, so it is ruled out
  // first.
  std::optional<std::vector<std::string>> inside = home.empty() ? std::nullopt : strip_prefix(dir, home);
  std::error_code ec;
  // For a folder inside the home this creates only the home and what lies above it; the loop below
  // makes the rest.
  fs::create_directories(inside ? home : dir, ec);
  if (ec) return io_error("could not create the folder %{path}", dir, ec.value());
  if (!inside) return {};
  path at = home;
  for (const std::string& part : *inside) {
    at /= part;
    // EEXIST is accepted because the folder may be there already, or another process may have just
    // made it.
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return io_error("could not create the folder %{path}", at, errno);
  }
  return {};
}

// Replaces an existing file at `to` in one step. It does not copy, so a move to another file
// system fails and comes back as an error.
Status rename_file(const path& from, const path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return errno_error(i18n::translate("could not rename %{from} to %{to}",
                                       {{"from", display(from)}, {"to", display(to)}}),
                       errno);
  }
  return {};
}

// Makes sure `dir` is a real folder, owned by this user, with mode exactly 0700. It uses lstat, so
// a link at that name counts as existing and is then refused when opened.
Status ensure_private_dir(const path& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return io_error("could not read the status of %{path}", dir, errno);
    if (dir.has_parent_path()) VORO_TRY_STATUS(create_folders(dir.parent_path()));
    // If another process creates the name first, the checks on the opened folder below decide
    // whether it will do.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return io_error("could not create the folder %{path}", dir, errno);
    }
  }
  // Checked through a descriptor, so that what is checked is what gets fixed
  // even if the name is swapped meanwhile.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link or a plain file at that name ends in one of these two.
    if (errno == ELOOP || errno == ENOTDIR) {
      return Error(i18n::translate("%{path} is not a folder", {{"path", display(dir)}}));
    }
    return io_error("could not open the folder %{path}", dir, errno);
  }
  Status out;
  // The owner is checked before the mode, so another user's folder is reported and left alone. The
  // mask 07777 covers the set-id and sticky bits, so 02700 is put back to 0700 as well.
  if (::fstat(fd, &st) != 0) {
    out = io_error("could not read the status of %{path}", dir, errno);
  } else if (st.st_uid != ::geteuid()) {
    out = Error(i18n::translate("%{path} belongs to another user", {{"path", display(dir)}}));
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    out = io_error("could not set the permissions of %{path}", dir, errno);
  }
  ::close(fd);
  return out;
}

namespace {

// Whether two paths name one folder, links followed; false when either
// cannot be read.
bool same_folder(const path& a, const path& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

// Gentler than ensure_private_dir(): the home may be a link, and one that belongs to another user
// is left as it is without an error. The mode is not touched either when VORO_HOME is the user's
// own home folder, which other programs share.
Status ensure_home() {
  const path home = voro_home();
  if (home.empty()) return {};
  // The root is its own parent, so the second test keeps "/" from being handled as its own parent
  // folder.
  if (home.has_parent_path() && home.parent_path() != home) VORO_TRY_STATUS(create_folders(home.parent_path()));
  if (::mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
    return io_error("could not create the folder %{path}", home, errno);
  }
  int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return io_error("could not open the folder %{path}", home, errno);
  struct stat st;
  Status out;
  if (::fstat(fd, &st) != 0) {
    out = io_error("could not read the status of %{path}", home, errno);
  } else if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 && !same_folder(home, home_dir()) &&
             ::fchmod(fd, 0700) != 0) {
    out = io_error("could not set the permissions of %{path}", home, errno);
  }
  ::close(fd);
  return out;
}

// Writes all of `bytes` or takes back what it wrote. It counts on a descriptor at the end of the
// file and on nobody else appending meanwhile, since the cut would take their bytes too.
bool append_whole(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Interrupted by a signal before anything was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk.
      const int err = n < 0 ? errno : ENOSPC;
      off_t end = ::lseek(fd, 0, SEEK_CUR);
      // If 120 of 300 bytes were added to a file of 1,000, the position is 1,120 and the file goes
      // back to 1,000. On something without a position, such as a pipe, lseek gives -1 and nothing
      // is cut.
      if (done > 0 && end >= static_cast<off_t>(done)) (void)!::ftruncate(fd, end - static_cast<off_t>(done));
      // The two calls above may have changed errno, and the caller reads it for the reason.
      errno = err;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// make_tree_private of one folder that exists as `st`.
void settle_tree(const path& dir, const struct stat& st, std::optional<std::int64_t> since, std::size_t& changed) {
  // Done before listing, so a folder its owner could not read can be opened on the next line. Only
  // changes that succeed are counted.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) == 0) ++changed;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat inner;
    // lstat does not follow links, so a link is neither a folder nor a file here and is passed
    // over, and the walk stays inside the tree.
    if (::lstat(it->path().c_str(), &inner) != 0) continue;
    if (S_ISDIR(inner.st_mode)) {
      // A folder last modified before `since` is skipped with all it holds, its own mode included.
      // A folder's time moves when entries are added, removed or renamed in it, not when a file's
      // content changes.
      if (!since || inner.st_mtim.tv_sec >= *since) settle_tree(it->path(), inner, since, changed);
    } else if (S_ISREG(inner.st_mode) && (inner.st_mode & 07777) != 0600 && ::chmod(it->path().c_str(), 0600) == 0) {
      ++changed;
    }
  }
}

}  // namespace

std::size_t make_tree_private(const path& dir, std::optional<std::int64_t> changed_since) {
  std::size_t changed = 0;
  struct stat st;
  // A missing folder, or a link in its place, gives 0. The top folder itself is settled whatever
  // its time is.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) settle_tree(dir, st, changed_since, changed);
  return changed;
}

int open_private_append(const path& file) {
  // The mode given here applies only to a new file; an older one is tightened below. The caller
  // closes the descriptor, and on -1 errno still holds the reason.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // Acts only when group or others have some permission; a failure is ignored and the file stays
  // open for writing.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  return fd;
}

Result<path> ensure_pty_dir() {
  path dir = pty_dir();
  // The folder may be under /tmp, where other users can create names too, so its owner is checked
  // as well as its mode.
  VORO_TRY_STATUS(ensure_private_dir(dir));
  return dir;
}

// Hashes the text as written, so "/a/b" and "/a/b/" give different values: callers have to spell a
// project's path in one way.
std::uint64_t path_hash(const path& p) { return fnv1a64(display(p)); }

std::string project_key(const path& project) {
  std::string name = text::lossy_utf8(final_name(project).value_or(""));
  // The slug is for people; the hash keeps apart two projects whose folders have the same name.
  return text::slug(name) + "-" + hex8(path_hash(project));
}

std::optional<path> find_executable(std::string_view name, std::string_view search_list) {
  // As in a shell, a name with a "/" is a path of its own and the list is not searched.
  if (name.find('/') != std::string_view::npos) {
    if (is_executable_file(path(name))) return path(name);
    return std::nullopt;
  }
  std::size_t i = 0;
  for (;;) {
    std::size_t end = search_list.find(':', i);
    std::string_view entry = search_list.substr(i, end == std::string_view::npos ? end : end - i);
    // An empty entry, as between two colons, leaves the bare name, which is looked up in the
    // current folder.
    path candidate = path(entry) / name;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    i = end + 1;
  }
}

path project_root(const path& dir) {
  path at = dir;
  for (;;) {
    std::error_code ec;
    // Any kind of entry counts, since Git's worktrees have a .git file rather than a folder. The
    // link itself is checked, so one with a missing target counts too.
    if (fs::exists(fs::symlink_status(at / ".git", ec))) return at;
    path parent = at.parent_path();
    // Ends at the root, which is its own parent, or at the empty path: "a/b" tries a/b, then a,
    // then the current folder. With nothing found, the folder asked about is the answer.
    if (at.empty() || parent == at) return dir;
    at = parent;
  }
}

std::optional<path> check_script(const path& project) {
  path script = project / ".voro" / "check";
  if (is_executable_file(script)) return script;
  return std::nullopt;
}

Status link_stable_bin(const path& program) {
  path link = stable_bin();
  // A link to itself could not be opened, and the program would be lost from its stable place.
  if (same_path(program, link)) return Error(i18n::translate("the link would point to itself"));
  std::error_code ec;
  path current = fs::read_symlink(link, ec);
  // Already right, so nothing is written.
  if (!ec && same_path(current, program)) return {};
  VORO_TRY_STATUS(create_folders(link.parent_path()));
  // The new link is made beside the old one and renamed over it, so the stable path does not go
  // missing in between. The process id keeps two running copies from using the same name; a
  // leftover with it is removed first, because symlink does not overwrite.
  path temp = link.parent_path() / (".voro-link-" + std::to_string(::getpid()));
  ::unlink(temp.c_str());
  if (::symlink(program.c_str(), temp.c_str()) != 0) {
    return io_error("could not create the link %{path}", temp, errno);
  }
  Status renamed = rename_file(temp, link);
  if (!renamed) ::unlink(temp.c_str());
  return renamed;
}

bool is_transient(const path& p) {
  // macOS runs some downloaded apps from a temporary copy under a folder of this name.
  if (display(p).find("/AppTranslocation/") != std::string::npos) return true;
  // The system call would stop reading at the zero byte and answer for a different path.
  if (p.native().find('\0') != std::string::npos) return false;
  struct statvfs fs_info;
  return ::statvfs(p.c_str(), &fs_info) == 0 && (fs_info.f_flag & ST_RDONLY) != 0;
}

namespace {

// The Path value of a .trashinfo file: the absolute path with every byte but
// unreserved ones and "/" written as %XX.
std::string trash_info_path(const path& p) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p.native()) {
    // A space becomes %20, and "é", two bytes in UTF-8, becomes %C3%A9.
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Local time without a zone, the form a .trashinfo file uses.
std::string trash_info_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// <name>, then <name> 1, <name> 2, ... until `taken` says no.
template <typename Taken>
std::string free_name(const std::string& name, Taken taken) {
  std::string candidate = name;
  // The number goes after the whole name: "a.txt", "a.txt 1", "a.txt 2".
  for (int n = 1; taken(candidate); ++n) candidate = name + " " + std::to_string(n);
  return candidate;
}

// A link with a missing target also counts as taken; otherwise the rename would replace it.
bool exists_no_follow(const path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The user's Trash as desktops on Linux lay it out: the item under files/,
// and beside it info/<name>.trashinfo with where it came from and when. The
// info file is created first and exclusively, which reserves the name.
Status move_to_user_trash(const path& p, const std::string& name) {
  path data;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask.
  if (xdg && xdg[0] == '/') {
    data = xdg;
  } else {
    data = home_dir() / ".local" / "share";
  }
  path trash = data / "Trash";
  VORO_TRY_STATUS(create_folders(data));
  // The order matters: Trash has to exist before the two folders inside it.
  for (const path& dir : {trash, trash / "files", trash / "info"}) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return io_error("could not create the folder %{path}", dir, errno);
    }
  }
  std::error_code ec;
  path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  std::string info_text = "[Trash Info]\nPath=" + trash_info_path(absolute.lexically_normal()) +
                          "\nDeletionDate=" + trash_info_date() + "\n";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string chosen = free_name(name, [&](const std::string& n) {
      return exists_no_follow(trash / "files" / n) || exists_no_follow(trash / "info" / (n + ".trashinfo"));
    });
    path info = trash / "info" / (chosen + ".trashinfo");
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // Another process took the name after free_name() looked, so a new one is chosen, up to 100
      // times.
      if (errno == EEXIST) continue;
      return io_error("could not write %{path}", info, errno);
    }
    // A short write counts as a failure, because half an info file could not lead the item back to
    // its place.
    bool written = ::write(fd, info_text.data(), info_text.size()) == static_cast<ssize_t>(info_text.size());
    int write_errno = errno;
    ::close(fd);
    if (!written) {
      ::unlink(info.c_str());
      return io_error("could not write %{path}", info, write_errno);
    }
    Status moved = rename_file(p, trash / "files" / chosen);
    // Without the item, its info file would describe something that is not in the Trash.
    if (!moved) ::unlink(info.c_str());
    return moved;
  }
  return Error(i18n::translate("could not find a free name for %{path} in the Trash", {{"path", display(p)}}));
}

}  // namespace

Status move_to_trash(const path& p) {
  std::optional<std::string> name = final_name(p);
  // With the default home, items go to the desktop's Trash wherever they lie. Any other home keeps
  // a trash folder of its own and takes only what is inside it, never the home itself.
  if (is_default_home()) {
    if (!name) return Error(i18n::translate("%{path} has no name", {{"path", display(p)}}));
    return move_to_user_trash(p, *name);
  }
  path home = voro_home();
  if (!strip_prefix(p, home) || same_path(p, home)) {
    return Error(i18n::translate("only files inside %{home} go to its trash", {{"home", display(home)}}));
  }
  path trash = home / "trash";
  VORO_TRY_STATUS(create_folders(trash));
  if (!name) return Error(i18n::translate("%{path} has no name", {{"path", display(p)}}));
  std::string chosen = free_name(*name, [&](const std::string& n) { return exists_no_follow(trash / n); });
  return rename_file(p, trash / chosen);
}

std::string tildify(const path& p) {
  path home = home_dir();
  // An empty home would match every path, so it is ruled out. With HOME at /home/u, "/home/u/x"
  // gives "~/x" and "/home/u2" stays whole.
  std::optional<std::vector<std::string>> rest = home.empty() ? std::nullopt : strip_prefix(p, home);
  if (!rest) return display(p);
  if (rest->empty()) return "~";
  std::string out = "~";
  for (const std::string& part : *rest) out += "/" + text::lossy_utf8(part);
  return out;
}

std::optional<std::string> info_plist_string(const path& bundle, std::string_view key) {
  const std::optional<std::string> read = versioned::read_bytes_or_none(bundle / "Contents" / "Info.plist");
  if (!read) return std::nullopt;
  const std::string& plist = *read;
  // Text that changes in the conversion was not valid UTF-8, as with a binary plist, and is not
  // searched.
  if (text::lossy_utf8(plist) != plist) return std::nullopt;
  std::string tag = "<key>" + std::string(key) + "</key>";
  // A plain text search, not an XML reader: the first such key counts, and its value is given as
  // written, with entities such as &amp; left in place.
  std::size_t at = plist.find(tag);
  if (at == std::string::npos) return std::nullopt;
  at = plist.find_first_not_of(" \t\r\n\f\v", at + tag.size());
  static constexpr std::string_view kOpen = "<string>";
  // The first test has to come first, since compare() throws on a position past the end.
  if (at == std::string::npos || plist.compare(at, kOpen.size(), kOpen) != 0) return std::nullopt;
  at += kOpen.size();
  std::size_t end = plist.find("</string>", at);
  if (end == std::string::npos) return std::nullopt;
  return plist.substr(at, end - at);
}

bool is_own_program(const path& p) {
  std::string s = display(p);
  // The shortest ending looked for below, "/.voro/bin/voro", has 15 bytes, so nothing this short
  // can match.
  if (s.size() <= 14) return false;
  if (ends_with(s, "/.voro/bin/voro") || ends_with(s, "/.voro-dev/bin/voro")) return true;
  std::optional<std::string> bundle;
  for (std::string_view inside : {"/Contents/Helpers/voro", "/Contents/Resources/bin/voro", "/Contents/MacOS/voro"}) {
    // "/Applications/Voro.app/Contents/MacOS/voro" leaves "/Applications/Voro.app".
    if (ends_with(s, inside)) bundle = s.substr(0, s.size() - inside.size());
  }
  if (!bundle || !ends_with(*bundle, ".app")) return false;
  std::string name = path(*bundle).stem().native();
  if (name == "Voro" || name == "Voro Dev") return true;
  // Lets an app that was renamed still be recognised by its identifier. The dot in the second test
  // accepts "com.voro.app.x" but not "com.voro.apple".
  std::optional<std::string> id = info_plist_string(*bundle, "CFBundleIdentifier");
  return id && (*id == "com.voro.app" || id->starts_with("com.voro.app."));
}

}  // namespace paths
