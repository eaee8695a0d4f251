// plugin-host/serve/wire.cpp
#include "plugin-host/serve/wire.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

namespace serve {
namespace {

// Writes JSON messages as lines to one descriptor and matches the host's own questions with their
// answers. ask stores a promise under a new id, sends the request and waits; route, run by
// whichever thread reads the input, takes that promise out and fulfils it. Some other thread must
// therefore keep reading while one waits in ask. Output and pending promises have separate
// mutexes, so a blocked write does not hold up routing. Numbers are copied as their original text,
// which keeps large ids exact.
void compact_to(std::string& out, const json_strict::Value& v) {
  using Type = json_strict::Value::Type;
  switch (v.type) {
    case Type::Null: out += "null"; return;
    case Type::Bool: out += v.boolean ? "true" : "false"; return;
    case Type::Number: out += v.text; return;
    case Type::String: out += json_strict::quote(v.text); return;
    case Type::Array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        compact_to(out, v.items[i]);
      }
      out += ']';
      return;
    case Type::Object:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out += ',';
        out += json_strict::quote(v.members[i].key);
        out += ':';
        compact_to(out, v.members[i].value);
      }
      out += '}';
      return;
  }
}

// The id of an answer: a JSON integer from 0 to 2^64-1, written without
// sign, fraction or exponent.
std::optional<std::uint64_t> answer_id(const json_strict::Value* id) {
  if (id == nullptr || !id->is(json_strict::Value::Type::Number)) return std::nullopt;
  const std::string& text = id->text;
  std::uint64_t n = 0;
  // Parsing into an unsigned type refuses a minus sign, and a number above 2^64-1 sets ec. For
  // "12.5" it stops at the point, so the check of end turns it down.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string compact(const json_strict::Value& value) {
  std::string out;
  compact_to(out, value);
  return out;
}

Wire::Wire(int fd) : fd_(fd) {}

Wire::~Wire() {
  if (fd_ >= 0) ::close(fd_);
}

void Wire::send_line(std::string_view line) {
  std::string framed(line);
  framed += '\n';
  // Held over the whole loop, since one line may take several writes and lines from other threads
  // must not land in between.
  std::lock_guard<std::mutex> lock(out_mu_);
  std::size_t done = 0;
  while (done < framed.size()) {
    ssize_t n = ::write(fd_, framed.data() + done, framed.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed write drops the rest of the line without a report; a caller in ask then notices
    // only through its timeout.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Wire::send(const nlohmann::ordered_json& message) {
  // Invalid UTF-8 in a string is replaced; the default handler would throw.
  send_line(message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Result<json_strict::Value> Wire::ask(std::string_view method, const nlohmann::ordered_json& params,
                                     std::chrono::steady_clock::duration timeout) {
  const std::uint64_t id = next_id_.fetch_add(1);
  std::future<Result<json_strict::Value>> answer;
  {
    // The promise must be stored before the request is sent: an answer may arrive at once, and
    // route drops any id it cannot find.
    std::lock_guard<std::mutex> lock(pending_mu_);
    std::promise<Result<json_strict::Value>> promise;
    answer = promise.get_future();
    pending_[id] = std::move(promise);  // an older sender under this id is dropped
  }
  send(nlohmann::ordered_json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});

  const auto now = std::chrono::steady_clock::now();
  std::future_status waited;
  // Adding a very large timeout, such as duration::max(), to now would overflow the clock, so such
  // a wait has no end time.
  if (timeout > std::chrono::steady_clock::time_point::max() - now) {
    answer.wait();
    waited = std::future_status::ready;
  } else {
    waited = answer.wait_until(now + timeout);
  }
  std::optional<Result<json_strict::Value>> outcome;
  if (waited == std::future_status::ready) {
    try {
      outcome.emplace(answer.get());
    } catch (const std::future_error&) {
      // The sender went without an answer: the same as no answer.
    }
  }
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    // After a timeout this removes the promise, so a late answer finds nothing and is dropped.
    // After an answer route has already erased it, and this does nothing.
    pending_.erase(id);
  }
  if (!outcome) return Error("Voro did not answer in time.");
  return std::move(*outcome);
}

void Wire::route(const json_strict::Value& message) {
  const std::optional<std::uint64_t> id = answer_id(message.find("id"));
  if (!id) return;
  std::lock_guard<std::mutex> lock(pending_mu_);
  auto found = pending_.find(*id);
  if (found == pending_.end()) return;
  // Taken out of the map under the lock, so a second answer with the same id cannot set the
  // promise twice, which would throw.
  std::promise<Result<json_strict::Value>> promise = std::move(found->second);
  pending_.erase(found);
  // An error wins when a message carries both an error and a result.
  if (const json_strict::Value* error = message.find("error")) {
    const json_strict::Value* text = error->find("message");
    promise.set_value(Error(text != nullptr && text->is(json_strict::Value::Type::String)
                                ? text->text
                                : std::string("error without a message")));
    return;
  }
  const json_strict::Value* result = message.find("result");
  // An answer with neither member still completes the question, with a default value, so the asker
  // does not wait for its timeout.
  promise.set_value(result != nullptr ? *result : json_strict::Value{});
}

std::size_t Wire::pending() const {
  std::lock_guard<std::mutex> lock(pending_mu_);
  return pending_.size();
}

}  // namespace serve
