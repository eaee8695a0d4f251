// The user's memory requests, in-process: the seven edits and their errors,
// what the main app's follower and the requester receive, the undo window on
// a driven clock, the whole project forgotten into the trash, the activity
// logs rewritten under appends, and the listing's scope.
#include "cli/daemon/memory/requests.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/memory/forget.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/memory_store.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using memory::Edit;

const std::string kSecretUrl = "postgres://app:s3cret@db:5432/main";

class MemoryRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    memory::forget_cache();
    memory::forget_undo();
    std::lock_guard lock(state_->clients_mu);
    state_->clients[7] = vorod::ClientEntry{vorod::FrameSender(follower_), true, 0};
  }
  void TearDown() override {
    memory::forget_cache();
    memory::forget_undo();
  }

  // The error of the edit; empty on success.
  std::string edit(const Edit& e, const fs::path* project = nullptr) {
    ::Status done = memory::handle_memory_request(*state_, project ? *project : project_.path(), e);
    return done ? "" : done.error().text();
  }

  std::string remember(const std::string& text, memory::Kind kind = memory::Kind::Fact) {
    return edit(Edit::Remember{kind, text, std::nullopt, {}});
  }

  std::vector<memory::Memory> items() {
    std::vector<memory::Memory> out;
    memory::with_entry(project_.path(), [&](memory::CacheEntry& e) { out = e.store.items; });
    return out;
  }
  memory::Store store() {
    memory::Store out;
    memory::with_entry(project_.path(), [&](memory::CacheEntry& e) { out = e.store; });
    return out;
  }

  static std::vector<proto::ServerMsg> drain(vorod::FrameQueue& queue) {
    std::vector<proto::ServerMsg> out;
    while (auto frame = queue.try_recv()) {
      auto msg = wire::decode<proto::ServerMsg>(std::span(**frame).subspan(4));
      if (msg) out.push_back(std::move(*msg));
    }
    return out;
  }
  std::size_t memories_to_follower() {
    std::size_t n = 0;
    for (const proto::ServerMsg& m : drain(*follower_)) n += m.is<proto::ServerMsg::Memories>() ? 1 : 0;
    return n;
  }

  vorod::SessionHandle open(const proto::SessionId& id) {
    proto::SessionInfo info;
    info.id = id;
    info.agent.kind = proto::AgentKind::Codex;
    info.cwd = project_.path();
    info.project = project_.path();
    auto s = std::make_shared<vorod::Session>(info);
    vorod::insert_session(*state_, s);
    return s;
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  vorod::StateHandle state_ = std::make_shared<vorod::DaemonState>();
  std::shared_ptr<vorod::FrameQueue> follower_ = std::make_shared<vorod::FrameQueue>();
};

TEST_F(MemoryRequests, RememberCleansTheTextAndRefusesSecretsAnywhere) {
  EXPECT_EQ("Write the memory.", remember(" \n\t "));
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("src/f" + std::to_string(i) + ".ts");
  std::vector<std::string> secret_last = ten;
  secret_last.back() = kSecretUrl;
  const std::string secret =
      "It seems to contain a secret. Store the value in the Vault and remember only where it is (e.g. STRIPE_KEY in "
      "the Vault).";
  EXPECT_EQ(secret, edit(Edit::Remember{memory::Kind::Fact, "The db lives here", std::nullopt, secret_last}));
  EXPECT_EQ(secret, edit(Edit::Remember{memory::Kind::Fact, "The db", std::string("see ") + kSecretUrl, {}}));
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(0U, memories_to_follower()) << "a refusal publishes nothing";

  EXPECT_EQ("", edit(Edit::Remember{memory::Kind::Fact, "  API tests\nneed   Postgres ", std::string("  \n "), ten}));
  ASSERT_EQ(1U, items().size());
  const memory::Memory m = items()[0];
  EXPECT_EQ("API tests need Postgres", m.text);
  EXPECT_FALSE(m.why);
  EXPECT_EQ(8U, m.files.size());
  EXPECT_FALSE(m.origin.head) << "not a git folder";
  EXPECT_TRUE(m.origin.by.is<memory::Author::You>());
  EXPECT_TRUE(m.confirmed);
  EXPECT_TRUE(m.status.is<memory::Status::Active>());
  EXPECT_EQ(1U, memories_to_follower());
}

TEST_F(MemoryRequests, EachEditPublishesAndForgetCanBeTakenBack) {
  ASSERT_EQ("", remember("Caches live in redis"));
  ASSERT_EQ("", remember("Use pnpm for installs", memory::Kind::Decision));
  ASSERT_EQ("", remember("Short commit messages", memory::Kind::Preference));
  const std::string fact = items()[0].id, decision = items()[1].id, preference = items()[2].id;
  EXPECT_EQ(3U, memories_to_follower());

  EXPECT_EQ("", edit(Edit::Change{fact, "Caches live in  redis 7", std::string("because of streams"), {}, {}}));
  EXPECT_EQ("Caches live in redis 7", items()[0].text);
  EXPECT_TRUE(items()[0].edited);
  EXPECT_EQ("", edit(Edit::Dispute{preference}));
  EXPECT_TRUE(items()[2].status.is<memory::Status::Pending>()) << "seen once, disputed once";
  EXPECT_EQ("", edit(Edit::Confirm{preference, true}));
  EXPECT_TRUE(items()[2].status.is<memory::Status::Active>());
  // Rejecting a decision keeps it, superseded; there is nothing to undo.
  EXPECT_EQ("", edit(Edit::Confirm{decision, false}));
  EXPECT_TRUE(items()[1].status.is<memory::Status::Superseded>());
  EXPECT_EQ("The time to undo has passed.", edit(Edit::Undo{decision}));
  EXPECT_EQ(4U, memories_to_follower());

  EXPECT_EQ("", edit(Edit::Forget{fact}));
  EXPECT_EQ(2U, items().size());
  EXPECT_EQ(1U, store().tombstones.size());
  EXPECT_EQ("", edit(Edit::Undo{fact}));
  ASSERT_EQ(3U, items().size());
  EXPECT_EQ(fact, items().back().id) << "back at the end";
  EXPECT_TRUE(store().tombstones.empty());
  EXPECT_EQ("The time to undo has passed.", edit(Edit::Undo{fact}));
  EXPECT_EQ(2U, memories_to_follower());

  for (const Edit& unknown : {Edit(Edit::Change{"m_nope", "x", std::nullopt, {}, {}}), Edit(Edit::Confirm{"m_nope", true}),
                              Edit(Edit::Dispute{"m_nope"}), Edit(Edit::Forget{"m_nope"})}) {
    EXPECT_EQ("That memory no longer exists.", edit(unknown));
  }
  EXPECT_EQ("Write the memory.", edit(Edit::Change{fact, "  ", std::nullopt, {}, {}}));
  EXPECT_EQ(0U, memories_to_follower());
}

TEST_F(MemoryRequests, UndoLastsUntilTheSweepAfterTenMinutes) {
  ASSERT_EQ("", remember("Caches live in redis"));
  const std::string id = items()[0].id;
  const std::uint64_t forgot_at = times::now_ms();
  ASSERT_EQ("", edit(Edit::Forget{id}));
  const test_support::TempDir other{"voro-other"};
  const fs::path other_path = other.path();
  EXPECT_EQ("The time to undo has passed.", edit(Edit::Undo{id}, &other_path)) << "another project";
  memory::sweep_undo(forgot_at + memory::kUndoWindowMs - 60'000);
  EXPECT_EQ("", edit(Edit::Undo{id}));

  ASSERT_EQ("", edit(Edit::Forget{id}));
  memory::sweep_undo(forgot_at + memory::kUndoWindowMs + 60'000);
  EXPECT_EQ("The time to undo has passed.", edit(Edit::Undo{id}));
  EXPECT_TRUE(items().empty());
}

TEST_F(MemoryRequests, ForgetAllMovesTheFileToTheTrashAndLeavesTombstones) {
  ASSERT_EQ("", remember("Caches live in redis"));
  ASSERT_EQ("", remember("Use pnpm for installs", memory::Kind::Decision));
  const fs::path file = memory::store_path(project_.path());
  ASSERT_TRUE(fs::exists(file));
  memories_to_follower();

  EXPECT_EQ("", edit(Edit::ForgetAll{}));
  EXPECT_TRUE(fs::exists(paths::voro_home() / "trash" / file.filename()));
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(2U, store().tombstones.size());
  EXPECT_EQ(1U, memories_to_follower());
  // The new file holds the tombstones only.
  memory::forget_cache();
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(2U, store().tombstones.size());
}

class MemoryForget : public MemoryRequests {
 protected:
  std::string learned_in(const proto::SessionId& id) {
    EXPECT_EQ("", remember("Caches live in redis"));
    memory::with_entry(project_.path(), [&](memory::CacheEntry& e) { e.store.items[0].origin.session = id; });
    const memory::Memory item = items()[0];
    memory::note_learned(*state_, id, item.id, item, 1);
    return item.id;
  }
  static fs::path activity_of(const proto::SessionId& id) { return paths::session_dir(id.text()) / "activity.jsonl"; }
};

TEST_F(MemoryForget, RewritesTheLearnedLineLiveAndOnDiskKeepingTheRest) {
  const proto::SessionId id = proto::SessionId::random();
  vorod::SessionHandle s = open(id);
  const std::string memory_id = learned_in(id);
  const fs::path activity = activity_of(id);
  { std::ofstream(activity, std::ios::app) << "not json\n{\"at\":5,\"kind\":{\"Note\":{\"text\":\"last\"}}}"; }
  ::chmod(activity.c_str(), 0640);

  EXPECT_EQ("", edit(Edit::Forget{memory_id}));
  std::ifstream in(activity);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(std::string::npos, text.find("\"text\":\"forgotten at your request\"")) << text;
  EXPECT_NE(std::string::npos, text.find("\nnot json\n")) << text;
  EXPECT_TRUE(text.ends_with("\"last\"}}}\n")) << "the last line gets its line feed: " << text;
  struct stat st {};
  ASSERT_EQ(0, ::stat(activity.c_str(), &st));
  EXPECT_EQ(0640U, st.st_mode & 0777);
  bool live = false;
  for (const proto::ActivityEntry& e : s->activity()) {
    const auto* l = e.kind.get_if<proto::ActivityKind::Learned>();
    live = live || (l && l->text == "forgotten at your request");
  }
  EXPECT_TRUE(live);
  bool history = false;
  for (const proto::ServerMsg& m : drain(*follower_)) history = history || m.is<proto::ServerMsg::History>();
  EXPECT_TRUE(history);

  // A log in which nothing changes is not written again.
  const auto before = fs::last_write_time(activity);
  ::chmod(activity.c_str(), 0400);
  EXPECT_FALSE(memory::rewrite_activity_file(id, {"m_other"}, "x"));
  EXPECT_EQ(before, fs::last_write_time(activity));
}

TEST_F(MemoryForget, LosesNoLineAppendedMeanwhile) {
  const proto::SessionId id = proto::SessionId::random();
  vorod::SessionHandle s = open(id);
  const std::string memory_id = learned_in(id);
  constexpr int kAppends = 1000;
  std::thread appender([&] {
    for (int i = 0; i < kAppends; ++i) {
      vorod::Session::Guard core = s->lock();
      vorod::push_activity(*core, *state_, proto::ActivityKind::Note{"note " + std::to_string(i)});
    }
  });
  EXPECT_EQ("", edit(Edit::Forget{memory_id}));
  appender.join();

  std::ifstream in(activity_of(id));
  std::size_t notes = 0;
  std::size_t forgotten = 0;
  for (std::string line; std::getline(in, line);) {
    notes += line.find("\"Note\"") != std::string::npos ? 1 : 0;
    forgotten += line.find("forgotten at your request") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(static_cast<std::size_t>(kAppends), notes);
  EXPECT_EQ(1U, forgotten);
}

TEST_F(MemoryRequests, AnAgentListsOnlyItsOwnProject) {
  ASSERT_EQ("", remember("Caches live in redis"));
  const proto::SessionId id = proto::SessionId::random();
  open(id);
  auto replies = std::make_shared<vorod::FrameQueue>();
  const vorod::RequestContext agent{state_, 9, caller::Caller::agent(id), 1, vorod::FrameSender(replies)};
  const test_support::TempDir other{"voro-other"};
  std::optional<::Status> refused =
      memory::app_request(agent, proto::ClientMsg(proto::ClientMsg::ListMemories{other.path()}));
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ("An agent only reads the memory of its own project.", refused->error().text());

  std::optional<::Status> own = memory::app_request(agent, proto::ClientMsg(proto::ClientMsg::ListMemories{}));
  ASSERT_TRUE(own && *own);
  std::vector<proto::ServerMsg> got = drain(*replies);
  ASSERT_EQ(1U, got.size());
  const auto* memories = got[0].get_if<proto::ServerMsg::Memories>();
  ASSERT_TRUE(memories);
  EXPECT_EQ(project_.path(), memories->project);
  EXPECT_EQ(1U, memories->items.size());

  const vorod::RequestContext stranger{state_, 9, caller::Caller::unknown(), 1, vorod::FrameSender(replies)};
  ASSERT_TRUE(memory::app_request(stranger, proto::ClientMsg(proto::ClientMsg::ListMemories{})));
  EXPECT_TRUE(drain(*replies).empty());

  // The user's listing without a project: the cached one and the one only on disk.
  memory::forget_cache();
  const vorod::RequestContext user{state_, 9, caller::Caller::user(), 1, vorod::FrameSender(replies)};
  ASSERT_TRUE(memory::app_request(user, proto::ClientMsg(proto::ClientMsg::EditMemory{
                                            other.path(), Edit::Remember{memory::Kind::Fact, "Other fact", {}, {}}})));
  std::vector<proto::ServerMsg> edited = drain(*replies);
  ASSERT_EQ(1U, edited.size()) << "a requester that does not follow gets the items";
  ASSERT_TRUE(memory::app_request(user, proto::ClientMsg(proto::ClientMsg::ListMemories{})));
  std::vector<fs::path> listed;
  for (const proto::ServerMsg& m : drain(*replies)) listed.push_back(m.get_if<proto::ServerMsg::Memories>()->project);
  EXPECT_EQ((std::vector<fs::path>{other.path(), project_.path()}), listed);
}

}  // namespace
