// cli/daemon/memory/learn/turn_review.h: what the memory learner does with a
// finished turn: with the reviewer on, the model review (typed findings or
// the held notice released), parked first when the project check is still
// to report; with it off, the local check of the decisions' avoid snippets,
// which records what it finds and shows the user one card per decision,
// session and day. Runs on the learner thread; no lock is held across the
// model call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/learn/learn.h"
#include "core/memory/diff.h"
#include "core/proto/ids.h"
#include "core/proto/memory.h"

namespace proto {
struct SessionInfo;
}

namespace vorod {
struct DaemonState;
}

namespace vorod::learn {

// Model reviews of a turn stay out when the plain rules' files gained fewer
// lines than this.
inline constexpr std::size_t kReviewMinLines = 5;
inline constexpr std::size_t kMaxIssues = 5;
inline constexpr std::uint32_t kReviewTokens = 250;
inline constexpr std::chrono::milliseconds kReviewLimit{20'000};

// The local issues of the items with avoid entries, at most one per file and
// line (the first item's), in item order. Local issues carry no fix.
std::vector<memory::Issue> local_issues(const std::vector<const memory::Memory*>& items,
                                        const std::vector<memory::ChangedFile>& files);

// `items` without those whose avoid entries the prompt asks to use, keep or
// switch to; items without avoid entries always stay.
std::vector<const memory::Memory*> not_asked_for(const std::vector<const memory::Memory*>& items,
                                                 std::string_view prompt);

void review_turn(DaemonState& state, const proto::SessionId& session, std::uint32_t turn,
                 const std::optional<std::string>& diff, bool check_pending);
void check_done(DaemonState& state, const proto::SessionId& session, bool passed);
void model_review(DaemonState& state, const proto::SessionInfo& info, std::uint32_t turn,
                  const std::vector<memory::ChangedFile>& files);

// The learner's share of the reviewer's jobs: ReviewTurn and CheckDone are
// handled here (true), and a prompt the user typed is noted (false: the job
// goes on to the rest of the learner).
bool take_review_job(DaemonState& state, const Job& job);

}  // namespace vorod::learn
