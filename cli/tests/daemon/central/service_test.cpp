// The Central's thread logic driven directly: the 2-s outside-change check
// on a fake clock, replies for everyone reaching each connection once, and
// the ignored keys kept in ignored.json.
#include "cli/daemon/central/service.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "cli/daemon/central/mod.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using central::Service;
using proto::ClientMsg;
using proto::ServerMsg;
using vorod::FrameQueue;
using vorod::FrameSender;

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  Service::Clock clock() {
    return [this] { return now; };
  }
};

struct Fixture {
  test_support::TempDir dir{"voro-central"};
  FakeClock time;
  Service service{roots(), [](std::span<const std::uint8_t>) { return 0u; }, [](std::uint64_t) {}, time.clock()};

  central::Roots roots() {
    central::Roots r;
    r.home = dir.path() / "home";
    r.voro_home = dir.path() / "voro";
    r.claude_managed = dir.path() / "managed";
    r.codex_managed = dir.path() / "codex";
    return r;
  }
  // A connection's queue and a request from it.
  // One sender per queue, as a connection has: the queue closes when its last sender goes.
  std::map<FrameQueue*, FrameSender> senders;
  void send(vorod::ConnectionId conn, const std::shared_ptr<FrameQueue>& queue, ClientMsg msg) {
    auto it = senders.try_emplace(queue.get(), queue).first;
    service.handle(central::Request{conn, it->second, std::make_shared<const ClientMsg>(std::move(msg))});
    service.check_outside();
  }
};

ServerMsg decode(const vorod::SharedFrame& frame) {
  auto msg = wire::decode<ServerMsg>(std::span<const std::uint8_t>(*frame).subspan(4));
  EXPECT_TRUE(msg) << (msg ? "" : msg.error().text());
  return msg ? std::move(*msg) : ServerMsg{ServerMsg::Pong{}};
}

TEST(CentralService, ChecksTheWatchedFilesOnlyWhileSomeoneWatches) {
  Fixture f;
  auto q = std::make_shared<FrameQueue>();
  f.send(1, q, ClientMsg::CentralIndex{});  // a catalogue exists from here on
  EXPECT_FALSE(f.service.wait_time());
  for (int i = 0; i < 10; ++i) {
    f.time.now += std::chrono::seconds(3);
    f.service.check_outside();
  }
  EXPECT_EQ(0u, f.service.fingerprint_checks());

  f.send(1, q, ClientMsg::CentralOp58{});  // long after the last check: one at once
  EXPECT_EQ(1u, f.service.fingerprint_checks());
  ASSERT_TRUE(f.service.wait_time());
  EXPECT_EQ(std::chrono::milliseconds(2000), *f.service.wait_time());
  f.time.now += std::chrono::milliseconds(1999);
  f.service.check_outside();
  EXPECT_EQ(1u, f.service.fingerprint_checks());
  f.time.now += std::chrono::milliseconds(1);
  EXPECT_EQ(std::chrono::milliseconds(0), *f.service.wait_time());
  f.service.check_outside();
  EXPECT_EQ(2u, f.service.fingerprint_checks());

  f.send(1, q, ClientMsg::CentralOp59{});
  f.time.now += std::chrono::seconds(10);
  f.service.check_outside();
  EXPECT_EQ(2u, f.service.fingerprint_checks());
  EXPECT_FALSE(f.service.wait_time());
}

TEST(CentralService, AnswersEveryoneOnceAndDropsWatchersThatAreGone) {
  Fixture f;
  auto watcher = std::make_shared<FrameQueue>();
  auto other = std::make_shared<FrameQueue>();
  auto gone = std::make_shared<FrameQueue>();
  f.send(1, watcher, ClientMsg::CentralOp58{});
  f.send(1, watcher, ClientMsg::CentralOp58{});  // a second watch replaces the first
  f.send(3, gone, ClientMsg::CentralOp58{});
  ASSERT_EQ(2u, watcher->size());
  while (watcher->try_recv()) {
  }
  gone->close();

  f.send(2, other, ClientMsg::CentralOp67{"k"});
  ASSERT_EQ(1u, other->size());
  ASSERT_EQ(1u, watcher->size());
  EXPECT_EQ(other->try_recv()->get(), watcher->try_recv()->get());  // one frame for all
  EXPECT_EQ(1u, f.service.state().watchers.count(1));
  EXPECT_EQ(0u, f.service.state().watchers.count(3));

  f.send(1, watcher, ClientMsg::CentralOp68{"k"});  // the requester watches: one copy
  ASSERT_EQ(1u, watcher->size());
  ServerMsg changed = decode(*watcher->try_recv());
  ASSERT_TRUE(changed.is<ServerMsg::CentralChanged>());
  EXPECT_TRUE(changed.get_if<ServerMsg::CentralChanged>()->ignored.empty());

  f.service.handle(central::Disconnected{1});
  EXPECT_TRUE(f.service.state().watchers.empty());
}

TEST(CentralService, KeepsIgnoredKeysPrivateAcrossARestart) {
  Fixture f;
  auto q = std::make_shared<FrameQueue>();
  f.send(1, q, ClientMsg::CentralOp67{"b"});
  f.send(1, q, ClientMsg::CentralOp67{"a"});
  f.send(1, q, ClientMsg::CentralOp67{"b"});
  const fs::path file = f.dir.path() / "voro/central/ignored.json";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("[\"b\",\"a\"]", text);
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, ::stat(file.parent_path().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  Service again{f.roots(), [](std::span<const std::uint8_t>) { return 0u; }, [](std::uint64_t) {}, f.time.clock()};
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), again.state().ignored);
}

// The check trusts the file events only from the moment they watch: an edit
// made between a scan and the next check still reaches the watchers, and so
// do later ones, an edit in place and a file created where none was.
TEST(CentralService, SeesEditsMadeBeforeAndAfterItsFileEventsStart) {
  Fixture f;
  const fs::path rules = f.dir.path() / "home/.claude/CLAUDE.md";
  fs::create_directories(rules.parent_path());
  std::ofstream(rules) << "# Rules\n";
  auto q = std::make_shared<FrameQueue>();
  f.send(1, q, ClientMsg::CentralOp58{});
  ASSERT_EQ(1u, q->size());
  q->try_recv();
  auto changed_after = [&](const std::function<void()>& edit) {
    edit();
    f.time.now += std::chrono::seconds(2);
    f.service.check_outside();
    bool changed = false;
    while (auto frame = q->try_recv()) changed = changed || decode(*frame).is<ServerMsg::CentralChanged>();
    return changed;
  };
  EXPECT_TRUE(changed_after([&] { std::ofstream(rules, std::ios::app) << "Before the first check.\n"; }));
  EXPECT_FALSE(changed_after([] {}));
  EXPECT_TRUE(changed_after([&] { std::ofstream(rules, std::ios::app) << "Later.\n"; }));
  EXPECT_FALSE(changed_after([] {}));
  EXPECT_TRUE(changed_after([&] { std::ofstream(f.dir.path() / "home/.claude/settings.json") << "{}\n"; }));
  EXPECT_FALSE(changed_after([] {}));
}

TEST(CentralService, ReadsTheVersionsATestDaemonIsToldAtStart) {
  using central::Tool;
  using Map = std::map<Tool, std::string>;
  const std::pair<const char*, std::optional<Map>> cases[] = {
      {"claude=2.1.277,agy=1.3.9", Map{{Tool::Claude, "2.1.277"}, {Tool::Antigravity, "1.3.9"}}},
      {"Codex=0.5  OPENCODE=1.0,", Map{{Tool::Codex, "0.5"}, {Tool::OpenCode, "1.0"}}},
      {"", Map{}},
      {"claude", std::nullopt},
      {"claude=", std::nullopt},
      {"=1.0", std::nullopt},
      {"nobody=1.0", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(want, central::parse_cli_versions(text)) << text;
}

TEST(CentralService, ReadsIgnoredKeysOnlyFromAnArrayOfTexts) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"[\"x\",\"y\"]", {"x", "y"}},
      {" [\"x\"] \n", {"x"}},
      {"[]", {}},
      {"[\"x\", 1]", {"x"}},  // the key that is no text drops alone
      {"{\"x\": 1}", {}},
      {"[\"x\"] junk", {}},
      {"", {}},
  };
  for (const auto& [text, keys] : cases) {
    test_support::TempDir dir;
    std::ofstream(dir.path() / "ignored.json") << text;
    EXPECT_EQ(keys, central::load_ignored(dir.path())) << text;
  }
  test_support::TempDir empty;
  EXPECT_TRUE(central::load_ignored(empty.path()).empty());
}

}  // namespace
