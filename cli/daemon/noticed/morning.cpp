// The morning summary: once a day, between 08:00 and 10:00 local time, one
// notice of what the agents did overnight.
#include <charconv>

#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/versioned.h"

namespace vorod::noticed {
namespace {

using i18n::tr;

constexpr std::uint16_t kMorningMinute = 480;  // 08:00
constexpr std::uint64_t kWindowMs = 7'200'000;
constexpr std::uint64_t kOvernightMs = 43'200'000;
constexpr std::size_t kNamesShown = 3;

std::uint64_t last_attempt() {
  std::string s = versioned::read_bytes_or_none(morning_path()).value_or("");
  const std::size_t start = s.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return 0;
  s = s.substr(start, s.find_last_not_of(" \t\r\n") - start + 1);
  if (s.starts_with('+')) s.erase(0, 1);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

struct Named {
  proto::SessionId id;
  std::string name;
};

std::vector<std::string> names_of(const std::vector<Named>& group) {
  std::vector<std::string> out;
  for (const Named& n : group) out.push_back(n.name);
  return out;
}

}  // namespace

std::filesystem::path morning_path() { return paths::voro_home() / "morning"; }

std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kNamesShown) {
    out += ", " + tr("and %{n} more", {{"n", std::to_string(names.size() - kNamesShown)}});
  }
  return out;
}

void morning_summary(DaemonState& daemon, std::uint64_t now) {
  const std::uint64_t morning = times::last_local(kMorningMinute, now);
  if (now - morning > kWindowMs) return;
  if (!settings::flag("morning_summary", true)) return;
  if (last_attempt() >= morning) return;
  // The attempt counts from here on, even when it ends without a notice.
  (void)versioned::write_atomic(morning_path(), std::to_string(now));
  const std::uint64_t evening = morning > kOvernightMs ? morning - kOvernightMs : 0;
  std::vector<Named> waiting;
  std::vector<Named> finished;
  for (const SessionHandle& s : sessions(daemon)) {
    const proto::SessionInfo info = s->info();
    if (info.status == proto::Status::NeedsInput) waiting.push_back({info.id, info.display_name()});
    for (const proto::ActivityEntry& e : s->activity()) {
      if (e.at >= evening && e.kind.is<proto::ActivityKind::TurnDone>()) {
        finished.push_back({info.id, info.display_name()});
        break;
      }
    }
  }
  if (waiting.empty() && finished.empty()) return;
  std::vector<std::string> parts;
  if (!finished.empty()) {
    const std::string names = name_list(names_of(finished));
    parts.push_back(finished.size() == 1 ? tr("1 agent finished (%{names})", {{"names", names}})
                                         : tr("%{n} agents finished (%{names})",
                                              {{"n", std::to_string(finished.size())}, {"names", names}}));
  }
  if (!waiting.empty()) {
    const std::string names = name_list(names_of(waiting));
    parts.push_back(waiting.size() == 1
                        ? tr("1 needs you (%{names})", {{"names", names}})
                        : tr("%{n} need you (%{names})", {{"n", std::to_string(waiting.size())}, {"names", names}}));
  }
  std::string joined;
  for (const std::string& p : parts) joined += (joined.empty() ? "" : "; ") + p;
  SessionNotice notice;
  notice.kind = waiting.empty() ? proto::NoticeKind::Done : proto::NoticeKind::NeedsInput;
  notice.title = tr("Good morning");
  notice.body = tr("Overnight: %{parts}.", {{"parts", joined}});
  notify_session(daemon, waiting.empty() ? finished.front().id : waiting.front().id, notice);
}

}  // namespace vorod::noticed
