// The version health watch: every session Voro starts or resumes with a
// looked-after CLI is watched until it is decided whether its notifications
// arrived and whether its resumed conversation held; the outcome is counted
// for the version the session ran. Runs on the "shipyard" thread with the
// detections on demand and the periodic save.
#include <algorithm>
#include <thread>
#include <utility>

#include "cli/daemon/shipyard/shipyard.h"
#include "core/paths.h"
#include "core/shipyard/catalogue.h"
#include "core/times.h"

namespace shipyard {
namespace {

namespace fs = std::filesystem;
using proto::AgentKind;

// Ok and Bad settle a check and are counted for the version; None settles it without counting,
// because the run proved nothing either way. NotYet leaves the check open for the next pass.
// NotApplicable means the check never applied or was settled earlier, so it is neither settled nor
// counted again.
enum class Verdict { Ok, Bad, None, NotYet, NotApplicable };

// All four limits are in milliseconds, like times::now_ms(): 45 s, 2 min, 15 s and 30 min.
constexpr std::uint64_t kHooksWithin = 45'000;
constexpr std::uint64_t kNotifiedWithin = 120'000;
constexpr std::uint64_t kResumeHolds = 15'000;
constexpr std::uint64_t kUnknownKept = 1'800'000;

bool decided(Verdict v) { return v == Verdict::Ok || v == Verdict::Bad || v == Verdict::None; }
bool counts(Verdict v) { return v == Verdict::Ok || v == Verdict::Bad; }

// The order of the tests matters: a hook that was seen wins over any time limit. Without one, a
// Claude session still running at 45,001 ms is Bad, but one that ended at 30,000 ms is None. A
// Codex session is Bad only after it has ended, had a prompt and ran longer than 120,000 ms; while
// it runs it stays NotYet.
Verdict status_verdict(const VersionWatch& w, std::uint64_t elapsed) {
  const bool running = w.end == VersionWatch::End::Running;
  if (w.status_settled) return Verdict::NotApplicable;
  if (w.hook_seen) return Verdict::Ok;
  if (w.kind == AgentKind::Claude && running && elapsed > kHooksWithin) return Verdict::Bad;
  if (w.kind == AgentKind::Codex && elapsed > kNotifiedWithin && !running && w.with_prompt) return Verdict::Bad;
  return running ? Verdict::NotYet : Verdict::None;
}

// Only an early exit with a non-zero code speaks against the resume: ended at 5,000 ms with code 1
// is Bad, with code 0 or by another kind of end it is None. From 15,000 ms on the answer is Ok,
// even if the session later ends with an error.
Verdict resume_verdict(const VersionWatch& w, std::uint64_t elapsed) {
  const bool running = w.end == VersionWatch::End::Running;
  if (w.resume_settled) return Verdict::NotApplicable;
  if (!running && elapsed < kResumeHolds) {
    return w.end == VersionWatch::End::Exited && w.code != 0 ? Verdict::Bad : Verdict::None;
  }
  if (elapsed < kResumeHolds) return Verdict::NotYet;
  return Verdict::Ok;
}

// Compares whole path components, so "/a/binary" is not inside "/a/bin", as a plain text prefix
// test would say. The folder itself counts as inside. Links are not followed.
bool inside(const fs::path& p, const fs::path& folder) {
  auto a = p.lexically_normal();
  auto b = folder.lexically_normal();
  auto it = a.begin();
  for (const fs::path& part : b) {
    if (part.empty()) continue;  // a trailing "/"
    if (it == a.end() || *it != part) return false;
    ++it;
  }
  return true;
}

// The version the session ran; requires: the lock held.
std::optional<std::string> version_run(const ShipyardState& s, const VersionWatch& w) {
  // A program in Voro's own bin folder takes its version from the pinned record of its kind and
  // needs no detection.
  if (inside(w.program, paths::clis_dir() / "bin")) {
    for (const Record& r : s.clis) {
      if (r.kind == w.kind) return r.pinned;
    }
    return std::nullopt;
  }
  std::error_code ec;
  // Links are resolved so that a program started through a link still matches the detected real
  // path; if that fails, the path is compared as it stands. The unresolved path is tried as well,
  // so either match is enough.
  fs::path real = fs::canonical(w.program, ec);
  if (ec) real = w.program;
  auto found = s.detected.find(w.kind);
  if (found == s.detected.end()) return std::nullopt;
  if (found->second.real_path == real || found->second.path == w.program) return found->second.version;
  return std::nullopt;
}

// Requires the lock held. note_seen runs first because the loop only raises the counters of an
// entry that is already in `seen`.
void count(ShipyardState& s, AgentKind kind, const std::string& version, Verdict status, Verdict resume) {
  note_seen(s, kind, version);
  Record& record = record_for(s, kind);
  for (Seen& seen : record.seen) {
    if (seen.version != version) continue;
    if (status == Verdict::Ok) ++seen.status_ok;
    if (status == Verdict::Bad) ++seen.status_bad;
    if (resume == Verdict::Ok) ++seen.resume_ok;
    if (resume == Verdict::Bad) ++seen.resume_bad;
    break;
  }
  s.dirty = true;
}

}  // namespace

// A check that does not apply starts out settled, so watch_pass can drop the watch as soon as the
// other one is decided. Watching the same session again replaces its old watch and restarts its
// clock.
void watch_session(const proto::SessionId& session, AgentKind kind, const fs::path& program, bool resumes,
                   bool with_prompt) {
  if (!looked_after(kind)) return;
  const bool resume_applies = resumes && resumes_conversations(kind);
  if (!exact_notifications(kind) && !resume_applies) return;
  VersionWatch w;
  w.program = program;
  w.kind = kind;
  w.started_at = times::now_ms();
  w.with_prompt = with_prompt;
  w.status_settled = !exact_notifications(kind);
  w.resume_settled = !resume_applies;
  Guard lock(yard().mu);
  yard().state.watches[session] = std::move(w);
}

void forget_session(const proto::SessionId& session) {
  Guard lock(yard().mu);
  yard().state.watches.erase(session);
}

// `ended_at` freezes the elapsed time, so a late pass judges how long the session ran, not how
// long ago it started. Only exit_kind 1 becomes Exited, the one end whose code can make a resume
// Bad.
void note_session_end(const proto::SessionId& session, int exit_kind, std::int32_t code) {
  Guard lock(yard().mu);
  auto w = yard().state.watches.find(session);
  if (w == yard().state.watches.end()) return;
  w->second.ended_at = times::now_ms();
  w->second.end = exit_kind == 1 ? VersionWatch::End::Exited : VersionWatch::End::Other;
  w->second.code = code;
}

bool watch_pass(std::uint64_t now, const std::set<proto::SessionId>& gone) {
  bool counted = false;
  Guard lock(yard().mu);
  ShipyardState& s = yard().state;
  for (auto it = s.watches.begin(); it != s.watches.end();) {
    VersionWatch& w = it->second;
    const bool is_gone = gone.count(it->first) > 0;
    // The times are unsigned, so an end before the start gives 0 instead of wrapping to a huge
    // value that would pass every limit.
    const std::uint64_t end = w.end == VersionWatch::End::Running ? now : w.ended_at;
    const std::uint64_t elapsed = end > w.started_at ? end - w.started_at : 0;
    const Verdict status = status_verdict(w, elapsed);
    const Verdict resume = resume_verdict(w, elapsed);
    std::optional<std::string> version = version_run(s, w);
    // Without a version there is nothing to count for, so the checks stay unsettled and are judged
    // again on the next pass. A decided verdict asks for a new detection, which may supply the
    // version; a session that is gone or a watch older than 30 minutes is dropped uncounted.
    if (!version) {
      if (is_gone || now - std::min(now, w.started_at) > kUnknownKept) {
        it = s.watches.erase(it);
        continue;
      }
      if (decided(status) || decided(resume)) s.detect_again = true;
      ++it;
      continue;
    }
    // Settling before counting makes each verdict count once: the next pass gets NotApplicable for
    // it.
    if (decided(status)) w.status_settled = true;
    if (decided(resume)) w.resume_settled = true;
    // Copied because the erase below destroys the watch that `w` refers to, while count still
    // needs the kind.
    const AgentKind kind = w.kind;
    const bool drop = (w.status_settled && w.resume_settled) || is_gone;
    if (drop) {
      it = s.watches.erase(it);
    } else {
      ++it;
    }
    if (counts(status) || counts(resume)) {
      count(s, kind, *version, status, resume);
      counted = true;
    }
  }
  return counted;
}

void watch_loop(const vorod::StateHandle& daemon) {
  using Clock = std::chrono::steady_clock;
  detect(daemon);
  Clock::time_point last_detection = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // Taken before the ids are copied; a watch that starts later has a start after `now` and gets
    // an elapsed time of 0.
    const std::uint64_t now = times::now_ms();
    std::vector<proto::SessionId> watched;
    {
      // Only the ids are copied under the lock, so it is not held during the session lookups. A
      // watch added after this copy cannot land in `gone`.
      Guard lock(yard().mu);
      for (const auto& [id, w] : yard().state.watches) watched.push_back(id);
    }
    if (!watched.empty()) {
      std::set<proto::SessionId> gone;
      for (const proto::SessionId& id : watched) {
        if (!vorod::session(*daemon, id)) gone.insert(id);
      }
      if (watch_pass(now, gone)) publish(daemon);
    }
    bool again = false;
    {
      Guard lock(yard().mu);
      // Reads and clears the request in one step under the lock. A request dropped by the 60 s
      // limit below is not lost: watch_pass sets it again while a decided watch still has no
      // version.
      again = std::exchange(yard().state.detect_again, false);
    }
    if (again && Clock::now() - last_detection > std::chrono::seconds(60)) {
      detect(daemon);
      // Taken after the detection, so the 60 s run from its end; the steady clock ignores changes
      // of the wall clock.
      last_detection = Clock::now();
    }
    save();
  }
}

}  // namespace shipyard
