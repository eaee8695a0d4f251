#include "desktop-helper/web_browser.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/browser_binary.h"
#include "core/cdp/pipe.h"

namespace web_browser {
namespace fs = std::filesystem;

Browser::~Browser() { stop(); }

void Browser::stop() {
  static std::mutex stopping;
  std::lock_guard<std::mutex> lock(stopping);
  if (child_.pid() > 0) {
    ::kill(-child_.pid(), SIGKILL);
    child_.wait();
  }
  if (connection_) cdp::cdp_shutdown(*connection_);
  if (scratch_) {
    std::error_code ignored;
    fs::remove_all(*scratch_, ignored);
    scratch_.reset();
  }
}

bool Browser::ended() { return child_.pid() <= 0 || child_.try_wait().has_value(); }

void Browser::close(std::chrono::milliseconds limit) {
  const pid_t group = child_.pid();
  if (group > 0 && connection_ && !connection_->closed()) {
    (void)cdp::cdp_request(connection_, "", "Browser.close", cdp::Json::object(), limit);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Its helpers still about once it ended go with it.
    if (ended()) ::kill(-group, SIGKILL);
  }
  stop();
}

Result<std::unique_ptr<Browser>> start(const Options& options, cdp::EventHandler on_event) {
  std::optional<fs::path> program = browser::find_browser_binary();
  if (!program) return Error(browser::missing_browser_text());
  std::unique_ptr<Browser> browser(new Browser());
  fs::path profile;
  if (options.profile) {
    profile = *options.profile;
  } else {
    std::string folder = (fs::temp_directory_path() / "voro-ai-web-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return errno_error("could not make the browser's folder", errno);
    profile = folder;
    browser->scratch_ = profile;
  }
  runner::Command command;
  command.program = program->string();
  if (options.headless) command.args.push_back("--headless");
  const std::vector<std::string> common = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--password-store=basic",
      // Without these the browser reaches out to its vendor's services at
      // every start.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--mute-audio",
  };
  command.args.insert(command.args.end(), common.begin(), common.end());
  // Pictures of pages without scrollbars; a window the user scrolls keeps them.
  if (options.headless) command.args.push_back("--hide-scrollbars");
  // The sandbox refuses to run as root.
  if (::geteuid() == 0) command.args.push_back("--no-sandbox");
  command.args.insert(command.args.end(), options.extra_args.begin(), options.extra_args.end());
  // Its own process group, which stop() kills whole.
  command.new_session = true;
  Result<cdp::PipeBrowser> launched = cdp::cdp_launch_pipe(command);
  if (!launched) return std::move(launched).error();
  browser->connection_ = std::move(launched->connection);
  browser->child_ = std::move(launched->child);
  VORO_TRY_STATUS(cdp::cdp_start_reader(browser->connection_, "cdp-browser", std::move(on_event)));
  return browser;
}

std::chrono::nanoseconds left(std::chrono::steady_clock::time_point deadline) {
  return std::max<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(1));
}

Result<std::string> open_page(const std::shared_ptr<cdp::Connection>& connection,
                              std::chrono::steady_clock::time_point deadline) {
  using cdp::Json;
  Result<Json> target =
      cdp::cdp_request(connection, "", "Target.createTarget", Json::object({{"url", "about:blank"}}), left(deadline));
  if (!target) return std::move(target).error();
  if (!target->contains("targetId") || !(*target)["targetId"].is_string()) return Error("no page target");
  Result<Json> attached =
      cdp::cdp_request(connection, "", "Target.attachToTarget",
                       Json::object({{"targetId", (*target)["targetId"]}, {"flatten", true}}), left(deadline));
  if (!attached) return std::move(attached).error();
  if (!attached->contains("sessionId") || !(*attached)["sessionId"].is_string()) return Error("no page session");
  return (*attached)["sessionId"].get<std::string>();
}

}  // namespace web_browser
