/*
 * Takes a working folder back to an earlier restore point, and completes that work when a stop cut
 * it short. undo first records the folder as it stands, the safety point, then diffs the target
 * against the turn's end or that safety point into paths to write and paths to delete. A journal
 * with both lists reaches the disk before the first file changes and is deleted after the work, so
 * a journal found later marks an unfinished undo. When a deletion or the checkout fails, the same
 * lists lead back to the safety point. finish_cut_undos takes up leftover journals and compares
 * blob ids, touching only paths still in their state from before the undo.
 */
#include "cli/daemon/checkpoint/undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder_socket.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/activity.h"
#include "cli/daemon/session/session.h"
#include "cli/words.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace vorod::checkpoint {
namespace {

namespace fs = std::filesystem;
using i18n::tr;
using Json = nlohmann::ordered_json;

struct Listed {
  std::vector<std::string> write;   // paths that get the target's content
  std::vector<std::string> remove;  // paths the target lacks
};

std::string joined(const std::vector<std::string>& items) { return words::join(items, ", "); }

// The fields of NUL-separated output, empty ones kept: they end a listing.
std::vector<std::string> nul_fields(std::string_view text) {
  // The NUL that ends the last field adds no empty one: "A", NUL, "b.txt", NUL gives two fields,
  // while two NULs in a row give an empty field between them.
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t nul = text.find('\0');
    out.emplace_back(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return out;
}

// `diff --name-status` from `from` to `to`: the paths `from` lacks go to
// remove, every other difference to write.
Result<Listed> differences(const RepoPaths& repo, const std::optional<fs::path>& extra, std::string_view from,
                           std::string_view to) {
  runner::Command c = store_command(repo, extra);
  // With --no-renames each record is one status and one path, which the loop below needs to step
  // by two; a rename record would carry two paths and shift everything after it.
  c.args.insert(c.args.end(), {"diff", "--name-status", "-z", "--no-renames", std::string(from), std::string(to)});
  Result<runner::Finished> done = runner::run(c);
  if (!done) return std::move(done).error().context(tr("failed to run git"));
  if (done->code != 0) {
    std::string err = utf8::sanitize(done->err);
    while (!err.empty() && std::isspace(static_cast<unsigned char>(err.back()))) err.pop_back();
    return Error(err).context(tr("restore point not found"));
  }
  std::vector<std::string> fields = nul_fields(done->out);
  Listed listed;
  // For M a.txt, A b.txt and D c.txt, write gets a.txt and c.txt and remove gets b.txt: D means
  // the first commit holds a path the second lacks, so it has to be written again. A status
  // without a path after it is ignored.
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (fields[i].empty() || fields[i + 1].empty()) break;
    (fields[i] == "A" ? listed.remove : listed.write).push_back(fields[i + 1]);
  }
  return listed;
}

// Writes `paths` from `commit` into the work tree through a private index;
// standard error of the checkout goes to a file so that a long one never
// blocks on a full pipe.
Status checkout(const RepoPaths& repo, const std::optional<fs::path>& extra, std::string_view commit,
                const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  const fs::path index = temporary_index(repo);
  // Declared after index and destroyed before it, so the reference stays valid and each return
  // below removes the private index, the failing ones included.
  struct Cleanup {
    const fs::path& index;
    ~Cleanup() { remove_index(index); }
  } cleanup{index};
  // read-tree loads the whole commit into the private index, and checkout-index then writes only
  // the paths it is fed. Both commands have to name the same GIT_INDEX_FILE; without it git would
  // work on the project's own index. store_command must have filled env, which is dereferenced
  // here.
  runner::Command read = store_command(repo, extra);
  read.env->emplace_back("GIT_INDEX_FILE", index.string());
  read.args.insert(read.args.end(), {"read-tree", std::string(commit)});
  if (Result<std::string> r = run_git(read); !r) return std::move(r).error();

  runner::Command co = store_command(repo, extra);
  co.env->emplace_back("GIT_INDEX_FILE", index.string());
  // -f lets git overwrite files that exist; without it they would be kept as they are. -z matches
  // the NUL bytes join_nul puts between the paths, so a path may contain a newline.
  co.args.insert(co.args.end(), {"checkout-index", "-f", "-z", "--stdin"});
  FILE* err = std::tmpfile();
  if (err == nullptr) return errno_error("checkout", errno);
  struct Close {
    FILE* f;
    ~Close() { std::fclose(f); }
  } close_err{err};
  Result<runner::Child> child = runner::spawn(co, {.in = runner::Stdio::Pipe, .err_fd = ::fileno(err)});
  if (!child) return std::move(child).error();
  int in = child->take_stdin();
  const std::string list = join_nul(paths);
  const bool write_failed = !holder::write_all(in, list.data(), list.size());
  // Kept at once, because the close and the wait below can change errno before the failed write is
  // reported.
  int saved = errno;
  ::close(in);
  // The pipe is closed before this wait because checkout-index reads its list up to the end of
  // input and would not exit otherwise. Waiting before the error returns means the child is reaped
  // when the write failed too.
  int status = child->wait();
  if (write_failed) return errno_error("checkout", saved);
  if (status == -1) return errno_error("checkout", errno);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string text;
    // The child wrote through the same open file, which leaves the shared offset at the end of its
    // message; without going back the read would find nothing.
    std::rewind(err);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, err)) > 0;) text.append(buf, n);
    text = utf8::sanitize(text);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t start = text.find_first_not_of(" \t\r\n");
    return Error(tr("could not restore the files: %{error}", {{"error", start == std::string::npos ? "" : text.substr(start)}}));
  }
  return {};
}

// lstat does not follow links, so a symlink whose target is missing still counts as present. A
// path that cannot be examined counts as missing.
bool on_disk(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Deletes the paths; the ones that are still there afterwards.
std::vector<std::string> delete_paths(const RepoPaths& repo, const std::vector<std::string>& paths) {
  // remove_with_empty_parents returns nothing, so a failed deletion shows only by looking again.
  // It also drops emptied folders, which makes room when the target has a file d where the folder
  // now holds only d/x.
  std::vector<std::string> stuck;
  for (const std::string& p : paths) {
    remove_with_empty_parents(repo.top, p);
    if (on_disk(fs::path(repo.top) / p)) stuck.push_back(p);
  }
  return stuck;
}

// The blob ids `commit` holds for `paths` (a path it lacks is absent).
std::map<std::string, std::string> blobs_of(const RepoPaths& repo, const std::optional<fs::path>& extra,
                                            std::string_view commit, const std::vector<std::string>& paths) {
  std::map<std::string, std::string> out;
  if (paths.empty()) return out;
  runner::Command c = store_command(repo, extra);
  c.args.insert(c.args.end(), {"ls-tree", "-r", "-z", "--full-tree", std::string(commit), "--"});
  c.args.insert(c.args.end(), paths.begin(), paths.end());
  Result<runner::Finished> done = runner::run(c);
  if (!done || done->code != 0) return out;
  for (const std::string& line : nul_fields(done->out)) {
    std::size_t tab = line.find('\t');
    // A line reads mode, type, id, tab, path. For "100644 blob " and a 40-digit id the last space
    // before the tab is at 11 and the tab at 52, so the id is the 52 - 11 - 1 = 40 characters
    // between them. Searching backwards from the tab keeps spaces in the path out of it.
    if (tab == std::string::npos || tab < 41) continue;
    out[line.substr(tab + 1)] = line.substr(line.rfind(' ', tab) + 1, tab - line.rfind(' ', tab) - 1);
  }
  return out;
}

// The blob id the file on disk would get; none when it is missing or not a
// regular file git can hash.
std::optional<std::string> disk_blob(const RepoPaths& repo, const std::string& path) {
  struct stat st {};
  // A symlink or folder gives none, and finish_one then takes such a path as changed by someone
  // else and leaves it alone.
  if (::lstat((fs::path(repo.top) / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  runner::Command c = store_command(repo);
  // Without -w git only computes the id and stores no object. The path is relative, so the command
  // has to run in the top folder.
  c.args.insert(c.args.end(), {"hash-object", "--", path});
  Result<std::string> id = run_git(c);
  if (!id) return std::nullopt;
  return *id;
}

// Puts every listed path back to `point`: its content where the point holds
// the path, gone where it does not.
Status put_back(const RepoPaths& repo, const std::string& point, const Listed& listed) {
  // Both lists are looked up again because they were made for the target, not for this point: a
  // file the undo was to recreate is in listed.write, yet the safety point may not hold it, and
  // then it has to go.
  std::vector<std::string> all = listed.write;
  all.insert(all.end(), listed.remove.begin(), listed.remove.end());
  std::map<std::string, std::string> held = blobs_of(repo, std::nullopt, point, all);
  std::vector<std::string> back, gone;
  for (const std::string& p : all) (held.contains(p) ? back : gone).push_back(p);
  delete_paths(repo, gone);
  return checkout(repo, std::nullopt, point, back);
}

// Holds the undo between its deletions and its checkout while the named file
// exists, for the test that stops a daemon in the middle of an undo. Only a
// home other than the default one honours it.
void test_pause() {
  const char* marker = std::getenv("VORO_TEST_UNDO_PAUSE");
  if (marker == nullptr || *marker == '\0' || paths::is_default_home()) return;
  // Creating the file shows the test that the deletions are done; the undo goes on once the file
  // is deleted.
  int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  while (on_disk(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// finish_one reads these fields back by the same names, so a renamed key has to change there too.
// Note that listed.remove is stored as "delete".
Json journal_json(const proto::SessionId& session, const UndoRequest& request, const RepoPaths& repo,
                  const RestorePoint& safety, const Listed& listed) {
  Json j;
  j["session"] = session.text();
  j["target"] = request.target;
  j["safety"] = safety.commit;
  j["top"] = repo.top;
  j["store"] = repo.store.string();
  j["objects"] = repo.objects.string();
  if (request.extra) j["extra"] = request.extra->string();
  j["write"] = listed.write;
  j["delete"] = listed.remove;
  j["version"] = 1;
  return j;
}

// The original error stays the outer message and the safety point's commit goes beneath it, so
// that the user can still find the state from before the undo.
Error with_safety(Error e, const RestorePoint& safety) {
  return Error(tr("safety point %{commit}", {{"commit", safety.commit}})).context(e.text());
}

std::string display_name(DaemonState& state, const proto::SessionId& id) {
  if (SessionHandle s = session(state, id)) return s->info().display_name();
  return id.short_id();
}

std::string prefix10(std::string_view id) { return std::string(id.substr(0, 10)); }

}  // namespace

// finish_cut_undos builds the same file name by hand, so the two must change together. There is
// one journal per session, and a second undo would replace the first one's.
fs::path journal_path(const proto::SessionId& session) {
  return paths::session_dir(session.text()) / "restore.json";
}

// The commit the newest Changes entry leads to, taken from the live session if it has one, else
// from the activity file, where the last match wins because the whole file is read in order. An
// undo records such an entry itself, so the next undo starts from the state the previous one left.
std::optional<std::string> last_changes_to(DaemonState& state, const proto::SessionId& id) {
  std::vector<proto::ActivityEntry> entries;
  if (SessionHandle s = session(state, id)) entries = s->activity();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (auto* c = it->kind.get_if<proto::ActivityKind::Changes>()) return c->to;
  }
  std::optional<std::string> found;
  for (const Json& line : activity::read_file(id.text(), 0)) {
    Result<proto::ActivityEntry> e = proto::from_json_text<proto::ActivityEntry>(line.dump());
    if (!e) continue;
    if (auto* c = e->kind.get_if<proto::ActivityKind::Changes>()) found = c->to;
  }
  return found;
}

Result<UndoDone> undo(DaemonState& state, const UndoRequest& request) {
  const std::string name = display_name(state, request.session);
  if (!git::full_commit_id(request.target)) return Error(request.target).context(tr("restore point not found"));
  std::optional<std::string> last;
  // With extra set the undo covers the whole tree: last stays empty, the safety point becomes the
  // state to compare with, and the check for later changes below is skipped.
  if (!request.extra) {
    last = last_changes_to(state, request.session);
    if (!last) return Error(tr("%{name} has not changed any file yet", {{"name", name}}));
  }
  Result<RepoPaths> repo = open_repo(request.folder, store_dir(request.session));
  if (!repo) return std::move(repo).error();
  Result<RestorePoint> target = read_restore_point(*repo, request.target, request.extra);
  if (!target) return std::move(target).error();
  // Taken before any file is touched. From here on each error goes through with_safety, since this
  // commit is the way back.
  Result<RestorePoint> safety = write_restore_point(*repo, request.latest);
  if (!safety) return std::move(safety).error();

  // Own undo: only what differs between the target and the turn's end, and
  // only when none of it changed since. Otherwise the whole tree.
  const std::string& from_state = last ? *last : safety->commit;
  if (last && !git::full_commit_id(*last)) {
    return with_safety(Error(*last).context(tr("restore point not found")), *safety);
  }
  Result<Listed> listed = differences(*repo, request.extra, request.target, from_state);
  if (!listed) return with_safety(std::move(listed).error(), *safety);
  if (last) {
    // Say the turn left a.txt with content B and the target has A. If the safety point still has
    // B, a.txt is rewritten; if it has C, a.txt is in changed_since and the undo ends here with
    // the folder untouched.
    std::vector<std::string> since = changed_files(*repo, *last, safety->commit);
    std::set<std::string> changed_since(since.begin(), since.end());
    // Only the write list is asked for, because each path in listed->remove is one the turn's end
    // holds by the way differences sorts them.
    std::map<std::string, std::string> in_last = blobs_of(*repo, std::nullopt, *last, listed->write);
    std::vector<std::string> overwritten;
    for (const auto* list : {&listed->write, &listed->remove}) {
      for (const std::string& p : *list) {
        // A file on disk that neither the turn's end nor the safety point
        // holds (ignored, too large, secret-looking) would be overwritten too.
        bool stray = !changed_since.contains(p) && !in_last.contains(p) && list == &listed->write &&
                     on_disk(fs::path(repo->top) / p);
        if (changed_since.contains(p) || stray) overwritten.push_back(p);
      }
    }
    if (!overwritten.empty()) {
      return with_safety(Error(tr("%{name}: undoing would overwrite changes made after the turn to %{files}; "
                                  "nothing was undone",
                                  {{"name", name}, {"files", joined(overwritten)}})),
                         *safety);
    }
  }
  // With a cut listing, a path missing from the target may have existed then without being listed,
  // so its absence is no reason to delete it.
  if (target->cut && !listed->remove.empty()) {
    log("undo of " + request.session.short_id() + " to a restore point with a cut listing kept " +
        joined(listed->remove));
    listed->remove.clear();
  }

  const fs::path journal = journal_path(request.session);
  if (!listed->write.empty() || !listed->remove.empty()) {
    Status saved =
        versioned::write_atomic_synced(journal, journal_json(request.session, request, *repo, *safety, *listed).dump(2));
    if (!saved) return with_safety(std::move(saved).error(), *safety);
    // Nothing is written while a path could not be deleted; the failure branch below then restores
    // the paths already gone.
    std::vector<std::string> stuck = delete_paths(*repo, listed->remove);
    test_pause();
    Status written = stuck.empty() ? checkout(*repo, request.extra, request.target, listed->write)
                                   : Status(Error(tr("could not restore the files: %{error}",
                                                     {{"error", joined(stuck)}})));
    if (!written) {
      // The journal goes only after the attempt to put the files back, so a stop during it still
      // leaves finish_one something to work from.
      Status back = put_back(*repo, safety->commit, *listed);
      if (!back) log("undo of " + request.session.short_id() + " could not put the files back: " + back.error().text());
      std::error_code ec;
      fs::remove(journal, ec);
      return with_safety(std::move(written).error(), *safety);
    }
  }
  // With the safety point as parent, a folder that did not change gives that same point back, and
  // the recorded change then counts no files.
  Result<RestorePoint> after = write_restore_point(*repo, *safety);
  if (!after) return with_safety(std::move(after).error(), *safety);
  std::uint32_t files = record_changes(state, request.session, *repo, safety->commit, after->commit, true);
  std::error_code ec;
  fs::remove(journal, ec);
  log("session " + request.session.short_id() + " restored to " + prefix10(request.target));
  return UndoDone{*repo, *safety, *after, files};
}

namespace {

std::vector<std::string> strings_of(const Json& j, const char* key) {
  std::vector<std::string> out;
  if (!j.contains(key) || !j[key].is_array()) return out;
  for (const Json& v : j[key]) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

void finish_one(const fs::path& file, const proto::SessionId& session) {
  Result<std::optional<std::string>> text = versioned::read_file(file);
  // The false argument makes a syntax error give a discarded value instead of an exception; like
  // the null value used when there is no text, it fails the is_object test below.
  Json j = text && *text ? Json::parse(**text, nullptr, false) : Json();
  auto field = [&](const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
  };
  const std::string target = field("target"), safety = field("safety");
  if (!j.is_object() || !git::full_commit_id(target) || !git::full_commit_id(safety) || field("top").empty()) {
    // Under its new name finish_cut_undos no longer finds the journal, so it is not tried again,
    // and the time in the name keeps earlier ones from being overwritten.
    fs::path aside = versioned::with_name_suffix(file, ".bad-" + std::to_string(times::now_ms()));
    std::error_code ec;
    fs::rename(file, aside, ec);
    log("undo journal of " + session.short_id() + " is unreadable, kept at " + aside.string());
    return;
  }
  RepoPaths repo{field("top"), field("store"), field("objects")};
  std::optional<fs::path> extra;
  if (!field("extra").empty()) extra = field("extra");
  Listed listed{strings_of(j, "write"), strings_of(j, "delete")};

  // The journal does not say how far the undo got, so each path's present content is compared with
  // what the safety point and the target hold for it.
  std::map<std::string, std::string> before = blobs_of(repo, std::nullopt, safety, listed.write);
  std::map<std::string, std::string> wanted = blobs_of(repo, extra, target, listed.write);
  std::map<std::string, std::string> removed_before = blobs_of(repo, std::nullopt, safety, listed.remove);
  std::vector<std::string> write, remove, left;
  for (const std::string& p : listed.write) {
    std::optional<std::string> now = disk_blob(repo, p);
    // If the safety point has X and the target Y, a file with Y is done, one with X is still to be
    // written, and one with Z was changed since and is left. A path the safety point lacks is
    // written only while nothing stands there.
    bool at_after = now && wanted.contains(p) && *now == wanted[p];
    bool at_before = before.contains(p) ? (now && *now == before[p]) : !on_disk(fs::path(repo.top) / p);
    if (at_after) continue;
    (at_before ? write : left).push_back(p);
  }
  for (const std::string& p : listed.remove) {
    // Already deleted, or gone for another reason; either way nothing is left to do.
    if (!on_disk(fs::path(repo.top) / p)) continue;
    std::optional<std::string> now = disk_blob(repo, p);
    bool at_before = removed_before.contains(p) && now && *now == removed_before[p];
    (at_before ? remove : left).push_back(p);
  }
  delete_paths(repo, remove);
  Status written = checkout(repo, extra, target, write);
  if (!written) log("finishing the undo of " + session.short_id() + ": " + written.error().text());
  if (!left.empty()) log("finishing the undo of " + session.short_id() + " left " + joined(left) + " as it was");

  // If the safety point cannot be read, the new restore point is written without a parent.
  std::optional<RestorePoint> parent;
  if (Result<RestorePoint> s = read_restore_point(repo, safety)) parent = *s;
  if (Result<RestorePoint> after = write_restore_point(repo, parent)) {
    LineCount count = change_counts(repo, safety, after->commit);
    proto::ActivityEntry entry{
        times::now_ms(),
        proto::ActivityKind{proto::ActivityKind::Changes{safety, after->commit, count.files, count.added,
                                                         count.removed, true}}};
    // There is no DaemonState here to reach a live session through, so the entry goes straight to
    // the activity file that last_changes_to falls back on.
    if (Result<std::string> line = proto::to_json_text(entry)) activity::append_file(session.text(), *line);
  }
  std::error_code ec;
  // Deleted last: after a stop before this line the next pass finds the written files at the
  // target's ids and skips them.
  fs::remove(file, ec);
  log("finished an undo of " + session.short_id() + " that a stop cut short");
}

}  // namespace

void finish_cut_undos() {
  std::error_code ec;
  // The id is a placeholder; only the parent folder, which holds the sessions' folders, is used.
  const fs::path sessions = paths::session_dir("x").parent_path();
  // A missing sessions folder sets ec and ends the loop before its first round, and an error while
  // stepping on ends it too.
  for (fs::directory_iterator it(sessions, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path() / "restore.json";
    std::optional<proto::SessionId> id = proto::SessionId::parse(it->path().filename().string());
    if (!id || !on_disk(file)) continue;
    finish_one(file, *id);
  }
}

}  // namespace vorod::checkpoint
