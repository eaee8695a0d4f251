// menubar/island/model/input.cpp: what the user does on the island (clicks,
// the answer keys, drops) and the milestones of voice input and screen
// looks. Each operation updates the model, refreshes it and returns the
// effects for the presence controller, in order; none carries one out.
#include <algorithm>

#include "menubar/island/model/island.h"

namespace island::model {

namespace {
// Kinds of session that `dropped` refuses to attach files to.
bool no_agent(AgentKind kind) { return kind == AgentKind::Shell || kind == AgentKind::Custom; }
}  // namespace

// Maps each kind of hit to state changes and effects. A `return` inside the visitor leaves only
// the lambda, so an ignored click still reaches `refresh` and returns the effects collected so
// far.
Effects Island::click(const Hit& hit, Time now) {
  const View v = view(now);  // what was on screen when pressed
  Effects effects;
  std::visit(
      [&](const auto& h) {
        using H = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<H, Hit::Island>) {
          const auto* dots = v.get_if<View::Dots>();
          // Pinning needs a notch. Dots that ask for attention bring up the question card for 8 s
          // instead, with or without one.
          if ((v.is<View::Rest>() || v.is<View::Arrived>() || v.is<View::List>()) && notch) {
            openness = Openness::Pinned;
          } else if (dots && dots->attention) {
            openness = Openness::Closed;
            card_until = now + 8000;
          } else if (dots && notch) {
            openness = Openness::Pinned;
          }
        } else if constexpr (std::is_same_v<H, Hit::Open>) {
          openness = Openness::Closed;
          peek.reset();
          effects.push_back(Effect{Effect::OpenApp{h.id}});
        } else if constexpr (std::is_same_v<H, Hit::Answer>) {
          // Ignores a button whose question has left the queue, and a second press on one just
          // answered, so a double click sends one answer.
          if (!is_pending(h.id) || (answered && answered->id == h.id)) return;
          // The question stays in `pending` while `answered` stands; after 4.8 s `tick` decides
          // whether it leaves the queue or is asked again.
          answered = Answered{h.id, now + 4800, Answered::Outcome::Sent, h.allow};
          openness = Openness::Closed;
          card_until = now + 8000;
          // A click answers even a risky request: only keys ask to confirm.
          effects.push_back(Effect{Effect::AnswerPermission{h.allow, h.id}});
        } else if constexpr (std::is_same_v<H, Hit::Reply>) {
          // An `until` of 0 means no deadline: `tick` and `next_deadline` both skip it.
          voice = Voice{"", VoiceTarget{VoiceTarget::Session{h.id}}, 0, Voice::Phase::Listening};
          peek.reset();
          effects.push_back(Effect{Effect::Listen{VoiceTarget{VoiceTarget::Session{h.id}}}});
        } else if constexpr (std::is_same_v<H, Hit::App>) {
          openness = Openness::Closed;
          effects.push_back(Effect{Effect::OpenApp{std::nullopt}});
        } else if constexpr (std::is_same_v<H, Hit::Access>) {
          // Copied because the field is cleared for either answer, while the effect for yes still
          // needs the permission.
          auto was = asking;
          asking.reset();
          if (was && h.yes) {
            effects.push_back(Effect{Effect::Chime{}});
            effects.push_back(Effect{Effect::AskPermission{*was}});
          }
        } else if constexpr (std::is_same_v<H, Hit::Look>) {
          if (!look) return;
          // Stopping leaves `look` as it is; `look_processing` and `look_ready` move it on.
          if (h.action == 0) {
            if (std::holds_alternative<Look::Recording>(look->value)) effects.push_back(Effect{Effect::StopLook{}});
            return;
          }
          const auto* ready = std::get_if<Look::Ready>(&look->value);
          if (!ready) return;
          // `ready` points into `look`, so the record is copied before the reset destroys it. An
          // action other than 1 or 2 drops the look without an effect.
          Look::Ready taken = *ready;
          look.reset();
          if (h.action == 1) {
            effects.push_back(Effect{Effect::Chime{}});
            effects.push_back(Effect{Effect::SendLook{taken.report, taken.folder, taken.context}});
          } else if (h.action == 2) {
            effects.push_back(Effect{Effect::DraftLook{taken.report, taken.context}});
          }
        } else if constexpr (std::is_same_v<H, Hit::Stop>) {
          effects.push_back(Effect{Effect::Interrupt{h.id}});
        } else if constexpr (std::is_same_v<H, Hit::Quick>) {
          openness = Openness::Closed;
          effects.push_back(Effect{Effect::OpenQuick{}});
        }
      },
      hit.value);
  refresh(now);
  return effects;
}

// Without a card on view a press only raises one; a later press can answer it. Nothing happens
// while an earlier answer is still showing.
Effects Island::key(bool allow, Time now) {
  if (!keys || pending.empty() || answered) return {};
  const View v = view(now);
  const auto* card = v.get_if<View::Card>();
  if (!card) {
    // The first key brings up the question card and answers nothing.
    openness = Openness::Closed;
    card_until = now + 8000;
    refresh(now);
    return {};
  }
  // A card answers from the keyboard only once it has stood unchanged for
  // the guard's time, so a key meant for something else never answers a
  // card that has just appeared.
  if (!card->keys || !card->id || now < changed_at + kKeyGuardMs) return {};
  const auto* body = std::get_if<CardBody::Permission>(&card->body.value);
  // Allowing a permission whose risk is not Safe sends no answer here: it sets `confirm` and
  // shakes the card. A denial skips this check and goes out at once.
  if (allow && body && body->risk != risk::Risk::Safe) {
    confirm = true;
    refresh(now);
    return {Effect{Effect::Shake{}}};
  }
  answered = Answered{*card->id, now + 4800, Answered::Outcome::Sent, allow};
  refresh(now);
  return {Effect{Effect::AnswerPermission{allow, *card->id}}};
}

// The drag ends and the island closes whatever the outcome. A session takes files only if it has
// an agent and is working or idle; a refused session does not fall back to the quick prompt, which
// serves the other targets.
Effects Island::dropped(const std::optional<Hit>& target, const std::vector<std::string>& files, Time now) {
  drag.reset();
  openness = Openness::Closed;
  refresh(now);
  if (files.empty() || !target) return {};
  if (const auto* open = std::get_if<Hit::Open>(&target->value)) {
    const auto* s = find(open->id);
    if (s && !no_agent(s->agent.kind) && (s->status == proto::Status::Working || s->status == proto::Status::Idle)) {
      return {Effect{Effect::AttachFiles{files, open->id, s->agent.kind}}};
    }
    return {};
  }
  return {Effect{Effect::QuickWith{files}}};
}

// Refused while an earlier voice is listening or finishing; one already sent is merely being shown
// and may be replaced.
Effects Island::hold_voice(VoiceTarget target, Time now) {
  if (voice && voice->phase != Voice::Phase::Sent) return {};
  // Copies `target`, because the effect below moves from it.
  voice = Voice{"", target, 0, Voice::Phase::Listening};
  peek.reset();
  openness = Openness::Closed;
  refresh(now);
  return {Effect{Effect::Listen{std::move(target)}}};
}

// Once `voice` is empty a repeated call yields no second Cancel.
Effects Island::cancel_voice(Time now) {
  if (!voice) return {};
  voice.reset();
  refresh(now);
  return {Effect{Effect::Cancel{}}};
}

// The context may arrive after the voice has ended or when it is aimed at a session; it is then
// dropped. A missing folder keeps the one already set, but the context is replaced even by an
// empty one.
void Island::voice_context(Context context, std::optional<std::string> folder, Time now) {
  if (voice) {
    if (auto* app = std::get_if<VoiceTarget::App>(&voice->target.value)) {
      if (folder) app->folder = std::move(*folder);
      app->context = std::move(context);
    }
  }
  refresh(now);
}

void Island::look_started(Time now) {
  // The start time lets `next_deadline` wake on each whole second of the recording.
  look = Look{Look::Recording{"", now}};
  openness = Openness::Closed;
  refresh(now);
}

void Island::look_processing(Time now) {
  look = Look{Look::Processing{}};
  refresh(now);
}

// Replaces whatever look is held, including an earlier report that nobody has acted on.
void Island::look_ready(Report report, std::string folder, Context context, Time now) {
  look = Look{Look::Ready{std::move(report), std::move(folder), std::move(context)}};
  refresh(now);
}

}  // namespace island::model
