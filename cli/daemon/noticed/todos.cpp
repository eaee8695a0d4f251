// The TODO scan: the user's own new commits in the projects where agents
// work, read for added TODO and FIXME markers.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>

#include "cli/daemon/noticed/noticed.h"
#include "core/git.h"
#include "core/procs.h"
#include "core/proto/text.h"

namespace vorod::noticed {
namespace {

constexpr std::size_t kCommitsPerLook = 20;
constexpr std::size_t kMostItems = 10;
constexpr std::size_t kItemChars = 160;
constexpr std::uint64_t kSettleMs = 120'000;

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// With `most` set, the last piece takes the whole rest, separators included: "a/b/c" split at most
// in 2 gives "a" and "b/c". Empty text gives one empty piece. The pieces point into `s` and must
// not outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep, std::size_t most = std::string_view::npos) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < most) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  out.push_back(s);
  return out;
}

// The whole text must be a number, with one leading "+" allowed. Empty text, trailing characters
// and overflow give nullopt.
std::optional<std::uint64_t> read_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

bool word_char(UChar32 c) { return c == '_' || (c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : u_isalnum(c) != 0); }

// Whether the marker at [at, at + n) stands alone.
bool stands_alone(std::string_view line, std::size_t at, std::size_t n) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  if (at > 0) {
    auto i = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    U8_PREV(bytes, 0, i, c);
    if (c >= 0 && word_char(c)) return false;
  }
  if (at + n < line.size()) {
    auto i = static_cast<std::int32_t>(at + n);
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && word_char(c)) return false;
  }
  return true;
}

std::string_view drop_runs(std::string_view s, std::string_view tail) {
  while (s.ends_with(tail)) s.remove_suffix(tail.size());
  return s;
}

// Compares whole path parts: "build" is found in "src/build/a.c" but not in "rebuild/a.c".
bool has_part(std::string_view path, std::string_view part) {
  for (std::string_view p : split(path, '/')) {
    if (p == part) return true;
  }
  return false;
}

struct Commit {
  std::string hash;
  std::string subject;
  std::uint64_t at = 0;
  std::vector<TodoItem> items;
};

std::string folder_key(const std::filesystem::path& p) { return p.lexically_normal().generic_string(); }

// Compares part by part and not as text, so "/a/bc" is not inside "/a/b". A folder is inside
// itself.
bool inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto a = inner.lexically_normal();
  auto b = outer.lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> todo_text(std::string_view added) {
  for (std::string_view marker : {std::string_view("TODO"), std::string_view("FIXME")}) {
    for (std::size_t at = added.find(marker); at != std::string_view::npos; at = added.find(marker, at + 1)) {
      if (!stands_alone(added, at, marker.size())) continue;
      std::string_view text = trim(added.substr(at));
      text = drop_runs(text, "*/");
      text = drop_runs(text, "-->");
      return proto::truncate(trim(text), kItemChars);
    }
  }
  return std::nullopt;
}

bool todo_path_skipped(std::string_view path) {
  for (std::string_view part : {"dist", "build", ".next", "vendor", "target", "node_modules"}) {
    if (has_part(path, part)) return true;
  }
  if (path.find(".min.") != std::string_view::npos) return true;
  for (std::string_view end : {".lock", "-lock.json", "-lock.yaml", ".snap"}) {
    if (path.ends_with(end)) return true;
  }
  return false;
}

// Expects the format that scan_todos asks git for: \x1e before each commit, then the hash, the
// seconds, the subject, the full message and the patch, each of the first four ended by \x1f.
std::vector<TodoFinding> read_todo_log(const std::filesystem::path& repo, std::string_view log, std::uint64_t since) {
  std::vector<TodoFinding> out;
  for (std::string_view piece : split(log, '\x1e')) {
    // The limit of 5 keeps a \x1f inside the patch from cutting it short. The empty text before
    // the first \x1e has one part and is skipped.
    const std::vector<std::string_view> parts = split(piece, '\x1f', 5);
    if (parts.size() < 5) continue;
    if (trim(parts[2]).starts_with("voro:")) continue;
    bool coauthored = false;
    for (std::string_view line : split(parts[3], '\n')) {
      std::string lower(trim(line));
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      // One co-author line anywhere in the message, in any letter case, rules out the whole
      // commit.
      if (lower.starts_with("co-authored-by:")) coauthored = true;
    }
    if (coauthored) continue;
    Commit commit;
    std::optional<std::string> file;
    std::uint32_t number = 0;
    for (std::string_view line : split(parts[4], '\n')) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.starts_with("+++ ")) {
        std::string_view named = line.substr(4);
        file.reset();
        // For a deleted file git names /dev/null here, so `file` stays empty; the same holds for
        // skipped paths, and added lines are then ignored.
        if (named.starts_with("b/") && !todo_path_skipped(named.substr(2))) file = std::string(named.substr(2));
      } else if (line.starts_with("@@")) {
        number = 0;
        // The first word with a "+" holds the new start line: "@@ -3,0 +12,2 @@" gives "12,2", cut
        // at the comma to 12. Stopping there keeps a "+" in the text after the second "@@" from
        // being read.
        for (std::string_view token : split(line, ' ')) {
          if (!token.starts_with('+')) continue;
          std::string_view start = token.substr(1);
          start = start.substr(0, start.find(','));
          std::optional<std::uint64_t> n = read_number(start);
          if (n && *n <= UINT32_MAX) number = static_cast<std::uint32_t>(*n);
          break;
        }
      } else if (line.starts_with('+') && file) {
        if (std::optional<std::string> text = todo_text(line.substr(1))) commit.items.push_back({*file, number, *text});
        // Counting added lines is enough because the log is made with -U0, so hunks have no
        // context lines that would also advance the number.
        ++number;
      }
    }
    // A commit with more than kMostItems markers is left out whole, not shortened.
    if (commit.items.empty() || commit.items.size() > kMostItems) continue;
    const std::optional<std::uint64_t> seconds = read_number(trim(parts[1]));
    // Git gives seconds while `since` is in milliseconds. An unreadable time becomes 0 and so
    // counts as older than any real visit.
    const std::uint64_t at = seconds ? *seconds * 1000 : 0;
    if (at < since) continue;
    out.push_back({repo, std::string(trim(parts[0])), std::string(trim(parts[2])), at, std::move(commit.items)});
  }
  return out;
}

// Git runs without the state lock, which is taken briefly to read each repository's last visit and
// head and again at the end to store the new ones. A repository seen for the first time only has
// its head recorded.
std::vector<TodoFinding> scan_todos(const std::vector<culprit::SessionView>& views, std::uint64_t now,
                                    std::uint64_t mono) {
  std::vector<std::filesystem::path> repos;
  for (const culprit::SessionView& v : views) {
    if (std::find(repos.begin(), repos.end(), v.project) == repos.end()) repos.push_back(v.project);
  }
  lock().state.todo_scanned = mono;
  std::vector<std::pair<std::filesystem::path, std::string>> heads;
  std::vector<TodoFinding> out;
  for (const std::filesystem::path& repo : repos) {
    std::optional<std::string> head = git::output(repo, {"rev-parse", "HEAD"});
    if (!head || head->empty()) continue;
    std::uint64_t since = now;
    std::optional<std::string> previous;
    {
      Locked l = lock();
      // A first visit stores `now` and gets it back; later ones get the time of the previous
      // visit, since try_emplace leaves an existing entry alone.
      since = l.state.todo_visits.try_emplace(folder_key(repo), now).first->second;
      if (auto it = l.state.todo_heads.find(repo.string()); it != l.state.todo_heads.end()) previous = it->second;
    }
    // Noted before the checks below, so a head they pass over is still stored at the end, and its
    // commits do not come up in the next scan.
    heads.emplace_back(repo, *head);
    if (!previous || *previous == *head) continue;
    const std::filesystem::path real = procs::resolve_path(repo);
    const bool busy = std::any_of(views.begin(), views.end(), [&](const culprit::SessionView& v) {
      if (!inside(v.folder, real) && !inside(real, v.folder)) return false;
      return v.status != proto::Status::Idle || now < v.status_since + kSettleMs;
    });
    if (busy) continue;
    std::optional<std::string> email = git::output(repo, {"config", "user.email"});
    if (!email || email->empty()) continue;
    // With fixed strings, a "." or "+" in the email is matched literally, and the angle brackets
    // make the whole address match and not just its end. After --end-of-options the range cannot
    // be taken for an option.
    std::optional<std::string> log =
        git::output(repo, {"log", "--no-merges", "--fixed-strings", "--author=<" + *email + ">", "-n",
                           std::to_string(kCommitsPerLook), "-U0", "--no-color", "--no-ext-diff",
                           "--format=%x1e%H%x1f%at%x1f%s%x1f%B%x1f", "--end-of-options", *previous + ".." + *head});
    if (!log) continue;
    for (TodoFinding& f : read_todo_log(repo, *log, since)) out.push_back(std::move(f));
  }
  Locked l = lock();
  bool changed = false;
  for (const auto& [repo, head] : heads) {
    l.state.todo_visits[folder_key(repo)] = now;
    std::string& kept = l.state.todo_heads[repo.string()];
    // Only a changed head leads to a save; new visit times alone do not.
    if (kept != head) {
      kept = head;
      changed = true;
    }
  }
  if (changed) save(l.state);
  return out;
}

}  // namespace vorod::noticed
