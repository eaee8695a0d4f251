/*
 * Finds the transcript file that a Claude Code or Codex session writes. locate copies what it
 * needs from the session under its lock, then searches the disk without it. For Claude Code the
 * conversation id names the file, and a file found on disk is remembered on the session for later
 * calls. For Codex the id is matched against the rollout file names; until the id is known, the
 * working folder and start time pick a likely rollout. Only that last guess is returned as not
 * exact, which makes the chat thread ask again later.
 */
#include "cli/daemon/chat/locate.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "cli/daemon/launch/launch_inject.h"
#include "cli/daemon/session/session.h"
#include "core/central/text.h"
#include "core/chat/texts.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/versioned.h"

namespace vorod::chat {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A Codex session may have started its rollout a little before the daemon
// recorded the session (clocks, the time the launch took).
constexpr std::uint64_t kSlackMs = 10000;
constexpr std::size_t kFirstLineLimit = 65536;
// Bounds on how many folders a Codex search opens: by id, the 2 newest years and 3 months in each;
// by folder, the 2 newest days.
constexpr std::size_t kYearsById = 2, kMonthsById = 3, kDaysByFolder = 2;

bool all_digits(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<fs::path> digit_entries(const fs::path& folder) {
  std::vector<fs::path> out = list_newest_first(folder);
  std::erase_if(out, [](const fs::path& p) { return !all_digits(p); });
  return out;
}

// Resolves symlinks so that two spellings of one folder compare equal; a path that cannot be
// resolved, such as a deleted folder, is kept as given.
fs::path real_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  return ec ? p : real;
}


// The first line of a file, up to 64 KiB; none when it cannot be read.
std::optional<std::string> first_line(const fs::path& file) {
  std::string line;
  Result<bool> read = versioned::read_chunks(file, 0, [&](std::string_view got) {
    std::size_t end = got.find('\n');
    line.append(got.substr(0, end));
    // Returning false ends the read, at the line's end or once enough is held. The last chunk may
    // overshoot the limit, hence the cut below.
    return end == std::string_view::npos && line.size() < kFirstLineLimit;
  });
  if (!read || !*read) return std::nullopt;
  if (line.size() > kFirstLineLimit) line.resize(kFirstLineLimit);
  return line;
}

// A failure also returns 0, so callers must check `ec` to tell it from a real time.
std::uint64_t modified_ms(const fs::path& file, std::error_code& ec) {
  fs::file_time_type at = fs::last_write_time(file, ec);
  if (ec) return 0;
  auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::file_clock::to_sys(at).time_since_epoch());
  // A time before 1970 is negative and would become a huge number when made unsigned.
  return since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
}

struct Candidate {
  fs::path path;
  std::uint64_t started = 0;
};

// Whether the rollout `file` is one that the session of `target` begun at
// `created_at` may own; its start time when it is.
std::optional<std::uint64_t> rollout_start(const fs::path& file, const fs::path& target, std::uint64_t created_at,
                                           const std::vector<std::string>& claimed) {
  std::error_code ec;
  if (!fs::exists(file, ec) || ec) return std::nullopt;
  const std::uint64_t modified = modified_ms(file, ec);
  // Cheap test before the file is opened: a rollout last written over 10 s before the session
  // began is not its own. With created_at 50000, 39999 is refused and 40000 passes. The slack is
  // added on the left because subtracting it from a small unsigned created_at would wrap.
  if (ec || modified + kSlackMs < created_at) return std::nullopt;
  std::optional<std::string> line = first_line(file);
  if (!line) return std::nullopt;
  Json head = Json::parse(*line, nullptr, false);
  if (head.is_discarded()) return std::nullopt;
  const Json payload = head.is_object() && head.contains("payload") ? head["payload"] : Json();
  if (!payload.is_object()) return std::nullopt;
  std::uint64_t ts = 0;
  auto timestamp = payload.find("timestamp");
  if (timestamp != payload.end() && timestamp->is_string()) {
    // A missing or unreadable time counts as 0, which the start check at the end refuses for any
    // created_at above the slack.
    ts = ::chat::parse_time(timestamp->get_ref<const std::string&>()).value_or(0);
  }
  auto cwd = payload.find("cwd");
  if (cwd == payload.end() || !cwd->is_string()) return std::nullopt;
  if (!paths::same_path(real_or_given(cwd->get<std::string>()), target)) return std::nullopt;
  auto id = payload.find("id");
  if (id == payload.end() || !id->is_string()) return std::nullopt;
  // A conversation already tied to a session is left out, so that two sessions in one folder do
  // not show the same rollout.
  if (std::find(claimed.begin(), claimed.end(), id->get<std::string>()) != claimed.end()) return std::nullopt;
  if (ts + kSlackMs < created_at) return std::nullopt;
  return ts;
}

// What a Claude Code session's record tells of its transcript once no hook
// event has named it since the daemon started.
struct ClaudeRecord {
  std::optional<std::string> agent_session;
  std::string started_as;  // the conversation id the session was started with
  fs::path cwd;
};

// The transcript an existing file shows for the record; else the path of
// the conversation's id, which Claude Code may not have written yet.
std::optional<Located> locate_claude(DaemonState& state, const SessionHandle& session, const ClaudeRecord& record) {
  // A conversation the hooks told of replaces the one it was started with.
  const std::string& id = record.agent_session ? *record.agent_session : record.started_as;
  std::vector<fs::path> roots{projects_folder(state.login_env), paths::home_dir() / ".claude" / "projects"};
  // Both roots are often the same folder; searching it once is enough.
  if (paths::same_path(roots[0], roots[1])) roots.pop_back();
  for (const fs::path& root : roots) {
    std::optional<fs::path> found = find_claude_transcript(root, record.cwd, id);
    if (!found) continue;
    Session::Guard core = session->lock();
    // The lock was free during the search, so a hook event may have stored a path meanwhile; that
    // one is kept and returned.
    if (!core->transcript_path) core->transcript_path = *found;
    return Located{*core->transcript_path, true};
  }
  // Without an id from the session's agent, a path with no file behind it is only a guess, so none
  // is given.
  if (!record.agent_session) return std::nullopt;
  // This path is not stored on the session, so the next call searches the disk again.
  return Located{claude_transcript(paths::home_dir(), record.cwd, *record.agent_session), true};
}

// Locks the sessions one after another; call it with no session lock held.
std::vector<std::string> claimed_ids(DaemonState& state) {
  std::vector<std::string> out;
  for (const SessionHandle& s : sessions(state)) {
    Session::Guard core = s->lock();
    if (core->info.agent_session) out.push_back(*core->info.agent_session);
  }
  return out;
}

}  // namespace

std::filesystem::path projects_folder(const std::map<std::string, std::string>& environment) {
  auto config = environment.find("CLAUDE_CONFIG_DIR");
  if (config != environment.end() && !config->second.empty()) return fs::path(config->second) / "projects";
  auto home = environment.find("HOME");
  if (home != environment.end()) return fs::path(home->second) / ".claude" / "projects";
  return paths::home_dir() / ".claude" / "projects";
}

fs::path claude_transcript(const fs::path& home, const fs::path& cwd, const std::string& agent_session) {
  return home / ".claude" / "projects" / text::dash_non_alnum(text::lossy_utf8(cwd.native())) /
         (agent_session + ".jsonl");
}

std::optional<fs::path> find_claude_transcript(const fs::path& projects, const fs::path& cwd, const std::string& id) {
  const std::string name = id + ".jsonl";
  std::error_code ec;
  // The folder may be named after the path as given or after its resolved form, so both are tried.
  for (const fs::path& folder : {cwd, real_or_given(cwd)}) {
    fs::path file = projects / text::dash_non_alnum(text::lossy_utf8(folder.native())) / name;
    if (fs::is_regular_file(file, ec)) return file;
  }
  // Claude Code names the folder of a long path otherwise.
  fs::directory_iterator it(projects, ec);
  if (ec) return std::nullopt;
  // Here the file name alone decides, whatever the folder is called.
  for (const fs::directory_entry& entry : it) {
    fs::path file = entry.path() / name;
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

fs::path codex_sessions_dir() {
  // Read from the daemon's own environment, whereas projects_folder is handed one; an empty value
  // counts as unset.
  const char* codex_home = std::getenv("CODEX_HOME");
  fs::path home = codex_home && *codex_home ? fs::path(codex_home) : paths::home_dir() / ".codex";
  return home / "sessions";
}

// Newest first means descending by path text, which matches dates only while names have equal
// width: "10" sorts above "09" but below "9". A folder that cannot be read gives an empty list.
std::vector<fs::path> list_newest_first(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_entry& entry : it) out.push_back(entry.path());
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return b < a; });
  return out;
}

std::optional<fs::path> codex_by_id(const fs::path& sessions, const std::string& id) {
  const std::string name = id + ".jsonl";
  std::vector<fs::path> years = list_newest_first(sessions);
  // The min matters: resize beyond the size would append empty paths.
  years.resize(std::min(years.size(), kYearsById));
  for (const fs::path& year : years) {
    std::vector<fs::path> months = list_newest_first(year);
    months.resize(std::min(months.size(), kMonthsById));
    for (const fs::path& month : months) {
      // Days are not limited, so a conversation begun earlier in a searched month is still found.
      for (const fs::path& day : list_newest_first(month)) {
        for (const fs::path& file : list_newest_first(day)) {
          if (file.native().ends_with(name)) return file;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<fs::path> codex_by_folder(const fs::path& sessions, const fs::path& cwd, std::uint64_t created_at,
                                        const std::vector<std::string>& claimed) {
  const fs::path target = real_or_given(cwd);
  std::vector<fs::path> years = digit_entries(sessions);
  if (years.empty()) return std::nullopt;
  std::vector<fs::path> months = digit_entries(years.front());
  std::vector<fs::path> days;
  // Two months are read so that on the first of a month the day before is still among the
  // candidates: 07/01 is followed by 06/30.
  for (std::size_t m = 0; m < std::min<std::size_t>(months.size(), 2); ++m) {
    std::vector<fs::path> more = digit_entries(months[m]);
    days.insert(days.end(), more.begin(), more.end());
  }
  std::sort(days.begin(), days.end(), [](const fs::path& a, const fs::path& b) { return b < a; });
  days.resize(std::min(days.size(), kDaysByFolder));
  std::optional<Candidate> best;
  for (const fs::path& day : days) {
    for (const fs::path& file : list_newest_first(day)) {
      std::optional<std::uint64_t> started = rollout_start(file, target, created_at, claimed);
      // The earliest start that passes wins, as later rollouts in the folder may belong to later
      // sessions. For created_at 100000, starts of 95000 and 130000 give 95000.
      if (started && (!best || *started < best->started)) best = Candidate{file, *started};
    }
  }
  if (!best) return std::nullopt;
  return best->path;
}

std::optional<Located> locate(DaemonState& state, const proto::SessionId& id) {
  SessionHandle found = session(state, id);
  if (!found) return std::nullopt;
  std::optional<std::string> agent_session;
  fs::path cwd;
  std::uint64_t created_at = 0;
  std::optional<ClaudeRecord> claude;
  {
    Session::Guard core = found->lock();
    const proto::AgentKind kind = core->info.agent.kind;
    // A stored path, from a hook event or an earlier search, ends the lookup without touching the
    // disk.
    if (kind == proto::AgentKind::Claude && core->transcript_path) return Located{*core->transcript_path, true};
    if (kind == proto::AgentKind::Claude) {
      claude = ClaudeRecord{core->info.agent_session, launch::session_uuid(id), core->info.cwd};
    } else if (kind != proto::AgentKind::Codex) {
      return std::nullopt;
    }
    agent_session = core->info.agent_session;
    cwd = core->info.cwd;
    created_at = core->info.created_at;
  }
  // The folders are read without the session's lock.
  if (claude) return locate_claude(state, found, *claude);
  const fs::path folder = codex_sessions_dir();
  if (agent_session) {
    std::optional<fs::path> file = codex_by_id(folder, *agent_session);
    // With the id known there is no falling back to the folder guess, which could pick another
    // conversation.
    if (!file) return std::nullopt;
    return Located{*file, true};
  }
  std::optional<fs::path> file = codex_by_folder(folder, cwd, created_at, claimed_ids(state));
  if (!file) return std::nullopt;
  // Not exact: once the session has its id, a scan tick locates it again and switches the watch if
  // the file differs.
  return Located{*file, false};
}

}  // namespace vorod::chat
