// cli/daemon/forecast/names.h: short session names and one-sentence turn
// summaries from the quick model, so the session list reads well. Each job
// runs on a detached thread of its own; the session's lock is taken only for
// the final check and write, never while the model works. A name never
// replaces one the user gave; a summary is dropped when a newer turn or
// message came in meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto/ids.h"

namespace proto {
struct CreateRequest;
}
namespace vorod {
struct DaemonState;
using StateHandle = std::shared_ptr<DaemonState>;
}

namespace forecast {

inline constexpr std::uint32_t kAnswerTokens = 400;
inline constexpr std::size_t kRequestChars = 3000;
inline constexpr std::size_t kSummaryAbove = 200;

std::string name_system_text();
std::string summary_system_text();

// The first line of a model's answer as a name of at most six words: plain
// characters only, quotes, marks and final full stops dropped, cut to 60
// characters. None when nothing usable is left.
std::optional<std::string> clean_name(std::string_view answer);
// Letters and digits of any script, white space and ASCII punctuation; every
// other character (emoji, symbols, controls) dropped.
std::string keep_plain_chars(std::string_view text);
// Each character folded (accents and case gone, other characters a space);
// the length in characters does not change.
std::string fold_text(std::string_view text);
// Whether an answer reads as a summary: one short line that neither refuses
// nor talks about the message, and is no markdown.
bool summary_ok(std::string_view answer);

// The job bodies.
void name_session(vorod::DaemonState& state, const proto::SessionId& id, const std::string& request);
void summarize_turn(vorod::DaemonState& state, const proto::SessionId& id, const std::string& message,
                    std::uint32_t turns);

// After a session is created: a name job when it has no name of its own, is
// an AI agent and was given a prompt.
void spawn_name_job(const vorod::StateHandle& state, const proto::SessionId& id,
                    const proto::CreateRequest& request);
// After a turn ends with a last message longer than 200 characters, while a
// quick model can answer. The daemon's state outlives its threads.
void spawn_summary_job(vorod::DaemonState& state, const proto::SessionId& id, std::string message,
                       std::uint32_t turns);

}  // namespace forecast
