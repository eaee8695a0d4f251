// The DevTools client against a real headless Chromium, whose DevTools pipe
// (it reads commands from descriptor 3 and writes replies to descriptor 4)
// is one end of a socket pair: the same stream the browser's holder serves.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

using cdp::Json;

// The browser program: VORO_CHROME, else the first known name on PATH.
std::string find_chromium() {
  if (const char* chosen = std::getenv("VORO_CHROME"); chosen && *chosen) return chosen;
  const char* path = std::getenv("PATH");
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
      if (folder.empty()) continue;
      const std::string candidate = folder + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

// A headless Chromium in its own process group, its DevTools pipe on a
// socket whose other end is `client`. Destroying it kills the whole group,
// whatever the test did.
class Chromium {
 public:
  Chromium() : folder_("voro-chromium") {}
  ~Chromium() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    if (::testing::Test::HasFailure()) std::cerr << "chromium's log:\n" << log_tail() << "\n";
  }
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Starts the browser; the end of its pipe that the client talks through.
  UniqueFd start() {
    const std::string program = find_chromium();
    if (program.empty()) {
      ADD_FAILURE() << "no chromium found (VORO_CHROME or PATH): scripts/setup installs it";
      return {};
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      ADD_FAILURE() << "socketpair: " << std::strerror(errno);
      return {};
    }
    // Above the descriptors the child is given, so that each one is a real
    // duplicate (which also drops close-on-exec).
    UniqueFd ours(::fcntl(pair[0], F_DUPFD_CLOEXEC, 10));
    UniqueFd theirs(::fcntl(pair[1], F_DUPFD_CLOEXEC, 10));
    ::close(pair[0]);
    ::close(pair[1]);
    const std::string log = (folder_.path() / "chrome.log").string();
    UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));

    std::vector<std::string> args = {
        program,
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + (folder_.path() / "profile").string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--password-store=basic",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-quic",
        // No name resolves: nothing this browser does can reach the network.
        "--host-resolver-rules=MAP * ~NOTFOUND",
    };
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("XDG_CACHE_HOME=")) {
        env.emplace_back(entry);
      }
    }
    // Its files (NSS database, caches) stay in the test's folder.
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="}) env.push_back(name + folder_.path().string());

    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null_fd.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, null_fd.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd.get(), 2);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 4);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "could not start " << program << ": " << std::strerror(rc);
      return {};
    }
    return ours;
  }

  // Kills the browser and all its processes at once.
  void kill() {
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
  }

 private:
  std::string log_tail() const {
    std::ifstream in(folder_.path() / "chrome.log");
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }

  test_support::TempDir folder_;
  pid_t pid_ = -1;
};

struct Events {
  std::mutex mutex;
  std::vector<std::string> methods;  // guarded by mutex
};

// A connection to a freshly started browser, with its reader running.
std::shared_ptr<cdp::Connection> connect(Chromium& chromium, const std::shared_ptr<Events>& events) {
  UniqueFd socket = chromium.start();
  if (!socket.valid()) return nullptr;
  auto connection = cdp::cdp_wrap_socket(std::move(socket));
  if (!connection) {
    ADD_FAILURE() << connection.error().text();
    return nullptr;
  }
  Status reading = cdp::cdp_start_reader(*connection, "cdp-chromium",
                                          [events](std::string_view method, std::string_view, const Json&) {
                                            std::lock_guard<std::mutex> lock(events->mutex);
                                            events->methods.emplace_back(method);
                                          });
  if (!reading) ADD_FAILURE() << reading.error().text();
  return *connection;
}

// Opens a blank page and gives its DevTools session.
std::string open_page(const std::shared_ptr<cdp::Connection>& browser) {
  Result<Json> target = cdp::cdp_request(browser, "", "Target.createTarget", Json::object({{"url", "about:blank"}}),
                                         test_support::kPatience);
  if (!target) {
    ADD_FAILURE() << target.error().text();
    return "";
  }
  Result<Json> attached = cdp::cdp_request(browser, "", "Target.attachToTarget",
                                           Json::object({{"targetId", (*target)["targetId"]}, {"flatten", true}}),
                                           test_support::kPatience);
  if (!attached) {
    ADD_FAILURE() << attached.error().text();
    return "";
  }
  return (*attached)["sessionId"].get<std::string>();
}

Json evaluate(std::string expression) {
  Json params = Json::object();
  params["expression"] = std::move(expression);
  params["returnByValue"] = true;
  return params;
}

TEST(CdpChromium, TalksToARealBrowserOverItsPipe) {
  Chromium chromium;
  auto events = std::make_shared<Events>();
  auto browser = connect(chromium, events);
  ASSERT_TRUE(browser);

  Result<Json> version = cdp::cdp_request(browser, "", "Browser.getVersion", Json::object(), test_support::kPatience);
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_NE(std::string::npos, (*version)["product"].get<std::string>().find("Chrome/"));
  const Json base = cdp::base_user_agent(*version);
  EXPECT_EQ(std::string::npos, base["userAgent"].get<std::string>().find("Headless"));
  EXPECT_NE(std::string::npos, base["userAgent"].get<std::string>().find("Chrome/"));

  const std::string session = open_page(browser);
  ASSERT_FALSE(session.empty());
  Result<Json> answer = cdp::cdp_request(browser, session, "Runtime.evaluate", evaluate("6 * 7"), test_support::kPatience);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(42, (*answer)["result"]["value"]);

  // A page can make a string no UTF-8 can hold; the reply still comes.
  Result<Json> odd = cdp::cdp_request(browser, session, "Runtime.evaluate",
                                      evaluate("String.fromCharCode(0xD800) + 'x'"), test_support::kPatience);
  ASSERT_TRUE(odd) << odd.error().text();
  EXPECT_EQ("\xEF\xBF\xBDx", (*odd)["result"]["value"]);

  Result<Json> missing = cdp::cdp_request(browser, session, "DOM.describeNode", Json::object({{"nodeId", 987654}}),
                                          test_support::kPatience);
  ASSERT_FALSE(missing);
  EXPECT_EQ(cdp::kRpcError, missing.error().code());
  EXPECT_TRUE(missing.error().text().starts_with("DOM.describeNode: ")) << missing.error().text();

  // Events come through the same stream, in their order.
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        std::lock_guard<std::mutex> lock(events->mutex);
        return std::find(events->methods.begin(), events->methods.end(), "Target.attachedToTarget") !=
               events->methods.end();
      },
      test_support::kPatience));
  EXPECT_EQ(0u, browser->pending_replies());
  cdp::cdp_shutdown(*browser);
}

TEST(CdpChromium, ABrowserKilledMidCallFailsTheCallAtOnce) {
  Chromium chromium;
  auto browser = connect(chromium, std::make_shared<Events>());
  ASSERT_TRUE(browser);
  const std::string session = open_page(browser);
  ASSERT_FALSE(session.empty());

  Json forever = evaluate("new Promise(() => {})");
  forever["awaitPromise"] = true;
  Result<Json> got = Error("not done");
  // Far longer than the test may take: the call ends because the browser did.
  std::thread call([&] { got = cdp::cdp_request(browser, session, "Runtime.evaluate", forever, std::chrono::hours(1)); });
  const bool waiting =
      test_support::wait_until([&] { return browser->pending_replies() == 1; }, test_support::kPatience);
  chromium.kill();
  call.join();
  ASSERT_TRUE(waiting);
  ASSERT_FALSE(got);
  EXPECT_EQ("Runtime.evaluate: the browser closed", got.error().text());
  EXPECT_TRUE(browser->closed());
}

}  // namespace
