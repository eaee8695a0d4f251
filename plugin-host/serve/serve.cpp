// plugin-host/serve/serve.cpp: start-up and the line reader.
#include "plugin-host/serve/serve.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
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

// The request threads: each request gets a thread of its own, and a thread
// that answered waits a while for the next request before it ends. Starting
// a thread per request cost more than a small call itself: the new thread
// waits to be scheduled, and the one that ends hands its stack and its
// memory back to the system, which the next one then faults in again.
class Workers {
 public:
  // False when no thread could take `job`.
  bool run(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_ > jobs_.size()) {
      jobs_.push_back(std::move(job));
      ready_.notify_one();
      return true;
    }
    try {
      std::thread([this, job = std::move(job)]() mutable { work(std::move(job)); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

 private:
  static constexpr auto kIdle = std::chrono::seconds(30);

  void work(std::function<void()> job) {
    for (;;) {
      job();
      job = nullptr;
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      const bool got = ready_.wait_for(lock, kIdle, [&] { return !jobs_.empty(); });
      --idle_;
      if (!got) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;  // threads waiting for a job
};

Workers& workers() {
  static Workers* shared = new Workers;  // outlives every detached thread
  return *shared;
}

void answer_on_thread(const std::shared_ptr<const Host>& host, const std::shared_ptr<Wire>& wire, std::string method,
                      std::string id, json_strict::Value params) {
  // No thread, no answer: the daemon's own wait runs out.
  (void)workers().run([host, wire, method = std::move(method), id = std::move(id), params = std::move(params)] {
    // Thread names hold 15 bytes.
    pthread_setname_np(pthread_self(), method.substr(0, 15).c_str());
    wire->send_line(answer_line(id, answer(*host, method, params)));
  });
}

void serve_lines(LineReader& reader, const std::shared_ptr<const Host>& host, const std::shared_ptr<Wire>& wire) {
  while (std::optional<std::string> line = reader.next()) {
    if (!saved_json::is_utf8(*line)) return;
    json_strict::Parsed parsed = json_strict::read(trimmed(*line));
    if (parsed.error || !parsed.value.is(Type::Object)) continue;
    const json_strict::Value& message = parsed.value;
    const json_strict::Value* id = message.find("id");
    if (id == nullptr || id->is(Type::Null)) continue;
    const json_strict::Value* method = message.find("method");
    if (method == nullptr || !method->is(Type::String)) {
      wire->route(message);
      continue;
    }
    const json_strict::Value* params = message.find("params");
    answer_on_thread(host, wire, method->text, compact(*id), params != nullptr ? *params : json_strict::Value{});
  }
}

}  // namespace

void read_lines(int in, const std::shared_ptr<const Host>& host, const std::shared_ptr<Wire>& wire) {
  LineReader reader(in);
  serve_lines(reader, host, wire);
}

int serve(int in, int out, int err, const Open& open) {
  // A daemon that went away makes writes fail; they must not end the host.
  ::signal(SIGPIPE, SIG_IGN);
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
  serve_lines(reader, host, wire);
  return 0;
}

}  // namespace serve
