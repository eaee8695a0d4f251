// plugin-host/serve/serve.cpp: start-up and the line reader.
#include "plugin-host/serve/serve.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/plugin/records.h"
#include "core/saved_json.h"

namespace serve {
namespace {

using Type = json_strict::Value::Type;

const json_strict::Value kNoParams;  // a request without params

// How much free memory a thread's heap keeps for the next calls, in bytes.
constexpr int kKeptHeap = 16 << 20;

// Lines of one file descriptor, without their line feed.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line; none at the end of the input or on a read error. A last
  // line without its line feed still counts.
  std::optional<std::string> next() {
    for (;;) {
      if (auto at = buffer_.find('\n', scanned_); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buffer_.size();
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) error_ = errno;
        if (n < 0 || buffer_.empty()) return std::nullopt;
        std::string line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return line;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The errno of the read that failed, 0 when the input ended.
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  std::string buffer_;
  std::size_t scanned_ = 0;
};

std::string_view trimmed(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

void write_line(int fd, const std::string& text) {
  std::string line = text + "\n";
  (void)!::write(fd, line.data(), line.size());
}

// The id as the daemon wrote it, so that the answer carries an exact copy.
std::string answer_line(const std::string& id, const Result<nlohmann::ordered_json>& result) {
  using Json = nlohmann::ordered_json;
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":" + id;
  if (result) {
    line += ",\"result\":" + result->dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
  } else {
    line += ",\"error\":" +
            Json{{"code", -32000}, {"message", result.error().text()}}.dump(-1, ' ', false,
                                                                             Json::error_handler_t::replace) +
            "}";
  }
  return line;
}

// Names the calling thread after the request it answers; thread names hold
// 15 bytes. A thread that answers the same method again keeps its name.
void name_thread(const std::string& method) {
  thread_local std::string current;
  std::string name = method.substr(0, 15);
  if (name == current) return;
  pthread_setname_np(pthread_self(), name.c_str());
  current = std::move(name);
}

// The request threads, as leader and followers: one thread at a time reads
// the input. When it reads a request it hands the reading on to an idle
// thread (or a new one) and answers the request itself, so every request
// runs on a thread of its own while the reading goes on, and no thread has
// to be woken between reading a request and answering it. A thread that
// answered waits a while for its next turn to read, then ends. Handing a
// request to a thread that was already waiting cost a wake-up of that thread
// on every call, and a new thread per request cost more than a small call.
class Readers : public std::enable_shared_from_this<Readers> {
 public:
  Readers(LineReader reader, std::shared_ptr<const Host> host, std::shared_ptr<Wire> wire)
      : reader_(std::move(reader)), host_(std::move(host)), wire_(std::move(wire)) {}

  // Serves until the input ends or a line is not UTF-8, then returns;
  // requests still running go on on their threads.
  void run() {
    if (!start_thread()) take_turns(shared_from_this());
    std::unique_lock<std::mutex> lock(mu_);
    ended_cv_.wait(lock, [&] { return ended_; });
  }

 private:
  static constexpr auto kIdle = std::chrono::seconds(30);

  // A thread's life: read until a request comes, answer it, wait for the
  // next turn to read.
  static void take_turns(const std::shared_ptr<Readers>& self) {
    while (self->lead() && self->wait_turn()) {
    }
  }

  bool start_thread() {
    try {
      std::thread([self = shared_from_this()] { take_turns(self); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Reads as the leader. True after this thread answered a request (the
  // reading handed on first), false when the input ended.
  bool lead() {
    while (std::optional<std::string> line = reader_.next()) {
      if (!saved_json::is_utf8(*line)) break;
      json_strict::Parsed parsed = json_strict::read(trimmed(*line));
      if (parsed.error || !parsed.value.is(Type::Object)) continue;
      const json_strict::Value& message = parsed.value;
      const json_strict::Value* id = message.find("id");
      if (id == nullptr || id->is(Type::Null)) continue;
      const json_strict::Value* method = message.find("method");
      if (method == nullptr || !method->is(Type::String)) {
        wire_->route(message);
        continue;
      }
      // No thread to read on, no answer: the daemon's own wait runs out.
      if (!hand_on()) continue;
      const json_strict::Value* params = message.find("params");
      name_thread(method->text);
      wire_->send_line(answer_line(compact(*id), answer(*host_, method->text, params != nullptr ? *params : kNoParams)));
      return true;
    }
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    turn_cv_.notify_all();
    ended_cv_.notify_all();
    return false;
  }

  // Gives the reading to an idle thread, or to a new one.
  bool hand_on() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (idle_ > 0) {
        turn_ = true;
        turn_cv_.notify_one();
        return true;
      }
    }
    return start_thread();
  }

  // Waits for this thread's next turn to read. False when the input ended
  // or no turn came for a while.
  bool wait_turn() {
    std::unique_lock<std::mutex> lock(mu_);
    ++idle_;
    const bool got = turn_cv_.wait_for(lock, kIdle, [&] { return turn_ || ended_; });
    --idle_;
    if (!got || ended_) return false;
    turn_ = false;
    return true;
  }

  LineReader reader_;  // only the thread whose turn it is reads
  const std::shared_ptr<const Host> host_;
  const std::shared_ptr<Wire> wire_;
  std::mutex mu_;
  std::condition_variable turn_cv_;
  std::condition_variable ended_cv_;
  std::size_t idle_ = 0;  // threads waiting for a turn
  bool turn_ = false;     // the reading was handed on and no thread has taken it yet
  bool ended_ = false;
};

void serve_lines(LineReader reader, const std::shared_ptr<const Host>& host, const std::shared_ptr<Wire>& wire) {
  std::make_shared<Readers>(std::move(reader), host, wire)->run();
}

}  // namespace

void read_lines(int in, const std::shared_ptr<const Host>& host, const std::shared_ptr<Wire>& wire) {
  serve_lines(LineReader(in), host, wire);
}

int serve(int in, int out, int err, const Open& open) {
  // A daemon that went away makes writes fail; they must not end the host.
  ::signal(SIGPIPE, SIG_IGN);
  // The request threads' heaps are kept instead of handed back after every
  // call: each call freed its memory to the system and faulted it in again,
  // which cost more than a small call itself.
  ::mallopt(M_TRIM_THRESHOLD, kKeptHeap);
  auto fail = [&](const Error& error, int status) {
    write_line(err, error.text());
    ::close(out);
    return status;
  };
  LineReader reader(in);
  std::optional<std::string> boot_line = reader.next();
  if (!boot_line && reader.error() != 0) return fail(Error(std::strerror(reader.error())), 1);
  if (!boot_line) return fail(Error("no first line from the daemon"), 1);
  Result<plugin::Boot> boot = plugin::read_record_text<plugin::Boot>(*boot_line);
  if (!boot) return fail(boot.error(), 1);
  Result<plugin::Manifest> manifest = plugin::Manifest::read(boot->dir);
  if (!manifest) return fail(manifest.error(), 1);

  auto wire = std::make_shared<Wire>(out);
  const auto start = std::chrono::steady_clock::now();
  Result<std::shared_ptr<Extension>> extension = open(*boot, *manifest, wire);
  if (!extension) {
    write_line(err, extension.error().text());
    return 2;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  (*extension)->note("ready in " + std::to_string(ms.count()) + " ms");

  auto host = std::make_shared<const Host>(Host{std::move(*manifest), std::move(*extension)});
  serve_lines(std::move(reader), host, wire);
  return 0;
}

}  // namespace serve
