// core/proto/board.h: a project's shared board, where agents leave notes for
// each other and for the user (BoardPost; the Board event carries a project's
// posts, and boards/<project key>.jsonl keeps one post per line in compact
// JSON), and one git worktree as the cleanup view lists it (WorktreeEntry,
// binary only). Plain values declared with core/proto/record.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/proto/ids.h"
#include "core/proto/record.h"

namespace proto {

struct BoardPost {
  std::uint64_t at = 0;
  std::optional<SessionId> from;  // the session that posted, when one did
  std::string author;
  std::string text;

  VORO_RECORD(BoardPost) {
    v("at", at);
    v("from", from);
    v("author", author);
    v("text", text);
  }
};

struct WorktreeEntry {
  std::filesystem::path path;
  std::filesystem::path repo;
  std::optional<std::string> branch;
  std::optional<SessionId> session;  // the session that uses it
  bool session_alive = false;
  bool merged = false;
  bool dirty = false;
  std::uint64_t bytes = 0;
  bool bytes_capped = false;  // the count stopped at its cap: `bytes` is a lower bound
  std::uint64_t last_change_ms = 0;

  VORO_RECORD(WorktreeEntry) {
    v("path", path);
    v("repo", repo);
    v("branch", branch);
    v("session", session);
    v("session_alive", session_alive);
    v("merged", merged);
    v("dirty", dirty);
    v("bytes", bytes);
    v("bytes_capped", bytes_capped);
    v("last_change_ms", last_change_ms);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::BoardPost);
VORO_EXTERN_CODEC(proto::WorktreeEntry);
