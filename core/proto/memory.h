// core/proto/memory.h: the records of project memory as they travel to
// clients and into its JSON files: the remembered item (Memory) with its
// origin, evidence, reach and status, the card that tells the user what
// memory did (Card), the reviewer's finding against an item (Issue), and the
// ways items reach an agent (Delivery). Plain values declared with
// core/proto/record.h; field order is the wire order and the JSON key order.
//
// JSON reading: every key of a record is required except its optional ones
// (`why` and `replaces` of Memory, the optional fields of Origin, Evidence
// and Card, `fix` of Issue); a missing `reached_by` of Reach reads as empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace memory {

VORO_ENUM(Kind, Fact, Decision, Preference);
// How an item was captured.
VORO_ENUM(Via, Typed, Tool, Said, Answer, Command, Extracted, Correction);
VORO_ENUM(CardKind, Contradicts, Learned);
// How items were handed to an agent: the recall tool, a prompt, the start of
// a session, the instruction files.
VORO_ENUM(Delivery, Recall, Prompt, Session, Instructions);

// Who made an item: the user, or an agent.
struct Author {
  VORO_UNIT(You);
  struct Agent {
    proto::AgentKind kind = proto::AgentKind::Claude;
    std::string name;
    VORO_RECORD(Agent) {
      v("kind", kind);
      v("name", name);
    }
  };
  VORO_VARIANTS(Author, You, Agent);
};

// Who made an item, how and when, and the excerpt it was taken from.
struct Origin {
  Author by;
  Via via = Via::Typed;
  std::optional<proto::SessionId> session;
  std::optional<std::string> session_name;
  std::optional<std::uint32_t> turn;
  std::uint64_t at = 0;
  std::optional<std::string> point;  // the restore point of that turn
  std::optional<std::string> head;   // short hash of the project's HEAD
  std::string quote;

  VORO_RECORD(Origin) {
    v("by", by);
    v("via", via);
    v("session", session);
    v("session_name", session_name);
    v("turn", turn);
    v("at", at);
    v("point", point);
    v("head", head);
    v("quote", quote);
  }
};

// A later sighting of the same item.
struct Evidence {
  std::optional<proto::SessionId> session;
  std::optional<std::uint32_t> turn;
  std::uint64_t at = 0;
  std::string quote;

  VORO_RECORD(Evidence) {
    v("session", session);
    v("turn", turn);
    v("at", at);
    v("quote", quote);
  }
};

// How often and to whom an item was delivered. `last_at` is absent until
// the first delivery.
struct Reach {
  std::uint32_t deliveries = 0;
  std::vector<std::uint32_t> reached_by;  // first four id bytes of each receiving session
  std::optional<std::uint64_t> last_at;

  VORO_RECORD(Reach) {
    v("deliveries", deliveries);
    v("reached_by", reached_by, proto::or_default);
    v("last_at", last_at);
  }
};

// Where an item stands in its life.
struct Status {
  VORO_UNIT(Active);
  VORO_UNIT(Pending);  // waits for the user
  struct Superseded {
    std::optional<std::string> by;  // the item that took its place
    std::uint64_t at = 0;
    VORO_RECORD(Superseded) {
      v("by", by);
      v("at", at);
    }
  };
  struct Stale {
    std::string why;
    std::uint64_t at = 0;
    VORO_RECORD(Stale) {
      v("why", why);
      v("at", at);
    }
  };
  struct Promoted {
    std::string to;  // the configuration item it became, by its id
    std::uint64_t at = 0;
    VORO_RECORD(Promoted) {
      v("to", to);
      v("at", at);
    }
  };
  VORO_VARIANTS(Status, Active, Pending, Superseded, Stale, Promoted);
};

// One remembered item of a project.
struct Memory {
  std::string id;
  Kind kind = Kind::Fact;
  std::string text;
  std::optional<std::string> why;
  std::vector<std::string> files;
  std::vector<std::string> avoid;  // code snippets that would go against the item
  Origin origin;
  std::vector<Evidence> evidence;
  std::uint32_t seen = 0;
  std::uint32_t against = 0;
  Reach reach;
  Status status;
  bool confirmed = false;
  bool edited = false;
  std::optional<std::string> replaces;

  VORO_RECORD(Memory) {
    v("id", id);
    v("kind", kind);
    v("text", text);
    v("why", why);
    v("files", files);
    v("avoid", avoid);
    v("origin", origin);
    v("evidence", evidence);
    v("seen", seen);
    v("against", against);
    v("reach", reach);
    v("status", status);
    v("confirmed", confirmed);
    v("edited", edited);
    v("replaces", replaces);
  }
};

// A card that tells the user what memory did with an item.
struct Card {
  std::string key;  // a newer card with the same key replaces the older
  std::filesystem::path project;
  CardKind kind = CardKind::Contradicts;
  std::string memory;  // the item's id
  std::string title;
  std::string detail;
  std::optional<std::string> quote;
  std::optional<proto::SessionId> owner;
  std::uint64_t at = 0;

  VORO_RECORD(Card) {
    v("key", key);
    v("project", project);
    v("kind", kind);
    v("memory", memory);
    v("title", title);
    v("detail", detail);
    v("quote", quote);
    v("owner", owner);
    v("at", at);
  }
};

// A line of an agent's change that goes against an item.
struct Issue {
  Kind kind = Kind::Fact;
  std::string memory;  // the item's id
  std::string file;
  std::uint32_t line = 0;
  std::string quote;
  std::optional<std::string> fix;

  VORO_RECORD(Issue) {
    v("kind", kind);
    v("memory", memory);
    v("file", file);
    v("line", line);
    v("quote", quote);
    v("fix", fix);
  }
};

}  // namespace memory

VORO_EXTERN_CODEC(memory::Author);
VORO_EXTERN_CODEC(memory::Origin);
VORO_EXTERN_CODEC(memory::Evidence);
VORO_EXTERN_CODEC(memory::Reach);
VORO_EXTERN_CODEC(memory::Status);
VORO_EXTERN_CODEC(memory::Memory);
VORO_EXTERN_CODEC(memory::Card);
VORO_EXTERN_CODEC(memory::Issue);
