// cli/daemon/browser/tools/wrapper.h: the common wrapper of an agent's
// browser tools. Around each tool's own step: the agent's project, the gate
// that waits while the user holds the browser, the seal count before the
// step; then, holding the agent's action lock, the action marked from start
// to end, the page (opened or the current one), the refusals of a sealed
// page and an open dialog, the step, what a seal during the step makes of
// it, and the answer with what changed on the page. Any failure becomes an
// answer the agent can act on (error_answer).
//
// Locks: the gate's wait comes before the action lock; the action lock is
// held for the whole step; the registry's lock only for copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/browser_call.h"
#include "core/result.h"

namespace tools {

// Error codes the error answer tells apart. A finished answer carries the
// agent's whole answer (a refusal with its preamble, the sealed dialog
// note); a failed answer one the error answer composed; Interrupted the
// steps a takeover stopped.
inline constexpr int kFinishedAnswer = 0x6A01;
inline constexpr int kFailedAnswer = 0x6A02;
inline constexpr int kInterrupted = 0x6A03;

Error finished_answer(std::string text);
Error failed_answer(std::string text);
// A multi-step action stopped by the user's takeover: what was done and not.
Error interrupted(const DoneLists& lists);
std::optional<DoneLists> interrupted_lists(const Error& error);
// Whether the error's text is the agent's whole answer already.
bool is_answer(const Error& error);

// The agent's project folder (its working folder when it has none); fails
// with "session {} does not exist".
Result<std::filesystem::path> agent_session(vorod::DaemonState& state, const proto::SessionId& id);

// The action marked in the agent's entry: acting, the queued answer notes
// and seen hosts emptied; ended with acting and waiting cleared.
void begin_action(const proto::SessionId& id);
void end_action(const proto::SessionId& id);

// What the wrapper learned before the action lock.
struct Prelude {
  std::filesystem::path project;
  std::optional<browser::TakeoverReport> takeover;  // the takeover the gate waited out
  std::uint64_t mark = 0;                           // the seal count before the step
};
// The project, the gate and the seal mark. Fails with the session's error
// or the gate's refusal, both the answer as they stand.
Result<Prelude> prelude(vorod::DaemonState& state, const proto::SessionId& id);

// One tool's step on the page. The wrapper composes the text of its answer,
// a Shot's line as a Text; a seal during the step leaves a Shot without its
// picture.
using PageStepFn = std::function<Result<proto::BrowserOutput>(const browser::AgentPage&)>;

// What page_step reports with a failure, for error_answer.
struct StepFacts {
  bool sealed_at_start = false;
  bool preamble_given = false;
};

Result<proto::BrowserOutput> page_step(vorod::DaemonState& state, const proto::SessionId& id,
                                       const ActionOptions& options, const Prelude& prelude, const PageStepFn& step,
                                       StepFacts& facts);

// A failure of a step as the agent's answer: an Interrupted step answers
// with what it did on the current page (success); any other failure gives a
// failed answer, its own text fenced or, when a seal touched it, replaced.
Result<proto::BrowserOutput> error_answer(vorod::DaemonState& state, const proto::SessionId& id,
                                          const ActionOptions& options, const Prelude& prelude, const Error& error,
                                          const StepFacts& facts);

// The whole wrapper: prelude, page_step, error_answer.
Result<proto::BrowserOutput> run_tool(vorod::DaemonState& state, const proto::SessionId& id,
                                      const ActionOptions& options, const PageStepFn& step);
// The same for a step that answers with text.
Result<std::string> run_text_tool(vorod::DaemonState& state, const proto::SessionId& id,
                                  const ActionOptions& options,
                                  const std::function<Result<std::string>(const browser::AgentPage&)>& step);

// A short answer on the agent's current page from outside an action: the
// takeover (when `record`) named with `text` as the action, then
// finish_answer. Without a session or a current page, the takeover's words
// and the text alone. Never fails.
std::string with_agent_page(vorod::DaemonState& state, const proto::SessionId& id,
                            const std::optional<browser::TakeoverReport>& record, const std::string& text);

}  // namespace tools

namespace browser {

// Stores the agent's last action, the line the live view shows, under a new
// number; the number advances even when the agent has no entry.
void set_last_action(const proto::SessionId& id, std::string text);

}  // namespace browser
