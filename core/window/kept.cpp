/*
 * Holds independent helpers for text, results, folder lists and git tracking. The tracking check
 * is the only one with shared state: it looks up each file of a preference in a locked cache, asks
 * git when the answer is missing or too old, and stores the new answer. The two-argument form
 * supplies the process-wide cache, the steady clock and the real git call to the other.
 */
#include "core/window/kept.h"

#include <optional>
#include <system_error>

#include "core/git.h"
#include "core/proto/memory.h"
#include "core/proto/text.h"

namespace text {

std::vector<std::string> nonblank_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a further "\n", end is npos and substr takes the whole rest, so a last unterminated
    // line still counts.
    const std::string_view line = proto::trim(text.substr(0, end));
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace text

namespace result {

Result<std::string> append_line(Result<std::string> result, std::string_view line) {
  if (result) return *result + "\n" + std::string(line);
  // The error is built anew from its text, so its code is read first and put back.
  const int code = result.error().code();
  return Error(result.error().text() + "\n" + std::string(line)).with_code(code);
}

}  // namespace result

namespace paths {

void push_folder(const std::filesystem::path& base, std::vector<std::filesystem::path>& folders,
                 const std::filesystem::path& candidate) {
  // As paths, component by component; a trailing "/" makes no other folder.
  const auto bare = [](const std::filesystem::path& p) {
    // "/a/b/../c/" normalizes to "/a/c/", which has no filename, and its parent is "/a/c". The
    // root has no relative part and stays "/".
    std::filesystem::path out = p.lexically_normal();
    if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
  };
  const auto same = [&](const std::filesystem::path& a, const std::filesystem::path& b) {
    return bare(a).compare(bare(b)) == 0;
  };
  if (candidate.native() == base.native() || same(candidate, base)) return;
  std::error_code ec;
  // The error_code overload reports a missing or unreadable path through ec instead of throwing.
  // Links are followed, so a link to a directory is accepted.
  const std::filesystem::file_status status = std::filesystem::status(candidate, ec);
  if (ec || !std::filesystem::is_directory(status)) return;
  for (const std::filesystem::path& folder : folders) {
    if (same(folder, candidate)) return;
  }
  folders.push_back(candidate);
}

}  // namespace paths

namespace git {

bool is_tracked_cached(TrackedCache& cache, const std::filesystem::path& folder, const memory::Memory& item,
                       std::chrono::steady_clock::time_point now, const TrackedAsk& ask) {
  if (item.kind != memory::Kind::Preference || item.files.empty()) return true;
  for (const std::string& path : item.files) {
    // A NUL can't occur in a path, so folder "a" with file "bc" and folder "ab" with file "c" get
    // different keys.
    const std::string key = folder.string() + '\0' + path;
    std::optional<bool> known;
    {
      // The lock covers only the lookup; the answer is copied out, so nothing points into the map
      // once it is released.
      std::lock_guard lock(cache.mu);
      auto found = cache.answers.find(key);
      if (found != cache.answers.end() && now - found->second.second < std::chrono::hours(1)) {
        known = found->second.first;
      }
    }
    if (!known) {
      // Unlocked while git runs: two askers may both run it; the later answer stays.
      known = ask(folder, path);
      std::lock_guard lock(cache.mu);
      cache.answers.insert_or_assign(key, std::pair{*known, now});
    }
    // One tracked file settles it, and the files after it are not asked about.
    if (*known) return true;
  }
  return false;
}

bool is_tracked_cached(const std::filesystem::path& folder, const memory::Memory& item) {
  // Allocated once and never deleted, so the cache stays usable even while other static objects
  // are destroyed at exit.
  static auto* cache = new TrackedCache();
  return is_tracked_cached(*cache, folder, item, std::chrono::steady_clock::now(),
                           [](const std::filesystem::path& in, const std::string& path) {
                             // ls-files prints the path only when it is tracked. No output, or no
                             // result from the call, counts as untracked and is cached like any
                             // other answer.
                             const std::optional<std::string> listed = git::output(in, {"ls-files", "--", path});
                             return listed && !proto::trim(*listed).empty();
                           });
}

}  // namespace git
