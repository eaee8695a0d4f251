/*
 * Asks the on-device model by running a helper program and reading JSON objects from its output,
 * one per line. helper_status and local_answer both fetch the current HelperRun through runner()
 * and scan the output with each_object, which skips whatever is not an object. The runner and the
 * last status share one process-wide cache behind a mutex. That mutex is held only to read or
 * write the cache, never while the helper runs, so a slow helper does not block other threads.
 */
#include "cli/daemon/ai/local.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/log.h"
#include "core/ai/helper.h"
#include "core/json.h"
#include "core/proto/text.h"

namespace ai {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

struct StatusCache {
  std::mutex mu;
  std::optional<std::string> status;  // guarded by mu
  Clock::time_point read_at;          // guarded by mu
  HelperRun run;                      // guarded by mu; none: the real helper
};

// The object is never deleted, so a thread still running while the process exits finds the mutex
// intact.
StatusCache& cache() {
  static StatusCache* c = new StatusCache();
  return *c;
}

// Hands out a copy, so the call happens outside the lock and a later use_helper does not disturb a
// run in progress.
HelperRun runner() {
  std::lock_guard<std::mutex> lock(cache().mu);
  if (cache().run) return cache().run;
  return [](const std::vector<std::string>& args, const std::string& input, std::chrono::milliseconds limit) {
    return run_helper(args, input, limit);
  };
}

// Each line that is a JSON object, in order, until `take` says stop.
template <class Fn>
void each_object(std::string_view output, Fn&& take) {
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    // Without a line feed, end is npos and substr takes all that is left, so an unterminated last
    // line is read as well.
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    // With exceptions turned off, malformed text yields a discarded value, which the next line
    // skips.
    Json value = Json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) continue;
    if (!take(value)) return;
  }
}

}  // namespace

void use_helper(HelperRun run) {
  std::lock_guard<std::mutex> lock(cache().mu);
  cache().run = std::move(run);
  cache().status.reset();
}

std::string helper_status() {
  {
    // The inner scope releases the mutex before runner() locks it again; holding on to it would
    // deadlock. Two threads that both find the status stale may each run the helper, and the later
    // one to finish sets the cache.
    std::lock_guard<std::mutex> lock(cache().mu);
    if (cache().status && Clock::now() - cache().read_at < kStatusTtl) return *cache().status;
  }
  std::string status = "unknown";
  if (Result<std::string> output = runner()({"local", "status"}, "", kStatusLimit)) {
    each_object(*output, [&](const Json& line) {
      auto it = line.find("status");
      if (it == line.end() || !it->is_string()) return true;
      status = it->get<std::string>();
      return false;
    });
  }
  // Taken after the run, so the time the helper needed does not shorten the life of the status.
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(cache().mu);
  cache().status = status;
  cache().read_at = now;
  return status;
}

Json local_request(Feature feature, std::string_view system, std::string_view user, std::uint32_t max_tokens) {
  Json request = Json::object();
  request["system"] = system;
  request["prompt"] = user;
  request["max_tokens"] = max_tokens;
  request["feature"] = voro_json_names(feature)[static_cast<std::size_t>(feature)];
  return request;
}

std::variant<std::monostate, std::string, Json> read_local_answer(std::string_view output) {
  std::variant<std::monostate, std::string, Json> found;
  each_object(output, [&](const Json& line) {
    auto type = line.find("t");
    if (type == line.end() || !type->is_string()) return true;
    if (*type == "llm") {
      auto text = line.find("text");
      // An "llm" record without a usable text still ends the search, with an empty string;
      // local_answer turns that into no answer.
      found = text != line.end() && text->is_string() ? std::string(proto::trim(text->get<std::string>())) : std::string();
      return false;
    }
    if (*type == "error") {
      found = line;
      return false;
    }
    return true;
  });
  return found;
}

std::optional<std::string> local_answer(Feature feature, std::string_view system, std::string_view user,
                                        std::uint32_t max_tokens, std::chrono::milliseconds limit) {
  // JSON escapes line feeds inside strings, so a prompt of several lines stays on one line and the
  // added "\n" ends the request.
  const std::string input = json::dump(local_request(feature, system, user, max_tokens), json::Layout::Compact) + "\n";
  Result<std::string> output = runner()({"local", "answer"}, input, limit);
  if (!output) return std::nullopt;
  auto answer = read_local_answer(*output);
  if (auto* text = std::get_if<std::string>(&answer)) {
    if (text->empty()) return std::nullopt;
    return *text;
  }
  // The error record goes to the log only; the caller sees the same empty result as for a failed
  // run.
  if (auto* error = std::get_if<Json>(&answer)) {
    auto message = error->find("message");
    vorod::log("Mac model: " +
               (message != error->end() && message->is_string() ? message->get<std::string>() : std::string("failed")));
  }
  return std::nullopt;
}

}  // namespace ai
