// Applying a plan: the staleness check, the version before, the edits, the
// read-back, the version after; on any failure every touched path is put
// back as it was. Undo and restore plans are built here from the history.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "cli/daemon/central/history.h"
#include "cli/daemon/central/writer.h"
#include "cli/daemon/runtime/log.h"
#include "core/central/items.h"
#include "core/central/validate.h"
#include "core/i18n.h"
#include "core/procs.h"
#include "core/runner.h"
#include "core/times.h"

namespace writer {

namespace fs = std::filesystem;
using namespace central;
using i18n::tr;

// One shared instance for the whole process. The hooks are optional: each call site in this file
// tests its hook first, so with none set the normal path runs.
Faults& faults() {
  static Faults f;
  return f;
}

namespace {

// An empty optional means the file could not be read and is kept apart from an empty file: the
// stale check in apply and roll_back both depend on that difference.
std::optional<std::string> read_bytes(const Path& p) {
  return read_file_bytes(p, static_cast<std::uintmax_t>(-1), true);
}

// lstat looks at the entry itself, so a link whose target is gone still counts as something there.
// move_path needs this, since rename would replace such a link.
bool exists_no_follow(const Path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_link(const Path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Compares text alone and asks nothing of the disk: "/a/./b" equals "/a/b", but a link and its
// target stay two different paths.
bool same_path(const Path& a, const Path& b) {
  return a.native() == b.native() || a.lexically_normal() == b.lexically_normal();
}

// The file a chain of links ends at (the path itself when it is no link).
Path resolve_links(Path path) {
  // The cap of 40 hops ends a cycle of links, which would otherwise loop for ever; what comes back
  // then is still a link.
  for (int hops = 0; hops < 40 && is_link(path); ++hops) {
    std::error_code ec;
    Path target = fs::read_symlink(path, ec);
    if (ec) break;
    // A relative target counts from the link's own folder, not from the working directory:
    // "/h/a/x" pointing to "../b/y" becomes "/h/a/../b/y".
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

Status remove_tree(const Path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) return Error(ec.message());
  return {};
}

}  // namespace

// Replaces a file whole: the bytes go to a temporary file in the same folder, which is then
// renamed over the target, so a reader sees the old content or the new, not a half. Links are
// resolved first, so the link survives and the file behind it changes. carry_out uses it for edits
// and roll_back for putting old bytes back.
Status write_file(const Path& requested, std::string_view bytes) {
  const Path path = resolve_links(requested);
  const Path dir = path.parent_path();
  if (dir.empty()) return Error("path without a folder");
  std::error_code ec;
  // The error is not looked at here: when the folder is missing, the open below fails and reports
  // it.
  fs::create_directories(dir, ec);
  mode_t mode = 0644;
  struct stat st {};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  // The mask keeps the set-id and sticky bits along with the nine permission bits.
  if (existed) mode = st.st_mode & 07777;
  // It sits beside the target because rename cannot cross file systems. For "CLAUDE.md" the name
  // is like ".CLAUDE.md.voro-4120-1700000000123": the process id, then the milliseconds.
  const Path temp = dir / ("." + file_name_text(path) + ".voro-" + std::to_string(::getpid()) + "-" +
                           std::to_string(times::now_ms()));
  // O_EXCL refuses a name that already exists, a link included, so the bytes cannot land in
  // another file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return errno_error("open", errno).context(tr("Could not write to %{dir}", {{"dir", dir.string()}}));
  }
  // The error number comes in as an argument, read before close and unlink can overwrite errno.
  auto fail = [&](const char* what, int err) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return errno_error(what, err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated; a result of 0 sets no errno and is reported as EIO.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename: otherwise a crash could leave the final name
  // pointing at an empty or partial file.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail("fsync", errno);
  }
  // open applies the umask to the mode: an old file of 0664 under umask 022 would come out as
  // 0644. fchmod sets the exact bits.
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (existed && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Not ours to give away: the file keeps the writer's owner.
  }
  ::close(fd);
  if (faults().before_rename) {
    // The hook gets the path with links resolved, when the temporary file is complete. A failure
    // here removes that file and leaves the target as it was.
    if (Status s = faults().before_rename(path); !s) {
      ::unlink(temp.c_str());
      return s;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return errno_error("rename", err);
  }
  // The rename is an entry in the folder, so the folder is synced too. A failure is not reported,
  // as the new file is already in place.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// Tries a rename and, when that fails, copies and then removes the source, which covers a trash on
// another file system. Used to trash, to bring back, and in both directions by roll_back. The
// source is removed only after the copy has exited with 0.
Status move_path(const Path& from, const Path& to) {
  const std::string refused = tr("Could not move %{path} to the trash", {{"path", from.string()}});
  if (const Path parent = to.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error(ec.message()).context(refused);
  }
  // Whatever is at the destination stays: a move never replaces.
  if (exists_no_follow(to)) return Error(std::string("something is already at ") + to.string()).context(refused);
  int err = 0;
  if (faults().rename) {
    // An injected error without a code becomes EIO: err must not be 0 here, or the real rename
    // would run and the copy would be skipped.
    if (Status s = faults().rename(from, to); !s) err = s.error().code() ? s.error().code() : EIO;
  }
  if (err == 0) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    err = errno;
  }
  runner::Command cp;
  cp.program = "/bin/cp";
  // -R copies folders with all they hold, and -p keeps modes and times, so what comes back from
  // the trash is like what went in.
  cp.args = {"-Rp", from.string(), to.string()};
  cp.timeout = std::chrono::minutes(5);
  Result<runner::Finished> copied = runner::run(cp);
  if (!copied) return std::move(copied).error();
  // A run that ended without an exit code counts as failed, just like a nonzero one; the source
  // has not been touched yet.
  if (!copied->code || *copied->code != 0) {
    return Error(text::lossy_utf8(copied->err)).context(refused);
  }
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return {};
  // stat follows links, so a link to a folder also takes this branch; remove_all then deletes the
  // link itself and not the folder behind it.
  if (S_ISDIR(st.st_mode)) return remove_tree(from);
  if (::unlink(from.c_str()) != 0) return errno_error("remove", errno);
  return {};
}

namespace {

// "2025-03-14-0932-517": local time to the minute, then the milliseconds.
std::string trash_name() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // The milliseconds within the second: a count of 1741944720517 gives 517.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d%02d-%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, static_cast<int>(ms));
  return buf;
}

// The operation's own trash folder, made exclusively: a clash takes a suffix.
Result<Path> make_trash_folder(const Path& central_dir) {
  const Path lixeira = central_dir / "lixeira";
  std::error_code ec;
  fs::create_directories(lixeira, ec);
  ::chmod(lixeira.c_str(), 0700);
  const std::string name = trash_name();
  // The first try has no suffix, the next ones get "-2", "-3" and so on up to "-999".
  for (int n = 1; n < 1000; ++n) {
    const Path dir = lixeira / (n == 1 ? name : name + "-" + std::to_string(n));
    // mkdir both tests and creates in one step, so two operations in the same millisecond cannot
    // end up sharing a folder.
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return errno_error("mkdir " + dir.string(), errno);
  }
  return Error("no free trash folder in " + lixeira.string());
}

// Rebuilds the full path under the folder: "/home/u/.claude/a.md" goes to
// "<folder>/home/u/.claude/a.md", so files of the same name from different places do not meet. The
// root has to be dropped, because joining with an absolute path would discard the folder.
Path place_in(const Path& folder, const Path& path) { return folder / path.relative_path(); }

// The state of one path before the first edit. `existed` set with `before` empty means something
// was there whose bytes could not be read, and roll_back leaves it alone.
struct Touched {
  Path path;
  bool existed = false;
  std::optional<std::string> before;
};

// What roll_back needs to reverse an operation. apply fills the first three lists before any edit
// runs, so they say what was intended; `untrashed` grows in carry_out and holds only moves that
// succeeded.
struct Run {
  std::vector<Touched> touched;
  std::vector<std::pair<Path, Path>> trash;
  std::vector<std::pair<Path, Path>> links;
  std::vector<std::pair<Path, Path>> untrashed;  // (path, the trash place it came from)
};

bool is_trash_path(const Run& run, const Path& p) {
  for (const auto& [path, place] : run.trash) {
    if (same_path(path, p)) return true;
  }
  return false;
}

// Performs one edit and stops at its first failure; undoing what came before is left to apply.
Status carry_out(const FileEdit& edit, Run& run) {
  if (const auto* w = std::get_if<Write>(&edit.action)) return write_file(edit.path, w->text);
  if (std::holds_alternative<Trash>(edit.action)) {
    // The place was chosen by apply and is already in the recorded manifest. Moving anywhere else
    // would leave undo unable to find the file.
    for (const auto& [path, place] : run.trash) {
      if (same_path(path, edit.path)) return move_path(edit.path, place);
    }
    return Error("trash without a destination");
  }
  if (const auto* l = std::get_if<Link>(&edit.action)) {
    const std::string what = tr("Could not create the link %{path}", {{"path", edit.path.string()}});
    if (faults().before_link) {
      if (Status s = faults().before_link(edit.path); !s) return std::move(s).error().context(what);
    }
    // symlink fails when the path is taken, so an edit that trashes the same path has to come
    // earlier in the plan, as link_to orders them.
    if (::symlink(l->target.c_str(), edit.path.c_str()) != 0) return errno_error("symlink", errno).context(what);
    return {};
  }
  if (std::holds_alternative<Unlink>(edit.action)) {
    // If a real file or folder has taken the link's place since, it stays and the edit still
    // counts as done.
    if (is_link(edit.path) && ::unlink(edit.path.c_str()) != 0) return errno_error("remove", errno);
    return {};
  }
  const auto& u = std::get<Untrash>(edit.action);
  // An occupied path is left as it is, and not noted in `untrashed`, so that a roll back does not
  // move away something this run did not bring.
  if (exists_no_follow(edit.path)) return {};
  VORO_TRY_STATUS(move_path(u.source, edit.path));
  run.untrashed.emplace_back(edit.path, u.source);
  return {};
}

// Checks a Write after the fact: the bytes on disk must equal the planned text and, when the edit
// carries a check, must hold no finding of severity Error. Other actions pass.
Status read_back(const FileEdit& edit) {
  const auto* w = std::get_if<Write>(&edit.action);
  if (!w) return {};
  const std::string file = file_name_text(edit.path);
  std::optional<std::string> text = read_bytes(edit.path);
  if (!text) {
    return Error("the file cannot be read").context(tr("Could not read %{file} back", {{"file", file}}));
  }
  if (*text != w->text) return Error(tr("%{file} did not come out as it should", {{"file", file}}));
  // Undo plans carry no check, so old content comes back even if it would not validate today.
  if (!edit.check) return {};
  validate::CheckTarget t;
  if (edit.check->folder) t.folder = *edit.check->folder;
  t.file_name = file;
  t.kind = edit.kind;
  t.tool = edit.tool;
  t.format = edit.format;
  for (const Diagnostic& d : validate::check_file(*text, t)) {
    if (d.severity == Severity::Error) {
      return Error(tr("%{file} became invalid (%{why})", {{"file", file}, {"why", d.message}}));
    }
  }
  return {};
}

// Best effort throughout: each step runs whatever the one before did.
void roll_back(const Run& run) {
  // Links go first: after link_to, the link sits on the very path the trashed folder must return
  // to, and the next loop skips an occupied path.
  for (const auto& [path, target] : run.links) {
    if (is_link(path)) ::unlink(path.c_str());
  }
  for (const auto& [path, place] : run.trash) {
    // The first test skips a file that never reached the trash, the second avoids covering what is
    // at the path now.
    if (exists_no_follow(place) && !exists_no_follow(path)) (void)move_path(place, path);
  }
  // What an undo brought back from the trash goes back there, so that it is
  // not lost when its path is cleared below.
  for (const auto& [path, source] : run.untrashed) {
    if (exists_no_follow(path) && !exists_no_follow(source)) (void)move_path(path, source);
  }
  for (const Touched& t : run.touched) {
    if (t.before) {
      std::optional<std::string> now = read_bytes(t.path);
      // Written only when the bytes differ, so files the run never reached are not rewritten.
      if (!now || *now != *t.before) (void)write_file(t.path, *t.before);
      continue;
    }
    // Only what this operation made goes: a file that was there but could
    // not be read is left as it is.
    if (t.existed || is_trash_path(run, t.path)) continue;
    struct stat st {};
    if (::stat(t.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(t.path.c_str());
  }
}

Error restored(const Error& e) { return Error(tr("%{e}. What was there before was restored.", {{"e", e.text()}})); }

// Describes the operation for the history. The `existed` flag is what later lets plan_undo choose
// between writing a file back and trashing one the operation made.
central_history::Manifest manifest_of(const PendingPlan& plan, const Run& run, std::uint64_t at) {
  central_history::Manifest m;
  m.kind = "op";
  m.label = plan.label;
  m.at = at;
  for (const ItemId& id : plan.items) m.items.push_back(id.text);
  for (const Touched& t : run.touched) m.files.push_back({t.path, t.existed});
  m.trash = run.trash;
  m.links = run.links;
  return m;
}

}  // namespace

// Runs a plan and returns the id of the version taken before the edits, the one plan_undo expects.
// Up to that first record no planned edit has run, so an early return needs no roll back; after
// it, a failed edit or read-back goes through roll_back.
Result<std::string> apply(const ApplyInput& input, const PendingPlan& plan) {
  for (const FileCheck& check : plan.checks) {
    std::optional<std::string> bytes = read_bytes(check.path);
    // A readable file is stale if the plan saw none there or saw another fingerprint; an
    // unreadable one is stale if the plan had read it. A file missing both times passes.
    const bool stale = bytes ? (!check.existed || fingerprint(*bytes) != check.fingerprint) : check.existed;
    if (stale) {
      return Error(tr("%{file} changed while you were confirming. Nothing was written: open it again.",
                      {{"file", file_name_text(check.path)}}));
    }
  }

  Run run;
  const std::uint64_t at = times::now_ms();
  std::optional<Path> trash_dir;
  for (const FileEdit& e : plan.edits) {
    // A path with two edits, such as the Trash and Link of link_to, gets one entry.
    const bool seen = std::any_of(run.touched.begin(), run.touched.end(),
                                  [&](const Touched& t) { return same_path(t.path, e.path); });
    if (!seen) run.touched.push_back({e.path, exists_no_follow(e.path), read_bytes(e.path)});
    if (std::holds_alternative<Trash>(e.action)) {
      // The folder is made at the first Trash and shared by the rest, so a plan without one leaves
      // no empty folder.
      if (!trash_dir) {
        Result<Path> made = make_trash_folder(input.central);
        if (!made) return std::move(made).error().context(tr("Could not save the history; nothing was written"));
        trash_dir = *made;
      }
      run.trash.emplace_back(e.path, place_in(*trash_dir, e.path));
    } else if (const auto* l = std::get_if<Link>(&e.action)) {
      run.links.emplace_back(e.path, l->target);
    }
  }
  std::vector<Path> paths;
  for (const Touched& t : run.touched) paths.push_back(t.path);

  central_history::Manifest manifest = manifest_of(plan, run, at);
  // Must come before the edits: this version holds the old bytes that undo and restore read back.
  Result<std::string> version = central_history::record(input.history, paths, manifest);
  if (!version) return std::move(version).error().context(tr("Could not save the history; nothing was written"));

  Status outcome;
  for (const FileEdit& e : plan.edits) {
    outcome = carry_out(e, run);
    if (!outcome) break;
  }
  if (outcome && faults().after_edits) {
    for (const FileEdit& e : plan.edits) faults().after_edits(e.path);
  }
  if (outcome) {
    // Reading back happens before the second record, so a bad result can still be rolled back and
    // does not enter the history as an "after" version.
    for (const FileEdit& e : plan.edits) {
      outcome = read_back(e);
      if (!outcome) break;
    }
  }
  if (!outcome) {
    roll_back(run);
    return restored(outcome.error());
  }

  // The other kind keeps plan_undo from accepting this version, since it takes "op" alone.
  manifest.kind = "after";
  // A failure is just logged: the edits are in place and verified, and the earlier version is
  // enough to undo them.
  if (Result<std::string> after = central_history::record(input.history, paths, manifest); !after) {
    vorod::log("central: version after \"" + plan.label + "\" not saved: " + after.error().text());
  }
  return *version;
}

// ---- undo and restore

namespace {

// lossy_utf8 replaces invalid sequences, so text that comes out unchanged was valid.
bool valid_utf8(std::string_view bytes) { return text::lossy_utf8(bytes) == bytes; }

}  // namespace

// Turns the manifest of an operation into edits that reverse it. The result goes through apply
// like any other plan, with its own stale check and its own "op" version.
Result<PendingPlan> plan_undo(const Path& history, std::string_view version) {
  std::optional<central_history::Manifest> m = central_history::manifest_at(history, version);
  if (!m) return Error(tr("That version no longer exists."));
  if (m->kind != "op") return Error(tr("Only Central operations are undone this way."));
  PendingPlan out;
  // Unlinks come before untrashes, because carry_out skips an Untrash whose path is still taken by
  // the link.
  for (const auto& [path, target] : m->links) out.edits.push_back({Unlink{}, path, std::nullopt, {}, {}, {}});
  for (const auto& [path, place] : m->trash) out.edits.push_back({Untrash{place}, path, std::nullopt, {}, {}, {}});
  for (const central_history::FileState& f : m->files) {
    const bool trashed =
        std::any_of(m->trash.begin(), m->trash.end(), [&](const auto& p) { return same_path(p.first, f.path); });
    // The Untrash above already brings this path back; a second edit for it would clash.
    if (trashed) continue;
    if (f.existed) {
      std::optional<std::string> bytes = central_history::file_at(history, version, f.path);
      // The path existed but its bytes are not in the version, so there is nothing to write and it
      // stays as it is.
      if (!bytes) continue;
      if (!valid_utf8(*bytes)) return Error(tr("That version is not text."));
      out.edits.push_back({Write{std::move(*bytes)}, f.path, std::nullopt, Format::Opaque{}, {}, {}});
    } else {
      struct stat st {};
      if (::stat(f.path.c_str(), &st) != 0) continue;
      // A file the operation created goes to the trash instead of being deleted, so whatever was
      // added to it since can be recovered.
      out.edits.push_back({Trash{}, f.path, std::nullopt, {}, {}, {}});
    }
  }
  for (const FileEdit& e : out.edits) out.plan.steps.push_back(step_of(e));
  out.checks = checks_of(out.edits);
  out.label = tr("Undo: %{label}", {{"label", m->label}});
  for (const std::string& id : m->items) out.items.push_back(ItemId{id});
  return out;
}

// Plans bringing one item's file back to a version: a Write when the version has the file, a Trash
// when it was recorded without it. Unlike undo, the Write carries a check, so apply rejects old
// content that no longer validates.
Result<PendingPlan> plan_restore(const std::vector<Item>& items, const Path& history, const ItemId& id,
                                 std::string_view version) {
  const Item* item = nullptr;
  for (const Item& i : items) {
    if (i.id.text == id.text) {
      item = &i;
      break;
    }
  }
  if (!item) return Error(tr("The item is gone."));
  if (!item->owner.is<Owner::You>() && !item->owner.is<Owner::Cli>()) {
    return Error(tr("It belongs to %{owner}: Voro does not touch it.", {{"owner", label(item->owner)}}));
  }
  if (const auto* ro = item->edit.get_if<Edit::ReadOnly>()) {
    return Error(tr("Read-only: %{why}.", {{"why", explain(ro->why)}}));
  }
  if (item->at.ptr) return Error(tr("Restore the version through the whole file."));
  const Path file = item->at.real;
  // The current time is the fallback for the label when the version is not in this file's list.
  std::uint64_t when = times::now_ms();
  for (const Version& v : central_history::versions(history, file)) {
    if (v.commit == version) when = v.at;
  }
  PendingPlan out;
  if (std::optional<std::string> bytes = central_history::file_at(history, version, file)) {
    if (!valid_utf8(*bytes)) return Error(tr("That version is not text."));
    std::optional<std::string> folder;
    // The folder name comes from the listed path while the write goes to the real one; with links
    // the two folders may be named differently.
    if (const Path parent = item->at.file.parent_path(); !parent.empty() && !file_name_text(parent).empty()) {
      folder = file_name_text(parent);
    }
    out.edits.push_back({Write{std::move(*bytes)}, file, Validation{folder}, item->format, item->tool, item->kind});
  } else {
    // Tells an unknown version, which is an error, from a known one in which this file was absent.
    if (!central_history::is_version_text(version) || !central_history::manifest_at(history, version)) {
      return Error(tr("That version no longer exists."));
    }
    out.edits.push_back({Trash{}, file, std::nullopt, item->format, item->tool, item->kind});
  }
  out.plan.steps.push_back(step_of(out.edits.front()));
  out.checks = checks_of(out.edits);
  out.label =
      tr("Restore %{title} to the version of %{when}", {{"title", item->title}, {"when", times::full_date(when)}});
  out.items.push_back(item->id);
  for (const Reader& r : item->readers) {
    if (std::find(out.plan.readers.begin(), out.plan.readers.end(), r.tool) == out.plan.readers.end()) {
      out.plan.readers.push_back(r.tool);
    }
  }
  return out;
}

}  // namespace writer
