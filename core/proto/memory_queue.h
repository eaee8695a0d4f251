// core/proto/memory_queue.h: what the memory learner keeps per project while
// it waits for a learning pass: statements that may become items
// (Candidate), lines an agent wrote beside what the user made of them
// (Pair), and the identities of pairs already taken. Mirrored to
// <home>/memory/<project key>.queue.json so pending work survives a restart.
//
// JSON reading: a missing `items`, `pairs` or `hashes` reads empty; inside
// Candidate and Pair an optional field may be missing or null, every other
// field is required; unknown keys are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/memory.h"
#include "core/proto/record.h"

namespace memory {

// One observed statement. `text` and `sentence` are redacted before they
// are queued; `sentence` is what duplicates are recognised by.
struct Candidate {
  Author by;
  Via via = Via::Typed;
  std::optional<proto::SessionId> session;
  std::optional<std::string> session_name;
  std::optional<std::uint32_t> turn;
  std::uint64_t at = 0;
  std::string text;
  std::string sentence;
  std::optional<Kind> strong;  // the kind, when the text states it outright
  std::vector<std::string> files;
  std::optional<std::string> point;
  std::optional<std::string> head;

  VORO_RECORD(Candidate) {
    v("by", by);
    v("via", via);
    v("session", session);
    v("session_name", session_name);
    v("turn", turn);
    v("at", at);
    v("text", text);
    v("sentence", sentence);
    v("strong", strong);
    v("files", files);
    v("point", point);
    v("head", head);
  }
};

// One correction: what an agent wrote and what the user made of it (or
// said about it, when `said`). Equal hashes are the same correction.
struct Pair {
  std::optional<proto::SessionId> session;
  std::optional<std::uint32_t> turn;
  std::uint64_t at = 0;
  std::string file;
  std::optional<std::uint32_t> line;
  std::string agent;
  std::string user;
  bool said = false;
  std::uint64_t hash = 0;

  VORO_RECORD(Pair) {
    v("session", session);
    v("turn", turn);
    v("at", at);
    v("file", file);
    v("line", line);
    v("agent", agent);
    v("user", user);
    v("said", said);
    v("hash", hash);
  }
};

// One project's pending learning work; the intakes keep the newest 30
// items, 16 pairs and 200 hashes.
struct Queue {
  std::vector<Candidate> items;
  std::vector<Pair> pairs;
  std::vector<std::uint64_t> hashes;

  VORO_RECORD(Queue) {
    v("items", items, proto::or_default);
    v("pairs", pairs, proto::or_default);
    v("hashes", hashes, proto::or_default);
  }

  bool empty() const { return items.empty() && pairs.empty() && hashes.empty(); }
};

}  // namespace memory

VORO_EXTERN_CODEC(memory::Candidate);
VORO_EXTERN_CODEC(memory::Pair);
VORO_EXTERN_CODEC(memory::Queue);
