#include "core/git.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "core/procs.h"
#include "core/proto/text.h"
#include "core/versioned.h"

extern char** environ;

namespace git {
namespace {

namespace fs = std::filesystem;

runner::Env git_environment() {
  runner::Env env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view pair(*e);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(pair.substr(0, eq));
    if (name == "GIT_OPTIONAL_LOCKS" || name == "LC_ALL") continue;
    env.emplace_back(std::move(name), std::string(pair.substr(eq + 1)));
  }
  env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  env.emplace_back("LC_ALL", "C");
  return env;
}

// Variables of our own environment that would send git to another
// repository, index or object folder than the one we name.
bool foreign_git_variable(std::string_view name) {
  static constexpr std::string_view kDropped[] = {
      "GIT_DIR",         "GIT_WORK_TREE",        "GIT_INDEX_FILE",        "GIT_OBJECT_DIRECTORY",
      "GIT_OPTIONAL_LOCKS", "LC_ALL",             "GIT_LITERAL_PATHSPECS", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
      "GIT_COMMON_DIR",  "GIT_NAMESPACE",        "GIT_GLOB_PATHSPECS",    "GIT_ICASE_PATHSPECS",
      "GIT_NOGLOB_PATHSPECS"};
  for (std::string_view d : kDropped) {
    if (name == d) return true;
  }
  return false;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Calls fn(line) for each line feed-ended line, a carriage return before the
// line feed dropped; a last line without a line feed counts too.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Reads one untracked file for its line count, taking its size off `budget`;
// 0 for anything that is not a small enough regular file.
std::uint32_t untracked_file_lines(const fs::path& file, std::uint64_t& budget) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return 0;  // follows symbolic links
  std::uint64_t size = fs::file_size(file, ec);
  if (ec || size > kMaxUntrackedFile || size > budget) return 0;
  budget -= size;
  std::optional<std::string> bytes = versioned::read_bytes_or_none(file);
  if (!bytes) return 0;
  return count_lines(*bytes);
}

// The lines of the folder's untracked files, read from a streamed
// `ls-files --others` so that a huge listing is cut off after the first names.
std::uint32_t untracked_lines(const fs::path& folder) {
  runner::Command ls = command(folder);
  ls.args.insert(ls.args.end(), {"ls-files", "--others", "--exclude-standard", "-z"});
  runner::SpawnOptions options;
  options.out = runner::Stdio::Pipe;
  Result<runner::Child> child = runner::spawn(ls, options);
  if (!child) return 0;
  int fd = child->take_stdout();
  std::uint32_t total = 0;
  std::uint64_t budget = kUntrackedBudget;
  std::size_t names = 0;
  std::string pending;
  char buffer[8192];
  while (names < kMaxUntracked) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t nul;
    while (names < kMaxUntracked && (nul = pending.find('\0')) != std::string::npos) {
      total += untracked_file_lines(folder / pending.substr(0, nul), budget);
      pending.erase(0, nul + 1);
      ++names;
    }
  }
  ::close(fd);
  child->kill(SIGKILL);  // done with it, whether or not it has more to say
  child->wait();
  return total;
}

}  // namespace

runner::Command command(const fs::path& folder) {
  runner::Command c;
  c.program = "git";
  c.args = {"-C", folder.string()};
  c.env = git_environment();
  // git closes its output a moment before it exits; the poller asks every
  // few seconds for every session, so its end is noticed within a
  // millisecond rather than a whole default poll step later.
  c.poll_every = std::chrono::milliseconds(1);
  return c;
}

runner::Command isolated_command(const fs::path& folder) {
  runner::Command c;
  c.program = "git";
  c.args = {"-C", folder.string()};
  runner::Env env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view pair(*e);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || foreign_git_variable(pair.substr(0, eq))) continue;
    env.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
  }
  env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  env.emplace_back("LC_ALL", "C");
  env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
  c.env = std::move(env);
  // git closes its output a moment before it exits; a restore point runs
  // several in a row, so its end is noticed within a millisecond rather
  // than a whole default poll step later.
  c.poll_every = std::chrono::milliseconds(1);
  return c;
}

bool full_commit_id(std::string_view id) {
  if (id.size() != 40 && id.size() != 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> output(const fs::path& folder, const std::vector<std::string>& args) {
  runner::Command c = command(folder);
  c.args.insert(c.args.end(), args.begin(), args.end());
  Result<runner::Finished> done = runner::run(c);
  if (!done || done->code != 0) return std::nullopt;
  return text::lossy_trim(done->out).value_or("");
}

namespace {

// Variables that change where git looks for a repository or what it accepts
// there; with any of them set, only git itself can say.
bool discovery_is_plain() {
  static constexpr const char* kMoving[] = {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_CEILING_DIRECTORIES",
                                            "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_OBJECT_DIRECTORY"};
  for (const char* name : kMoving) {
    if (::getenv(name) != nullptr) return false;
  }
  // Under sudo git checks ownership against the user who called sudo.
  return ::geteuid() != 0 || ::getenv("SUDO_UID") == nullptr;
}

bool owned_by_us(const struct stat& st) { return st.st_uid == ::geteuid(); }

bool lstat_owned(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && owned_by_us(st);
}

bool stat_owned(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && owned_by_us(st);
}

// Up to `limit` bytes of a regular file; none when it cannot be read.
std::optional<std::string> small_file(const fs::path& file, std::size_t limit) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) got = std::string::npos;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got == std::string::npos) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

// A HEAD git accepts: a symbolic ref into refs/ or an object id. A linked
// HEAD is left to git.
bool valid_head(const fs::path& head) {
  struct stat st {};
  if (::lstat(head.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::optional<std::string> text = small_file(head, 255);
  if (!text) return false;
  std::string_view rest(*text);
  if (rest.starts_with("ref:")) {
    rest.remove_prefix(4);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
    return rest.starts_with("refs/");
  }
  if (rest.size() < 40) return false;
  return std::all_of(rest.begin(), rest.begin() + 40,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Longer ".git" and "commondir" files are left to git.
constexpr std::size_t kPointerLimit = 4096;

bool searchable(const fs::path& dir) { return ::access(dir.c_str(), X_OK) == 0; }

// The common git folder of a repository's git folder `gitdir` (itself, or
// where its "commondir" file points), in canonical form, when git would take
// `gitdir` as a repository.
std::optional<fs::path> checked_common_dir(const fs::path& gitdir) {
  if (!valid_head(gitdir / "HEAD")) return std::nullopt;
  fs::path common = gitdir;
  struct stat st {};
  if (::lstat((gitdir / "commondir").c_str(), &st) == 0) {
    std::optional<std::string> pointer = small_file(gitdir / "commondir", kPointerLimit);
    if (!pointer || pointer->size() == kPointerLimit) return std::nullopt;
    std::string_view text(*pointer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    common = gitdir / std::string(text);  // an absolute pointer replaces the folder
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  if (!searchable(common / "objects") || !searchable(common / "refs")) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::canonical(common, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// The private git folder a ".git" file names, when the file reads as git
// writes it.
std::optional<fs::path> gitfile_target(const fs::path& dot_git) {
  std::optional<std::string> text = small_file(dot_git, kPointerLimit);
  if (!text || text->size() == kPointerLimit || !text->starts_with("gitdir: ")) return std::nullopt;
  std::string_view target = std::string_view(*text).substr(8);
  while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.remove_suffix(1);
  if (target.empty() || target.find('\0') != std::string_view::npos) return std::nullopt;
  return dot_git.parent_path() / std::string(target);  // an absolute target replaces the folder
}

enum class Found { Root, NotRepository, AskGit };

// What `rev-parse --git-common-dir` answers in `folder`, read from the files:
// the repository's main folder (Root, in `root`), no repository at all, or a
// layout whose answer only git can give (a bare repository, a submodule, a
// ".git" that git would refuse or pass over, a folder owned by someone else,
// the environment steering git). Walks up from the folder as git does,
// stopping where git stops: at the first ".git", or at a file-system
// boundary.
Found common_root_from_files(const fs::path& folder, fs::path& root) {
  if (!discovery_is_plain()) return Found::AskGit;
  std::error_code ec;
  const fs::path start = fs::canonical(folder, ec);
  struct stat start_st {};
  if (ec || ::stat(start.c_str(), &start_st) != 0 || !S_ISDIR(start_st.st_mode)) return Found::AskGit;
  for (fs::path at = start;;) {
    const fs::path dot_git = at / ".git";
    struct stat st {};
    if (::stat(dot_git.c_str(), &st) == 0) {
      if (!lstat_owned(at) || !lstat_owned(dot_git) || !owned_by_us(st)) return Found::AskGit;
      std::optional<fs::path> common;
      if (S_ISDIR(st.st_mode)) {
        struct stat pointer {};
        if (::lstat((dot_git / "commondir").c_str(), &pointer) == 0 || errno != ENOENT) return Found::AskGit;
        common = checked_common_dir(dot_git);
      } else if (S_ISREG(st.st_mode)) {
        std::optional<fs::path> gitdir = gitfile_target(dot_git);
        if (!gitdir || !stat_owned(*gitdir)) return Found::AskGit;
        common = checked_common_dir(*gitdir);
      }
      if (!common || !stat_owned(*common) || common->filename() != ".git") return Found::AskGit;
      if (!common->has_parent_path() || common->parent_path() == *common) return Found::AskGit;
      root = common->parent_path();
      return Found::Root;
    }
    if (errno != ENOENT && errno != ENOTDIR) return Found::AskGit;
    // A folder that is itself a git folder (bare, or inside ".git").
    struct stat head {};
    if (::lstat((at / "HEAD").c_str(), &head) == 0 || (errno != ENOENT && errno != ENOTDIR)) return Found::AskGit;
    const fs::path parent = at.parent_path();
    if (parent == at) return Found::NotRepository;
    struct stat up {};
    if (::stat(parent.c_str(), &up) != 0) return Found::AskGit;
    if (up.st_dev != start_st.st_dev) return Found::NotRepository;
    at = parent;
  }
}

}  // namespace

fs::path common_root(const fs::path& folder) {
  // Every session start and tool call asks this; the files answer the usual
  // layouts without starting git, and git answers the rest.
  fs::path root;
  switch (common_root_from_files(folder, root)) {
    case Found::Root: return root;
    case Found::NotRepository: return folder;
    case Found::AskGit: break;
  }
  return common_root_by_git(folder);
}

fs::path common_root_by_git(const fs::path& folder) {
  if (std::optional<std::string> common = output(folder, {"rev-parse", "--path-format=absolute", "--git-common-dir"})) {
    fs::path dir(*common);
    if (dir.filename() == ".git" && dir.has_parent_path() && dir.parent_path() != dir) return dir.parent_path();
  }
  if (std::optional<std::string> top = output(folder, {"rev-parse", "--show-toplevel"})) {
    if (!top->empty()) return fs::path(*top);
  }
  return folder;
}

namespace {

std::optional<std::string> read_trimmed(const fs::path& file) {
  std::optional<std::string> text = versioned::read_bytes_or_none(file);
  if (!text) return std::nullopt;
  return std::string(proto::trim(*text));
}

std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// The main repository of a linked worktree, when its ".git" file and its
// private folder's back-link agree; else nothing.
std::optional<fs::path> linked_main(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder / ".git", ec)) return std::nullopt;
  std::optional<std::string> dot_git = read_trimmed(folder / ".git");
  if (!dot_git || dot_git->size() < 7 || !dot_git->starts_with("gitdir:")) return std::nullopt;
  const fs::path private_dir = folder / std::string(proto::trim(std::string_view(*dot_git).substr(7)));  // an absolute path replaces the folder
  std::optional<std::string> back = read_trimmed(private_dir / "gitdir");
  if (!back) return std::nullopt;
  std::optional<fs::path> back_link = canonical_of(private_dir / *back);
  std::optional<fs::path> own = canonical_of(folder / ".git");
  if (!back_link || !own || *back_link != *own) return std::nullopt;
  std::optional<std::string> common = read_trimmed(private_dir / "commondir");
  if (!common) return std::nullopt;
  std::optional<fs::path> common_dir = canonical_of(private_dir / *common);
  if (!common_dir || !common_dir->has_parent_path() || common_dir->parent_path() == *common_dir) return std::nullopt;
  return common_dir->parent_path();
}

}  // namespace

fs::path main_repo(const fs::path& folder) {
  if (std::optional<fs::path> main = linked_main(folder)) return *main;
  return canonical_of(folder).value_or(folder);
}

bool branch_exists(const fs::path& folder, std::string_view name) {
  return output(folder, {"rev-parse", "--verify", "--quiet", "refs/heads/" + std::string(name)}).has_value();
}

void delete_branch(const fs::path& folder, std::string_view name) {
  (void)output(folder, {"branch", "-D", "--end-of-options", std::string(name)});
}

bool valid_branch_name(const fs::path& folder, std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  std::optional<std::string> checked = output(folder, {"check-ref-format", "--branch", std::string(name)});
  return checked && *checked == name;
}

bool resolves_to_commit(const fs::path& folder, std::string_view base) {
  if (base.empty() || base.front() == '-') return false;
  return output(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", std::string(base) + "^{commit}"})
      .has_value();
}

std::vector<WorktreeListing> parse_worktrees(std::string_view porcelain) {
  std::vector<WorktreeListing> entries;
  while (!porcelain.empty()) {
    std::size_t gap = porcelain.find("\n\n");
    std::string_view record = porcelain.substr(0, gap);
    std::optional<WorktreeListing> entry;
    for_each_line(record, [&](std::string_view line) {
      if (line.starts_with("worktree ")) {
        entry = WorktreeListing{std::string(line.substr(9)), std::nullopt, std::nullopt};
      } else if (entry && line.starts_with("HEAD ")) {
        entry->head = std::string(line.substr(5));
      } else if (entry && line.starts_with("branch ")) {
        std::string_view branch = line.substr(7);
        if (branch.starts_with("refs/heads/")) branch.remove_prefix(11);
        entry->branch = std::string(branch);
      }
    });
    if (entry) entries.push_back(std::move(*entry));
    if (gap == std::string_view::npos) break;
    porcelain.remove_prefix(gap + 2);
  }
  return entries;
}

std::optional<std::vector<WorktreeListing>> worktrees(const fs::path& folder) {
  std::optional<std::string> out = output(folder, {"worktree", "list", "--porcelain"});
  if (!out) return std::nullopt;
  return parse_worktrees(*out);
}

Status worktree_remove(const proto::Worktree& worktree, bool force) {
  runner::Command c = command(worktree.repo);
  c.args.insert(c.args.end(), {"worktree", "remove"});
  if (force) c.args.push_back("--force");
  c.args.push_back(worktree.path.string());
  Result<runner::Finished> done = runner::run(c);
  if (!done) return std::move(done).error();
  if (done->code == 0) return {};
  return Error(std::string(proto::trim(text::lossy_utf8(done->err))));
}

bool any_ignored(const fs::path& folder, const std::vector<fs::path>& paths) {
  if (paths.empty()) return false;
  runner::Command c;
  c.program = "git";
  c.args = {"-C", folder.string(), "check-ignore", "--"};
  for (const fs::path& p : paths) c.args.push_back(p.string());
  Result<runner::Child> child = runner::spawn(c, runner::SpawnOptions{});
  if (!child) return false;
  int status = child->wait();
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::uint32_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_u32(text);
}

std::optional<std::uint32_t> count_commits(const fs::path& folder, std::string_view from, std::string_view to) {
  std::string range = std::string(from) + ".." + std::string(to);
  std::optional<std::string> out = output(folder, {"rev-list", "--count", range});
  if (!out) return std::nullopt;
  return parse_count(*out);
}

proto::GitInfo parse_status(std::string_view porcelain) {
  proto::GitInfo info;
  for_each_line(porcelain, [&](std::string_view line) {
    if (line.starts_with("# branch.head ")) {
      std::string_view head = line.substr(14);
      if (head != "(detached)") info.branch = std::string(head);
    } else if (line.starts_with("# branch.ab ")) {
      for (std::string_view word : split_blanks(line.substr(12))) {
        if (word.front() == '+') info.ahead = parse_u32(word.substr(1)).value_or(0);
        if (word.front() == '-') info.behind = parse_u32(word.substr(1)).value_or(0);
      }
    } else if (line.starts_with("1 ") || line.starts_with("2 ") || line.starts_with("u ")) {
      ++info.changed_files;
    } else if (line.starts_with("? ")) {
      ++info.untracked;
    }
  });
  return info;
}

void add_numstat(std::string_view numstat, proto::GitInfo& info) {
  for_each_line(numstat, [&](std::string_view line) {
    std::size_t tab = line.find('\t');
    info.added += parse_u32(line.substr(0, tab)).value_or(0);
    if (tab == std::string_view::npos) return;
    std::string_view rest = line.substr(tab + 1);
    info.removed += parse_u32(rest.substr(0, rest.find('\t'))).value_or(0);
  });
}

std::uint32_t count_lines(std::string_view bytes) {
  if (bytes.substr(0, 8000).find('\0') != std::string_view::npos) return 0;
  std::uint32_t lines = 0;
  for (char c : bytes) lines += c == '\n';
  if (!bytes.empty() && bytes.back() != '\n') ++lines;
  return lines;
}

std::optional<proto::GitInfo> status(const fs::path& folder) {
  std::optional<std::string> porcelain =
      output(folder, {"status", "--porcelain=v2", "--branch", "--untracked-files=normal"});
  if (!porcelain) return std::nullopt;
  proto::GitInfo info = parse_status(*porcelain);
  if (info.changed_files > 0) {
    if (std::optional<std::string> numstat = output(folder, {"diff", "HEAD", "--numstat"})) add_numstat(*numstat, info);
  }
  if (info.untracked > 0) info.added += untracked_lines(folder);
  return info;
}

}  // namespace git
