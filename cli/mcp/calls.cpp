/*
 * Runs tool calls in child processes and turns what the children print into JSON-RPC replies.
 * start_call enters a CallRecord in the InFlight table and starts call_thread, which waits for its
 * place in the Lane if it has one, repeats run_tool_in_child through call_with_retry, then leaves
 * the lane and the table and writes the reply. cancel_call works on the same record from another
 * thread: the cancelled flag, the child's pid and the lane's wake-up together reach the call in
 * whichever of these stages it is.
 */
#include "cli/mcp/calls.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/mcp/shared.h"
#include "core/json.h"
#include "core/mcp/result.h"
#include "core/proto/ids.h"
#include "core/runner.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace mcp {
namespace {

using Json = nlohmann::ordered_json;

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("write", errno);
    // Treated as a failure, since trying again after a write of nothing could loop forever.
    if (n == 0) return Error("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string ask_id_text() {
  return proto::Uuid::random().hex();
}

// Reads both pipes to their end.
Status drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // Both pipes are watched together. Reading one to its end first could hang: a child blocked on
  // the other, full pipe would never close the first.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno_error("poll", errno);
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a bare hang-up, where the read returns 0 and so
      // reports the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[8192];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll ignores negative descriptors, so a finished pipe stays in the array without waking
        // the loop again.
        fds[i].fd = -1;
        --open;
        continue;
      }
      sinks[i]->append(chunk, static_cast<std::size_t>(n));
    }
  }
  return {};
}

// Decodes a raw wait status. On Linux 256 gives "exit status 1", and 15 gives "signal 15" for a
// child ended by SIGTERM.
std::string how_it_ended(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// The reply's tool result from a child's answer: its "content" array, or its
// "text" as one item; "isError" only when true.
Json tool_result(const Json& answer) {
  Json content = Json::array();
  auto c = answer.find("content");
  if (c != answer.end() && c->is_array()) {
    content = *c;
  } else {
    auto t = answer.find("text");
    // An answer with neither member still yields one item with empty text, so "content" is never
    // an empty array made here.
    content.push_back({{"type", "text"}, {"text", t != answer.end() && t->is_string() ? t->get<std::string>() : ""}});
  }
  Json result = {{"content", std::move(content)}};
  auto e = answer.find("isError");
  if (e != answer.end() && e->is_boolean() && e->get<bool>()) result["isError"] = true;
  return result;
}

void set_child(CallRecord& record, pid_t pid) {
  std::lock_guard<std::mutex> lock(record.mu);
  record.child = pid;
}

void call_thread(std::filesystem::path program, std::string key, Json params, Json id,
                 std::shared_ptr<CallRecord> record, std::shared_ptr<InFlight> in_flight,
                 std::shared_ptr<Output> output) {
  if (record->lane && !record->lane->wait_turn(record->place, record->cancelled)) {
    // A cancelled call must give up its place too, or every later place would wait behind it.
    record->lane->leave(record->place);
    in_flight->remove(key);
    return;
  }
  // The place is kept through all retries and pauses, so a later lane call cannot overtake one
  // that is still being retried.
  Result<Json> result = call_with_retry(program, params, *record);
  if (record->lane) record->lane->leave(record->place);
  // A failed call is sent as a tool result carrying the error text, not as a JSON-RPC error.
  Json reply_result = result ? std::move(*result) : text_result(result.error().text(), true);
  in_flight->remove(key);
  if (record->cancelled) return;
  output->write({{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(reply_result)}});
}

// The withdrawal of a cancelled question: one attempt, its outcome dropped.
void withdraw_in_child(std::filesystem::path program, std::string name, std::string ask_id) {
  // A fresh record is needed: the original is already marked cancelled, and run_tool_in_child
  // would send SIGTERM to the withdrawing child at once. This one has no lane either, so the
  // withdrawal waits for nobody.
  CallRecord own;
  const Json request = {{"name", name}, {"arguments", Json::object()}, {"ask_id", ask_id}, {"withdraw", true}};
  (void)run_tool_in_child(program, request, own);
}

}  // namespace

// Numbers only grow, so the smallest one in the set is the oldest call still waiting or running.
std::uint64_t Lane::join() {
  std::lock_guard<std::mutex> lock(mu_);
  places_.insert(next_);
  return next_++;
}

// With places 3 and 4 in the set, 3 proceeds and 4 sleeps until 3 is erased. The place stays in
// the set on either outcome, so the caller must call leave after true and after false.
bool Lane::wait_turn(std::uint64_t place, const std::atomic<bool>& cancelled) {
  std::unique_lock<std::mutex> lock(mu_);
  turn_.wait(lock, [&] { return cancelled.load() || (!places_.empty() && *places_.begin() == place); });
  return !cancelled.load();
}

void Lane::leave(std::uint64_t place) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    places_.erase(place);
  }
  // Each waiter waits for a different place, so waking just one could pick a thread whose turn has
  // not come.
  turn_.notify_all();
}

// The flag is set without mu_, so a waiter may have tested it just before and be about to sleep.
// Taking the lock once waits until that thread is really asleep, and the notification then cannot
// be missed.
void Lane::wake() {
  { std::lock_guard<std::mutex> lock(mu_); }
  turn_.notify_all();
}

bool takes_lane(const std::string& tool) { return tool.starts_with("voro_browser_"); }

bool Output::write(const Json& message) {
  const std::string line = json::dump(message, json::Layout::Compact) + "\n";
  std::lock_guard<std::mutex> lock(mu_);
  return write_all(fd_, line).ok();
}

void InFlight::put(const std::string& key, std::shared_ptr<CallRecord> record) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_[key] = std::move(record);
}

std::shared_ptr<CallRecord> InFlight::find(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = calls_.find(key);
  return it == calls_.end() ? nullptr : it->second;
}

void InFlight::remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.erase(key);
  if (calls_.empty()) emptied_.notify_all();
}

// The result is the state of the table when the wait ends, so a table that is empty from the start
// gives true at once.
bool InFlight::wait_empty(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return emptied_.wait_for(lock, limit, [&] { return calls_.empty(); });
}

// Hands out shared pointers, so the caller can lock or cancel the records after the table's lock
// is released, and they outlive their removal from the table.
std::vector<std::shared_ptr<CallRecord>> InFlight::snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::shared_ptr<CallRecord>> out;
  for (const auto& [key, record] : calls_) out.push_back(record);
  return out;
}

std::shared_ptr<CallRecord> new_call(const Json& params) {
  auto record = std::make_shared<CallRecord>();
  if (params.is_object()) {
    auto name = params.find("name");
    if (name != params.end() && name->is_string()) record->name = name->get<std::string>();
  }
  // Chosen once for the call, so that every retry and a later withdrawal name the same question.
  if (is_question_tool(record->name)) record->ask_id = ask_id_text();
  return record;
}

void start_call(const std::filesystem::path& program, const Json& params, const Json& id,
                std::shared_ptr<CallRecord> record, const std::shared_ptr<InFlight>& in_flight,
                const std::shared_ptr<Output>& output) {
  const std::string key = json::dump(id, json::Layout::Compact);
  // Entered before the thread starts. A very quick call could otherwise remove its key first and
  // leave an entry that nobody takes out.
  in_flight->put(key, record);
  try {
    // std::thread copies its arguments, so the detached call does not depend on the caller's
    // references.
    std::thread(call_thread, program, key, params, id, record, in_flight, output).detach();
  } catch (const std::system_error& e) {
    in_flight->remove(key);
    output->write({{"jsonrpc", "2.0"},
                   {"id", id},
                   {"result", text_result(std::string("could not start the call: ") + e.what(), true)}});
  }
}

Result<Json> call_with_retry(const std::filesystem::path& program, const Json& params, CallRecord& record) {
  Json request = params;
  if (record.ask_id && request.is_object()) request["ask_id"] = *record.ask_id;
  std::chrono::milliseconds delay(300);
  for (;;) {
    Result<Json> answer = run_tool_in_child(program, request, record);
    // A failed attempt ends the call. Only an answer that asks for it is retried.
    if (!answer) return answer;
    auto retry = answer->find("retry");
    if (retry == answer->end() || !(retry->is_boolean() && retry->get<bool>())) return answer;
    // Checked before the pause. A cancellation during the pause is noticed in the next attempt,
    // which signals its child right after starting it.
    if (record.cancelled) return Error("cancelled");
    std::this_thread::sleep_for(delay);
    // The pauses run 300, 600, 1200, 2400 and then 3000 ms, where the doubled 4800 is cut to the
    // limit.
    delay = std::min<std::chrono::milliseconds>(delay * 2, std::chrono::seconds(3));
  }
}

Result<Json> run_tool_in_child(const std::filesystem::path& program, const Json& request, CallRecord& record) {
  int err_pipe[2];
  // Other threads start children at the same time. Without close-on-exec they could inherit the
  // write end, and drain would not see the end of this pipe until they exit too.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return errno_error("pipe", errno);
  UniqueFd err_read(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);
  const std::filesystem::path binary = child_program(program);
  Result<runner::Child> child = runner::spawn(runner::Command{.program = binary.string(), .args = {"mcp-call"}},
                                              {.in = runner::Stdio::Pipe, .out = runner::Stdio::Pipe, .err_fd = err_write.get()});
  if (!child) return std::move(child).error().context("could not run " + binary.string());
  // The parent's copy must be closed, or the error pipe never reaches its end and drain waits
  // forever.
  err_write.reset();
  // The pid is published before the flag is tested, while cancel_call sets the flag before it
  // reads the pid. Whichever comes first, at least one side sends the signal.
  set_child(record, child->pid());
  // A cancellation that came while the child was starting still reaches it.
  if (record.cancelled) {
    std::lock_guard<std::mutex> lock(record.mu);
    if (record.child > 0) ::kill(record.child, SIGTERM);
  }
  UniqueFd in(child->take_stdin());
  UniqueFd out(child->take_stdout());
  Status wrote = runner::write_stdin(in.get(), json::dump(request, json::Layout::Compact));
  // Closing the pipe tells the child that the request is complete.
  in.reset();
  std::string out_text;
  std::string err_text;
  Status drained = drain(out.get(), err_read.get(), out_text, err_text);
  // The record forgets the pid before it is reaped, so that a late
  // cancellation never signals a recycled process id.
  set_child(record, -1);
  // Reached even when writing or draining failed, so that the child is reaped before any error is
  // returned.
  const int status = child->wait();
  // A child that quit without reading its request is told by how it ended.
  if (!wrote && wrote.error().code() != EPIPE) return std::move(wrote).error();
  if (!drained) return std::move(drained).error();
  if (status == -1) return Error("waiting for voro mcp-call failed");
  Result<Json> answer = json::parse(out_text);
  if (!answer) {
    // Without valid JSON on standard output, the child's trimmed error output becomes the error
    // text. If that is blank too, the way the child ended is reported.
    std::string why = utf8::sanitize(err_text);
    const auto first = why.find_first_not_of(" \t\r\n");
    const auto last = why.find_last_not_of(" \t\r\n");
    why = first == std::string::npos ? std::string() : why.substr(first, last - first + 1);
    if (!why.empty()) return Error(why);
    return Error("voro mcp-call exited without a reply (" + how_it_ended(status) + ")");
  }
  // Passed on untouched, because tool_result would drop the member that call_with_retry looks for.
  if (answer->is_object() && answer->contains("retry")) return answer;
  return tool_result(answer->is_object() ? *answer : Json::object());
}

// A returned thread is still joinable, so the caller must join or detach it: destroying it as it
// is would terminate the program.
std::optional<std::thread> cancel_call(CallRecord& record, const std::filesystem::path& program) {
  record.cancelled = true;
  {
    std::lock_guard<std::mutex> lock(record.mu);
    // The test matters: kill with -1, the value between attempts, would signal every process this
    // user may signal.
    if (record.child > 0) ::kill(record.child, SIGTERM);
  }
  if (record.lane) record.lane->wake();
  if (!record.ask_id) return std::nullopt;
  try {
    return std::thread(withdraw_in_child, program, record.name, *record.ask_id);
  } catch (const std::system_error&) {
    // Without a thread the withdrawal runs here; the reader waits for it.
    withdraw_in_child(program, record.name, *record.ask_id);
    return std::nullopt;
  }
}

}  // namespace mcp
