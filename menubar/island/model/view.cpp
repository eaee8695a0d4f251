// menubar/island/model/view.cpp: the model turned into what the island shows,
// the first rule that applies winning; every text translated here.
#include <algorithm>
#include <cstdio>

#include "core/departures/build.h"
#include "core/live/live.h"
#include "core/proto/text.h"
#include "core/risk/risk.h"
#include "core/times.h"
#include "menubar/app/text.h"
#include "menubar/island/model/bridge.h"
#include "menubar/island/model/island.h"

namespace island::model {

namespace {

using proto::Status;

// Builds what the island shows from its state, without changing that state. view() runs through
// its cases from the top and returns at the first that yields a view, so the order of its blocks
// is the priority between them. Cards, dots and voice input have their own builders, which view()
// calls; card() also takes its dots from dots(). Sessions are looked up by id at build time, so an
// entry whose session is gone is skipped or shown with less detail. In-flight sessions follow the
// order given by departures::seated.
constexpr std::array<std::uint8_t, 3> kAmber{255, 159, 10};

// Sessions of these kinds get no approve or stop button and no row for dropped files, and their
// card shows a plain waiting text.
bool no_agent(AgentKind kind) { return kind == AgentKind::Shell || kind == AgentKind::Custom; }

bool check_running(const proto::SessionInfo& s) { return s.check && *s.check == proto::CheckState::Running; }

std::string title_of(const proto::SessionInfo& s) { return s.display_name() + " · " + s.project_name(); }

// Returns the steps done and the steps in all, such as {2, 5}. An empty plan gives none, so a
// caller may divide by the second number.
std::optional<std::pair<std::uint32_t, std::uint32_t>> steps_of(const proto::SessionInfo& s) {
  if (s.plan.empty()) return std::nullopt;
  auto done = std::count_if(s.plan.begin(), s.plan.end(),
                            [](const proto::PlanStep& p) { return p.state == proto::StepState::Done; });
  return std::pair{static_cast<std::uint32_t>(done), static_cast<std::uint32_t>(s.plan.size())};
}

// A session in flight: one that gets a dot or an in-flight row.
bool in_flight(const proto::SessionInfo& s) {
  switch (s.status) {
    case Status::Starting:
    case Status::Working:
    case Status::NeedsInput: return true;
    // An idle session still counts while its check runs.
    case Status::Idle: return check_running(s);
    default: return false;
  }
}

std::string ago(Time at, Time now) { return times::ago(at, now); }

// The agent's live line when no tool line is known.
std::string live_text(const proto::SessionInfo& s, Time now) {
  switch (s.status) {
    case Status::Starting: return mac::tr("Starting");
    case Status::NeedsInput: return mac::tr("Waiting · %{project}", {{"project", s.project_name()}});
    case Status::Working:
      // Times are unsigned, so a status_since later than now must give 0 instead of wrapping to a
      // huge duration.
      return mac::tr("Working for %{d} · %{project}",
                     {{"d", minutes(now > s.status_since ? now - s.status_since : 0)}, {"project", s.project_name()}});
    default: return mac::tr("Finished");
  }
}

// Cuts the project off a live line, as the row's title already names it: "Working for 3 min ·
// site" becomes "Working for 3 min". A text without the separator stays whole.
std::string before_dot(std::string text) {
  auto at = text.find(" · ");
  if (at != std::string::npos) text.resize(at);
  return text;
}

}  // namespace

std::array<std::uint8_t, 3> agent_color(AgentKind kind) {
  switch (kind) {
    case AgentKind::Claude: return {217, 119, 87};
    case AgentKind::Codex: return {156, 163, 246};
    case AgentKind::Antigravity: return {91, 156, 246};
    case AgentKind::OpenCode: return {242, 193, 78};
    case AgentKind::Amp: return {243, 110, 91};
    case AgentKind::Shell: return {92, 91, 102};
    case AgentKind::Custom: return {111, 194, 168};
    case AgentKind::Cursor: return {245, 78, 0};
    case AgentKind::Grok: return {154, 157, 168};
    case AgentKind::Muse: return {0, 100, 224};
  }
  // Reached only by a value outside the enumerators; it gets the colour of Custom.
  return {111, 194, 168};
}

Island::DotList Island::dots(Time now) const {
  std::vector<Dot> all;
  for (const proto::SessionInfo* s : departures::seated(sessions, now)) {
    if (!in_flight(*s)) continue;
    const SessionId& id = s->id;
    bool attention = is_pending(id);
    std::optional<float> progress;
    // Two of five steps done gives 0.4; a session without a plan keeps no progress at all, which
    // differs from 0.
    if (auto steps = steps_of(*s)) progress = static_cast<float>(steps->first) / static_cast<float>(steps->second);
    all.push_back(Dot{attention, id, s->agent.kind, attention ? kAmber : agent_color(s->agent.kind), progress});
  }
  DotList out;
  out.total = static_cast<std::uint32_t>(all.size());
  // Four sessions give four dots, but five give three dots and 2 more, and seven give three and 4
  // more. The total is taken before the list is cut, so it still counts them all.
  if (all.size() >= 5) {
    out.more = out.total - 3;
    all.resize(3);
  }
  out.dots = std::move(all);
  return out;
}

// The queue must not be empty, because an entry is read without a check; view() tests this before
// calling. The card just answered stays in front while its entry is queued, otherwise the oldest
// question shows.
View Island::card(Time now) const {
  std::size_t shown = 0;
  if (answered) {
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (pending[i].id == answered->id) shown = i;
    }
  }
  const Pending& entry = pending[shown];
  Card c;
  c.index = static_cast<std::uint32_t>(shown + 1);
  c.total = static_cast<std::uint32_t>(pending.size());
  // The ids are compared again because the search above falls back to the first entry, which must
  // not show another card's outcome.
  if (answered && answered->id == entry.id) {
    switch (answered->outcome) {
      case Answered::Outcome::Elsewhere: c.outcome = mac::tr("Already answered in the terminal"); break;
      case Answered::Outcome::Done:
        c.outcome = mac::tr(answered->allow ? "Allowed" : "Denied");
        c.done = answered->allow;
        break;
      // An answer that is merely sent has no outcome text yet; the card marks the choice instead.
      case Answered::Outcome::Sent: c.focus = answered->allow; break;
    }
  }
  const auto* s = find(entry.id);
  // When the session is gone, the title and agent keep their defaults and the queued text still
  // shows.
  if (s) {
    c.title = title_of(*s);
    c.agent = s->agent.kind;
  }
  std::string text = entry.text ? *entry.text : mac::tr("Needs you");
  // A session with an open question record gets a waiting body even if it is an agent, and the
  // answer keys are turned off with it.
  if (no_agent(c.agent) || asked.contains(entry.id)) {
    c.body.value = CardBody::Waiting{text};
    c.keys = false;
  } else {
    CardBody::Permission p;
    // A stored request brings its own verdict. Without one, the wording and the risk are both
    // derived from the queued text.
    if (entry.request) {
      auto [lead, code] = live::explained_request(*entry.request);
      p = {std::move(lead), std::move(code), entry.request->verdict};
    } else {
      auto [lead, code] = live::request(text);
      p.lead = std::move(lead);
      p.code = std::move(code);
      auto dot = text.find(" · ");
      // The part before the separator is taken as the tool and the rest as its input: "Bash · ls
      // -la" gives "Bash" and "ls -la". Without a separator no tool can be told, so the risk is
      // unknown.
      if (dot == std::string::npos) {
        p.risk = risk::Risk::Unknown;
      } else {
        std::string_view rest(text);
        // The separator is four bytes in UTF-8, as its dot takes two. Three are dropped here and
        // the trimming below removes the last space.
        rest.remove_prefix(dot + 3);
        auto a = rest.find_first_not_of(" \t\r\n");
        auto b = rest.find_last_not_of(" \t\r\n");
        // A rest made of blanks alone becomes empty; substr must not be called with npos as its
        // start.
        rest = a == std::string_view::npos ? std::string_view() : rest.substr(a, b - a + 1);
        p.risk = risk::of_tool(std::string_view(text).substr(0, dot), rest);
      }
    }
    c.body.value = std::move(p);
    c.keys = keys;
  }
  c.ago = ago(entry.since, now);
  c.dots = dots(now).dots;
  c.confirm = confirm;
  c.id = entry.id;
  return View{std::move(c)};
}

View Island::voice_view(const std::vector<proto::SessionInfo>& sessions, const Voice& voice) {
  View::Voice v;
  bool sent = voice.phase == Voice::Phase::Sent;
  if (const auto* target = std::get_if<VoiceTarget::Session>(&voice.target.value)) {
    if (sent) {
      v.title = mac::tr("Sent");
    } else {
      // If the session has left the list, the title stays empty while the dictated text still
      // shows.
      auto s = std::find_if(sessions.begin(), sessions.end(), [&](const auto& x) { return x.id == target->id; });
      if (s != sessions.end()) {
        v.title = mac::tr("Replying to %{agent} · %{project}",
                          {{"agent", s->display_name()}, {"project", s->project_name()}});
      }
    }
  } else {
    const auto& app = std::get<VoiceTarget::App>(voice.target.value);
    // The label is worked out from the text on each call, so it can change while the user is still
    // dictating.
    std::string label = route_label(voice.text, sessions, app.folder);
    v.title = mac::tr(sent ? "Sent to %{label}" : "To %{label}", {{"label", label}});
    v.hint = context_hint(app.context);
  }
  v.text = voice.text;
  // The view's number follows the order of Voice::Phase: 0 listening, 1 finishing, 2 sent.
  v.phase = static_cast<std::uint8_t>(voice.phase);
  return View{std::move(v)};
}

View Island::view(Time now) const {
  // 1. Dictation.
  if (voice && voice->phase == Voice::Phase::Listening) return voice_view(sessions, *voice);
  // 2. A permission's explanation.
  if (asking) {
    // This case does not ask off(), so the explanation appears even while the island is hidden or
    // disabled.
    View::Access a;
    switch (*asking) {
      case privacy::Permission::Microphone:
        a.title = mac::tr("Talk to Voro");
        a.text = mac::tr(
            "To hear you, macOS will ask for the microphone and speech recognition. The audio is only used while you "
            "talk to Voro.");
        break;
      case privacy::Permission::ScreenRecording:
        a.title = mac::tr("Capture the screen");
        a.text = mac::tr(
            "To capture and record the screen, macOS will ask for Screen Recording. Voro only looks at the screen "
            "when you use the shortcut.");
        break;
      case privacy::Permission::Accessibility:
        a.title = mac::tr("Bring along what is selected");
        a.text = mac::tr(
            "To send the passage, file or page from the front app, macOS will ask for Accessibility. Voro only "
            "reads, and only when you ask for something.");
        break;
      case privacy::Permission::InputMonitoring:
        // The title has to name the key that is in use, which fn_key decides.
        a.title = mac::tr(fn_key ? "Hold Fn to talk" : "Hold right ⌥ to talk");
        a.text = mac::tr(
            "To notice that key in any app, macOS will ask for Input Monitoring. Voro does not keep anything you "
            "type.");
        break;
    }
    return View{std::move(a)};
  }
  // 3. Files dragged over the island.
  if (drag && !off()) {
    // Files can go to agents that are working or idle; those starting or waiting for an answer are
    // left out.
    std::vector<const proto::SessionInfo*> candidates;
    for (const auto& s : sessions) {
      if (!no_agent(s.agent.kind) && (s.status == Status::Working || s.status == Status::Idle)) {
        candidates.push_back(&s);
      }
    }
    // Each session's seat, by its place in the list; off the board: last.
    std::vector<std::size_t> seat(sessions.size(), sessions.size());
    const std::vector<const proto::SessionInfo*> seated = departures::seated(sessions, now);
    // Subtracting sessions.data() turns a pointer into an index, which relies on seated()
    // returning pointers into this same vector. With three sessions, seats run from 0 to 2 and a
    // session off the board keeps 3, so it sorts last.
    for (std::size_t i = 0; i < seated.size(); ++i) seat[static_cast<std::size_t>(seated[i] - sessions.data())] = i;
    auto seat_of = [&](const proto::SessionInfo* s) { return seat[static_cast<std::size_t>(s - sessions.data())]; };
    // Working sessions come first, then the lower seat, then the more recent status change. The
    // sort is stable, so full ties keep the daemon's order.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const auto* a, const auto* b) {
      bool wa = a->status == Status::Working, wb = b->status == Status::Working;
      if (wa != wb) return wa;
      auto sa = seat_of(a), sb = seat_of(b);
      if (sa != sb) return sa < sb;
      return a->status_since > b->status_since;
    });
    View::Drop d;
    // At most four sessions are offered.
    for (std::size_t i = 0; i < candidates.size() && i < 4; ++i) {
      const auto* s = candidates[i];
      Row row;
      row.title = title_of(*s);
      row.id = s->id;
      row.agent = s->agent.kind;
      row.busy = s->status == Status::Working;
      d.rows.push_back(std::move(row));
    }
    d.files = *drag;
    return View{std::move(d)};
  }
  // 4. The opened island.
  if (openness != Openness::Closed && !off()) {
    View::List list;
    // Rows past the fifth are only counted: building each costs its texts.
    constexpr std::size_t kShown = 5;
    std::vector<Row> rows;
    std::size_t total = 0;
    // Each call counts one row, even when it refuses it, so it must be called once per row and
    // only after the filters. With seven rows, five are built and the count ends at 7.
    const auto room = [&] { return ++total <= kShown; };
    for (const auto& p : pending) {
      const auto* s = find(p.id);
      // The session is tested first, so a question whose session is gone is not counted.
      if (!s || !room()) continue;
      Row row;
      row.title = title_of(*s);
      row.detail = p.text;
      if (no_agent(s->agent.kind)) row.time = mac::tr("Needs you");
      row.approve = !no_agent(s->agent.kind);
      row.attention = true;
      row.progress = steps_of(*s);
      row.id = s->id;
      row.agent = s->agent.kind;
      rows.push_back(std::move(row));
    }
    for (const proto::SessionInfo* s : departures::seated(sessions, now)) {
      // Sessions waiting for input are left to the queue's rows above, so that none is listed
      // twice.
      if (s->status == Status::NeedsInput || !in_flight(*s)) continue;
      // Counted before the room check, so the number includes sessions whose rows are not built.
      ++list.at_sea;
      if (!room()) continue;
      const SessionId& id = s->id;
      Row row;
      Time since = now > s->status_since ? now - s->status_since : 0;
      if (s->status == Status::Starting) {
        row.detail = mac::tr("Boarding");
      } else if (check_running(*s)) {
        row.detail = mac::tr("Checking");
        row.time = minutes(since);
      } else {
        auto tool = tools.find(id);
        // A known tool line takes precedence over the general live line.
        std::string line = tool != tools.end() ? tool->second : before_dot(live_text(*s, now));
        if (auto eta = departures::eta_raw(*s, now)) line += mac::tr(" · arrives ~%{t}", {{"t", times::clock(*eta)}});
        row.detail = std::move(line);
        row.time = minutes(since);
      }
      row.busy = s->status == Status::Working;
      // Only a working agent can be stopped from its row.
      row.stop = row.busy && !no_agent(s->agent.kind);
      row.progress = steps_of(*s);
      row.id = id;
      row.agent = s->agent.kind;
      row.title = title_of(*s);
      rows.push_back(std::move(row));
    }
    std::vector<const proto::SessionInfo*> arrived;
    for (const auto& s : sessions) {
      // A session without a check passes; one whose check failed or is still running does not
      // count as arrived.
      bool check_ok = !s.check || *s.check == proto::CheckState::Passed;
      // An unread arrival stays listed for 15 minutes, 900,000 ms, the last one included. Adding
      // to status_since avoids an unsigned subtraction that would wrap if it were later than now.
      if (s.status == Status::Idle && check_ok && s.unread && s.status_since + 900'000 >= now) arrived.push_back(&s);
    }
    // With five rows already built, arrivals are merely counted and their order does not matter,
    // so the sort is skipped.
    if (rows.size() < kShown) {
      std::stable_sort(arrived.begin(), arrived.end(),
                       [](const auto* a, const auto* b) { return a->status_since > b->status_since; });
    }
    for (const auto* s : arrived) {
      // The loop goes on after the list is full, because the remaining arrivals must still be
      // counted.
      if (!room()) continue;
      Row row;
      if (s->last_message) row.detail = proto::preview(*s->last_message, 90);
      Time since = now > s->status_since ? now - s->status_since : 0;
      // At 44,999 ms the row says "just now"; from 45,000 ms it gives the time passed.
      row.time = since <= 44'999 ? mac::tr("Arrived just now")
                                 : mac::tr("Arrived %{ago}", {{"ago", ago(s->status_since, now)}});
      row.id = s->id;
      row.agent = s->agent.kind;
      row.title = title_of(*s);
      rows.push_back(std::move(row));
    }
    // With a total of 7, the list reports 2 more.
    if (total > kShown) list.more = static_cast<std::uint32_t>(total - kShown);
    list.rows = std::move(rows);
    list.quick_key = quick_key;
    return View{std::move(list)};
  }
  // 5. A question card.
  if (!off() && !pending.empty() && (card_until || answered)) return card(now);
  // 6. A screen look.
  if (look) {
    if (const auto* rec = std::get_if<Look::Recording>(&look->value)) {
      // A start later than now counts as 0 seconds; 12,500 ms gives 12.5.
      double secs = now > rec->started ? static_cast<double>(now - rec->started) / 1000.0 : 0.0;
      return View{View::Recording{look_clock(secs), rec->text, look_key, false}};
    }
    // Processing reuses the recording view with empty texts; the last flag tells the two apart.
    if (std::holds_alternative<Look::Processing>(look->value)) return View{View::Recording{"", "", std::nullopt, true}};
    const auto& ready = std::get<Look::Ready>(look->value);
    std::size_t n = report_frames(ready.report);
    std::string frames = n == 0   ? mac::tr("no frames")
                         : n == 1 ? mac::tr("1 frame")
                                  : mac::tr("%{n} frames", {{"n", std::to_string(n)}});
    return View{View::Look{
        report_headline(ready.report),
        mac::tr("To %{label}", {{"label", route_label(report_transcript(ready.report), sessions, ready.folder)}}),
        mac::tr("%{frames} · video of %{length}",
                {{"frames", frames}, {"length", look_clock(report_duration(ready.report))}})}};
  }
  // 7. Voice input being finished or sent.
  if (voice) return voice_view(sessions, *voice);
  // 8. A note.
  if (peek) {
    // Notes come before the check for off, so they show even on a hidden or disabled island; the
    // other banners do not.
    if (const auto* n = std::get_if<Peek::Note>(&peek->value)) return View{View::Note{n->text, n->check}};
  }
  // 9. Off.
  if (off()) return View{View::Hidden{}};
  // 10, 11. Banners.
  if (peek) {
    if (const auto* a = std::get_if<Peek::Asked>(&peek->value)) {
      // If the asking session is gone, no banner is returned and the dots or the bare island show
      // instead.
      if (const auto* s = find(a->id)) {
        return View{View::Asked{title_of(*s), s->last_message ? proto::preview(*s->last_message, 160) : "", a->id,
                                s->agent.kind}};
      }
    }
    const std::vector<SessionId>* ids = nullptr;
    const auto* after = std::get_if<Peek::ArrivedAfter>(&peek->value);
    if (after) ids = &after->ids;
    if (const auto* a = std::get_if<Peek::Arrived>(&peek->value)) ids = &a->ids;
    if (ids) {
      View::Arrived v;
      const proto::SessionInfo* one = nullptr;
      for (const auto& id : *ids) {
        // Sessions that have gone drop out of the banner, and its title counts those left. If none
        // is left, the banner is passed over.
        if (const auto* s = find(id)) {
          v.ids.push_back(id);
          v.agents.push_back(s->agent.kind);
          // Ends up as the last session found, and is read only when exactly one was.
          one = s;
        }
      }
      if (!v.ids.empty()) {
        if (v.ids.size() > 1) {
          v.title = mac::tr("%{n} arrived", {{"n", std::to_string(v.ids.size())}});
        } else if (after) {
          v.title = mac::tr("%{name} arrived · %{took}", {{"name", one->display_name()}, {"took", minutes(after->took)}});
        } else {
          v.title = mac::tr("%{name} arrived", {{"name", one->display_name()}});
        }
        return View{std::move(v)};
      }
    }
  }
  // 12. Dots or the bare island.
  auto d = dots(now);
  // A waiting question brings up the dots view even with no session in flight, so its attention
  // mark is not lost. Without a notch neither dots nor the bare island show.
  if (notch && (d.total > 0 || !pending.empty())) {
    return View{View::Dots{std::move(d.dots), d.more, d.total, !pending.empty()}};
  }
  return notch ? View{View::Rest{}} : View{View::Hidden{}};
}

}  // namespace island::model
