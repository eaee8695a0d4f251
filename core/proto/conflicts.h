// core/proto/conflicts.h: what the daemon notices about the user's projects
// and tells its clients: cards of the noticed feed (`Suggestions`), the
// user's answer to a card (`ActOnSignal`, `ActOnDuplicate`), predicted merge
// conflicts between agents' branches (`Conflicts`) with their detail
// (`ConflictDetail`), and the check of requests that will run unattended
// (`Preflight`). Plain values; declared with core/proto/record.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace intel {

// The watcher that produced a card.
VORO_ENUM(Source, Service, Console, Todo, Culprit, Double);

// The user's answer to a card or notice; what each value does is decided by
// the owner of the card's key (as a rule Later hides it for a day, Dismiss for good).
VORO_ENUM(SignalAct, Do, Later, Dismiss);

VORO_ENUM(ConflictKind, Lines, Adjacent, Generated, Deleted, Binary);

// One card of the noticed feed. JSON: `owner`, `minutes` and `other` may be missing.
struct Suggestion {
  std::string key;  // every action on the card names it
  std::filesystem::path project;
  Source source = Source::Service;
  std::string title;
  std::string detail;
  std::uint32_t count = 0;
  std::uint64_t first_at = 0;  // times: ms since the Unix epoch
  std::uint64_t last_at = 0;
  std::optional<proto::SessionId> owner;  // the session the card is about
  std::string request;  // typed into the owner's terminal when the user acts on it
  std::optional<std::pair<std::uint32_t, std::uint32_t>> minutes;
  std::optional<proto::SessionId> other;  // a second session (duplicate work)

  VORO_RECORD(Suggestion) {
    v("key", key);
    v("project", project);
    v("source", source);
    v("title", title);
    v("detail", detail);
    v("count", count);
    v("first_at", first_at);
    v("last_at", last_at);
    v("owner", owner);
    v("request", request);
    v("minutes", minutes);
    v("other", other);
  }
};

// One predicted conflict between agent `a`'s branch and agent `b`'s, or the
// base branch when `b` is absent.
struct Conflict {
  std::filesystem::path project;
  proto::SessionId a;
  std::optional<proto::SessionId> b;
  std::optional<std::string> base;  // the base branch, when it is the other side
  std::vector<std::string> real;    // files that conflict
  std::vector<std::string> adjacent;   // files changed next to each other on both sides
  std::vector<std::string> generated;  // generated files both sides changed
  std::uint32_t hunks = 0;
  std::uint32_t deleted = 0;
  std::uint32_t binary = 0;
  std::uint64_t since = 0;  // when the current `real` list was first predicted
  bool dismissed = false;

  // The counts as one short phrase for a notice, in the current language:
  // "2 hunks, 1 deleted on one side and 1 binary"; "1 hunk" when all are 0.
  std::string summary() const;

  VORO_RECORD(Conflict) {
    v("project", project);
    v("a", a);
    v("b", b);
    v("base", base);
    v("real", real);
    v("adjacent", adjacent);
    v("generated", generated);
    v("hunks", hunks);
    v("deleted", deleted);
    v("binary", binary);
    v("since", since);
    v("dismissed", dismissed);
  }
};

struct ConflictHunk {
  std::uint32_t line = 0;
  std::vector<std::string> before;  // context
  std::vector<std::string> a;
  std::vector<std::string> b;
  std::vector<std::string> after;

  VORO_RECORD(ConflictHunk) {
    v("line", line);
    v("before", before);
    v("a", a);
    v("b", b);
    v("after", after);
  }
};

// One file of a conflict's detail.
struct ConflictFile {
  std::string path;  // relative to the repository root
  ConflictKind kind = ConflictKind::Lines;
  std::vector<ConflictHunk> hunks;
  std::uint32_t more = 0;  // hunks the list leaves out

  VORO_RECORD(ConflictFile) {
    v("path", path);
    v("kind", kind);
    v("hunks", hunks);
    v("more", more);
  }
};

// A question of a preflight report, apart from the questions put to the user.
struct Question {
  std::string text;
  std::vector<std::string> options;
  std::uint8_t default_ = 0;  // the option taken when nobody answers

  VORO_RECORD(Question) {
    v("text", text);
    v("options", options);
    v("default", default_);
  }
};

// A provider usage limit that unattended requests may hit.
struct LimitNote {
  proto::AgentKind agent = proto::AgentKind::Claude;
  std::string window;
  float used = 0;                    // percent of the window used
  std::optional<float> projected;    // percent the window is projected to reach
  std::optional<std::uint64_t> resets_at;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> minutes;
  std::optional<proto::AgentKind> switch_to;  // an agent CLI to use instead

  VORO_RECORD(LimitNote) {
    v("agent", agent);
    v("window", window);
    v("used", used);
    v("projected", projected);
    v("resets_at", resets_at);
    v("minutes", minutes);
    v("switch_to", switch_to);
  }
};

struct PreflightReport {
  std::vector<Question> questions;
  std::optional<LimitNote> limit;

  VORO_RECORD(PreflightReport) {
    v("questions", questions);
    v("limit", limit);
  }
};

}  // namespace intel

VORO_EXTERN_CODEC(intel::Suggestion);
VORO_EXTERN_CODEC(intel::Conflict);
VORO_EXTERN_CODEC(intel::ConflictHunk);
VORO_EXTERN_CODEC(intel::ConflictFile);
VORO_EXTERN_CODEC(intel::Question);
VORO_EXTERN_CODEC(intel::LimitNote);
VORO_EXTERN_CODEC(intel::PreflightReport);
