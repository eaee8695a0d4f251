/*
 * Asks the daemon for the plan limits, keeps the newest list it sends, and prints that list as
 * JSON or as coloured text. The wait ends when no provider is still refreshing or when the
 * deadline passes, and whatever has arrived by then is printed. The text form takes one `now` and
 * hands it to the helpers, so ages, reset times and the summary line agree with each other. Colour
 * and ranking use a figure that treats a blocked window as full, while the printed percentage
 * stays the one reported.
 */
#include "cli/limits.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/exchange.h"
#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/limits/hit.h"
#include "core/proto/record.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace cli {
namespace {

std::string tr(std::string_view english, std::initializer_list<i18n::Arg> args = {}) {
  return i18n::translate_in(i18n::cli_table, english, args);
}

// Halves round away from zero: 2.5 gives 3.
long rounded(double v) { return std::lround(v); }

// A blocked window at 62% counts as 100, and one at 104% stays 104, so a blocked window is always
// drawn red and ranks with the full ones.
double effective(const proto::LimitWindow& w) { return w.blocked ? std::max(100.0, double(w.used_percent)) : w.used_percent; }

std::string status_text(const proto::ProviderLimits& p, std::uint64_t now) {
  const std::string reading = "\x1b[2m" + tr("reading…") + "\x1b[0m";
  if (p.status.is<proto::LimitStatus::Pending>()) return reading;
  if (p.status.is<proto::LimitStatus::Live>())
    return p.updated_at ? "\x1b[2m" + times::ago(*p.updated_at, now) + "\x1b[0m" : reading;
  if (const auto* s = p.status.get_if<proto::LimitStatus::Stale>())
    return "\x1b[33m" + (p.updated_at ? times::ago(*p.updated_at, now) : std::string()) + " · " +
           s->reason.value_or(tr("old reading")) + "\x1b[0m";
  // Dereferenced without a check: Unavailable must be the one kind left here, so a new status kind
  // needs its own branch above.
  return "\x1b[2m" + p.status.get_if<proto::LimitStatus::Unavailable>()->reason + "\x1b[0m";
}

std::string clock_of(std::uint64_t at, std::uint64_t now) {
  // Rounds to the nearest minute: 10:59:30 becomes 11:00 and 10:59:29 stays 10:59. The day is
  // compared after rounding, so 23:59:40 today shows as 00:00 with tomorrow's weekday.
  const std::uint64_t minute = (at + 30'000) / 60'000 * 60'000;
  const std::string hhmm = times::clock(minute);
  if (times::full_date(minute) == times::full_date(now)) return hhmm;
  return times::weekday_label(minute) + " " + hhmm;
}

std::string time_text(const proto::LimitWindow& w, const proto::ProviderLimits& p, std::uint64_t now) {
  // A reset time that has passed comes first, even for a blocked window, because the reading
  // describes a window that has ended.
  if (w.resets_at && *w.resets_at <= now) return tr("reset");
  // The full window is measured from the time of the reading, so an old reading is not judged
  // against the present clock.
  const std::uint64_t ref = p.updated_at.value_or(now);
  std::string text;
  bool done = false;
  if (w.window_minutes && w.used_percent <= 0 && !w.blocked) {
    const std::uint64_t full = ref + std::uint64_t(*w.window_minutes) * 60'000;
    // An unused window counts as not started when its reset lies within two minutes of a full
    // window after the reading. For 300 minutes, `full` is 18,000,000 ms after `ref`: a reset at
    // 17,900,000 is 100,000 away and matches, one at 17,800,000 is 200,000 away and does not. The
    // larger value comes first in the subtraction because unsigned numbers would wrap.
    if (!w.resets_at || (*w.resets_at > full ? *w.resets_at - full : full - *w.resets_at) < 120'001) {
      text = tr("not started");
      done = true;
    }
  }
  if (!done && w.resets_at)
    text = tr("resets in %{left} (%{at})", {{"left", limits::time_left(*w.resets_at, now)}, {"at", clock_of(*w.resets_at, now)}});
  if (w.blocked) text = tr("limit reached · ") + text;
  return text;
}

std::string bar(double used, const char* colour) {
  // One cell stands for 10%: 64 gives 6 cells, 65 gives 7 and 4 gives none. The clamp keeps
  // readings above 100 at ten cells.
  const long filled = std::clamp<long>(rounded(used / 10), 0, 10);
  std::string out = std::string("\x1b[") + colour + "m";
  for (long i = 0; i < filled; ++i) out += "█";
  out += "\x1b[2m";
  for (long i = filled; i < 10; ++i) out += "░";
  return out + "\x1b[0m";
}

}  // namespace

std::string limits_text(const std::vector<proto::ProviderLimits>& list, std::uint64_t now) {
  if (list.empty()) return tr("No agent with plan limits installed (Claude Code, Codex or Antigravity).") + "\n";
  // The widest label over all providers, so that the columns line up from one block to the next;
  // it also keeps the padding subtraction below from going under zero.
  std::size_t width = 0;
  for (const auto& p : list)
    for (const auto& w : p.windows) width = std::max(width, central::uc::chars(w.label));
  std::string out;
  const proto::ProviderLimits* best_p = nullptr;
  const proto::LimitWindow* best_w = nullptr;
  bool any_window = false;
  for (const auto& p : list) {
    out += "\x1b[1m" + std::string(proto::label(p.agent)) + "\x1b[0m";
    if (p.plan) out += " · " + *p.plan;
    out += "  " + status_text(p, now) + "\n";
    const bool usable = !p.status.is<proto::LimitStatus::Unavailable>();
    for (const auto& w : p.windows) {
      const double e = effective(w);
      const char* colour = e >= 90 ? "31" : e >= 70 ? "33" : "0";
      char percent[16];
      std::snprintf(percent, sizeof percent, "%3ld", rounded(w.used_percent));
      out += "  " + w.label + std::string(width - central::uc::chars(w.label), ' ') + "  \x1b[" + colour + "m" + percent +
             "%\x1b[0m  " + bar(w.used_percent, colour) + "  \x1b[2m" + time_text(w, p, now) + "\x1b[0m\n";
      // Windows of an unavailable provider are printed but take no part in the summary line.
      if (!usable) continue;
      any_window = true;
      // Below 0.5 a window prints as 0%, so it cannot be the closest to the limit. `any_window` is
      // already set, which lets the "All clear" line appear when each window is skipped here.
      if ((w.resets_at && *w.resets_at <= now) || e < 0.5) continue;
      bool wins = !best_w;
      if (best_w) {
        const double be = effective(*best_w);
        const std::uint64_t mine = w.resets_at.value_or(UINT64_MAX), theirs = best_w->resets_at.value_or(UINT64_MAX);
        // Equal use goes to the earlier reset: 80% resetting in one hour beats 80% resetting in
        // three. A missing reset time counts as the latest, and a full tie goes to the window
        // further down the list.
        wins = e > be || (e == be && mine <= theirs);
      }
      // Both pointers refer into `list`, which does not change during the call.
      if (wins) best_p = &p, best_w = &w;
    }
  }
  if (best_w) {
    std::string left;
    if (best_w->resets_at) left = tr(", resets in %{left}", {{"left", limits::time_left(*best_w->resets_at, now)}});
    // The text in `left` carries its own comma, so the sentence still reads well when there is no
    // reset time.
    out += "\n" + tr("Closest to the limit: %{agent} · %{window} (%{percent}%%{left})",
                     {{"agent", std::string(proto::label(best_p->agent))},
                      {"window", best_w->label},
                      {"percent", std::to_string(rounded(best_w->used_percent))},
                      {"left", left}}) +
           "\n";
  } else if (any_window) {
    out += "\n" + tr("All clear: nothing used in the current windows.") + "\n";
  }
  return out;
}

Status limits(const std::filesystem::path& program, bool json, bool now) {
  Result<client::Connection> connected = connect(program);
  if (!connected) return connected.error();
  client::Connection& connection = *connected;
  VORO_TRY_STATUS(connection.send(proto::ClientMsg::GetLimits{now}));
  // One deadline for the whole exchange, not for each message; the remaining time is worked out
  // anew on every round.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  std::optional<std::vector<proto::ProviderLimits>> kept;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{connection.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // Running out of time is no failure in itself: a list that is still refreshing gets printed,
    // and the error below is returned only when none came.
    if (ready == 0) break;
    if (ready < 0) continue;
    Result<std::optional<proto::ServerMsg>> read = connection.read();
    if (!read) return read.error();
    std::optional<proto::ServerMsg>& msg = *read;
    if (!msg) return Error("the daemon closed the connection");
    if (const auto* e = msg->get_if<proto::ServerMsg::Error>()) return Error(e->message);
    const auto* l = msg->get_if<proto::ServerMsg::Limits>();
    if (!l) continue;
    kept = l->limits;
    // Each reply replaces the one before it. An empty list has nothing refreshing, so it ends the
    // wait at once.
    if (std::none_of(kept->begin(), kept->end(), [](const auto& x) { return x.refreshing; })) break;
  }
  if (!kept) return Error("the daemon did not answer with the limits");
  if (json) {
    // Created as an array so that an empty list prints as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : *kept) {
      nlohmann::ordered_json one;
      VORO_TRY_STATUS(proto::to_json(p, one));
      list.push_back(std::move(one));
    }
    std::fputs((json::dump(list, json::Layout::Indented) + "\n").c_str(), stdout);
  } else {
    std::fputs(limits_text(*kept, times::now_ms()).c_str(), stdout);
  }
  return {};
}

}  // namespace cli
