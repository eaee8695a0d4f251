/*
 * Pairs numbered requests to a debug adapter with the threads waiting for the answers. A request
 * parks a shared ReplyWait in pending_ and writes its frame; read_one later takes the waiter out
 * by request_seq and settles it, while close swaps out the whole map and drops what it held. The
 * reader's fields (in_, in_fd_, sink_, ended_) carry no lock, since only the thread inside
 * read_all, and calls nested in it, use them. Ending the process is a separate path: shutdown asks
 * politely, then kill signals and reaps.
 */
#include "cli/daemon/debug/dap.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/crash.h"
#include "core/debug/text.h"
#include "core/utf8.h"

namespace debug {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Cutting well below the limit keeps the erase rare: after a cut to 2048 bytes, at least 2049 more
// must arrive before the next one.
constexpr std::size_t kTailMax = 4096;
constexpr std::size_t kTailKeep = 2048;

// Unsigned goes first because the library's is_number_integer is true for unsigned values too, and
// a plain read of 2^63 would turn negative. Floats such as 3.0 give nullopt.
std::optional<std::int64_t> signed_number(const Json& v) {
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// The JSON value copied into the ordered form the writer keeps keys in.
OJson ordered(const Json& v) { return OJson::parse(v.dump()); }

}  // namespace

std::string no_response_text(std::uint64_t seconds) {
  return "the debugger did not respond in " + std::to_string(seconds) + " s";
}

std::optional<DapReply> ReplyWait::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return reply_.has_value() || dropped_; });
  // The reply is tested before the drop, so one that arrived before the client closed still
  // counts. It is moved out while reply_ stays engaged: collect it once only.
  if (reply_) return std::move(*reply_);
  if (dropped_) return DapReply(Error("the debugger closed"));
  return std::nullopt;
}

std::optional<DapReply> ReplyWait::take() {
  std::lock_guard<std::mutex> lock(mu_);
  if (reply_) return std::move(*reply_);
  if (dropped_) return DapReply(Error("the debugger closed"));
  return std::nullopt;
}

DapReply ReplyWait::wait(std::uint64_t seconds) {
  std::optional<DapReply> got = wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
  if (got) return std::move(*got);
  return Error(no_response_text(seconds));
}

void ReplyWait::give(DapReply reply) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = !reply_ && !dropped_;
    if (first) reply_ = std::move(reply);
  }
  cv_.notify_all();
  // Runs outside mu_, so the callback may call take() on this waiter. Since give and drop both
  // compute `first` under the lock, heard_ runs at most once between them.
  if (first && heard_) heard_();
}

void ReplyWait::drop() {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = !reply_ && !dropped_;
    dropped_ = true;
  }
  cv_.notify_all();
  if (first && heard_) heard_();
}

DapClient::DapClient(int writer, runner::Child child) : writer_(writer), process_(std::move(child)) {
  // Copied out so that pid() and the group signal in kill() need no process_mu_.
  pid_ = process_.pid();
}

DapClient::~DapClient() {
  if (writer_ >= 0) ::close(writer_);
}

std::shared_ptr<ReplyWait> DapClient::request(const std::string& command, OJson arguments,
                                              std::function<void()> heard) {
  auto wait = std::make_shared<ReplyWait>();
  wait->heard_ = std::move(heard);
  // On a closed client the waiter comes back already dropped, and `heard` has run on the caller's
  // thread before this returns.
  if (closed_.load()) {
    wait->drop();
    return wait;
  }
  const std::int64_t seq = next_seq_.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    pending_[seq] = wait;
  }
  OJson message;
  message["seq"] = seq;
  message["type"] = "request";
  message["command"] = command;
  message["arguments"] = std::move(arguments);
  if (!send(message)) {
    {
      std::lock_guard<std::mutex> lock(pending_mu_);
      pending_.erase(seq);
    }
    wait->drop();
  }
  return wait;
}

DapReply DapClient::call(const std::string& command, OJson arguments, std::uint64_t seconds) {
  std::shared_ptr<ReplyWait> wait = request(command, std::move(arguments));
  // Sleeping on the waiter here would stop the very thread that must deliver the reply. Without a
  // running reader, reader_ holds the default id, which equals no running thread's.
  if (reader_.load() == std::this_thread::get_id()) return read_until(*wait, seconds);
  return wait->wait(seconds);
}

DapReply DapClient::read_until(ReplyWait& wait, std::uint64_t seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // The end closes the client, which drops every waiter: this one too.
    if (std::optional<DapReply> got = wait.take()) return std::move(*got);
    // poll sees only the descriptor, so messages already sitting in the input's buffer must be
    // used up first, or it would sleep with the reply in hand.
    if (!in_->buffered()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Error(no_response_text(seconds));
      pollfd ready{in_fd_, POLLIN, 0};
      // The cast drops the fraction: with 1.7 ms left it gives 1, and the added 1 lets poll sleep
      // 2 ms, past the deadline instead of just short of it.
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
      if (polled < 0 && errno != EINTR) {
        close();
        // Makes read_one refuse further reads, so the outer loop in read_all stops too once
        // control returns to it.
        ended_ = true;
        continue;
      }
      if (polled <= 0) continue;
    }
    (void)read_one();
  }
}

bool DapClient::send(const OJson& message) {
  const std::string bytes = dap_frame(message);
  // Held for the whole write, so frames from different threads cannot mix.
  std::lock_guard<std::mutex> lock(writer_mu_);
  if (writer_ < 0) return false;
  return static_cast<bool>(runner::write_stdin(writer_, bytes));
}

void DapClient::on_response(const Json& message) {
  auto seq_it = message.find("request_seq");
  if (seq_it == message.end()) return;
  const std::optional<std::int64_t> seq = signed_number(*seq_it);
  if (!seq) return;
  std::shared_ptr<ReplyWait> wait;
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    auto it = pending_.find(*seq);
    if (it == pending_.end()) return;
    // Taken out of the map under the lock, so a second response with the same number finds nothing
    // and is ignored. The waiter is settled after the lock is released, as its callback may send
    // another request.
    wait = std::move(it->second);
    pending_.erase(it);
  }
  auto success = message.find("success");
  auto body = message.find("body");
  // A missing or non-boolean "success" counts as a refusal. The text is then the body's error
  // format, else "message", else the fixed words below.
  if (success != message.end() && success->is_boolean() && success->get<bool>()) {
    wait->give(body != message.end() ? *body : Json());
    return;
  }
  std::string text = "the debugger refused";
  const Json::json_pointer format("/body/error/format");
  auto msg = message.find("message");
  if (message.contains(format) && message.at(format).is_string()) {
    text = message.at(format).get<std::string>();
  } else if (msg != message.end() && msg->is_string()) {
    text = msg->get<std::string>();
  }
  wait->give(Error(std::move(text)));
}

void DapClient::close() {
  // Set before the swap, so requests that start later are turned away at once. Calling close again
  // is harmless: the map is then empty.
  closed_.store(true);
  std::map<std::int64_t, std::shared_ptr<ReplyWait>> waiting;
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    waiting.swap(pending_);
  }
  for (auto& [seq, wait] : waiting) wait->drop();
}

void DapClient::kill() {
  // Once only: after the reap the number may belong to another group.
  if (pid_ > 0 && !killed_.exchange(true)) ::killpg(pid_, SIGKILL);
  std::lock_guard<std::mutex> lock(process_mu_);
  process_.kill(SIGKILL);
  (void)process_.wait();
}

void DapClient::shutdown(bool supports_terminate) {
  if (!closed_.load()) {
    // Failures are ignored because kill() follows either way; a silent adapter costs up to 1 s
    // here and 2 s for the disconnect.
    if (supports_terminate) (void)call("terminate", OJson::object(), 1);
    (void)call("disconnect", OJson{{"terminateDebuggee", true}}, 2);
  }
  kill();
}

std::string DapClient::stderr_tail() {
  std::lock_guard<std::mutex> lock(stderr_mu_);
  return stderr_;
}

void DapClient::append_stderr(std::string_view chunk) {
  std::lock_guard<std::mutex> lock(stderr_mu_);
  stderr_ += chunk;
  if (stderr_.size() <= kTailMax) return;
  // With 5000 bytes held, cut starts at 2952. The loop then steps over UTF-8 continuation bytes
  // (10xxxxxx), so the tail never begins inside a character.
  std::size_t cut = stderr_.size() - kTailKeep;
  while (cut < stderr_.size() && (static_cast<unsigned char>(stderr_[cut]) & 0xC0) == 0x80) ++cut;
  stderr_.erase(0, cut);
}

void DapClient::stderr_ended() {
  {
    std::lock_guard<std::mutex> lock(stderr_mu_);
    stderr_done_ = true;
  }
  stderr_cv_.notify_all();
}

bool DapClient::wait_stderr_end(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(stderr_mu_);
  return stderr_cv_.wait_until(lock, deadline, [&] { return stderr_done_; });
}

bool DapClient::read_one() {
  if (ended_) return false;
  Result<std::optional<Json>> got = dap::read_message(*in_);
  if (!got || !*got) {
    ended_ = true;
    close();
    return false;
  }
  const Json& message = **got;
  if (!message.is_object()) return true;
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return true;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "event") {
    auto name = message.find("event");
    auto body = message.find("body");
    const std::string event = name != message.end() && name->is_string() ? name->get<std::string>() : "";
    // The sink may make a call from here, which reads further messages through a nested read_one;
    // `message` stays valid because it belongs to this invocation's `got`.
    if (sink_->event) sink_->event(event, body != message.end() ? *body : Json());
  } else if (kind == "request") {
    auto seq = message.find("seq");
    auto command = message.find("command");
    OJson answer;
    answer["type"] = "response";
    answer["request_seq"] = seq != message.end() ? ordered(*seq) : OJson();
    answer["command"] = command != message.end() ? ordered(*command) : OJson();
    answer["success"] = false;
    answer["message"] = "not supported by Voro";
    (void)send(answer);
  } else if (kind == "response") {
    on_response(message);
  }
  // Not simply true: a call nested in the sink may have met the end meanwhile.
  return !ended_;
}

void DapClient::read_all(dap::Input& in, int fd, const DapSink& sink) {
  in_ = &in;
  in_fd_ = fd;
  sink_ = &sink;
  reader_.store(std::this_thread::get_id());
  while (read_one()) {
  }
  // Cleared before the waiters and the sink hear the end, so a call they make on this thread no
  // longer tries to read.
  reader_.store(std::thread::id());
  close();
  if (sink.gone) sink.gone();
}

void start_stderr_tail(int fd, const std::shared_ptr<DapClient>& client) {
  std::thread([fd, client] {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // The captured shared_ptr keeps the client alive until the adapter's standard error ends.
      client->append_stderr(utf8::sanitize(std::string_view(chunk, static_cast<std::size_t>(n))));
    }
    ::close(fd);
    client->stderr_ended();
  }).detach();
}

void start_drain(std::shared_ptr<dap::Input> in, int fd) {
  std::thread([in = std::move(in), fd] {
    for (;;) {
      Result<std::string> line = in->read_line();
      if (!line || line->empty()) break;
    }
    ::close(fd);
  }).detach();
}

}  // namespace debug
