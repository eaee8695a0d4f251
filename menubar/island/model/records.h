// menubar/island/model/records.h: the island model's small records: queued
// questions, banners, the answered card, voice input, screen looks, hit
// regions and the effects the model asks the presence controller for. Plain
// values; every list and text is owned. The front app's context and a look's
// report are shared read-only values (copying one shares the same immutable
// record), so these headers need not know their fields.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/session_parts.h"
#include "menubar/tap/access.h"

namespace context {
struct AppContext;
}
namespace look {
struct Report;
}

namespace island::model {

using proto::AgentKind;
using proto::SessionId;
using Time = std::uint64_t;  // wall-clock ms since the Unix epoch

// Shared, immutable: null means none.
using Context = std::shared_ptr<const context::AppContext>;
using Report = std::shared_ptr<const look::Report>;

enum class Openness : std::uint8_t { Hover = 0, Pinned = 1, Closed = 2 };

// One queued question.
struct Pending {
  std::optional<std::string> text;                 // the session's attention text when queued
  std::optional<permission::Request> request;      // only when its sentence is the text
  SessionId id;
  Time since = 0;                                  // the session's status_since when queued
  bool operator==(const Pending&) const = default;
};

// The banner that is up; a new one replaces the old.
// The alternatives live outside their record so that it has a default
// (its first alternative's): a nested class's member initializers are not
// usable before the enclosing class is complete.
namespace peeks {
struct Arrived {
  std::vector<SessionId> ids;
  Time first = 0;
  Time until = 0;
  bool operator==(const Arrived&) const = default;
};
struct ArrivedAfter {
  std::uint64_t took = 0;
  std::vector<SessionId> ids;
  Time first = 0;
  Time until = 0;
  bool operator==(const ArrivedAfter&) const = default;
};
struct Asked {
  SessionId id;
  Time until = 0;
  bool operator==(const Asked&) const = default;
};
struct Note {
  std::string text;
  Time until = 0;
  bool check = false;
  bool operator==(const Note&) const = default;
};
}  // namespace peeks

struct Peek {
  using Arrived = peeks::Arrived;
  using ArrivedAfter = peeks::ArrivedAfter;
  using Asked = peeks::Asked;
  using Note = peeks::Note;
  std::variant<Arrived, ArrivedAfter, Asked, Note> value;
  bool operator==(const Peek&) const = default;
};

// The question card the user has just answered, kept on screen a moment.
struct Answered {
  enum class Outcome : std::uint8_t { Sent = 0, Done = 1, Elsewhere = 2 };
  SessionId id;
  Time until = 0;
  Outcome outcome = Outcome::Sent;
  bool allow = false;
  bool operator==(const Answered&) const = default;
};

// Where dictated text goes.
struct VoiceTarget {
  struct Session {
    SessionId id;
    bool operator==(const Session&) const = default;
  };
  struct App {
    std::string folder;
    Context context;
    bool operator==(const App&) const = default;
  };
  std::variant<Session, App> value;
  bool operator==(const VoiceTarget&) const = default;
};

struct Voice {
  enum class Phase : std::uint8_t { Listening = 0, Finishing = 1, Sent = 2 };
  std::string text;
  VoiceTarget target;
  Time until = 0;  // 0: no deadline
  Phase phase = Phase::Listening;
  bool operator==(const Voice&) const = default;
};

// A screen look: recording, being processed, or its task ready.
// Alternatives outside the record, as for Peek.
namespace looks {
struct Recording {
  std::string text;
  Time started = 0;
  bool operator==(const Recording&) const = default;
};
struct Processing {
  bool operator==(const Processing&) const = default;
};
struct Ready {
  Report report;
  std::string folder;
  Context context;
  bool operator==(const Ready&) const = default;
};
}  // namespace looks

struct Look {
  using Recording = looks::Recording;
  using Processing = looks::Processing;
  using Ready = looks::Ready;
  std::variant<Recording, Processing, Ready> value;
  bool operator==(const Look&) const = default;
};

// What a pressed hit region means, in declaration order.
struct Hit {
  struct Island {
    bool operator==(const Island&) const = default;
  };
  struct Open {
    SessionId id;
    bool operator==(const Open&) const = default;
  };
  struct Answer {
    bool allow = false;
    SessionId id;
    bool operator==(const Answer&) const = default;
  };
  struct Reply {
    SessionId id;
    bool operator==(const Reply&) const = default;
  };
  struct App {
    bool operator==(const App&) const = default;
  };
  struct Access {
    bool yes = false;  // "Continue" (true) or "Not now"
    bool operator==(const Access&) const = default;
  };
  struct Look {
    std::uint8_t action = 0;  // 0 stop, 1 send, 2 review, 3 discard
    bool operator==(const Look&) const = default;
  };
  struct Stop {
    SessionId id;
    bool operator==(const Stop&) const = default;
  };
  struct Quick {
    bool operator==(const Quick&) const = default;
  };
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  std::variant<Island, Open, Answer, Reply, App, Access, Look, Stop, Quick, Nothing> value;
  bool operator==(const Hit&) const = default;
};

// A request from the model to the presence controller, in fixed order.
// Alternatives outside the record, as for Peek.
namespace effects {
struct AnswerPermission {
  bool allow = false;
  SessionId id;
  bool operator==(const AnswerPermission&) const = default;
};
struct OpenApp {
  std::optional<SessionId> id;
  bool operator==(const OpenApp&) const = default;
};
struct Chime {
  bool operator==(const Chime&) const = default;
};
struct Shake {
  bool operator==(const Shake&) const = default;
};
struct Listen {
  VoiceTarget target;
  bool operator==(const Listen&) const = default;
};
struct StopVoice {
  bool operator==(const StopVoice&) const = default;
};
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
struct SendText {
  std::string text;
  SessionId id;
  bool operator==(const SendText&) const = default;
};
struct Deliver {
  std::string text;
  std::string folder;
  Context context;
  bool operator==(const Deliver&) const = default;
};
struct AskPermission {
  privacy::Permission permission = privacy::Permission::Microphone;
  bool operator==(const AskPermission&) const = default;
};
struct StopLook {
  bool operator==(const StopLook&) const = default;
};
struct SendLook {
  Report report;
  std::string folder;
  Context context;
  bool operator==(const SendLook&) const = default;
};
struct DraftLook {
  Report report;
  Context context;
  bool operator==(const DraftLook&) const = default;
};
struct Interrupt {
  SessionId id;
  bool operator==(const Interrupt&) const = default;
};
struct OpenQuick {
  bool operator==(const OpenQuick&) const = default;
};
struct AttachFiles {
  std::vector<std::string> files;
  SessionId id;
  AgentKind agent = AgentKind::Claude;
  bool operator==(const AttachFiles&) const = default;
};
struct QuickWith {
  std::vector<std::string> files;
  bool operator==(const QuickWith&) const = default;
};
}  // namespace effects

struct Effect {
  using AnswerPermission = effects::AnswerPermission;
  using OpenApp = effects::OpenApp;
  using Chime = effects::Chime;
  using Shake = effects::Shake;
  using Listen = effects::Listen;
  using StopVoice = effects::StopVoice;
  using Cancel = effects::Cancel;
  using SendText = effects::SendText;
  using Deliver = effects::Deliver;
  using AskPermission = effects::AskPermission;
  using StopLook = effects::StopLook;
  using SendLook = effects::SendLook;
  using DraftLook = effects::DraftLook;
  using Interrupt = effects::Interrupt;
  using OpenQuick = effects::OpenQuick;
  using AttachFiles = effects::AttachFiles;
  using QuickWith = effects::QuickWith;
  std::variant<AnswerPermission, OpenApp, Chime, Shake, Listen, StopVoice, Cancel, SendText, Deliver, AskPermission,
               StopLook, SendLook, DraftLook, Interrupt, OpenQuick, AttachFiles, QuickWith>
      value;
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const Effect&) const = default;
};
using Effects = std::vector<Effect>;

}  // namespace island::model
