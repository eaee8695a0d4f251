/*
 * Makes one pass over the caller's list: drops the old entries, copies those that are due, then
 * asks about each copy with the mutex released and writes the outcome back under it. The list may
 * change in between, so entries are found again by address and not by place. The event for a
 * merged one is queued after the mutex is let go.
 */
#include "cli/daemon/finish/pr_watch.h"

#include <algorithm>
#include <optional>
#include <string>

#include "cli/daemon/finish/ship.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace pr_watch {
namespace {

// A time later than now, as after the clock was set back, gives 0. The plain unsigned subtraction
// would wrap to a huge age, and the entry would be dropped as too old.
std::uint64_t age(std::uint64_t since, std::uint64_t now) { return since > now ? 0 : now - since; }

std::optional<std::string> state_of(const std::map<std::string, std::string>& login_env, const std::string& gh,
                                    const std::string& url) {
  // Anything else could reach `gh` as an option or a local path.
  if (!url.starts_with("https://")) return std::nullopt;
  runner::Command c{gh, {"pr", "view", url, "--json", "state", "-q", ".state"}};
  Result<finish::Ran> ran = finish::run_with_login_env(login_env, std::move(c), std::nullopt);
  if (!ran || ran->code != 0) return std::nullopt;
  return std::string(proto::trim(text::lossy_utf8(ran->out)));
}

void queue_merged(vorod::DaemonState& daemon, const automation::WatchedPr& pr) {
  vorod::log("PR mesclado: " + pr.url);
  automation::Event event;
  event.at = times::now_ms();
  event.when = automation::Trigger::PrMerged;
  event.project = pr.project;
  event.detail = pr.url;
  if (pr.by) {
    // The session may be gone by the time of the merge; the event then goes out without an agent.
    if (vorod::SessionHandle session = vorod::session(daemon, *pr.by)) {
      event.agents.push_back(events::notify_session(session->info()));
    }
  }
  events::enqueue(std::move(event));
}

}  // namespace

void poll(vorod::DaemonState& daemon, std::uint64_t now_ms, const PrList& list, const RuleTest& listens) {
  std::vector<automation::WatchedPr> due;
  {
    std::lock_guard<std::mutex> lock(list.mu);
    const std::size_t before = list.prs.size();
    std::erase_if(list.prs, [&](const automation::WatchedPr& pr) { return age(pr.opened_at, now_ms) >= kMaxAgeMs; });
    if (list.prs.size() != before && list.changed) list.changed();
    for (const automation::WatchedPr& pr : list.prs) {
      // The age is tested first, so listens() runs only for entries that are due. One that no rule
      // listens for keeps its old checked_at and is asked about at the first poll after a rule
      // appears.
      if (age(pr.checked_at, now_ms) >= kEveryMs && listens(pr.project)) due.push_back(pr);
    }
  }
  if (due.empty()) return;
  std::map<std::string, std::string> login_env = daemon.login_env;
  auto path = login_env.find("PATH");
  std::optional<std::filesystem::path> gh =
      paths::find_executable("gh", path == login_env.end() ? std::string_view() : std::string_view(path->second));
  // Nothing is marked as checked here, so the same entries are still due at the next call.
  if (!gh) return;
  for (const automation::WatchedPr& pr : due) {
    const std::optional<std::string> state = state_of(login_env, gh->string(), pr.url);
    // An empty state equals neither word, so a question that failed leaves the pull request on the
    // list.
    const bool gone = state == "MERGED" || state == "CLOSED";
    {
      std::lock_guard<std::mutex> lock(list.mu);
      if (gone) {
        std::erase_if(list.prs, [&](const automation::WatchedPr& p) { return p.url == pr.url; });
      } else {
        // Failed questions are marked too, so they also wait their 5 minutes before the next try.
        for (automation::WatchedPr& p : list.prs) {
          if (p.url == pr.url) p.checked_at = now_ms;
        }
      }
      if (list.changed) list.changed();
    }
    if (state == "MERGED") queue_merged(daemon, pr);
  }
}

}  // namespace pr_watch
