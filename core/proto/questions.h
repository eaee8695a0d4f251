// core/proto/questions.h: the questions and approvals that agents and the
// daemon put to the user, the user's reply, and how a question ended. They
// travel in `Questions`, `PostQuestion` and `AnswerQuestion`, and are kept in
// the open-questions file as JSON. Plain values; declared with
// core/proto/record.h.
//
// `default` and a reply's `choice` index `options`; every consumer treats an
// index past the end as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"

namespace ask {

// How insistently the user is notified: Low shows the question only in the
// system's own views, Normal also notifies, High notifies even while the user
// looks at another agent.
VORO_ENUM(Urgency, Low, Normal, High);

// One answer button.
struct Choice {
  std::string label;
  std::optional<std::string> description;  // what choosing it does
  std::optional<std::string> icon;         // a short symbol shown before the label

  VORO_RECORD(Choice) {
    v("label", label);
    v("description", description);
    v("icon", icon);
  }
};

struct Question {
  std::string id;
  std::optional<proto::SessionId> session;  // none when no agent asked
  std::string text;
  std::optional<std::string> detail;
  std::vector<Choice> options;          // empty: the user answers in writing
  std::optional<std::uint64_t> default_;  // taken when the deadline passes
  Urgency urgency = Urgency::Normal;
  std::uint64_t asked_at = 0;  // times: ms since the Unix epoch
  std::optional<std::uint64_t> deadline;
  std::optional<std::string> show;  // the card whose variations the options choose among
  bool browser = false;             // the user is asked to act in the agent's browser

  VORO_RECORD(Question) {
    v("id", id);
    v("session", session);
    v("text", text);
    v("detail", detail);
    v("options", options);
    v("default", default_);
    v("urgency", urgency);
    v("asked_at", asked_at);
    v("deadline", deadline);
    v("show", show);
    v("browser", browser, proto::or_default);
  }
};

// The user's answer: a button, a written text, or both.
struct Reply {
  std::optional<std::uint64_t> choice;
  std::optional<std::string> text;

  VORO_RECORD(Reply) {
    v("choice", choice);
    v("text", text);
  }
};

// How an open question ended.
struct Outcome {
  struct Answered {
    Reply reply;
    VORO_RECORD(Answered) { v(reply); }
  };
  VORO_UNIT(Expired);
  VORO_UNIT(Withdrawn);
  VORO_VARIANTS(Outcome, Answered, Expired, Withdrawn);
};

}  // namespace ask

VORO_EXTERN_CODEC(ask::Choice);
VORO_EXTERN_CODEC(ask::Question);
VORO_EXTERN_CODEC(ask::Reply);
VORO_EXTERN_CODEC(ask::Outcome);
