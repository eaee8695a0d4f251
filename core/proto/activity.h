// core/proto/activity.h: a session's activity log. An ActivityEntry is one
// line of it: when it was added and what happened (ActivityKind, 25 kinds,
// each with named fields). The daemon sends entries in the Activity event and
// the History reply, writes them one per line of the session's
// activity.jsonl (compact JSON) and shows them to agents indented. Also the
// timeline's rows (Lane) and the hits of a search over sessions (SearchHit).
//
// JSON: an entry is {"at": n, "kind": {"<Kind>": {fields}}}; a kind is never
// a bare string, not even one whose fields are all optional ({"TurnDone":{}}
// reads, "TurnDone" does not).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/memory.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace intel {
// How a spinning agent stopped spinning.
VORO_ENUM(SpinEnd, Healed, TurnEnded, Stopped, LetGo);
}  // namespace intel

namespace proto {

// Who typed a prompt: the user, voro itself, or an agent (its session when known).
struct Typist {
  VORO_UNIT(User);
  VORO_UNIT(Voro);
  struct Agent {
    std::optional<SessionId> session;
    VORO_RECORD(Agent) { v(session); }
  };
  VORO_VARIANTS(Typist, User, Voro, Agent);
};

struct ActivityKind {
  struct Started {
    std::string command;
    VORO_RECORD(Started) { v("command", command); }
  };
  struct Prompt {
    std::string text;
    std::optional<Typist> by;
    VORO_RECORD(Prompt) {
      v("text", text);
      // The one optional field that an array may leave off its end.
      v("by", by, proto::or_default);
    }
  };
  struct Tool {
    std::string tool;
    std::string detail;
    VORO_RECORD(Tool) {
      v("tool", tool);
      v("detail", detail);
    }
  };
  struct NeedsInput {
    std::string detail;
    VORO_RECORD(NeedsInput) { v("detail", detail); }
  };
  struct TurnDone {
    std::optional<std::string> message;
    VORO_RECORD(TurnDone) { v("message", message); }
  };
  struct Error {
    std::string message;
    VORO_RECORD(Error) { v("message", message); }
  };
  struct Exited {
    std::optional<std::int32_t> code;
    VORO_RECORD(Exited) { v("code", code); }
  };
  // A sub-agent started (true) or finished (false).
  struct Subagent {
    bool started = false;
    std::optional<std::string> kind;
    VORO_RECORD(Subagent) {
      v("started", started);
      v("kind", kind);
    }
  };
  struct Note {
    std::string text;
    VORO_RECORD(Note) { v("text", text); }
  };
  // The changes between two restore points.
  struct Changes {
    std::string from;
    std::string to;
    std::uint32_t files = 0;
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    bool restore = false;
    VORO_RECORD(Changes) {
      v("from", from);
      v("to", to);
      v("files", files);
      v("added", added);
      v("removed", removed);
      v("restore", restore);
    }
  };
  struct Overlap {
    SessionId with;
    std::vector<std::string> files;
    VORO_RECORD(Overlap) {
      v("with", with);
      v("files", files);
    }
  };
  struct Check {
    bool ok = false;
    std::uint64_t ms = 0;
    std::string output;
    VORO_RECORD(Check) {
      v("ok", ok);
      v("ms", ms);
      v("output", output);
    }
  };
  // A call of a tool that the daemon serves to agents.
  struct ToolRun {
    std::string tool;
    bool ok = false;
    std::uint64_t ms = 0;
    std::string output;
    VORO_RECORD(ToolRun) {
      v("tool", tool);
      v("ok", ok);
      v("ms", ms);
      v("output", output);
    }
  };
  struct Show {
    std::string id;
    std::string title;
    VORO_RECORD(Show) {
      v("id", id);
      v("title", title);
    }
  };
  struct Asked {
    std::optional<SessionId> to;
    std::string question;
    std::string answer;
    std::uint64_t waited_ms = 0;
    VORO_RECORD(Asked) {
      v("to", to);
      v("question", question);
      v("answer", answer);
      v("waited_ms", waited_ms);
    }
  };
  struct Spinning {
    intel::Spin spin;
    VORO_RECORD(Spinning) { v("spin", spin); }
  };
  struct Unstuck {
    std::string key;
    intel::SpinEnd how = intel::SpinEnd::Healed;
    VORO_RECORD(Unstuck) {
      v("key", key);
      v("how", how);
    }
  };
  struct Conflict {
    std::optional<SessionId> with;
    std::vector<std::string> real;
    std::vector<std::string> adjacent;
    VORO_RECORD(Conflict) {
      v("with", with);
      v("real", real);
      v("adjacent", adjacent);
    }
  };
  struct Forked {
    SessionId from;
    SessionId into;
    std::string point;
    std::uint64_t at = 0;
    VORO_RECORD(Forked) {
      v("from", from);
      v("into", into);
      v("point", point);
      v("at", at);
    }
  };
  struct Learned {
    std::string memory;
    memory::Kind kind = memory::Kind::Fact;
    std::string text;
    std::uint64_t turn_at = 0;
    VORO_RECORD(Learned) {
      v("memory", memory);
      v("kind", kind);
      v("text", text);
      v("turn_at", turn_at);
    }
  };
  struct Recalled {
    std::vector<std::string> memories;
    memory::Delivery via = memory::Delivery::Recall;
    VORO_RECORD(Recalled) {
      v("memories", memories);
      v("via", via);
    }
  };
  struct Reviewed {
    std::vector<memory::Issue> issues;
    bool sent = false;
    VORO_RECORD(Reviewed) {
      v("issues", issues);
      v("sent", sent);
    }
  };
  struct BrowserIssues {
    std::uint32_t console = 0;
    std::vector<std::string> failed;
    VORO_RECORD(BrowserIssues) {
      v("console", console);
      v("failed", failed);
    }
  };
  struct VisualAudit {
    std::string show;
    std::string title;
    std::uint32_t problems = 0;
    std::uint64_t turn_at = 0;
    VORO_RECORD(VisualAudit) {
      v("show", show);
      v("title", title);
      v("problems", problems);
      v("turn_at", turn_at);
    }
  };
  struct Artifact {
    std::string id;
    std::string title;
    std::uint32_t version = 0;
    std::string url;
    VORO_RECORD(Artifact) {
      v("id", id);
      v("title", title);
      v("version", version);
      v("url", url);
    }
  };
  VORO_VARIANTS(ActivityKind, Started, Prompt, Tool, NeedsInput, TurnDone, Error, Exited, Subagent, Note, Changes,
                Overlap, Check, ToolRun, Show, Asked, Spinning, Unstuck, Conflict, Forked, Learned, Recalled, Reviewed,
                BrowserIssues, VisualAudit, Artifact);
};

struct ActivityEntry {
  std::uint64_t at = 0;  // when it was added, ms since the Unix epoch
  ActivityKind kind;

  VORO_RECORD(ActivityEntry) {
    v("at", at);
    v("kind", kind);
  }
};

// One row of the sessions' timeline: the session's status points, each a
// time and the status from then on.
struct Lane {
  SessionId id;
  std::vector<std::pair<std::uint64_t, Status>> states;

  VORO_RECORD(Lane) {
    v("id", id);
    v("states", states);
  }
};

// One hit of a search over what agents received, did and replied.
struct SearchHit {
  SessionId id;
  std::uint64_t at = 0;
  std::string kind;
  std::string snippet;

  VORO_RECORD(SearchHit) {
    v("id", id);
    v("at", at);
    v("kind", kind);
    v("snippet", snippet);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::Typist);
VORO_EXTERN_CODEC(proto::ActivityKind);
// An activity line holds at most 127 levels of nesting, the entry itself
// counted, one less than the shared reader allows: deeper fails with
// "recursion limit exceeded".
template <>
void proto::Codec<proto::ActivityEntry>::read_json(json::Reader& r, proto::ActivityEntry& value);
VORO_EXTERN_CODEC(proto::ActivityEntry);
VORO_EXTERN_CODEC(proto::Lane);
VORO_EXTERN_CODEC(proto::SearchHit);
