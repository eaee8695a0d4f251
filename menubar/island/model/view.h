// menubar/island/model/view.h: what the island shows at one moment, one of
// thirteen views, every text in it already composed and translated. The
// layout places a View and the controller draws it; a View is a plain value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/session_parts.h"

namespace island::model {

// One dot beside the housing.
struct Dot {
  bool attention = false;  // the session is in the question queue
  proto::SessionId id;
  proto::AgentKind agent = proto::AgentKind::Claude;
  std::array<std::uint8_t, 3> color{};  // sRGB
  std::optional<float> progress;        // done plan steps / all steps
  bool operator==(const Dot&) const = default;
};

// One line of the List and Drop views.
struct Row {
  bool approve = false;    // offers Allow and Deny
  bool attention = false;  // waits for the user
  bool busy = false;       // working
  bool stop = false;       // its agent may be interrupted from the row
  std::optional<proto::SessionId> id;
  std::optional<proto::AgentKind> agent;
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> time;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> progress;  // done steps, all steps
  bool operator==(const Row&) const = default;
};

// The body of a question card.
// The alternatives live outside their record so that it has a default
// (its first alternative's): a nested class's member initializers are not
// usable before the enclosing class is complete.
namespace bodies {
struct Permission {
  std::string lead;
  std::optional<std::string> code;
  ::risk::Risk risk = ::risk::Risk::Unknown;
  bool operator==(const Permission&) const = default;
};
struct Waiting {
  std::string text;
  bool operator==(const Waiting&) const = default;
};
}  // namespace bodies

struct CardBody {
  using Permission = bodies::Permission;
  using Waiting = bodies::Waiting;
  std::variant<Permission, Waiting> value;
  bool operator==(const CardBody&) const = default;
};
// "Permission { lead: …, code: …, risk: … }" or "Waiting { text: … }".
std::string debug(const CardBody& body);

// A queued question as a card.
struct Card {
  std::string title;  // "{name} · {project}"; empty when the session is unknown
  std::string ago;
  std::vector<Dot> dots;
  CardBody body;
  std::optional<std::string> outcome;  // the result line of an answered card
  bool done = false;                   // the outcome is "Allowed"
  std::uint32_t index = 1;             // 1-based position in the queue
  std::uint32_t total = 1;
  std::optional<proto::SessionId> id;
  bool confirm = false;
  bool keys = false;                // may be answered from the keyboard
  std::optional<bool> focus;        // the answer in flight
  proto::AgentKind agent = proto::AgentKind::Custom;
  bool operator==(const Card&) const = default;
};

struct View {
  struct Hidden {
    bool operator==(const Hidden&) const = default;
  };
  struct Rest {
    bool operator==(const Rest&) const = default;
  };
  struct Dots {
    std::vector<Dot> dots;
    std::uint32_t more = 0;
    std::uint32_t total = 0;
    bool attention = false;
    bool operator==(const Dots&) const = default;
  };
  using Card = island::model::Card;
  struct Arrived {
    std::vector<proto::SessionId> ids;
    std::vector<proto::AgentKind> agents;
    std::string title;
    bool operator==(const Arrived&) const = default;
  };
  struct Asked {
    std::string title;
    std::string text;
    proto::SessionId id;
    proto::AgentKind agent = proto::AgentKind::Claude;
    bool operator==(const Asked&) const = default;
  };
  struct List {
    std::vector<Row> rows;
    std::optional<std::string> quick_key;
    std::uint32_t more = 0;
    std::uint32_t at_sea = 0;
    bool operator==(const List&) const = default;
  };
  struct Drop {
    std::vector<Row> rows;
    std::uint32_t files = 0;
    bool operator==(const Drop&) const = default;
  };
  struct Voice {
    std::string title;
    std::string text;
    std::optional<std::string> hint;
    std::uint8_t phase = 0;  // Voice::Phase: 0 listening, 1 finishing, 2 sent
    bool operator==(const Voice&) const = default;
  };
  struct Access {
    std::string title;
    std::string text;
    bool operator==(const Access&) const = default;
  };
  struct Recording {
    std::string clock;
    std::string text;
    std::optional<std::string> key;
    bool processing = false;
    bool operator==(const Recording&) const = default;
  };
  struct Look {
    std::string headline;
    std::string to;
    std::string media;
    bool operator==(const Look&) const = default;
  };
  struct Note {
    std::string text;
    bool check = false;
    bool operator==(const Note&) const = default;
  };

  std::variant<Hidden, Rest, Dots, Card, Arrived, Asked, List, Drop, Voice, Access, Recording, Look, Note> value;

  std::size_t index() const { return value.index(); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const View&) const = default;
};

// The variant's name ("Hidden", "Dots", ...).
const char* name(const View& view);

}  // namespace island::model
