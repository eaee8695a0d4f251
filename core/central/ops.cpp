/*
 * Copies file trees into the history and compares live paths with what was saved there. copy_tree
 * walks folders recursively; for each file or link it prepares the parent folders, clears the
 * destination and then creates it anew. changed_since_saved finds the saved copy through
 * saved_copy_path, the same mapping a caller needs as the destination when saving. Links are
 * examined as links throughout, and the first failure is returned up through the recursion without
 * undoing earlier copies.
 */
#include "core/central/ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "core/central/items.h"
#include "core/i18n.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace central {
namespace {

namespace fs = std::filesystem;

Error io_error(std::string_view english, const fs::path& path, int err) {
  return errno_error(i18n::translate(english, {{"path", utf8::sanitize(path.native())}}), err);
}

std::optional<struct stat> lstat_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Makes `folder` a real folder: whatever else stands there is removed first.
Status replace_with_folder(const fs::path& folder) {
  if (std::optional<struct stat> st = lstat_of(folder)) {
    if (S_ISDIR(st->st_mode)) return {};
    // unlink removes a link itself, so the folder it points to keeps its contents.
    if (::unlink(folder.c_str()) != 0) return io_error("could not create the folder %{path}", folder, errno);
  }
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return io_error("could not create the folder %{path}", folder, errno);
  }
  return {};
}

// The folders above `dst`. Below `within`, a file or link in the way becomes
// a folder, so that no later copy is written through a link out of `within`.
Status make_parents(const fs::path& dst, const std::optional<fs::path>& within) {
  const fs::path parent = dst.parent_path();
  if (parent.empty()) return {};
  fs::path from = parent;
  std::vector<fs::path> below;
  if (within) {
    // Splits the parent at `within`: with within "/h" and parent "/h/files/etc", `from` becomes
    // "/h" and `below` holds "files" and "etc". A parent equal to `within` gives ".", which leaves
    // `below` empty. A parent outside it starts with "..", so the whole parent is made by
    // create_directories instead.
    const fs::path relative = parent.lexically_relative(*within);
    if (!relative.empty() && *relative.begin() != "..") {
      from = *within;
      if (relative != ".") {
        for (const fs::path& part : relative) below.push_back(part);
      }
    }
  }
  std::error_code ec;
  // This part may pass through existing links to folders; only the parts in `below` are forced to
  // be real folders.
  fs::create_directories(from, ec);
  if (ec) return io_error("could not create the folder %{path}", from, ec.value());
  fs::path at = from;
  // Works from the top down, because each level must be a real folder before the next is made
  // inside it.
  for (const fs::path& part : below) {
    at /= part;
    if (Status made = replace_with_folder(at); !made) return made;
  }
  return {};
}

// Clears the way for a new file or link at `dst` without touching a folder.
Status clear_entry(const fs::path& dst) {
  std::optional<struct stat> st = lstat_of(dst);
  // A folder is left in place, so the symlink or exclusive open that follows fails with EEXIST and
  // the caller gets that error.
  if (!st || S_ISDIR(st->st_mode)) return {};
  if (::unlink(dst.c_str()) != 0) return io_error("could not write %{path}", dst, errno);
  return {};
}

Status copy_link(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  // The target is read before the destination is cleared, so an unreadable link leaves the old
  // copy standing.
  const fs::path target = fs::read_symlink(src, ec);
  if (ec) return io_error("could not read %{path}", src, ec.value());
  if (Status cleared = clear_entry(dst); !cleared) return cleared;
  if (::symlink(target.c_str(), dst.c_str()) != 0) return io_error("could not create the link %{path}", dst, errno);
  return {};
}

Status copy_bytes(const fs::path& src, const fs::path& dst) {
  // O_NOFOLLOW refuses a link that took the file's place after copy_tree looked at it. O_NONBLOCK
  // keeps the open from waiting for a writer when the source is a named pipe.
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in.valid()) return io_error("could not read %{path}", src, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return io_error("could not read %{path}", src, errno);
  // Comes after the source has been opened and examined, so a failure there does not cost the
  // existing copy.
  if (Status cleared = clear_entry(dst); !cleared) return cleared;
  const mode_t mode = st.st_mode & 07777;
  // O_EXCL demands a newly created file, so nothing that appeared after the clearing is written
  // into. Mode 0600 keeps the content private to the owner until the final bits are set.
  UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return io_error("could not write %{path}", dst, errno);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("could not read %{path}", src, errno);
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest of the block is sent again from `done`.
    // If 65536 bytes were read and 40000 written, the next call sends the remaining 25536.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return io_error("could not write %{path}", dst, errno);
      }
      done += w;
    }
  }
  // fchmod ignores the umask, so a source with 0755 gives exactly 0755. It comes last, once all
  // bytes are written.
  if (::fchmod(out.get(), mode) != 0) return io_error("could not set the permissions of %{path}", dst, errno);
  return {};
}

// What a path holds as the history compares it: a link by its target
// (marked so that it never equals file bytes), a file by its bytes.
std::optional<std::string> compared_content(const fs::path& path) {
  std::optional<struct stat> st = lstat_of(path);
  if (!st) return std::nullopt;
  if (S_ISLNK(st->st_mode)) {
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    return std::string(1, '\0') + "link:" + target.native();
  }
  return read_file_bytes(path, static_cast<std::uintmax_t>(-1), false);
}

}  // namespace

Status copy_tree(const fs::path& src, const fs::path& dst, const std::optional<fs::path>& within) {
  std::optional<struct stat> st = lstat_of(src);
  if (!st) return {};
  if (S_ISDIR(st->st_mode)) {
    std::error_code ec;
    fs::directory_iterator it(src, ec);
    if (ec) return io_error("could not open the folder %{path}", src, ec.value());
    // The names are collected before anything is copied, so entries made by the copying cannot
    // change the walk.
    std::vector<fs::path> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return io_error("could not open the folder %{path}", src, ec.value());
      names.push_back(it->path().filename());
    }
    for (const fs::path& name : names) {
      if (Status copied = copy_tree(src / name, dst / name, within); !copied) return copied;
    }
    return {};
  }
  // Reached only for entries that are not folders; a destination folder is made when something is
  // to be put in it.
  if (Status made = make_parents(dst, within); !made) return made;
  if (S_ISLNK(st->st_mode)) return copy_link(src, dst);
  return copy_bytes(src, dst);
}

fs::path saved_copy_path(const fs::path& history, const fs::path& path) {
  // Every leading "/" goes: "//etc/x" joined as it is would leave the history.
  return history / "files" / path.relative_path();
}

bool changed_since_saved(const fs::path& history, const fs::path& path) {
  std::optional<std::string> now = compared_content(path);
  std::optional<std::string> saved = compared_content(saved_copy_path(history, path));
  if (!now && !saved) return false;
  if (!now || !saved) return true;
  return *now != *saved;
}

// "ab12\t1700000000\tfix" gives commit "ab12", label "fix" and `at` 1700000000000. Later tabs stay
// in the label, and a line without a second tab leaves the label as Version sets it by default.
std::optional<Version> parse_version_line(std::string_view line) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  Version version;
  version.commit = std::string(line.substr(0, tab));
  std::string_view rest = line.substr(tab + 1);
  const std::size_t second = rest.find('\t');
  std::string_view seconds = rest.substr(0, second);
  if (second != std::string_view::npos) version.label = std::string(rest.substr(second + 1));
  // from_chars does not accept a leading "+", so one is removed here; a second one makes the parse
  // fail.
  if (seconds.starts_with('+')) seconds.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  // The end test refuses trailing characters: "12x" parses as 12 but stops before the "x".
  if (seconds.empty() || ec != std::errc() || end != seconds.data() + seconds.size()) return std::nullopt;
  // A time past the end of 64-bit milliseconds is no time a commit has.
  if (value > std::numeric_limits<std::uint64_t>::max() / 1000) return std::nullopt;
  version.at = value * 1000;
  return version;
}

// Only builds the value and touches no file. The name and text are copied into it, so the caller's
// views need not outlive the call.
Change create_skill_change(Tool tool, std::string_view name, const std::optional<fs::path>& project,
                           std::string_view text) {
  Change change;
  change.id = ItemId{"novo"};
  change.op = Op::Create{tool, Kind::Skill, project, std::string(name), std::string(text)};
  return change;
}

}  // namespace central
