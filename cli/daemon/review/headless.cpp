/*
 * Shortens long texts at a character boundary and runs Claude once as a child process, turning its
 * outcome into reply text or an error. The outcome checks go in order: start failure, timeout,
 * exit code, empty reply; the first that applies decides the result.
 */
#include "cli/daemon/review/headless.h"

#include "cli/daemon/ai/quick.h"
#include "core/proto/text.h"
#include "core/runner.h"
#include "core/utf8.h"

namespace review {
namespace {

constexpr char kCannotStart[] = "Claude could not start";

}  // namespace

std::string clip_text(std::string_view text, std::size_t n) {
  if (utf8::count(text) <= n) return std::string(text);
  std::string_view head = utf8::prefix(text, n);
  // A byte offset, while `n` counts characters. With n = 10, a feed at byte 6 cuts there; one at
  // byte 3 is ignored, so that less than half is not all that remains.
  std::size_t feed = head.rfind('\n');
  if (feed != std::string_view::npos && feed >= n / 2) return std::string(head.substr(0, feed)) + "\n…";
  return std::string(head) + "…";
}

Result<std::string> run_claude_headless(const std::filesystem::path& claude, const std::vector<std::string>& extra,
                                        std::string_view effort, std::string_view prompt,
                                        const std::filesystem::path& folder, std::chrono::seconds limit) {
  runner::Command command;
  command.program = claude.string();
  command.args = {"-p", "--output-format", "text", "--effort", std::string(effort), "--permission-mode", "plan"};
  command.args.insert(command.args.end(), extra.begin(), extra.end());
  // Masked here, so callers pass the prompt as it is; it stays the last argument, after `extra`.
  command.args.push_back(ai::mask_for_network(prompt));
  command.cwd = folder;
  command.timeout = limit;
  command.poll_every = std::chrono::milliseconds(100);
  Result<runner::Finished> done = runner::run(command);
  if (!done) return done.error().context(kCannotStart);
  // Tested before the exit code, so a stopped run is reported as a timeout whatever code it left.
  if (done->timed_out) return Error("Claude ran past " + std::to_string(limit.count()) + " s and was stopped");
  if (done->code != 0) {
    std::string why = proto::first_line(done->err, 300);
    return Error("Claude failed" + (why.empty() ? std::string() : ": " + why));
  }
  std::string reply(proto::trim(done->out));
  if (reply.empty()) return Error("Claude replied nothing");
  return reply;
}

}  // namespace review
