/*
 * Runs a project's tool through /bin/sh under a time limit and turns its output and ending into a
 * tool result. run_project_tool builds the arguments and environment, run_with_limit starts and
 * polls the process, and outcome_result words the ending. A detached thread reads the pipe into a
 * buffer shared with the run, so background processes that keep the pipe open cannot hold up the
 * result. The output is cleaned, masked and only then shortened.
 */
#include "cli/daemon/gateway/project_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/access/caller.h"
#include "core/json.h"
#include "core/mcp/result.h"
#include "core/proto/text.h"
#include "core/tools/tools.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/vault/index.h"
#include "core/vault/secret_tools.h"

namespace project_tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kBufferMax = 4 * 1024 * 1024;
constexpr std::size_t kReadSize = 16384;
// Must be at least kKeepHead + kKeepTail, or the head and tail in cut_long would overlap.
constexpr std::size_t kKeepMax = 10000;
constexpr std::size_t kKeepHead = 2000;
constexpr std::size_t kKeepTail = 8000;
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr auto kDrainWait = std::chrono::milliseconds(500);

// What the reader thread and the run share; the reader may outlive the run.
struct Output {
  std::mutex mu;
  std::condition_variable ended_cv;
  std::string bytes;  // guarded by mu
  bool ended = false;  // guarded by mu
};

// Owns fd and closes it on return. The shared Output stays alive through its own pointer, even
// after the run has returned.
void read_output(int fd, std::shared_ptr<Output> out) {
  UniqueFd pipe(fd);
  char chunk[kReadSize];
  for (;;) {
    const ssize_t n = ::read(pipe.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that every holder of the write end has closed it, which can be long after the
    // tool itself ended. A read error ends the loop the same way.
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(out->mu);
    // At 4 MiB the room is 0 and further bytes are dropped, but reading goes on, so the process
    // does not block on a full pipe.
    const std::size_t room = kBufferMax - std::min(kBufferMax, out->bytes.size());
    out->bytes.append(chunk, std::min(room, static_cast<std::size_t>(n)));
  }
  std::lock_guard<std::mutex> lock(out->mu);
  out->ended = true;
  out->ended_cv.notify_all();
}

// CSI, OSC and the other escape sequences of terminal output, removed.
std::string strip_terminal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out.push_back(text[i]);
      continue;
    }
    // A lone ESC at the very end is dropped.
    if (i + 1 >= text.size()) break;
    const char kind = text[i + 1];
    if (kind == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
      // Leaves i on the final byte, which the loop then steps over: in ESC[31mok the m is at index
      // 4 and copying resumes at 5. A sequence without an end drops the rest of the text.
      i = j;
    } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
      std::size_t j = i + 2;
      // An OSC or string sequence ends at BEL or at ESC backslash.
      auto at_end = [&](std::size_t k) {
        return text[k] == '\x07' || (text[k] == '\x1b' && k + 1 < text.size() && text[k + 1] == '\\');
      };
      while (j < text.size() && !at_end(j)) ++j;
      // For ESC backslash, i must land on the backslash, or that would be copied as text.
      i = j < text.size() && text[j] == '\x1b' ? j + 1 : j;
    } else {
      i += 1;
    }
  }
  return out;
}

// Cuts by characters but slices by bytes, using the sizes of the prefixes, so no UTF-8 sequence is
// split. With 12000 characters the first 2000 and the last 8000 stay, and the 2000 between give
// way to a note with their count of line breaks.
std::string cut_long(const std::string& text) {
  const std::size_t total = utf8::count(text);
  if (total <= kKeepMax) return text;
  const std::size_t head = utf8::prefix(text, kKeepHead).size();
  const std::size_t tail_from = utf8::prefix(text, total - kKeepTail).size();
  const std::string_view middle = std::string_view(text).substr(head, tail_from - head);
  const auto lines = std::count(middle.begin(), middle.end(), '\n');
  return text.substr(0, head) + "\n… (" + std::to_string(lines) + " linhas omitidas) …\n" + text.substr(tail_from);
}

// The positional text of one declared argument, or the error that stops the call.
Result<std::string> positional(const tools::ToolArg& arg, const tools::ProjectTool& tool, const Json& arguments) {
  const Json* value = nullptr;
  if (arguments.is_object()) {
    auto found = arguments.find(arg.name);
    if (found != arguments.end()) value = &*found;
  }
  // An explicit null counts as missing. An optional argument then becomes an empty string instead
  // of being left out, so those after it keep their positions.
  if (value == nullptr || value->is_null()) {
    if (arg.required) return Error("Missing parameter " + arg.name + " (" + tool.name + ").");
    return std::string();
  }
  if (value->is_boolean()) return std::string(value->get<bool>() ? "true" : "false");
  if (value->is_number()) return json::dump(*value, json::Layout::Compact);
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    if (arg.kind == tools::ArgKind::Number) {
      const std::string trimmed(proto::trim(text));
      char* end = nullptr;
      errno = 0;
      (void)std::strtod(trimmed.c_str(), &end);
      const bool hex = trimmed.find_first_of("xX") != std::string::npos && trimmed.find("inf") == std::string::npos;
      // strtod must use up the whole trimmed text, so "12abc" is refused; "0x10", which strtod
      // accepts, is caught by the hex test.
      if (trimmed.empty() || end != trimmed.c_str() + trimmed.size() || hex) {
        return Error(arg.name + " must be a number.");
      }
    }
    return text;
  }
  // Arrays and objects reach the tool as JSON text.
  return json::dump(*value, json::Layout::Compact);
}

}  // namespace

// The command must set new_session: the kills below go to the process group of pid, which exists
// only when the child leads its own, and so also reach processes it started there.
Result<Outcome> run_with_limit(const runner::Command& command, const RunContext& ctx) {
  Result<runner::Child> started = runner::spawn(command, {.in = runner::Stdio::Null, .out = runner::Stdio::Pipe});
  if (!started) return std::move(started).error();
  runner::Child child = std::move(*started);
  const pid_t pid = child.pid();
  if (ctx.session) caller::add_tool_process(*ctx.session, pid);
  auto out = std::make_shared<Output>();
  try {
    std::thread(read_output, child.take_stdout(), out).detach();
  } catch (const std::system_error&) {
    ::kill(-pid, SIGKILL);
    // Reaps the killed child, so it does not stay as a zombie.
    child.wait();
    return Error("could not start the output reader");
  }
  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Checked before the limit, so a process that ended during the last sleep still counts as
    // finished.
    if (std::optional<int> status = child.try_wait()) {
      outcome.finished = true;
      outcome.status = *status;
      break;
    }
    // The limit counts as passed once more than limit-1 whole seconds went by.
    if (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start) >= ctx.limit) break;
    std::this_thread::sleep_for(kPoll);
  }
  if (!outcome.finished) {
    ::kill(-pid, SIGKILL);
    child.wait();
  }
  std::string bytes;
  bool drained = false;
  {
    std::unique_lock<std::mutex> lock(out->mu);
    // The last bytes may still be in the pipe when the process is gone. Waiting at most half a
    // second collects them without hanging on a background process that holds the pipe.
    drained = out->ended_cv.wait_for(lock, kDrainWait, [&] { return out->ended; });
    // Copied, not moved, because the reader may still be appending.
    bytes = out->bytes;
  }
  // Escapes go before masking, since a colour code inside a value would keep it from matching.
  std::string text(proto::trim(strip_terminal_escapes(utf8::sanitize(bytes))));
  if (ctx.secrets != nullptr) {
    if (std::optional<std::string> masked = vault::mask(*ctx.secrets, text)) text = std::move(*masked);
  }
  // Before the cut, so that no value is split by it and shows in part.
  if (!ctx.hidden.empty()) text = vault::mask_each(ctx.hidden, text);
  text = cut_long(text);
  // Added after the cut, so the note is not shortened away. A killed run gets its own message in
  // outcome_result.
  if (outcome.finished && !drained) {
    const std::string note =
        "(It finished, but left processes running in the background; whatever they write later will not show here.)";
    text = text.empty() ? note : text + "\n\n" + note;
  }
  outcome.output = std::move(text);
  return outcome;
}

Json run_project_tool(const RunContext& ctx, const tools::ProjectTool& tool, const Json& arguments) {
  // The path becomes $0 and the arguments "$@", so the shell does not parse their contents. exec
  // lets the tool keep the shell's pid, and 2>&1 sends its errors into the same pipe.
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", tool.path.string()};
  for (const tools::ToolArg& arg : tool.args) {
    Result<std::string> text = positional(arg, tool, arguments);
    // A bad argument is reported before any process starts.
    if (!text) return mcp::text_result(text.error().text(), true);
    args.push_back(std::move(*text));
  }
  runner::Env env(ctx.login_env.begin(), ctx.login_env.end());
  // Holds the arguments as they came, including any that the tool does not declare.
  set_variable(env, "VORO_TOOL_ARGS", json::dump(arguments, json::Layout::Compact));
  if (ctx.session) set_variable(env, "VORO_SESSION_ID", ctx.session->text());
  runner::Command command{.program = "/bin/sh", .args = std::move(args), .cwd = ctx.project, .env = std::move(env),
                          .new_session = true};
  return outcome_result(run_with_limit(command, ctx), tool.name, tool.path.string(), ctx.limit);
}

Json outcome_result(const Result<Outcome>& outcome, const std::string& name, const std::string& object,
                    std::chrono::seconds limit) {
  if (!outcome) return mcp::text_result("Could not run " + object + ": " + outcome.error().text(), true);
  if (!outcome->finished) {
    // Whole minutes: a limit of 600 seconds reads as 10. The output so far is kept in the message.
    return mcp::text_result(name + " ran past " + std::to_string(limit.count() / 60) +
                                " minutes and was interrupted.\n\n" + outcome->output,
                            true);
  }
  const int status = outcome->status;
  // WEXITSTATUS has a meaning only when WIFEXITED is true, so that is tested first here and below.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return mcp::text_result(outcome->output.empty() ? "Finished with no output." : outcome->output, false);
  }
  const std::string why = WIFEXITED(status) ? "with code " + std::to_string(WEXITSTATUS(status)) : "by a signal";
  return mcp::text_result(name + " exited " + why + ".\n\n" + outcome->output, true);
}

void set_variable(runner::Env& env, const std::string& name, std::string value) {
  // Every pair with that name goes first, because the list could otherwise hold the variable
  // twice.
  std::erase_if(env, [&](const auto& pair) { return pair.first == name; });
  env.emplace_back(name, std::move(value));
}

}  // namespace project_tools
