// cli/daemon/browser/apps/link.h: the DevTools connection to a reopened
// desktop app, one per app, shared by every agent whose window belongs to
// it. Its pages are attached on first use (flat sessions); their console
// errors are kept from then on, the newest 200 per page.
#pragma once

#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/proto/ids.h"
#include "core/result.h"

namespace cdp {
class Connection;
}

namespace electron {

// One page of an app: its DevTools session on the app's connection.
struct AppPage {
  std::shared_ptr<cdp::Connection> connection;
  std::string session;
  std::string target;
  std::string title;
  std::string url;
};

class AppLink {
 public:
  explicit AppLink(std::shared_ptr<cdp::Connection> connection) : connection_(std::move(connection)) {}

  const std::shared_ptr<cdp::Connection>& connection() const { return connection_; }
  bool closed() const;

  // The page the app shows (its first page target, or the one whose title
  // is `title` when given), attached on first use; none when the app shows
  // no page.
  Result<AppPage> page(const std::optional<std::string>& title = std::nullopt);
  // The page last returned by page(), read under the link's own lock.
  std::optional<AppPage> current() const;
  // The console errors seen on `session` since it was attached, oldest first.
  std::vector<std::string> console_errors(const std::string& session) const;

  // From the connection's reader.
  void on_event(std::string_view method, std::string_view session, const nlohmann::ordered_json& params);

 private:
  std::shared_ptr<cdp::Connection> connection_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> sessions_;  // target id → session id
  std::map<std::string, std::deque<std::string>> errors_;  // session id → lines
  std::optional<AppPage> current_;
};

// The app's shared link: the cached one while it is open, else a new
// connection to its port. None when `pid` is no live reopened app or its
// port does not answer (logged "window: could not talk to the app: …").
std::shared_ptr<AppLink> connect(pid_t pid);

// The console error lines the link has seen on the page, oldest first.
std::vector<std::string> console_errors(const AppLink& link, const AppPage& page);

// The app's accessibility nodes and the page's size in CSS pixels.
struct AppCapture {
  std::vector<nlohmann::ordered_json> nodes;
  double width = 0;
  double height = 0;
  std::string url;
};
// Fails with the DevTools error; refuses nothing: callers check
// page_is_sealed (apps.h) with the capture's address.
Result<AppCapture> electron_capture(const AppPage& page, const proto::SessionId& agent);

// One window action on the page as DevTools input: {"do": "click" | "press"
// | "set" | "scroll" | "key" | "raise", ...}, points in the page's CSS
// pixels. How it was done ("devtools"), or the error; a page of a site
// sealed for `agent` takes no input.
Result<std::string> electron_input(const AppPage& page, const proto::SessionId& agent,
                                   const nlohmann::ordered_json& action);

// A rectangle in the window's points.
struct Clip {
  double x = 0, y = 0, width = 0, height = 0;
};
// A JPEG of the app's page whose title is `title`, clipped when asked;
// fails with "unreadable capture: …" or the DevTools error.
Result<std::string> page_screenshot(AppLink& link, const std::string& title, const std::optional<Clip>& clip);

}  // namespace electron
