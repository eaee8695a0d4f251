#include "cli/daemon/session/worktree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

#include "core/frame.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/slug.h"
#include "core/unique_fd.h"
#include "core/versioned.h"

namespace worktree {
namespace {

namespace fs = std::filesystem;

using i18n::translate;

constexpr int kMaxDepth = 3;
constexpr std::array<std::string_view, 6> kSkippedFolders = {"target", "vendor", "node_modules",
                                                            "dist",   "venv",   "build"};
constexpr std::array<std::string_view, 4> kTemplateEndings = {".example", ".sample", ".template", ".dist"};

Error bad_name(std::string_view name) { return Error(translate("%{name} is not a valid branch name", {{"name", name}})); }

// The request's own names, checked before git sees them as arguments.
Status check_names(const fs::path& repo, const std::optional<std::string>& branch,
                   const std::optional<std::string>& base) {
  if (branch && !git::valid_branch_name(repo, *branch)) return bad_name(*branch);
  if (base && !git::resolves_to_commit(repo, *base)) return bad_name(*base);
  return {};
}

std::string repository_slug(const fs::path& repo) {
  fs::path last = repo.filename();
  if (last.empty()) last = repo.parent_path().filename();  // a trailing "/"
  if (last.empty() || last == "." || last == "..") return "repo";
  return text::slug(last.string());
}

// Any entry counts, a dangling link too: git could not add a worktree there.
bool taken(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool is_env_name(std::string_view name) {
  if (name == ".env") return true;
  if (!name.starts_with(".env.")) return false;
  return std::none_of(kTemplateEndings.begin(), kTemplateEndings.end(),
                      [&](std::string_view ending) { return name.ends_with(ending); });
}

void walk(const fs::path& repo, const fs::path& relative, int depth, std::vector<fs::path>& found) {
  std::error_code ec;
  fs::directory_iterator it(repo / relative, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    fs::file_status own = entry.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(own)) {
      if (depth < kMaxDepth && !name.starts_with(".") &&
          std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) == kSkippedFolders.end()) {
        walk(repo, relative / name, depth + 1, found);
      }
    } else if (fs::is_regular_file(own) && is_env_name(name)) {
      std::uintmax_t size = entry.file_size(ec);
      if (!ec && size <= kMaxEnvFile) found.push_back(relative / name);
    }
  }
}

// Copies `from` to `to`, which must not exist in any form; a half-written
// copy is taken away again.
bool copy_new_file(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const mode_t mode = st.st_mode & 07777;
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return false;
  bool ok = true;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
    if (!frame::write_all(out.get(), {bytes, static_cast<std::size_t>(n)})) {
      ok = false;
      break;
    }
  }
  if (ok) ok = ::fchmod(out.get(), mode) == 0;
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace

Result<proto::Worktree> create(const fs::path& folder, const std::optional<std::string>& branch,
                               const std::string& label, const std::optional<std::string>& base) {
  if (git::output(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") {
    return Error(translate("%{path} is not a git repository", {{"path", paths::tildify(folder)}}));
  }
  const fs::path repo = git::common_root(folder);
  VORO_TRY_STATUS(check_names(repo, branch, base));

  const std::string stem = text::slug(branch ? *branch : label);
  const fs::path parent = paths::worktrees_dir() / repository_slug(repo);
  // A free name is only free until git has made the worktree: two creations
  // at once (forks of one agent, copies of one task) would pick the same one.
  static std::mutex choosing;
  std::lock_guard<std::mutex> chosen_lock(choosing);
  std::string name = stem;
  for (int counter = 2; taken(parent / name) || (!branch && git::branch_exists(repo, "voro/" + name)); ++counter) {
    name = stem + "-" + std::to_string(counter);
  }
  const fs::path path = parent / name;
  const std::string chosen = branch ? *branch : "voro/" + name;

  // Private like the rest of the home: the checkout holds the user's project.
  VORO_TRY_STATUS(paths::create_folders(parent));

  runner::Command add = git::command(repo);
  if (git::branch_exists(repo, chosen)) {
    add.args.insert(add.args.end(), {"worktree", "add", "--end-of-options", path.string(), chosen});
  } else {
    add.args.insert(add.args.end(), {"worktree", "add", "-b", chosen, "--end-of-options", path.string()});
    if (base) add.args.push_back(*base);
  }
  Result<runner::Finished> done = runner::run(add);
  if (!done) return std::move(done).error().context("failed to run git");
  if (done->code != 0) {
    return Error("git worktree add failed: " + std::string(proto::trim(text::lossy_utf8(done->err))));
  }
  // git makes them as the umask says; the checkout's own files keep the
  // modes git gives them, as in the project.
  (void)::chmod(path.c_str(), 0700);
  (void)::chmod((path / ".git").c_str(), 0600);
  return proto::Worktree{repo, path, chosen, base};
}

std::optional<std::string> mend_link(const proto::Worktree& worktree) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(worktree.path, ec))) return std::nullopt;
  const fs::path link = worktree.path / ".git";
  std::string line;
  if (versioned::not_a_file(link)) {
    line = versioned::put_aside(link, "not a file");
  } else if (std::optional<std::string> text = versioned::read_bytes_or_none(link)) {
    const std::string_view body = proto::trim(*text);
    fs::path target = body.starts_with("gitdir: ") ? fs::path(body.substr(8)) : fs::path();
    if (target.is_relative()) target = worktree.path / target;
    if (body.starts_with("gitdir: ") && fs::is_directory(target, ec)) {
      (void)::chmod(link.c_str(), 0600);
      return std::nullopt;
    }
    line = versioned::put_aside(link, "no link to the project's repository");
  } else {
    line = link.string() + " is missing";
  }
  // git writes the link anew from the project's record of the worktree.
  runner::Command repair = git::command(worktree.repo);
  repair.args.insert(repair.args.end(), {"worktree", "repair"});
  Result<runner::Finished> done = runner::run(repair);
  const bool mended = fs::is_regular_file(fs::symlink_status(link, ec));
  if (mended) (void)::chmod(link.c_str(), 0600);
  if (mended) return line + "; git wrote it anew";
  return line + "; git could not write it anew" +
         (done ? ": " + std::string(proto::trim(text::lossy_utf8(done->err))) : ": " + done.error().text());
}

bool inside(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

std::vector<fs::path> env_files(const fs::path& repo) {
  std::vector<fs::path> found;
  walk(repo, fs::path(), 0, found);
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<fs::path> copy_env_files(const proto::Worktree& worktree, const std::vector<fs::path>& files) {
  std::vector<fs::path> copied;
  std::error_code ec;
  const fs::path root = fs::canonical(worktree.path, ec);
  if (ec) return copied;
  for (const fs::path& relative : files) {
    const fs::path target = worktree.path / relative;
    if (fs::exists(fs::symlink_status(target, ec))) continue;  // a link counts, dangling or not
    const fs::path parent = fs::canonical(target.parent_path(), ec);
    if (ec || !fs::is_directory(parent, ec) || !inside(parent, root)) continue;
    if (copy_new_file(worktree.repo / relative, parent / target.filename())) copied.push_back(relative);
  }
  return copied;
}

}  // namespace worktree
