// `voro-dev phone --board`: the test client's phone asks for the board and
// prints what it gets as JSON lines, the spec first.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/runner.h"
#include "net/peers.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

TEST(BoardDev, ThePhonePrintsTheSpecThenABoard) {
  test_support::become_terminal_user();
  test_support::TempHome home;
  test_support::ScopedEnv path_only("VORO_IT_PATH_ONLY", "1");
  ASSERT_TRUE(net::add_peer(std::string(64, 'a'), "Pixel", net::PeerKind::phone, true));
  runner::Command command{VORO_DEV, {"phone", "--home", home.path().string(), "--board"}, std::nullopt, std::nullopt};
  // Both pipes are the test's to hold; the program's errors go to the test's own stderr.
  Result<runner::Child> child = runner::spawn(command, {runner::Stdio::Pipe, runner::Stdio::Pipe, 2});
  ASSERT_TRUE(child) << child.error().text();
  // in must stay open while the lines are read, since its end tells the program to leave.
  UniqueFd in(child->take_stdin()), out(child->take_stdout());
  std::vector<Json> lines;
  std::string pending;
  const auto deadline = Clock::now() + test_support::kPatience;
  while (lines.size() < 2 && Clock::now() < deadline) {
    pollfd p{out.get(), POLLIN, 0};
    // Waits a second at most, so the deadline is checked again even when nothing arrives.
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // A read can stop in the middle of a line; the rest stays in pending until its newline comes.
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      // Text that is not JSON becomes a discarded value here instead of throwing.
      lines.push_back(Json::parse(pending.substr(0, nl), nullptr, false));
    }
  }
  in.reset();  // the end of the input: the program leaves
  // Done before the assertions, so a failed one cannot leave the program running; wait() after the
  // kill reaps it.
  if (!test_support::wait_until([&] { return child->try_wait().has_value(); }, test_support::kPatience)) {
    child->kill(SIGKILL);
    child->wait();
  }
  // Fatal, because the checks below index both lines.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0]["t"], "spec");
  EXPECT_EQ(lines[1]["t"], "board");
  EXPECT_TRUE(lines[1]["board"]["rows"].is_array());
}

}  // namespace
