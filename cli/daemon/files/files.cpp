/*
 * Answers a query in two stages: project_files() folds it to a key and takes the folder's file
 * list from a cache shared by the whole process, then scores each path against the key and keeps
 * the best few. The list comes from git or, when git fails, from a bounded walk. Lists are
 * immutable and shared, so a search can go on reading one that the cache has dropped, and the
 * cache's mutex is not held while a folder is listed or paths are scored. score() compares bytes,
 * so the query must have been through fold_key(), as the paths are.
 */
#include "cli/daemon/files/files.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/proto/text.h"
#include "core/runner.h"
#include "core/utf8.h"

// POSIX leaves this declaration to the program; from_git() copies the process environment through
// it.
extern char** environ;

namespace files {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using List = std::shared_ptr<const std::vector<std::string>>;

// The time kept with a list is the one taken before its listing began, so a slow listing counts
// towards the entry's age.
struct Cache {
  std::mutex mu;
  std::map<fs::path, std::pair<Clock::time_point, List>> lists;  // guarded by mu
};
Cache& cache() {
  static Cache c;
  return c;
}

// Spelled out by code point so that the answer does not depend on the locale; 0xA0 is the no-break
// space, 0x3000 the ideographic one.
bool space(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::optional<std::vector<std::string>> from_git(const fs::path& folder) {
  runner::Env env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view pair(*e);
    const std::size_t eq = pair.find('=');
    // An entry without "=" has no name to pass on. The inherited GIT_OPTIONAL_LOCKS is left out so
    // that the value added below is the only one.
    if (eq == std::string_view::npos || pair.substr(0, eq) == "GIT_OPTIONAL_LOCKS") continue;
    env.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
  }
  // With 0, git does without optional locks, so a listing in the background does not get in the
  // way of a git command the user runs.
  env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  // -z ends each name with a NUL, so a name holding a newline or a quote arrives whole.
  runner::Command command{"git",
                          {"-C", folder.string(), "-c", "core.quotepath=false", "ls-files", "-z", "--cached",
                           "--others", "--exclude-standard"},
                          std::nullopt,
                          std::move(env)};
  Result<runner::Finished> ran = runner::run(command);
  if (!ran || ran->code != 0) return std::nullopt;
  std::vector<std::string> out;
  std::string_view rest = ran->out;
  while (!rest.empty() && out.size() < kMaxFiles) {
    const std::size_t nul = rest.find('\0');
    const std::string_view piece = rest.substr(0, nul);
    if (!piece.empty()) out.push_back(utf8::sanitize(piece));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  // During a merge conflict git lists a file once for each stage, so a name can come several
  // times. unique() drops only neighbours, hence the sort first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Applies to files as well as folders: in a walk, a regular file called "build" or ".gitignore" is
// left out too.
bool skipped(const std::string& name) {
  static const char* const names[] = {"dist", "venv", "build", "target", "vendor", "__pycache__", "node_modules"};
  return name.starts_with('.') || std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Depth first, on a stack of its own. The root has depth 0 and folders up to depth 4 push their
// subfolders, so a/b/c/d/e/f.txt is found and anything one folder deeper is not.
std::vector<std::string> walk(const fs::path& root) {
  std::vector<std::string> out;
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  while (!stack.empty() && out.size() < kMaxFiles) {
    auto [folder, depth] = stack.back();
    stack.pop_back();
    std::error_code ec;
    // An error while opening or reading a folder ends this loop only; the files found so far stay
    // and the next folder on the stack follows.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && out.size() < kMaxFiles; it.increment(ec)) {
      if (skipped(it->path().filename().string())) continue;
      std::error_code type_ec;
      // Looks at the link itself, so symbolic links are neither followed nor listed, and a link to
      // a parent folder cannot make the walk go round in circles.
      const fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        if (depth <= 4) stack.emplace_back(it->path(), depth + 1);
      } else if (fs::is_regular_file(status)) {
        out.push_back(utf8::sanitize(it->path().lexically_relative(root).generic_string()));
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

List listed(const fs::path& folder) {
  Cache& c = cache();
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.lists.find(folder);
    if (it != c.lists.end() && now >= it->second.first && now - it->second.first < std::chrono::seconds(15)) {
      return it->second.second;
    }
  }
  // Listed without the lock, so a slow folder does not hold up searches in others. Two threads
  // that miss together both list the folder, and the one that stores last wins.
  List made = std::make_shared<const std::vector<std::string>>(list_files(folder));
  std::lock_guard<std::mutex> lock(c.mu);
  // Folders that are no longer searched leave here, at the next miss on any folder, once they are
  // 60 s old.
  std::erase_if(c.lists, [&](const auto& e) { return now >= e.second.first && now - e.second.first >= std::chrono::seconds(60); });
  c.lists[folder] = {now, made};
  return made;
}

}  // namespace

std::string fold_key(std::string_view text) {
  std::string out;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    const char32_t c = d.value;
    if (space(c)) return;
    // score() finds the file name by "/" and its extension by ".", so both must survive in the
    // key.
    if (c == U'-' || c == U'.' || c == U'/' || c == U'_') {
      out += static_cast<char>(c);
      return;
    }
    const char32_t folded = proto::fold_char(c);
    if (folded == U' ') return;
    utf8::append(out, folded);
  });
  return out;
}

// The tiers do not overlap: 1000, 900, 800, then 600 to 550 inside the name, 400 to 350 in the
// path, and below 200 for scattered characters. In "src/file_list.cpp", "list" starts at place 5
// of the name and gets 595. The key must not be empty, since any name starts with an empty one.
std::optional<std::pair<int, std::string>> score(std::string_view q, const std::string& path) {
  const std::string k = fold_key(path);
  const std::size_t slash = k.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(k) : std::string_view(k).substr(slash + 1);
  const auto hit = [&](int s) { return std::make_optional(std::make_pair(s, path)); };
  if (name == q) return hit(1000);
  // Only the last dot counts: "app.test" gets 900 for "app.test.ts", while "app" falls to the
  // prefix tier.
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && name.substr(0, dot) == q) return hit(900);
  if (name.starts_with(q)) return hit(800);
  if (const std::size_t d = name.find(q); d != std::string_view::npos) {
    return hit(600 - static_cast<int>(std::min<std::size_t>(d, 50)));
  }
  if (const std::size_t d = std::string_view(k).find(q); d != std::string_view::npos) {
    return hit(400 - static_cast<int>(std::min<std::size_t>(d, 100) / 2));
  }
  // Each of the query's characters in order, at its first place after the last.
  std::size_t at = 0, first = 0, last = 0, chars = 0;
  bool found_all = true;
  utf8::for_each(q, [&](const utf8::Decoded& d, std::size_t offset) {
    if (!found_all) return;
    const std::string_view c = q.substr(offset, d.size);
    const std::size_t pos = std::string_view(k).find(c, at);
    if (pos == std::string_view::npos) {
      found_all = false;
      return;
    }
    if (chars == 0) first = pos;
    last = pos;
    at = pos + c.size();
    ++chars;
  });
  if (!found_all || chars < 3) return std::nullopt;
  const std::size_t span = last - first + 1;
  // Three characters may spread over at most 9 bytes. "fcp" in "files.cpp" is found at 0, 6 and 7,
  // a span of 8, and scores 192.
  if (span > 3 * chars) return std::nullopt;
  return hit(200 - static_cast<int>(std::min<std::size_t>(span, 150)));
}

// An empty list from git is an answer too; only a git that fails leads to the walk.
std::vector<std::string> list_files(const fs::path& folder) {
  if (std::optional<std::vector<std::string>> tracked = from_git(folder)) return std::move(*tracked);
  return walk(folder);
}

std::vector<std::string> project_files(const fs::path& folder, std::string_view query) {
  const std::string q = fold_key(query);
  // A query of white space alone folds to nothing and would otherwise match the whole folder.
  if (q.empty()) return {};
  std::error_code ec;
  // Checked before the cache, so a folder deleted a moment ago gives nothing instead of its kept
  // list.
  if (!fs::is_directory(folder, ec)) return {};
  const List list = listed(folder);
  std::vector<std::pair<int, std::string>> hits;
  for (const std::string& path : *list) {
    if (std::optional<std::pair<int, std::string>> s = score(q, path)) hits.push_back(std::move(*s));
  }
  const auto better = [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.second.size() != b.second.size()) return a.second.size() < b.second.size();
    return a.second < b.second;
  };
  const std::size_t n = std::min(hits.size(), kMaxResults);
  // Only the first n hits have to be in order, which costs less than sorting what may be
  // thousands.
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(n), hits.end(), better);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(hits[i].second));
  return out;
}

// A search under way keeps its own reference to its list, and may still store a new listing after
// this returns.
void reset_cache() {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.lists.clear();
}

}  // namespace files
