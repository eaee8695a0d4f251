/*
 * Turns a snapshot of the daemon's state into the tray menu and the icon's title, glyph and badge.
 * rebuild is the entry: it adds the usage limits, a header with the session counts, the session
 * rows, the coming routines, the awake submenu and the fixed commands, in that order. The time is
 * passed in and nothing is kept between calls. A row answers only through its tag, and a session
 * row's tag is an index into Built::rows, so a pick has to be resolved against the Built that
 * produced the menu.
 */
#include "menubar/app/menu.h"

#include <algorithm>
#include <functional>

#include "core/awake/verdict.h"
#include "core/proto/text.h"
#include "core/schedule/schedule.h"
#include "core/times.h"
#include "menubar/app/text.h"
#include "menubar/limits/texts.h"

namespace mac {
namespace {

using platform::MenuItem;
using proto::Status;

MenuItem item(std::string title, std::int64_t tag, std::string symbol = "") {
  MenuItem out;
  out.title = std::move(title);
  out.tag = tag;
  out.symbol = std::move(symbol);
  return out;
}
MenuItem header(std::string title) {
  MenuItem out;
  out.kind = MenuItem::Kind::Header;
  out.title = std::move(title);
  return out;
}
MenuItem separator() {
  MenuItem out;
  out.kind = MenuItem::Kind::Separator;
  return out;
}
// A disabled row that only shows text; its tag is there for completeness, as the row cannot be
// picked.
MenuItem info(std::string title) {
  MenuItem out = item(std::move(title), tag::kInfo);
  out.enabled = false;
  return out;
}

// The sessions the menu lists, the most pressing first.
constexpr std::size_t kSessionRows = 14;

// Lower comes first. An idle session with unread output (3) goes ahead of one already seen (4),
// and ended sessions share the last place.
int rank(const proto::SessionInfo& s) {
  switch (s.status) {
    case Status::NeedsInput: return 0;
    case Status::Working: return 1;
    case Status::Starting: return 2;
    case Status::Idle: return s.unread ? 3 : 4;
    case Status::Exited:
    case Status::Lost: return 5;
  }
  // Reached only by a status value outside the enumeration, which is then listed with the ended
  // sessions.
  return 5;
}

// index becomes the row's tag and must equal the position its session id takes in Built::rows.
MenuItem session_row(const proto::SessionInfo& s, std::int64_t index, std::uint64_t now) {
  MenuItem row = item(proto::truncate(s.display_name(), 48), index);
  switch (s.status) {
    case Status::Starting:
      row.subtitle = tr("Starting");
      row.symbol = "hourglass";
      break;
    case Status::Working:
      // The guard keeps the unsigned subtraction from wrapping when status_since lies ahead of
      // now; the duration is then 0.
      row.subtitle = tr("Working for %{d} · %{project}",
                        {{"d", times::duration_short(now > s.status_since ? now - s.status_since : 0)},
                         {"project", s.project_name()}});
      row.symbol = "ellipsis.circle";
      break;
    case Status::NeedsInput:
      row.subtitle = s.attention && !s.attention->empty() ? *s.attention : tr("Needs you");
      row.symbol = "exclamationmark.bubble.fill";
      row.coral = true;
      break;
    case Status::Idle:
      if (s.unread) {
        row.subtitle = s.last_message ? proto::preview(*s.last_message, 70) : tr("Finished");
        row.symbol = "checkmark.circle.fill";
      } else {
        row.subtitle = tr("Waiting · %{project}", {{"project", s.project_name()}});
        row.symbol = "circle";
      }
      break;
    case Status::Exited:
    case Status::Lost:
      row.subtitle = tr("Exited");
      row.symbol = "moon.zzz";
      break;
  }
  // Subtitles can hold free text from the agent, such as the attention line, so the limit is
  // applied once here for every status.
  row.subtitle = proto::truncate(row.subtitle, 70);
  return row;
}

// Adds to needs and working without resetting them, so the caller passes both as 0. They are
// counted before the connection test, which means rebuild's title and glyph follow the session
// list even when the text says the service is stopped.
std::string summary(const std::vector<proto::SessionInfo>& sessions, bool connected, std::size_t& needs,
                    std::size_t& working) {
  std::size_t finished = 0;
  for (const proto::SessionInfo& s : sessions) {
    needs += s.status == Status::NeedsInput;
    working += s.status == Status::Working;
    finished += s.status == Status::Idle && s.unread;
  }
  if (!connected) return tr("Voro · service stopped");
  std::vector<std::string> parts;
  if (working > 0) parts.push_back(tr("%{n} working", {{"n", working}}));
  if (needs == 1) parts.push_back(tr("1 needs you"));
  if (needs > 1) parts.push_back(tr("%{n} need you", {{"n", needs}}));
  if (finished == 1) parts.push_back(tr("1 finished"));
  if (finished > 1) parts.push_back(tr("%{n} finished", {{"n", finished}}));
  if (parts.empty()) return tr("Voro · all caught up");
  std::string joined;
  // The separator goes in only between parts: two working and one waiting for input give "2
  // working · 1 needs you".
  for (const std::string& p : parts) joined += (joined.empty() ? "" : " · ") + p;
  return tr("Voro · %{parts}", {{"parts", joined}});
}

void add_routines(platform::Menu& menu, const std::vector<proto::Schedule>& schedules, std::uint64_t now) {
  std::vector<std::pair<std::uint64_t, const proto::Schedule*>> upcoming;
  for (const proto::Schedule& s : schedules) {
    if (s.paused) continue;
    // A routine that has never run counts from its creation.
    const std::uint64_t base = s.last_run.value_or(s.created_at);
    std::optional<std::uint64_t> next;
    if (const auto* at = s.when.get_if<proto::When::At>()) {
      // A one-time routine is listed until it has run. With time 5000 and creation at 1000 it
      // shows, even when overdue; once last_run is 5000 the test fails and it disappears.
      if (at->time > base) next = at->time;
    } else {
      // Repeating routines are searched from now or later, so times missed in the past are not
      // listed.
      next = schedule::next(s.when, std::max(now, base));
    }
    if (next) upcoming.emplace_back(*next, &s);
  }
  // Sorted before the cut to five, so the soonest ones remain; routines due at the same moment
  // keep the snapshot's order.
  std::stable_sort(upcoming.begin(), upcoming.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (upcoming.size() > 5) upcoming.resize(5);
  if (upcoming.empty()) return;
  menu.push_back(separator());
  menu.push_back(header(tr("Routines")));
  for (const auto& [at, s] : upcoming) {
    MenuItem row = item(proto::truncate(schedule::title(*s), 48), tag::kRoutine, "alarm");
    const std::filesystem::path name = s->request.cwd.filename();
    // filename is empty for a path that ends in "/", and "." or ".." would tell the user nothing,
    // so these show no folder.
    const std::string folder = name.empty() || name == "." || name == ".." ? "" : name.string();
    row.subtitle = times::day_and_time(at, now) + " · " + folder;
    menu.push_back(std::move(row));
  }
}

}  // namespace

// Builds the parent row and its submenu: the running temporary hold with its end command, the
// consequence text, the three modes, the timed choices and the settings. The first separator is
// added only when something stands above it.
platform::MenuItem awake_item(const awake::AwakeState& state, std::uint64_t now) {
  std::vector<MenuItem> sub;
  if (state.temp) {
    std::string left;
    // Only an end set by the clock gets a countdown. An end already passed shows a zero duration
    // instead of a wrapped unsigned number.
    if (const auto* at = state.temp->end.get_if<proto::AwakeEnd::At>())
      left = tr(" (%{left} left)", {{"left", times::duration(at->ms > now ? at->ms - now : 0)}});
    sub.push_back(info(awake::temp_label(state).value_or("") + left));
    sub.push_back(item(tr("End now"), tag::kEndNow));
  }
  if (std::optional<std::string> consequence = awake::consequence(state)) sub.push_back(info(*consequence));
  if (!sub.empty()) sub.push_back(separator());
  const std::pair<proto::AwakeMode, std::int64_t> modes[] = {
      {proto::AwakeMode::Always, tag::kAlways}, {proto::AwakeMode::Agents, tag::kAgents}, {proto::AwakeMode::Never, tag::kNever}};
  for (const auto& [mode, t] : modes) {
    MenuItem row = item(awake::mode_label(mode), t);
    // The mark follows the chosen mode, so a temporary hold does not move it.
    row.checked = state.mode == mode;
    sub.push_back(std::move(row));
  }
  sub.push_back(separator());
  // The timed choices are left out in the Always mode, where a limited hold would add nothing.
  if (state.mode != proto::AwakeMode::Always) {
    sub.push_back(item(tr("For 1 hour"), tag::kOneHour));
    sub.push_back(item(tr("For 3 hours"), tag::kThreeHours));
    sub.push_back(item(tr("Until 8 am"), tag::kUntilEight));
    sub.push_back(separator());
  }
  sub.push_back(item(tr("Settings…"), tag::kAwakeSettings));

  MenuItem parent = item(awake::title(state), tag::kInfo, state.holding ? "cup.and.saucer.fill" : "cup.and.saucer");
  if (std::optional<std::string> reason = awake::verdict(state).reason) parent.subtitle = proto::truncate(*reason, 70);
  parent.submenu = std::move(sub);
  return parent;
}

std::vector<platform::MenuItem> limits_rows(const std::vector<proto::ProviderLimits>& limits, std::uint64_t now) {
  // A tray menu carries labels only: one disabled row per visible window,
  // or the provider's message; the drawn section is the snapshot's.
  std::vector<MenuItem> rows;
  auto row = [&](std::string title, std::string subtitle) {
    MenuItem r = info(std::move(title));
    // info gives the tag kInfo; limit rows replace it with kNothing.
    r.tag = tag::kNothing;
    r.subtitle = std::move(subtitle);
    rows.push_back(std::move(r));
  };
  using proto::LimitStatus;
  for (const proto::ProviderLimits& p : limits) {
    const std::string name(proto::label(p.agent));
    bool any = false;
    for (const proto::LimitWindow& w : p.windows) {
      if (!limits::visible(w, now)) continue;
      any = true;
      std::optional<limits::ResetText> reset = limits::reset_text(w, p.updated_at, now);
      row(name + " · " + w.label + " · " + limits::amount(w, now), reset ? reset->long_text : "");
    }
    // The status message is a substitute for windows, never an addition: a provider with one
    // visible window shows no message, even if its status is Unavailable.
    if (any) continue;
    if (p.status.get_if<LimitStatus::Pending>()) row(name, tr("Reading the limits…"));
    else if (const auto* u = p.status.get_if<LimitStatus::Unavailable>()) row(name, u->reason);
    else row(name, p.windows.empty() ? tr("No limits reported") : tr("No usage in the current windows"));
  }
  return rows;
}

Built rebuild(const Snapshot& snap, std::uint64_t now) {
  Built out;
  std::size_t needs = 0, working = 0;
  const std::string head = summary(snap.sessions, snap.connected, needs, working);
  // Sessions that need the user win over working ones: 2 needing and 5 working give " 2" and glyph
  // 2, 0 and 5 give " 5" and glyph 1, and none of either gives an empty title and glyph 0. The
  // leading space is part of the title.
  out.title = needs > 0 ? " " + std::to_string(needs) : working > 0 ? " " + std::to_string(working) : "";
  out.glyph_state = needs > 0 ? 2 : working > 0 ? 1 : 0;
  out.holding = snap.awake && snap.awake->holding;
  // Modes above 2 are lowered to 2 before the cast, so an unexpected stored number still becomes
  // one of the values 0 to 2.
  if (std::optional<limits::Badge> badge =
          limits::badge(snap.limits, now, static_cast<limits::BadgeMode>(std::min<std::uint8_t>(snap.badge_mode, 2)))) {
    out.badge = badge->text;
    out.badge_detail = badge->detail;
  }

  platform::Menu& menu = out.menu;
  // Limits are shown only while connected, since old figures would otherwise pass for current
  // ones.
  if (snap.connected && !snap.limits.empty()) {
    menu.push_back(header(tr("Usage limits")));
    for (MenuItem& row : limits_rows(snap.limits, now)) menu.push_back(std::move(row));
    menu.push_back(separator());
  }
  menu.push_back(header(head));

  std::vector<const proto::SessionInfo*> shown;
  // Ended sessions stay in the menu only while they have unread output.
  for (const proto::SessionInfo& s : snap.sessions)
    if (!((s.status == Status::Exited || s.status == Status::Lost) && !s.unread)) shown.push_back(&s);
  // Only the first rows are shown: they are picked without sorting the rest,
  // so the rebuild grows with the sessions and no faster. Equal ranks and
  // times keep the sessions' own order (the pointers' order).
  const std::size_t kept = std::min(shown.size(), kSessionRows);
  std::partial_sort(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(kept), shown.end(),
                    [](const proto::SessionInfo* a, const proto::SessionInfo* b) {
                      // Within a rank the latest change comes first: of two sessions waiting since
                      // 100 and 200, the one at 200 leads.
                      if (rank(*a) != rank(*b)) return rank(*a) < rank(*b);
                      if (a->status_since != b->status_since) return a->status_since > b->status_since;
                      return std::less<const proto::SessionInfo*>()(a, b);
                    });
  shown.resize(kept);
  for (const proto::SessionInfo* s : shown) {
    // The tag is the size of rows before the id is added, so the first session gets 0 and rows[0]
    // is its id. Both calls must stay paired and in this order, and the fixed tags must lie
    // outside 0 to 13. Ids are stored, not pointers, so Built does not depend on the snapshot's
    // lifetime.
    menu.push_back(session_row(*s, static_cast<std::int64_t>(out.rows.size()), now));
    out.rows.push_back(s->id);
  }
  if (shown.empty()) {
    MenuItem none = item(snap.connected ? tr("No agents running") : tr("Open Voro to get started"), tag::kOpen);
    // While connected this is a plain notice; without the daemon it becomes a working command that
    // opens Voro.
    none.enabled = !snap.connected;
    menu.push_back(std::move(none));
  }

  add_routines(menu, snap.schedules, now);

  if (snap.awake) {
    menu.push_back(separator());
    menu.push_back(awake_item(*snap.awake, now));
  }

  menu.push_back(separator());
  menu.push_back(item(tr("Open Voro"), tag::kOpen, "macwindow"));
  menu.push_back(item(tr("Departures board"), tag::kBoard, "list.bullet.rectangle"));
  menu.push_back(separator());
  menu.push_back(item(tr("Hide from the menu bar"), tag::kHide));
  menu.push_back(item(tr("Quit Voro"), tag::kQuit, "power"));
  return out;
}

}  // namespace mac
