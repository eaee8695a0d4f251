/*
 * Cuts standard input into lines and feeds commands to the main queue. read_line reads blocks from
 * descriptor 0 into one process-wide buffer under a mutex. commands loops over it on a detached
 * thread and posts each outcome to the main queue, so the handler never runs on the reading
 * thread.
 */
#include "desktop-helper/input.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop-helper/platform/main_queue.h"
#include "desktop-helper/text.h"

namespace input {
namespace {

struct Reader {
  std::mutex mu;
  std::string buffer;  // guarded by mu: read, not yet handed out
  bool ended = false;  // guarded by mu
};

Reader& reader() {
  // Never deleted, because the detached thread may still be reading while static objects are
  // destroyed at exit.
  static Reader* r = new Reader();
  return *r;
}

}  // namespace

std::optional<std::string> read_line() {
  Reader& r = reader();
  // Held across the blocking read too, so a second caller waits until the first has its line.
  std::lock_guard<std::mutex> lock(r.mu);
  for (;;) {
    std::size_t end = r.buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = r.buffer.substr(0, end);
      r.buffer.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // The last line may lack a newline: "a\nb" gives "a", then "b", then none.
    if (r.ended) {
      if (r.buffer.empty()) return std::nullopt;
      std::string line = std::move(r.buffer);
      r.buffer.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char chunk[8192];
    ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.ended = true;
      continue;
    }
    r.buffer.append(chunk, std::size_t(n));
  }
}

void commands(std::function<void(std::optional<helper::Json>)> handler) {
  std::thread([handler = std::move(handler)] {
    for (;;) {
      std::optional<std::string> line = read_line();
      if (!line) break;
      std::string_view trimmed = helper_text::trim_blanks(*line);
      if (trimmed.empty()) continue;
      std::optional<helper::Json> object = helper::json_text::object(trimmed);
      if (object) {
        // The handler is copied into each task, since the loop needs it again.
        main_queue::post([handler, value = std::move(*object)]() mutable { handler(std::move(value)); });
      } else {
        main_queue::post([] { helper::out::error("Comando inválido: não é um objeto JSON."); });
      }
    }
    main_queue::post([handler] { handler(std::nullopt); });
  }).detach();
}

}  // namespace input
