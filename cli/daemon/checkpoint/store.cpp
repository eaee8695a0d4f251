#include "cli/daemon/checkpoint/store.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "cli/daemon/checkpoint/point_state.h"
#include "cli/daemon/holder/holder_socket.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/utf8.h"

namespace vorod::checkpoint {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

void set_env(runner::Command& command, std::string name, std::string value) {
  if (!command.env) command.env.emplace();
  command.env->emplace_back(std::move(name), std::move(value));
}

std::string trim_end(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string trim(std::string text) {
  text = trim_end(std::move(text));
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::atomic<std::uint64_t> index_counter{0};

// The private environment of one write: the store's objects and `index`.
runner::Command private_command(const RepoPaths& repo, const fs::path& index) {
  runner::Command c = store_command(repo);
  set_env(c, "GIT_INDEX_FILE", index.string());
  return c;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

Status add_untracked(const RepoPaths& repo, const fs::path& index, const std::vector<std::string>& entries) {
  runner::Command c = private_command(repo, index);
  c.args.insert(c.args.end(), {"add", "--pathspec-from-file=-", "--pathspec-file-nul"});
  Result<runner::Child> child = runner::spawn(c, {.in = runner::Stdio::Pipe});
  if (!child) return std::move(child).error();
  int in = child->take_stdin();
  const std::string list = join_nul(entries);
  holder::write_all(in, list.data(), list.size());  // a failed write only leaves files out
  ::close(in);
  if (child->wait() == -1) return errno_error("git add", errno);
  return {};
}

Result<std::string> run_git(const runner::Command& command) {
  Result<runner::Finished> done = runner::run(command);
  if (!done) return std::move(done).error().context(tr("failed to run git"));
  if (done->code != 0) return Error(trim(utf8::sanitize(done->err)));
  return trim_end(utf8::sanitize(done->out));
}

runner::Command store_command(const RepoPaths& repo, const std::optional<fs::path>& extra) {
  runner::Command c = git::isolated_command(repo.top);
  set_env(c, "GIT_OBJECT_DIRECTORY", repo.store.string());
  std::string alternates = repo.objects.string();
  if (extra) alternates += ":" + extra->string();
  set_env(c, "GIT_ALTERNATE_OBJECT_DIRECTORIES", alternates);
  return c;
}

Result<fs::path> common_objects_dir(const fs::path& dir) {
  runner::Command c = git::isolated_command(dir);
  c.args.insert(c.args.end(), {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  Result<std::string> out = run_git(c);
  if (!out) return std::move(out).error().context(tr("not a git repository"));
  return fs::path(*out) / "objects";
}

Result<RepoPaths> open_repo(const fs::path& dir, const fs::path& store) {
  runner::Command c = git::isolated_command(dir);
  c.args.insert(c.args.end(), {"rev-parse", "--show-toplevel"});
  Result<std::string> top = run_git(c);
  if (!top) return std::move(top).error().context(tr("not a git repository"));
  Result<fs::path> objects = common_objects_dir(*top);
  if (!objects) return std::move(objects).error();
  std::error_code ec;
  // The store holds copies of the user's files: private like the session folder.
  if (fs::create_directories(store, ec)) fs::permissions(store, fs::perms::owner_all, ec);
  if (ec) return Error(ec.message()).context(store.string());
  return RepoPaths{*top, store, *objects};
}

bool secret_looking(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() < 4) return false;
  auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.substr(name.size() - s.size()) == s; };
  return name.starts_with(".env") || (name.size() >= 6 && name.starts_with("id_rsa")) ||
         (name.size() >= 10 && name.starts_with("id_ed25519")) || ends(".pem") || ends(".key") || ends(".p12") ||
         ends(".pfx");
}

Untracked collect_untracked(const fs::path& top) {
  Untracked out;
  runner::Command c = git::isolated_command(top);
  c.args.insert(c.args.end(), {"ls-files", "--others", "--exclude-standard", "-z"});
  Result<runner::Child> child = runner::spawn(c, {.out = runner::Stdio::Pipe});
  if (!child) return out;
  int fd = child->take_stdout();
  std::uint64_t budget = kUntrackedBudget;
  std::size_t seen = 0;
  std::string pending;
  char buf[8192];
  bool more = false;
  auto take = [&](const std::string& entry) {
    if (!utf8::valid(entry) || secret_looking(entry)) return;
    struct stat st {};
    if (::lstat((fs::path(top) / entry).c_str(), &st) != 0) return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxUntrackedFile) return;
    if (size > budget) {
      out.cut = true;
      return;
    }
    budget -= size;
    out.files.push_back(entry);
  };
  for (bool stop = false; !stop;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      if (seen == kMaxUntrackedEntries) {
        more = true;  // an entry beyond the last one examined
        stop = true;
        break;
      }
      std::size_t nul = chunk.find('\0');
      pending.append(chunk.substr(0, nul));
      if (nul == std::string_view::npos) break;
      chunk.remove_prefix(nul + 1);
      ++seen;
      take(pending);
      pending.clear();
    }
  }
  ::close(fd);
  // A very long listing is cut off rather than read to its end.
  child->kill(SIGKILL);
  child->wait();
  if (more) out.cut = true;
  return out;
}

std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t nul = text.find('\0');
    std::string_view piece = text.substr(0, nul);
    if (!piece.empty()) out.emplace_back(piece);
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return out;
}

std::string join_nul(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back('\0');
    out += items[i];
  }
  return out;
}

fs::path store_dir(const proto::SessionId& session) { return paths::session_dir(session.text()) / "objects"; }

fs::path temporary_index(const RepoPaths& repo) {
  return repo.store / ("index-" + std::to_string(::getpid()) + "-" + std::to_string(index_counter.fetch_add(1)));
}

void remove_index(const fs::path& index) {
  std::error_code ec;
  fs::remove(index, ec);
  fs::remove(fs::path(index.string() + ".lock"), ec);
}

namespace {

// Where a work tree's index lies and how long its object ids are: asked of
// git once per folder (they only move when the repository itself does).
struct ProjectIndex {
  std::string path;
  std::size_t hex_len = 0;  // 40 for SHA-1, 64 for SHA-256
};
Result<ProjectIndex> project_index_of(const RepoPaths& repo) {
  static std::mutex mu;
  static std::map<std::string, ProjectIndex> known;  // guarded by mu
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = known.find(repo.top);
    std::error_code ec;
    if (it != known.end() && fs::is_directory(fs::path(it->second.path).parent_path(), ec)) return it->second;
  }
  runner::Command where = git::isolated_command(repo.top);
  where.args.insert(where.args.end(),
                    {"rev-parse", "--show-object-format", "--path-format=absolute", "--git-path", "index"});
  Result<std::string> out = run_git(where);
  if (!out) return std::move(out).error();
  const std::size_t nl = out->find('\n');
  if (nl == std::string::npos) return Error(*out);
  const std::string format = out->substr(0, nl);
  ProjectIndex found{out->substr(nl + 1), format == "sha1" ? 40u : format == "sha256" ? 64u : 0u};
  std::lock_guard<std::mutex> lock(mu);
  known[repo.top] = found;
  return found;
}

// `git update-index --add --remove -z --stdin` on the private index, fed
// `paths`: git hashes each file or link named and takes out each one that is
// gone or has a folder in its place. Whether git took them all; on false
// the index is as it was (git writes it only at the end).
bool update_index(const RepoPaths& repo, const fs::path& index, const std::vector<std::string>& paths) {
  runner::Command c = private_command(repo, index);
  c.args.insert(c.args.end(), {"update-index", "--add", "--remove", "-z", "--stdin"});
  Result<runner::Child> child = runner::spawn(c, {.in = runner::Stdio::Pipe});
  if (!child) return false;
  int in = child->take_stdin();
  std::string list;
  for (const std::string& p : paths) {
    list += p;
    list.push_back('\0');
  }
  const bool written = static_cast<bool>(runner::write_stdin(in, list));
  ::close(in);
  const int status = child->wait();
  return written && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Adds the untracked files to the private index without a walk of the
// folder; a repository inside the folder (listed as "sub/"), or a list git's
// update-index refuses, goes through add as before.
Status add_listed(const RepoPaths& repo, const fs::path& index, const std::vector<std::string>& entries) {
  if (entries.empty()) return {};
  const bool folders =
      std::any_of(entries.begin(), entries.end(), [](const std::string& e) { return e.back() == '/'; });
  if (!folders && update_index(repo, index, entries)) return {};
  return add_untracked(repo, index, entries);
}

// `first` without the entries of `second`, in `first`'s order.
std::vector<std::string> without(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  std::set<std::string_view> drop(second.begin(), second.end());
  std::vector<std::string> out;
  for (const std::string& s : first) {
    if (!drop.contains(s)) out.push_back(s);
  }
  return out;
}

// Copies the project's index as the private one; none there leaves it empty.
Status copy_project_index(const std::string& project_index, const fs::path& index) {
  std::error_code ec;
  if (!fs::exists(project_index, ec)) return {};
  fs::copy_file(project_index, index, fs::copy_options::overwrite_existing, ec);
  if (ec) return Error(ec.message()).context(project_index);
  // git trusts an entry's file times only when they are older than its
  // index file; a copy dated now would make a file edited in the second
  // it was staged, at the same size, look unchanged, and the point would
  // keep its old content. The copy keeps the project index's time.
  const fs::file_time_type staged = fs::last_write_time(project_index, ec);
  if (!ec) fs::last_write_time(index, staged, ec);
  if (ec) return Error(ec.message()).context(index.string());
  return {};
}

// Work that runs beside the index steps on a thread of its own and is
// always joined before the call returns.
template <class T>
class Beside {
 public:
  template <class Fn>
  explicit Beside(Fn fn) {
    try {
      thread_ = std::thread([this, fn] { value_ = fn(); });
    } catch (const std::system_error&) {
      value_ = fn();  // no thread to be had: the same work, in turn
    }
  }
  ~Beside() {
    if (thread_.joinable()) thread_.join();
  }
  T& get() {
    if (thread_.joinable()) thread_.join();
    return value_;
  }

 private:
  T value_{};
  std::thread thread_;
};

std::optional<std::string> read_head(const std::string& top) {
  runner::Command rev = git::isolated_command(top);
  rev.args.insert(rev.args.end(), {"rev-parse", "--verify", "-q", "HEAD"});
  if (Result<std::string> h = run_git(rev); h && !h->empty()) return *h;
  return std::nullopt;
}

}  // namespace

Result<RestorePoint> write_restore_point(const RepoPaths& repo, const std::optional<RestorePoint>& parent) {
  // Folders of the store changed from here on hold what git wrote.
  const std::int64_t started = static_cast<std::int64_t>(::time(nullptr)) - 1;
  const fs::path index = temporary_index(repo);
  struct Cleanup {
    const fs::path& index;
    ~Cleanup() { remove_index(index); }
  } cleanup{index};

  // The listing and HEAD read the project's own files, not the private
  // index: they run while the index is brought up to date.
  Beside<Untracked> untracked([top = repo.top] { return collect_untracked(top); });
  Beside<std::optional<std::string>> head([top = repo.top] { return read_head(top); });

  Result<ProjectIndex> project = project_index_of(repo);
  if (!project) return std::move(project).error();
  const std::string& project_index = project->path;
  const FileStamp project_stamp = stamp_of(project_index);
  const std::string settings = settings_stamps(repo, fs::path(project_index).parent_path());

  // What the last point saw, when the project's index and git's settings
  // are as they were then.
  std::optional<PointState> saved = load_point_state(repo);
  if (saved && (saved->project_index != project_stamp || saved->settings != settings)) saved.reset();
  SavedCheck check;
  if (saved) {
    const bool same_point = parent && parent->tree == saved->tree && parent->cut == saved->cut;
    check = check_saved_index(saved_index(repo), project_index, repo.top, saved->kept, project->hex_len,
                              same_point);
    if (check.unchanged && head.get() == parent->head && untracked.get().files == saved->kept &&
        untracked.get().cut == saved->cut) {
      return *parent;
    }
  }

  // The last point's index already holds the folders that did not change
  // (its cache-tree) and file times git checked; a fresh copy of the
  // project's index is the way when it cannot stand in for one.
  std::vector<std::string> before;
  bool reused = false;
  if (saved && check.reusable) {
    drop_point_state(repo);
    reused = ::rename(saved_index(repo).c_str(), index.c_str()) == 0;
    if (reused) before = saved->kept;
  }
  if (!reused) VORO_TRY_STATUS(copy_project_index(project_index, index));

  // The tracked files git would look at again, found by their status data
  // while the listing runs; with them and the listed files one update of
  // the index does what add -u and an add of the untracked files would.
  std::optional<std::vector<std::string>> stale =
      reused && check.stale ? std::move(check.stale) : stale_entries(index, repo.top, project->hex_len);
  const Untracked& listed = untracked.get();
  const bool folders =
      std::any_of(listed.files.begin(), listed.files.end(), [](const std::string& e) { return e.back() == '/'; });
  if (stale && !folders) {
    std::set<std::string_view> again(listed.files.begin(), listed.files.end());
    std::erase_if(*stale, [&](const std::string& p) { return again.contains(p); });
    stale->insert(stale->end(), listed.files.begin(), listed.files.end());
    if (!stale->empty() && !update_index(repo, index, *stale)) stale.reset();
  } else {
    stale.reset();
  }
  if (!stale) {
    runner::Command add = private_command(repo, index);
    add.args.insert(add.args.end(), {"add", "-u"});
    if (Result<std::string> added = run_git(add); !added) return std::move(added).error();
  }
  // Files the last point took in and this one does not (now ignored, grown
  // too large, or over the budget) leave the reused index again.
  std::vector<std::string> gone = without(before, listed.files);
  if (!gone.empty()) {
    runner::Command remove = private_command(repo, index);
    remove.args.insert(remove.args.end(), {"update-index", "--force-remove", "--"});
    for (const std::string& g : gone) remove.args.push_back(g.back() == '/' ? g.substr(0, g.size() - 1) : g);
    if (Result<std::string> removed = run_git(remove); !removed) return std::move(removed).error();
  }
  // All of them again, as the plain way does: git hashes an untracked file
  // anew under the attributes of now even where its times did not move.
  if (!stale) VORO_TRY_STATUS(add_listed(repo, index, listed.files));

  runner::Command write = private_command(repo, index);
  write.args.push_back("write-tree");
  Result<std::string> tree = run_git(write);
  if (!tree) return std::move(tree).error();

  // git makes its objects read-only (0444) and their folders as the umask
  // says; in the home they are the user's alone, like every file there.
  paths::make_tree_private(repo.store, started);
  RestorePoint point{"", *tree, head.get(), listed.cut};
  save_point_state(repo, index, PointState{*tree, point.head, point.cut, project_stamp, settings, listed.files});
  if (parent && *parent == point && parent->cut == point.cut) return *parent;

  runner::Command commit = store_command(repo);
  commit.args.insert(commit.args.end(), {"commit-tree", *tree, "-m", "voro: restore point"});
  if (point.cut) commit.args.insert(commit.args.end(), {"-m", std::string(kCutMark)});
  if (point.head) commit.args.insert(commit.args.end(), {"-p", *point.head});
  for (const char* who : {"AUTHOR", "COMMITTER"}) {
    set_env(commit, std::string("GIT_") + who + "_NAME", std::string(kAuthorName));
    set_env(commit, std::string("GIT_") + who + "_EMAIL", std::string(kAuthorEmail));
  }
  Result<std::string> id = run_git(commit);
  if (!id) return std::move(id).error();
  paths::make_tree_private(repo.store, started);
  point.commit = *id;
  return point;
}

Result<RestorePoint> read_restore_point(const RepoPaths& repo, std::string_view commit,
                                        const std::optional<fs::path>& extra) {
  if (!git::full_commit_id(commit)) return Error(std::string(commit)).context(tr("restore point not found"));
  runner::Command c = store_command(repo, extra);
  c.args.insert(c.args.end(), {"cat-file", "commit", std::string(commit)});
  Result<std::string> body = run_git(c);
  if (!body) return std::move(body).error().context(tr("restore point not found"));
  RestorePoint point;
  point.commit = std::string(commit);
  std::string_view text = *body;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.empty()) {
      point.cut = text.find(kCutMark) != std::string_view::npos;
      break;
    }
    if (line.starts_with("tree ")) point.tree = std::string(line.substr(5));
    if (line.starts_with("parent ") && !point.head) point.head = std::string(line.substr(7));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return point;
}

Result<std::string> diff(const RepoPaths& repo, std::string_view from, std::string_view to,
                         const std::vector<std::string>& paths) {
  runner::Command c = store_command(repo);
  c.args.insert(c.args.end(),
                {"diff", "-U0", "--no-renames", "--no-color", "--no-ext-diff", std::string(from), std::string(to)});
  if (!paths.empty()) {
    c.args.push_back("--");
    c.args.insert(c.args.end(), paths.begin(), paths.end());
  }
  return run_git(c);
}

std::vector<std::string> changed_files(const RepoPaths& repo, std::string_view from, std::string_view to) {
  runner::Command c = store_command(repo);
  c.args.insert(c.args.end(), {"diff", "--name-only", "-z", "--no-renames", std::string(from), std::string(to)});
  Result<runner::Finished> done = runner::run(c);
  if (!done || done->code != 0) return {};
  return split_nul(done->out);
}

std::uint32_t numstat_number(std::string_view field) { return parse_u32(field).value_or(0); }

LineCount count_numstat(std::string_view numstat) {
  LineCount count;
  while (!numstat.empty()) {
    std::size_t nl = numstat.find('\n');
    std::string_view line = numstat.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++count.files;
    std::size_t tab = line.find('\t');
    count.added += numstat_number(line.substr(0, tab));
    if (tab != std::string_view::npos) {
      std::string_view rest = line.substr(tab + 1);
      count.removed += numstat_number(rest.substr(0, rest.find('\t')));
    }
    if (nl == std::string_view::npos) break;
    numstat.remove_prefix(nl + 1);
  }
  return count;
}

LineCount change_counts(const RepoPaths& repo, std::string_view from, std::string_view to) {
  runner::Command c = store_command(repo);
  c.args.insert(c.args.end(), {"diff", "--numstat", "--no-renames", std::string(from), std::string(to)});
  Result<std::string> out = run_git(c);
  return out ? count_numstat(*out) : LineCount{};
}

std::uint32_t record_changes(DaemonState& state, const proto::SessionId& session, const RepoPaths& repo,
                             std::string_view from, std::string_view to, bool restore) {
  LineCount count = change_counts(repo, from, to);
  SessionHandle s = vorod::session(state, session);
  if (!s) return count.files;
  auto core = s->lock();
  push_activity(*core, state,
                proto::ActivityKind{proto::ActivityKind::Changes{std::string(from), std::string(to), count.files,
                                                                 count.added, count.removed, restore}});
  return count.files;
}

void remove_with_empty_parents(const fs::path& root, std::string_view rel) {
  std::error_code ec;
  const fs::path file = root / fs::path(std::string(rel));
  fs::remove(file, ec);
  for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (dir.native() == root.native() || dir.lexically_normal() == root.lexically_normal()) break;
    if (dir == dir.parent_path()) break;
    if (::rmdir(dir.c_str()) != 0) break;
  }
}

ForecastSnapshot forecast_snapshot(const proto::SessionId& session, const RepoPaths& repo, std::string_view commit) {
  return {repo.top, repo.objects, repo.store, std::string(commit), session, times::now_ms()};
}

}  // namespace vorod::checkpoint
