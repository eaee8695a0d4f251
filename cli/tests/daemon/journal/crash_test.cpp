// Daemons killed (SIGKILL) while their sessions print, with real holders:
// the next daemon's screens and recordings hold every byte, once.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/journal/journal.h"
#include "cli/tests/daemon/journal/cast_text.h"
#include "cli/tests/voro_run.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::DaemonLauncher;
using test_support::wait_until;

// Programs start through the user's login shell, which can be slow on a busy
// machine (and slower when many start at once).
constexpr auto kStartLimit = 60s;

class Daemon : public test_support::LiveDaemon {
 public:
  Daemon() : LiveDaemon(VORO_BINARY, 60s, 20s) {}

  // SIGKILL, and back only once the process is gone.
  void kill() {
    launcher().signal(SIGKILL);
    if (!launcher().wait_exit(60s)) throw std::runtime_error("the killed daemon did not go");
  }

  proto::SessionId create(const std::string& command, const fs::path& cwd) {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Custom;
    request.agent.command = command;
    request.cwd = cwd;
    request.cols = 100;
    request.rows = 30;
    auto id = LiveDaemon::create(request);
    if (!id) throw std::runtime_error(id.error().text());
    return *id;
  }
};

// `voro ls` against the running daemon; it lists `count` sessions.
void list_with_the_command(std::size_t count) {
  auto ran = runner::run({VORO_BINARY, {"ls"}, std::nullopt, std::nullopt, 60s});
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(std::optional<int>(0), ran->code) << ran->err;
  std::size_t lines = 0;
  for (char c : ran->out) lines += c == '\n';
  EXPECT_GE(lines, count) << ran->out;
}


std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

class DaemonKilled : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }
  void TearDown() override { holder::end_orphans(); }

  fs::path session_dir(const proto::SessionId& id) const { return home_.path() / "sessions" / id.text(); }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
};

// Draws a header, then a panel, then a counter updated in place.
constexpr const char* kPanels = R"(#!/bin/sh
printf '\033[2J\033[1;1HHEADER LINE'
sleep 1
printf '\033[5;1H[ THE PANEL ]'
n=0
while :; do
  n=$((n + 1))
  printf '\033[10;1Hcounter %d ' "$n"
  sleep 0.2
done
)";

int counter_of(const std::string& screen) {
  static const std::regex counter(R"(counter (\d+))");
  std::smatch m;
  return std::regex_search(screen, m, counter) ? std::stoi(m[1].str()) : 0;
}

TEST_F(DaemonKilled, TheScreenComesBackWithEverythingDrawnBeforeTheKill) {
  const fs::path script = project_.write("panels.sh", kPanels);
  std::optional<Daemon> daemon(std::in_place);
  const proto::SessionId id = daemon->create("exec sh '" + script.string() + "'", project_.path());
  ASSERT_TRUE(wait_until([&] {
    std::string screen = daemon->capture(id);
    return screen.find("[ THE PANEL ]") != std::string::npos && counter_of(screen) > 0;
  }, kStartLimit)) << daemon->capture(id);

  for (int kill = 1; kill <= 10; ++kill) {
    SCOPED_TRACE("after kill " + std::to_string(kill));
    const int before = counter_of(daemon->capture(id));
    daemon->kill();
    daemon.reset();
    daemon.emplace();
    const std::string screen = daemon->capture(id);
    EXPECT_NE(std::string::npos, screen.find("HEADER LINE")) << screen;
    EXPECT_NE(std::string::npos, screen.find("[ THE PANEL ]")) << screen;
    EXPECT_GE(counter_of(screen), before) << screen;
    // The program goes on under the new daemon.
    ASSERT_TRUE(wait_until([&] { return counter_of(daemon->capture(id)) > before; }, kStartLimit))
        << daemon->capture(id);
  }
  for (const char* name : {"output.journal", "output.landing", "session.cast"}) {
    struct stat st {};
    ASSERT_EQ(0, ::stat((session_dir(id) / name).c_str(), &st)) << name;
    EXPECT_EQ(0600u, st.st_mode & 0777) << name;
  }
}

TEST_F(DaemonKilled, AFloodOfOutputKeepsTheJournalShort) {
  const fs::path script = project_.write(
      "flood.sh", "#!/bin/sh\nyes 'a line of output that goes on and on, 0123456789' | head -c 50000000\n: > flooded\n");
  Daemon daemon;
  const proto::SessionId id = daemon.create("exec sh '" + script.string() + "'", project_.path());
  const fs::path journal = session_dir(id) / "output.journal";
  std::uintmax_t largest = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        largest = std::max(largest, size_or_zero(journal));
        return fs::exists(project_.path() / "flooded") && daemon.list().front().status == proto::Status::Exited;
      },
      240s));
  RecordProperty("largest_journal", std::to_string(largest));
  std::printf("largest journal during a 50 MB flood: %.2f MiB\n", static_cast<double>(largest) / (1 << 20));
  EXPECT_GT(largest, 0u);
  EXPECT_LT(largest, 10u << 20);
  // All of it went into the recording.
  EXPECT_GE(size_or_zero(session_dir(id) / "session.cast"), 50'000'000u);
}

// Prints a stored secret, waits for the file "go", prints it again and waits.
constexpr const char* kSecretTwice = R"sh(#!/bin/sh
printf 'before: %s\n' "$(cat secret.txt)"
while [ ! -e go ]; do sleep 0.05; done
printf 'after: %s\n' "$(cat secret.txt)"
exec sleep 600
)sh";

std::string bullets(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\u2022";
  return out;
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The journal holds the output masked: a screen rebuilt from it after a
// kill shows the secret as bullets, and no file of the session holds it.
TEST_F(DaemonKilled, ASecretPrintedJustBeforeTheKillComesBackMasked) {
  const std::string secret = "ck-9f8e7d6c5b4a3";
  project_.write("secret.txt", secret);
  const fs::path script = project_.write("secret-twice.sh", kSecretTwice);
  std::optional<Daemon> daemon(std::in_place);
  voro_run::Ran stored =
      voro_run::run_with_input({"secrets", "set", "CRASH_KEY", "--project", project_.path().string()}, secret);
  ASSERT_EQ(0, stored.code) << stored.err;
  const proto::SessionId id = daemon->create("exec sh '" + script.string() + "'", project_.path());
  const std::string masked = bullets(secret.size());
  ASSERT_TRUE(wait_until([&] { return daemon->capture(id).find("before: " + masked) != std::string::npos; },
                         kStartLimit))
      << daemon->capture(id);
  // Killed before any screen save took the line in: it comes from the journal.
  daemon->kill();
  daemon.reset();
  daemon.emplace();
  const std::string screen = daemon->capture(id);
  EXPECT_NE(std::string::npos, screen.find("before: " + masked)) << screen;
  EXPECT_EQ(std::string::npos, screen.find(secret)) << screen;

  project_.write("go", "");
  ASSERT_TRUE(wait_until([&] { return daemon->capture(id).find("after: " + masked) != std::string::npos; },
                         kStartLimit))
      << daemon->capture(id);
  ASSERT_TRUE(daemon->launcher().stop());
  daemon.reset();
  const std::string recorded = cast_text::output(session_dir(id) / "session.cast");
  EXPECT_NE(std::string::npos, recorded.find("before: " + masked)) << recorded;
  EXPECT_NE(std::string::npos, recorded.find("after: " + masked)) << recorded;
  for (const auto& e : fs::directory_iterator(session_dir(id))) {
    EXPECT_EQ(std::string::npos, read_whole(e.path()).find(secret)) << e.path();
  }
}

void put(std::string& out, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

// A record as an older daemon wrote it; the payload is checked for the marks.
std::string old_record(std::uint8_t kind, std::uint64_t pos, std::string_view payload) {
  auto fnv = [](std::uint32_t h, std::string_view bytes) {
    for (unsigned char b : bytes) h = (h ^ b) * 16777619u;
    return h;
  };
  std::string head(32, '\0');
  head.replace(0, 4, "VJR1");
  head[4] = static_cast<char>(kind);
  put(head, 8, payload.size(), 4);
  put(head, 16, pos, 8);
  put(head, 24, 1000, 8);
  std::uint32_t check = fnv(fnv(2166136261u, std::string_view(head).substr(0, 12)), std::string_view(head).substr(16));
  if (kind != 1) check = fnv(check, payload);
  put(head, 12, check, 4);
  return head + std::string(payload);
}

// An older daemon kept the output as read. The next daemon masks what such
// a journal holds as it catches up, and starts it over masked.
TEST_F(DaemonKilled, AnOlderDaemonsJournalIsMaskedAsItIsTakenIn) {
  const std::string secret = "ok-1a2b3c4d5e6f7g";
  project_.write("secret.txt", secret);
  const fs::path script = project_.write("ready.sh", "#!/bin/sh\nprintf 'ready\\n'\nexec sleep 600\n");
  std::optional<Daemon> daemon(std::in_place);
  voro_run::Ran stored =
      voro_run::run_with_input({"secrets", "set", "OLD_KEY", "--project", project_.path().string()}, secret);
  ASSERT_EQ(0, stored.code) << stored.err;
  const proto::SessionId id = daemon->create("exec sh '" + script.string() + "'", project_.path());
  ASSERT_TRUE(wait_until([&] { return daemon->capture(id).find("ready") != std::string::npos; }, kStartLimit));
  ASSERT_TRUE(daemon->launcher().stop());
  daemon.reset();

  // What it left: the screen and the recording as they are, and after them
  // a line that holds the secret, as read.
  const fs::path dir = session_dir(id);
  const std::string screen = read_whole(dir / "screen.bin");
  std::string screen_mark(16, '\0'), cast_mark(16, '\0');
  put(screen_mark, 0, journal::content_hash(screen), 8);
  put(screen_mark, 8, screen.size(), 8);
  put(cast_mark, 0, fs::file_size(dir / "session.cast"), 8);
  const double time = 1.0;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &time, sizeof bits);
  put(cast_mark, 8, bits, 8);
  const std::string line = "leaked: " + secret + "\r\n";
  {
    std::ofstream out(dir / "output.journal", std::ios::binary | std::ios::trunc);
    out << old_record(2, 500, screen_mark) << old_record(3, 500, cast_mark) << old_record(1, 500, line);
  }

  daemon.emplace();
  const std::string masked = "leaked: " + bullets(secret.size());
  const std::string shown = daemon->capture(id);
  EXPECT_NE(std::string::npos, shown.find(masked)) << shown;
  // The journal it started holds the line masked, until a screen save.
  EXPECT_NE(std::string::npos, read_whole(dir / "output.journal").find(masked));
  EXPECT_NE(std::string::npos, cast_text::output(dir / "session.cast").find(masked));
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(std::string::npos, read_whole(e.path()).find(secret)) << e.path();
  }
  ASSERT_TRUE(daemon->launcher().stop());
}

// Prints 100 lines, waits for the file "go", prints 100 more and ends.
constexpr const char* kTwoParts = R"(#!/bin/sh
i=0
while [ $i -lt 100 ]; do i=$((i + 1)); echo "line $i"; done
while [ ! -e go ]; do sleep 0.05; done
while [ $i -lt 200 ]; do i=$((i + 1)); echo "line $i"; done
)";

std::vector<int> line_numbers(const std::string& text);

TEST_F(DaemonKilled, AProgramThatEndsWhileNoDaemonRunsKeepsAllItsOutputInOrder) {
  const fs::path script = project_.write("two-parts.sh", kTwoParts);
  proto::SessionId id;
  {
    Daemon daemon;
    id = daemon.create("exec sh '" + script.string() + "'", project_.path());
    ASSERT_TRUE(wait_until([&] { return daemon.capture(id).find("line 100\n") != std::string::npos; }, kStartLimit))
        << daemon.capture(id);
    daemon.kill();
  }
  // The rest is printed and left in the holder's tail.bin.
  project_.write("go", "");
  // tail.bin comes last, through a rename.
  ASSERT_TRUE(wait_until([&] { return fs::exists(session_dir(id) / "tail.bin"); }, kStartLimit));

  Daemon daemon;
  ASSERT_EQ(1u, daemon.list().size());
  EXPECT_EQ(proto::Status::Exited, daemon.list().front().status);
  const std::string screen = daemon.capture(id);
  EXPECT_NE(std::string::npos, screen.find("line 1\n")) << screen;
  EXPECT_NE(std::string::npos, screen.find("line 200\n")) << screen;
  std::vector<int> expected(200);
  for (int n = 1; n <= 200; ++n) expected[n - 1] = n;
  EXPECT_EQ(expected, line_numbers(cast_text::output(session_dir(id) / "session.cast")));
  EXPECT_FALSE(fs::exists(session_dir(id) / "tail.bin"));
}

// Prints "line 1" to "line 3000" in bursts over about 20 s, then marks its end.
constexpr const char* kLines = R"(#!/bin/sh
i=0
while [ $i -lt 3000 ]; do
  j=0
  while [ $j -lt 50 ]; do
    i=$((i + 1))
    echo "line $i"
    j=$((j + 1))
  done
  sleep 0.33
done
: > "done-$1"
)";

// The numbers of the lines of `text` that are exactly "line <n>", in order.
// Whole lines only: a login profile's own messages ("... line 22: ...") are
// not the program's output.
std::vector<int> line_numbers(const std::string& text) {
  static const std::regex line(R"(\r*line (\d+)\r*)");
  std::vector<int> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::smatch m;
    const std::string one = text.substr(start, end - start);
    if (std::regex_match(one, m, line)) out.push_back(std::stoi(m[1].str()));
    start = end + 1;
  }
  return out;
}

TEST_F(DaemonKilled, RecordingsHoldEveryLineOnceThroughTwentyFiveKills) {
  constexpr int kSessions = 10;
  constexpr int kKills = 25;
  constexpr int kLinesEach = 3000;
  const fs::path script = project_.write("lines.sh", kLines);
  std::optional<Daemon> daemon(std::in_place);
  std::vector<proto::SessionId> ids;
  for (int i = 0; i < kSessions; ++i) {
    ids.push_back(daemon->create("exec sh '" + script.string() + "' " + std::to_string(i), project_.path()));
  }
  auto all_done = [&] {
    for (int i = 0; i < kSessions; ++i) {
      if (!fs::exists(project_.path() / ("done-" + std::to_string(i)))) return false;
    }
    return true;
  };
  auto output_so_far = [&](const proto::SessionId& id) {
    return size_or_zero(session_dir(id) / "session.cast") + size_or_zero(session_dir(id) / "output.journal");
  };

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int kill = 0; kill < kKills; ++kill) {
    // A random moment: at once, or once some session took in a random amount.
    if (random() % 4 != 0) {
      const proto::SessionId& id = ids[random() % ids.size()];
      const std::uintmax_t target = output_so_far(id) + 1 + random() % 3000;
      wait_until([&] { return output_so_far(id) >= target || all_done(); }, 20s);
    }
    daemon->kill();
    daemon.reset();
    daemon.emplace();
    list_with_the_command(ids.size());
  }

  ASSERT_TRUE(wait_until(all_done, 120s));
  ASSERT_TRUE(wait_until(
      [&] {
        for (const proto::SessionInfo& s : daemon->list()) {
          if (s.status != proto::Status::Exited) return false;
        }
        return true;
      },
      60s));
  std::vector<int> expected(kLinesEach);
  for (int n = 1; n <= kLinesEach; ++n) expected[n - 1] = n;
  for (const proto::SessionId& id : ids) {
    SCOPED_TRACE("session " + id.short_id());
    std::vector<int> got = line_numbers(cast_text::output(session_dir(id) / "session.cast"));
    auto [mine, theirs] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    EXPECT_EQ(expected.size(), got.size());
    if (mine != got.end() || theirs != expected.end()) {
      ADD_FAILURE() << "first difference at line " << (theirs == expected.end() ? -1 : *theirs) << ": got "
                    << (mine == got.end() ? -1 : *mine);
    }
    // Every byte the journal held is covered; it keeps at most its marks.
    EXPECT_LT(size_or_zero(session_dir(id) / "output.journal"), 64u * 1024);
  }
}

}  // namespace
