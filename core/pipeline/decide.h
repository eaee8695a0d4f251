// core/pipeline/decide.h: what the current stage of a running pipeline run
// needs now, decided from the run, fresh views of its sessions, the time and
// whether the project has a check script. Only reads: the driver applies the
// outcome. Texts are in the current language. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/pipeline.h"

namespace pipeline {

// What the decision needs to know of one session; a session that no longer
// exists has no view.
struct SessionView {
  proto::SessionId id;
  proto::Status status = proto::Status::Starting;
  std::optional<std::int32_t> exit_code;
  bool busy = false;  // a restore point or the project check is under way for it
  std::uint32_t turns = 0;
  std::uint64_t status_since = 0;  // ms
  bool review_pending = false;     // holds a review request it has not answered
  std::optional<proto::CheckState> check;
  std::optional<std::string> answer;  // the text of its newest finished turn
};

// What happens to the current stage. The variants, in order: Wait, Start,
// Done (optional note, optional winner), Skip (note), NeedCheck (session),
// Ask (note), Fail (text), Finished.
struct StageOutcome {
  enum class Kind { Wait, Start, Done, Skip, NeedCheck, Ask, Fail, Finished };
  Kind kind = Kind::Wait;
  std::optional<std::string> note;  // Done, Skip, Ask; the text of Fail
  std::optional<proto::SessionId> session;  // Done's winner, NeedCheck's session

  friend bool operator==(const StageOutcome&, const StageOutcome&) = default;
};

// How long a reviewer that went idle without answering its review is waited for.
inline constexpr std::uint64_t kReviewerGraceMs = 10000;

StageOutcome decide(const Run& run, const std::vector<SessionView>& views, std::uint64_t now, bool has_check);

// The outcome of a Pick step whose stage is still to do: the finished copies
// of the nearest Implement stage before it, and who picks.
StageOutcome decide_pick(const Run& run, Judge by, const std::vector<SessionView>& views, bool has_check);

// True when a reviewer's answer approves: under 160 characters, with
// "aprovado" or "approved" (case and accents ignored) starting at one of its
// first three characters, at the start or after a character that is not a letter.
bool is_approval(std::string_view answer);

}  // namespace pipeline
