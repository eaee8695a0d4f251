// The change feed: the origin rules and titles, the masked diff, the
// Central's own writes left out, the external versions of the private
// history, the rebuild after a restart, and outside edits seen by every kind
// of scan.
#include "cli/daemon/central/feed.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "cli/daemon/central/history.h"
#include "cli/tests/daemon/central/writer_files.h"
#include "core/central/items.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using central::FeedEntry;
using central::Service;
using proto::ClientMsg;
using proto::ServerMsg;
using vorod::FrameQueue;
using vorod::FrameSender;
using writer_test::put;
using writer_test::slurp;

const std::string kKey = "sk-ant-api03-Xq7vR2mK9pL4sT8wZ1nB6cF3hJ5dG0yA";

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

struct Site {
  test_support::TempDir dir{"voro-central-feed"};
  FakeClock time;
  std::unique_ptr<Service> service = start();
  std::map<FrameQueue*, FrameSender> senders;

  fs::path home() const { return dir.path() / "home"; }
  central::Roots roots() const {
    central::Roots r;
    r.home = home();
    r.voro_home = dir.path() / "voro";
    r.claude_managed = dir.path() / "managed";
    r.codex_managed = dir.path() / "codex";
    return r;
  }
  std::unique_ptr<Service> start() {
    return std::make_unique<Service>(roots(), [](std::span<const std::uint8_t>) { return 0u; },
                                     [](std::uint64_t) {}, [this] { return time.now; });
  }
  void send(vorod::ConnectionId conn, const std::shared_ptr<FrameQueue>& queue, ClientMsg msg) {
    auto it = senders.try_emplace(queue.get(), queue).first;
    service->handle(central::Request{conn, it->second, std::make_shared<const ClientMsg>(std::move(msg))});
    service->check_outside();
  }
  void tick() {
    time.now += std::chrono::seconds(2);
    service->check_outside();
  }
  fs::path history() const { return dir.path() / "voro" / "central" / "history"; }
  // The subjects of the history's external versions, newest first.
  std::vector<std::string> external_labels() {
    std::vector<std::string> out;
    for (const std::string& v : central_history::external_versions(history(), 100)) {
      std::optional<central_history::Manifest> m = central_history::manifest_at(history(), v);
      out.push_back(m ? m->label : "?");
    }
    return out;
  }
};

std::vector<ServerMsg> drain(FrameQueue& q) {
  std::vector<ServerMsg> out;
  while (auto frame = q.try_recv()) {
    auto msg = wire::decode<ServerMsg>(std::span<const std::uint8_t>(**frame).subspan(4));
    EXPECT_TRUE(msg) << (msg ? "" : msg.error().text());
    if (msg) out.push_back(std::move(*msg));
  }
  return out;
}

std::vector<FeedEntry> changed_feed(const std::vector<ServerMsg>& msgs) {
  std::vector<FeedEntry> out;
  for (const ServerMsg& m : msgs) {
    if (const auto* c = m.get_if<ServerMsg::CentralChanged>()) out.insert(out.end(), c->feed.begin(), c->feed.end());
  }
  return out;
}

TEST(CentralFeed, WordsEachChangeByTheFirstRuleThatFits) {
  central::CentralState state;
  state.roots.home = "/h";
  const std::string mem = "/h/.claude/projects/-home-ana-src-shop/memory/";
  const std::optional<std::string> none;
  struct Case {
    std::string path;
    std::optional<std::string> before, after;
    std::string origin, title;
  };
  const std::vector<Case> cases = {
      {mem + "MEMORY.md", "- [a](a.md)\n", none, "Claude", "Claude forgot a memory of shop"},
      {mem + "MEMORY.md", none, "- [a](a.md)\n", "Claude", "Claude updated the memory index of shop"},
      {mem + "MEMORY.md", "x\n", "y\n", "Claude", "Claude updated the memory index of shop"},
      {mem + "deploy.md", none, "ship it\n", "Claude", "Claude learned something about shop"},
      {mem + "deploy.md", "ship\n", "ship it\n", "Claude", "Claude updated a memory of shop"},
      {mem + "deploy.md", "ship\n", none, "Claude", "Claude forgot a memory of shop"},
      {"/h/.claude/projects/plain/memory/a.md", "a\n", "b\n", "Claude", "Claude updated a memory of plain"},
      {"/h/.codex/memories/notes.md", "a\n", "b\n", "Codex", "Codex updated the memory"},
      {"/h/.gemini/hooks.json", "{}\n", "{\"cmd\": \"~/.vavu/run\"}\n", "Vavu", "Vavu changed the hooks of Antigravity"},
      {"/h/.claude/settings.json", "{\n}\n", "{\n  \"x\": \"/.vavu/y\"\n}\n", "Vavu", "Vavu changed the hooks of Claude"},
      {"/h/.claude/settings.json", "{\n}\n", "{\n  \"model\": \"x\"\n}\n", "/config", "Claude's /config wrote model"},
      {"/h/.claude/settings.json", "{\n  \"theme\": \"dark\",\n  \"model\": \"a\"\n}\n",
       "{\n  \"theme\": \"light\",\n  \"model\": \"a\"\n}\n", "/config", "Claude's /config wrote theme"},
      // The key must stand in its own quotes: "models" is not "model".
      {"/h/.claude/settings.json", "{\n}\n", "{\n  \"env\": {\"A\": \"models\"}\n}\n", "Claude",
       "Claude's settings.json changed"},
      {"/h/.claude/sub/settings.json", none, "{\"model\": 1}\n", "/config", "Claude's /config wrote model"},
      {"/h/.codex/config.toml", "a = 1\n", "a = 1\n[desktop]\nb = 2\n", "Codex app", "The Codex app changed config.toml"},
      {"/h/.codex/config.toml", "a = 1\n", "a = 2\n", "Codex", "config.toml changed"},
      {"/h/.claude/CLAUDE.md", none, "# Rules\n", "Claude", "CLAUDE.md appeared"},
      {"/h/.gemini/GEMINI.md", "a\n", none, "Antigravity", "GEMINI.md went away"},
      {"/h/.agents/skills/foo/SKILL.md", "a\n", "b\n", "skills", "SKILL.md changed"},
      {"/work/app/notes.txt", none, "hello\n", "project", "notes.txt appeared"},
      // Under the home folder by components only: .claudette is not .claude.
      {"/h/.claudette/settings.json", "{}\n", "{\"model\": 1}\n", "project", "settings.json changed"},
  };
  for (const Case& c : cases) {
    FeedEntry e = central::feed_entry(state, c.path, c.before, c.after, 7);
    EXPECT_EQ(c.origin, e.origin) << c.path;
    EXPECT_EQ(c.title, e.title) << c.path;
    EXPECT_EQ(7u, e.at);
    EXPECT_EQ(fs::path(c.path), e.file);
    EXPECT_FALSE(e.item);
  }
}

TEST(CentralFeed, DiffTouchesOnlyChangedLines) {
  const std::optional<std::string> none;
  struct Case {
    std::optional<std::string> before, after;
    std::string needle;
    bool touches;
  };
  const std::vector<Case> cases = {
      {"a\nmodel\n", "a\nmodel\nb\n", "model", false},  // context only
      {"a\n", "a\nmodel\n", "model", true},
      {"model\n", "other\n", "model", true},             // removed
      {none, "x model\n", "model", true},                // absent before
      {"x model\n", none, "model", true},
      {"a\r\n", "a\r\nb\r\n", "b\r", false},             // the line ends before "\r\n"
      {"a\n", "a\nModel\n", "model", false},             // case-sensitive
      {none, none, "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.touches, central::diff_touches(c.before, c.after, c.needle))
        << c.before.value_or("<none>") << " -> " << c.after.value_or("<none>");
  }
}

TEST(CentralFeed, DiffHidesSecretsOfEitherSideAndCountsLines) {
  central::CentralState state;
  state.roots.home = "/h";
  const std::string before = "{\n  \"env\": {\"ANTHROPIC_API_KEY\": \"" + kKey + "\"}\n}\n";
  // The value moved into a place no JSON scan calls secret still never shows.
  const std::string after = "{\n  \"note\": \"old " + kKey + "\",\n  \"model\": \"x\"\n}\n";
  FeedEntry e = central::feed_entry(state, "/h/.claude/settings.json", before, after, 1);
  EXPECT_EQ(std::string::npos, e.diff.find(kKey)) << e.diff;
  EXPECT_NE(std::string::npos, e.diff.find("+  \"model\": \"x\"")) << e.diff;
  EXPECT_EQ(2u, e.added);
  EXPECT_EQ(1u, e.removed);
  EXPECT_EQ("/config", e.origin);
}

TEST(CentralFeed, OwnWritesAreLeftOutAndOthersRecordedOnce) {
  Site s;
  central::CentralState& state = s.service->state();
  state.own_writes.emplace((s.home() / "a.md").native(), central::fingerprint("mine\n"));
  std::vector<central::ChangedFile> changed = {
      {s.home() / "a.md", "old\n", "mine\n"},  // the Central wrote exactly this
      {s.home() / "gone.md", std::nullopt, std::nullopt},
  };
  EXPECT_TRUE(central::record_outside_changes(state, changed).empty());
  EXPECT_TRUE(state.feed.empty());
  EXPECT_TRUE(s.external_labels().empty());

  put(s.home() / "b.md", "b\n");
  put(s.home() / "c.md", "c\n");
  changed = {{s.home() / "a.md", "mine\n", "theirs\n"},
             {s.home() / "b.md", std::nullopt, "b\n"},
             {s.home() / "c.md", "old\n", "c\n"}};
  std::vector<FeedEntry> made = central::record_outside_changes(state, changed);
  ASSERT_EQ(3u, made.size());
  ASSERT_EQ(3u, state.feed.size());
  EXPECT_EQ("a.md changed", state.feed[0].title);
  EXPECT_EQ("b.md appeared", state.feed[1].title);
  EXPECT_EQ(std::vector<std::string>{"3 files changed from outside"}, s.external_labels());

  changed = {{s.home() / "b.md", "a\n", "b\n"}};
  central::record_outside_changes(state, changed);
  EXPECT_EQ((std::vector<std::string>{"b.md changed", "3 files changed from outside"}), s.external_labels());
  EXPECT_EQ("b.md changed", state.feed[0].title);

  state.feed.resize(central::kFeedKept - 1);  // the front four and older entries
  state.feed.back().title = "oldest";
  central::record_outside_changes(state, {{s.home() / "n.md", "1\n", "2\n"}, {s.home() / "m.md", "1\n", "2\n"}});
  ASSERT_EQ(central::kFeedKept, state.feed.size());
  EXPECT_EQ("n.md changed", state.feed[0].title);
  EXPECT_EQ("m.md changed", state.feed[1].title);
  EXPECT_NE("oldest", state.feed.back().title);  // the oldest fell off
}

TEST(CentralFeed, AWatcherHearsOfAnOutsideEditAndARestartRebuildsIt) {
  Site s;
  put(s.home() / ".claude/settings.json", "{\n  \"env\": {}\n}\n");
  auto q = std::make_shared<FrameQueue>();
  s.send(1, q, ClientMsg::CentralOp58{});
  drain(*q);

  put(s.home() / ".claude/settings.json", "{\n  \"env\": {},\n  \"model\": \"x\"\n}\n");
  s.tick();
  std::vector<FeedEntry> feed = changed_feed(drain(*q));
  ASSERT_EQ(1u, feed.size());
  EXPECT_EQ("/config", feed[0].origin);
  EXPECT_EQ("Claude's /config wrote model", feed[0].title);
  ASSERT_TRUE(feed[0].item);
  EXPECT_NE(std::string::npos, feed[0].item->text.find("settings.json"));
  EXPECT_NE(std::string::npos, feed[0].diff.find("+  \"model\": \"x\"")) << feed[0].diff;
  EXPECT_EQ(std::vector<std::string>{"Claude's /config wrote model"}, s.external_labels());
  EXPECT_EQ("{\n  \"env\": {},\n  \"model\": \"x\"\n}\n",
            central_history::file_at(s.history(), central_history::external_versions(s.history(), 1)[0],
                                     s.home() / ".claude/settings.json")
                .value_or(""));

  // A new run: the first index rebuilds the entry from the history, once.
  s.service = s.start();
  s.senders.clear();
  auto other = std::make_shared<FrameQueue>();
  for (int round = 0; round < 2; ++round) {
    s.send(2, other, ClientMsg::CentralIndex{});
    std::vector<ServerMsg> got = drain(*other);
    ASSERT_EQ(1u, got.size());
    const central::Index& index = got[0].get_if<ServerMsg::CentralIndex>()->index;
    ASSERT_EQ(1u, index.feed.size());
    EXPECT_EQ("Claude's /config wrote model", index.feed[0].title);
    EXPECT_EQ(feed[0].diff, index.feed[0].diff);
    EXPECT_EQ(feed[0].added, index.feed[0].added);
  }
}

TEST(CentralFeed, EveryScanPassesOutsideEditsOnEvenWithNobodyWatching) {
  Site s;
  put(s.home() / ".claude/CLAUDE.md", "# Rules\n");
  auto asker = std::make_shared<FrameQueue>();
  s.send(1, asker, ClientMsg::CentralIndex{});
  drain(*asker);

  put(s.home() / ".claude/CLAUDE.md", "# Rules\n\nMore.\n");
  s.send(1, asker, ClientMsg::CentralIndex{});
  std::vector<ServerMsg> got = drain(*asker);
  ASSERT_EQ(1u, got.size());  // no watcher: only the index
  const central::Index& index = got[0].get_if<ServerMsg::CentralIndex>()->index;
  ASSERT_EQ(1u, index.feed.size());
  EXPECT_EQ("CLAUDE.md changed", index.feed[0].title);
  EXPECT_EQ(std::vector<std::string>{"CLAUDE.md changed"}, s.external_labels());

  // With a watcher, a search made just after an outside edit brings it the change.
  auto watcher = std::make_shared<FrameQueue>();
  s.send(2, watcher, ClientMsg::CentralOp58{});
  drain(*watcher);
  put(s.home() / ".claude/CLAUDE.md", "# Rules\n");
  s.send(1, asker, ClientMsg::CentralIndex{});
  std::vector<FeedEntry> heard = changed_feed(drain(*watcher));
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ("CLAUDE.md changed", heard[0].title);
}

TEST(CentralFeed, AnApplyReportsOtherFilesButNotItsOwn) {
  Site s;
  put(s.home() / ".claude/CLAUDE.md", "# Rules\n");
  put(s.home() / ".claude/rules/style.md", "Short lines.\n");
  auto watcher = std::make_shared<FrameQueue>();
  s.send(1, watcher, ClientMsg::CentralOp58{});
  std::vector<ServerMsg> first = drain(*watcher);
  const central::Index& index = first[0].get_if<ServerMsg::CentralIndex>()->index;
  std::optional<central::ItemId> md;
  for (const central::Item& item : index.items) {
    if (item.at.file == s.home() / ".claude/CLAUDE.md") md = item.id;
  }
  ASSERT_TRUE(md);
  s.send(1, watcher, ClientMsg::CentralPlan{{central::Change{*md, std::nullopt, central::Op::Replace{"# New\n"}}}});
  std::vector<ServerMsg> planned = drain(*watcher);
  ASSERT_EQ(1u, planned.size());
  const auto* plan = planned[0].get_if<ServerMsg::CentralPlanned>();
  ASSERT_TRUE(plan) << proto::debug_text(planned[0]);

  put(s.home() / ".claude/rules/style.md", "Long lines.\n");  // another program, at the same moment
  s.send(1, watcher, ClientMsg::CentralApply{plan->plan.id});
  EXPECT_EQ("# New\n", slurp(s.home() / ".claude/CLAUDE.md"));
  std::vector<FeedEntry> feed = changed_feed(drain(*watcher));
  ASSERT_EQ(1u, feed.size());
  EXPECT_EQ("style.md changed", feed[0].title);
  EXPECT_EQ(std::vector<std::string>{"style.md changed"}, s.external_labels());

  s.tick();  // the written file stays the Central's own on the next check too
  EXPECT_TRUE(changed_feed(drain(*watcher)).empty());
}

}  // namespace
