// menubar/island/model/island.cpp: the island model's session events, its
// question queue, change detection, banners and clock.
#include "menubar/island/model/island.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "core/live/live.h"

namespace island::model {

namespace {

// Skips trailing whitespace, so "Ready? " followed by a newline counts; empty or blank text does
// not.
bool ends_with_question(const std::string& text) {
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  return end != std::string::npos && text[end] == '?';
}

// The question of a session: its attention text, and its permission record
// only when the record's sentence is that text byte for byte (a stale
// record never gets answer buttons).
std::pair<std::optional<std::string>, std::optional<permission::Request>> question_of(
    const proto::SessionInfo& session) {
  std::optional<permission::Request> request;
  if (session.permission && session.attention && session.permission->sentence == *session.attention) {
    request = session.permission;
  }
  return {session.attention, std::move(request)};
}

// Shared by `tick` and `next_deadline`, so that the wake-up asked for matches the change made
// then.
bool opens_on_hover(const View& v) { return v.is<View::Rest>() || v.is<View::Dots>() || v.is<View::Arrived>(); }

}  // namespace

// The pointer leads into `sessions` and is valid only until that list changes; null for an unknown
// id.
const proto::SessionInfo* Island::find(const SessionId& id) const {
  for (const auto& s : sessions) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

bool Island::is_pending(const SessionId& id) const {
  return std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.id == id; });
}

// Keeps the queue oldest first. Insertion goes before the first later entry, so equal times keep
// their order of arrival. A session already queued is left untouched, its text included.
void Island::enqueue(const SessionId& id, Time since, std::optional<std::string> text,
                     std::optional<permission::Request> request, Time now, bool announce) {
  if (is_pending(id)) return;
  auto at = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.since > since; });
  pending.insert(at, Pending{std::move(text), std::move(request), id, since});
  // Only a closed island outside the quiet time brings up the card; the question is queued either
  // way.
  if (announce && now >= quiet_until && openness == Openness::Closed) card_until = now + 8000;
}

// Does nothing for the question whose answer is still showing; `tick` clears `answered` first and
// then calls this.
void Island::resolve(const SessionId& id) {
  if (answered && answered->id == id) return;
  // Must run before the erase: `confirm` belongs to the front question and survives the removal of
  // another.
  if (!pending.empty() && pending.front().id == id) confirm = false;
  std::erase_if(pending, [&](const Pending& p) { return p.id == id; });
}

// Rebuilds the queue from the full list without announcing anything. `sessions` is assigned first
// because `find` searches it when the tool lines of vanished sessions are dropped.
void Island::replace(std::vector<proto::SessionInfo> list, Time now) {
  sessions = std::move(list);
  pending.clear();
  for (const auto& s : sessions) {
    if (s.status != proto::Status::NeedsInput) continue;
    auto [text, request] = question_of(s);
    enqueue(s.id, s.status_since, std::move(text), std::move(request), now, false);
  }
  std::erase_if(tools, [&](const auto& entry) { return find(entry.first) == nullptr; });
  refresh(now);
}

void Island::changed(const proto::SessionInfo& session, Time now) {
  std::optional<proto::SessionInfo> old;
  auto it = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == session.id; });
  if (it != sessions.end()) {
    // The old record is kept because the steps below act on transitions between the two statuses,
    // not on the new status alone.
    old = std::move(*it);
    *it = session;
  } else {
    sessions.push_back(session);
  }
  const auto& id = session.id;

  if (session.status == proto::Status::NeedsInput) {
    if (!old || old->status != proto::Status::NeedsInput) {
      auto [text, request] = question_of(session);
      enqueue(id, session.status_since, std::move(text), std::move(request), now, true);
    } else if (!(answered && answered->id == id)) {
      // A session that goes on asking has its text and request updated in place, so it keeps its
      // turn. While its answer is showing, nothing is updated.
      for (auto& p : pending) {
        if (p.id != id) continue;
        auto [text, request] = question_of(session);
        p.text = std::move(text);
        p.request = std::move(request);
      }
    }
  } else {
    resolve(id);
  }
  if (session.status != proto::Status::Working) tools.erase(id);

  if (old && old->status == proto::Status::Working && session.status == proto::Status::Idle && session.unread) {
    // Working since 1,000 and idle since 61,000 gives 60,000 ms. Times out of order give 0, where
    // the unsigned subtraction would wrap to a huge number.
    std::uint64_t took = session.status_since > old->status_since ? session.status_since - old->status_since : 0;
    if (session.last_message && ends_with_question(*session.last_message)) {
      // `join_arrival` is tried before the quiet time is checked, so an arrival may still join a
      // banner already up; only new banners are held back.
      if (now >= quiet_until) peek = Peek{Peek::Asked{id, now + 8000}};
    } else if (!join_arrival(id, now) && now >= quiet_until) {
      peek = Peek{Peek::ArrivedAfter{took, {id}, now, now + 3000}};
    }
  }
  refresh(now);
}

// Merges an arrival into the current banner within 2 s of its first one. `first` is carried over,
// so the window does not slide: with a first arrival at 0, one at 1,500 joins and extends the
// banner to 4,500, while one at 2,100 gets a new banner.
bool Island::join_arrival(const SessionId& id, Time now) {
  if (!peek) return false;
  std::vector<SessionId>* ids = nullptr;
  Time first = 0;
  if (auto* a = std::get_if<Peek::Arrived>(&peek->value)) {
    ids = &a->ids;
    first = a->first;
  } else if (auto* after = std::get_if<Peek::ArrivedAfter>(&peek->value)) {
    ids = &after->ids;
    first = after->first;
  }
  if (!ids || now >= first + 2000) return false;
  // Moved out first, because assigning `peek->value` below destroys the vector `ids` points to.
  std::vector<SessionId> joined = std::move(*ids);
  if (std::find(joined.begin(), joined.end(), id) == joined.end()) joined.push_back(id);
  // Several arrivals: the single duration no longer applies.
  peek->value = Peek::Arrived{std::move(joined), first, now + 3000};
  return true;
}

// If the session's answer is still showing, `resolve` leaves the question for `tick`, which no
// longer finds the session and removes it.
void Island::removed(const SessionId& id, Time now) {
  std::erase_if(sessions, [&](const auto& s) { return s.id == id; });
  tools.erase(id);
  resolve(id);
  refresh(now);
}

// Keeps the latest tool line of each session; a prompt clears it, and other kinds of entry leave
// it. The view is not refreshed here.
void Island::activity(const SessionId& id, const proto::ActivityEntry& entry) {
  if (entry.kind.is<proto::ActivityKind::Prompt>()) {
    tools.erase(id);
  } else if (const auto* tool = entry.kind.get_if<proto::ActivityKind::Tool>()) {
    tools[id] = live::describe_tool(tool->tool, tool->detail);
  }
}

// Moves `changed_at` only when the signature differs. A card counts by its id, body and confirm
// state, other views by their kind alone, so any change to a card restarts the guard that `key`
// applies.
void Island::refresh(Time now) {
  View v = view(now);
  std::string sig;
  if (const auto* card = v.get_if<View::Card>()) {
    sig = "3:" + (card->id ? card->id->hex() : std::string()) + ":" + debug(card->body) + ":" +
          (card->confirm ? "1" : "0");
  } else {
    sig = std::to_string(v.index());
  }
  if (sig == signature) return;
  signature = std::move(sig);
  changed_at = now;
}

// Replaces any banner showing, even during the quiet time, for 1.8 s.
void Island::note(std::string text, bool check, Time now) {
  peek = Peek{Peek::Note{std::move(text), now + 1800, check}};
  refresh(now);
}

// Applies every deadline that has passed, then refreshes once. A deadline added here needs its
// counterpart in `next_deadline`, or nothing there asks for a wake-up at that moment.
Effects Island::tick(Time now) {
  Effects effects;
  // Hover.
  if (pointer_in) {
    // Opens after 160 ms under the pointer and closes 280 ms after it leaves. A pinned island is
    // not closed by the pointer leaving.
    if (openness == Openness::Closed && now >= hover_since + 160 && notch && opens_on_hover(view(now))) {
      openness = Openness::Hover;
    }
  } else if (openness == Openness::Hover && now >= left_at + 280) {
    openness = Openness::Closed;
  }
  // The card announced by a new question.
  if (card_until && now >= *card_until && !pointer_in) card_until.reset();
  // Banners.
  if (peek) {
    bool ends = std::visit(
        [&](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, Peek::Asked>) return now >= p.until && !pointer_in;
          else return now >= p.until;
        },
        peek->value);
    if (ends) peek.reset();
  }
  // The answered card.
  if (answered && now >= answered->until) {
    // Copied and cleared before `resolve`, which would otherwise refuse to remove this question.
    // If the session still needs input after a sent answer, the question stays queued; otherwise
    // the next one gets the card for 8 s.
    Answered done = *answered;
    answered.reset();
    const auto* s = find(done.id);
    bool asks_again = s && s->status == proto::Status::NeedsInput && done.outcome == Answered::Outcome::Sent;
    if (!asks_again) {
      resolve(done.id);
      if (!pending.empty()) {
        openness = Openness::Closed;
        card_until = now + 8000;
      }
    }
  }
  // Voice.
  if (voice && voice->until != 0 && now >= voice->until) {
    // Text goes out only when the finishing phase runs out, and the Sent phase then shows for 900
    // ms. The second expiry, or one without text, clears the voice.
    if (voice->phase == Voice::Phase::Finishing && !voice->text.empty()) {
      if (const auto* target = std::get_if<VoiceTarget::Session>(&voice->target.value)) {
        effects.push_back(Effect{Effect::SendText{voice->text, target->id}});
      } else {
        const auto& app = std::get<VoiceTarget::App>(voice->target.value);
        effects.push_back(Effect{Effect::Deliver{voice->text, app.folder, app.context}});
      }
      voice->phase = Voice::Phase::Sent;
      voice->until = now + 900;
    } else {
      voice.reset();
    }
  }
  refresh(now);
  return effects;
}

// Gives the earliest moment at which `tick` or the display has something to do, under the same
// conditions as `tick`; none when nothing is running.
std::optional<Time> Island::next_deadline(Time now) const {
  std::optional<Time> best;
  auto take = [&](Time t) {
    if (!best || t < *best) best = t;
  };
  if (pointer_in) {
    if (openness == Openness::Closed && notch && opens_on_hover(view(now))) take(hover_since + 160);
  } else {
    if (openness == Openness::Hover) take(left_at + 280);
    // The pointer holds the card open, so its expiry counts only while the pointer is outside.
    if (card_until && !pending.empty()) take(*card_until);
  }
  if (peek) {
    std::visit(
        [&](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, Peek::Asked>) {
            if (!pointer_in) take(p.until);
          } else {
            take(p.until);
          }
        },
        peek->value);
  }
  if (answered) take(answered->until);
  if (voice && voice->until != 0) take(voice->until);
  if (look) {
    if (const auto* rec = std::get_if<Look::Recording>(&look->value)) {
      // Wakes on the next whole second: started at 1,000 and now 3,400, it has run 2,400, so the
      // deadline is 4,400 − 400 = 4,000.
      Time ran = now > rec->started ? now - rec->started : 0;
      take(now + 1000 - ran % 1000);
    }
  }
  if (now < changed_at + kKeyGuardMs && !pending.empty()) take(changed_at + kKeyGuardMs);
  // An overdue deadline becomes `now`, so the result is never in the past.
  if (best && *best < now) best = now;
  return best;
}

// Rounds down at each unit: 59,999 ms gives "59 s" and 3,900,000 ms gives "1 h 05 min".
std::string minutes(std::uint64_t ms) {
  if (ms < 60'000) return std::to_string(ms / 1000) + " s";
  if (ms < 3'600'000) return std::to_string(ms / 60'000) + " min";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu h %02llu min", static_cast<unsigned long long>(ms / 3'600'000),
                static_cast<unsigned long long>((ms / 60'000) % 60));
  return buf;
}

}  // namespace island::model
