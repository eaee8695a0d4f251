// desktop-helper/web_browser.h: the helper's own web view: Debian's
// Chromium, started for one run with its DevTools connection on a pipe of
// ours (no port is opened), and a throw-away profile unless the caller gives
// one. The helper ends with _Exit, so the browser is stopped explicitly
// (stop) before every end; when the helper is killed instead, the browser
// sees its pipe close and quits by itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cdp/connection.h"
#include "core/result.h"
#include "core/runner.h"

namespace web_browser {

struct Options {
  bool headless = true;
  // The profile folder; none: a fresh one in the temporary folder, removed at stop.
  std::optional<std::filesystem::path> profile;
  std::vector<std::string> extra_args;
};

class Browser {
 public:
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  const std::shared_ptr<cdp::Connection>& connection() const { return connection_; }
  // Kills the browser's process group and removes a throw-away profile; any
  // thread, more than once.
  void stop();
  // True once the browser's main process has ended.
  bool ended();
  // Asks the browser to close, so that its profile's cookies and storage
  // reach the disk, and waits up to `limit` for it to end; then stop().
  void close(std::chrono::milliseconds limit);

 private:
  friend Result<std::unique_ptr<Browser>> start(const Options& options, cdp::EventHandler on_event);
  Browser() = default;
  std::shared_ptr<cdp::Connection> connection_;
  runner::Child child_;
  std::optional<std::filesystem::path> scratch_;
};

// Starts the browser and its DevTools reader ("cdp-browser"), which hands
// every event to `on_event`. Fails with the reason the browser is missing
// or could not start.
Result<std::unique_ptr<Browser>> start(const Options& options, cdp::EventHandler on_event);

// Opens a page at about:blank and attaches to it; the page's session id.
Result<std::string> open_page(const std::shared_ptr<cdp::Connection>& connection,
                              std::chrono::steady_clock::time_point deadline);

// What is left before `deadline`, at least 1 ms.
std::chrono::nanoseconds left(std::chrono::steady_clock::time_point deadline);

}  // namespace web_browser
