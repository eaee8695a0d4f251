// The edit jobs of other parts of the daemon, driven on the Central's own
// logic: a memory line planned into a project's instruction file, and an
// apply at once with its answers; and the applies kept to the user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/daemon/access/request_rules.h"
#include "cli/daemon/central/mod.h"
#include "cli/daemon/central/service.h"
#include "cli/daemon/central/writer.h"
#include "cli/tests/daemon/central/writer_files.h"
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

using writer_test::put;
using writer_test::slurp;

// Runs a Central service in a temporary folder and calls its handle() directly, so no daemon or
// socket takes part. Client messages go in through request(), the jobs of other daemon parts
// through add_line() and apply_now(), and the answers come back from a frame queue or a promise. A
// plan gets a number, counted from 1 in each new Site, and a later CentralApply names that number
// to write the files. The numbers of applied plans collect in `applied`. Members are built in
// order: the service's initializer calls roots(), which reads `dir`, so `dir` must stay above it.
struct Site {
  test_support::TempDir dir{"voro-central-writer"};
  std::vector<std::uint64_t> applied;
  Service service{roots(), [](std::span<const std::uint8_t>) { return 2u; },
                  [this](std::uint64_t id) { applied.push_back(id); }};
  fs::path home() const { return dir.path() / "home"; }
  fs::path app() const { return dir.path() / "app"; }

  central::Roots roots() {
    central::Roots r;
    r.home = dir.path() / "home";
    r.voro_home = dir.path() / "voro";
    r.claude_managed = dir.path() / "managed";
    r.codex_managed = dir.path() / "codex";
    return r;
  }
  // Lists app() as a project in the home's .claude.json. The path is pasted into the JSON
  // unescaped, so it must hold no quote or backslash.
  void known_project() { put(home() / ".claude.json", "{\"projects\": {\"" + app().string() + "\": {}}}\n"); }

  // Empties the queue without waiting for more, so it sees just what handle() queued before it
  // returned. The first four bytes of a frame come before the encoded message and are skipped. A
  // frame that does not decode fails the test and is left out of the result.
  std::vector<ServerMsg> drain(FrameQueue& q) {
    std::vector<ServerMsg> out;
    while (auto frame = q.try_recv()) {
      auto msg = wire::decode<ServerMsg>(std::span<const std::uint8_t>(**frame).subspan(4));
      EXPECT_TRUE(msg) << (msg ? "" : msg.error().text());
      if (msg) out.push_back(std::move(*msg));
    }
    return out;
  }
  // A fresh queue for each request keeps the replies of earlier ones out of the result.
  std::vector<ServerMsg> request(ClientMsg msg) {
    auto q = std::make_shared<FrameQueue>();
    FrameSender sender(q);
    service.handle(central::Request{1, sender, std::make_shared<const ClientMsg>(std::move(msg))});
    return drain(*q);
  }
  // Sends AddToInstructions; the replies and what `done` got.
  std::vector<ServerMsg> add_line(std::optional<std::pair<std::uint64_t, std::string>>& done) {
    auto q = std::make_shared<FrameQueue>();
    central::AddToInstructions job{
        FrameSender(q), app(),
        "Tooling",      "Run ctest with -j 2",
        "note",         [&done](std::uint64_t id, central::ItemId item) { done.emplace(id, item.text); }};
    service.handle(std::move(job));
    return drain(*q);
  }
  // Takes the job by value, so a test can send the same one twice. get() blocks until the service
  // fulfils the promise; the local pointer keeps the promise alive, so a job that is never
  // answered would hang here instead of throwing.
  central::ApplyAnswer apply_now(central::ApplyNow job) {
    auto promise = std::make_shared<std::promise<central::ApplyAnswer>>();
    std::future<central::ApplyAnswer> answer = promise->get_future();
    job.reply = promise;
    service.handle(std::move(job));
    return answer.get();
  }
};

TEST(CentralWriterJobs, AddToInstructionsPlansIntoTheProjectFileOrANewAgentsMd) {
  Site s;
  s.known_project();
  std::optional<std::pair<std::uint64_t, std::string>> done;
  std::vector<ServerMsg> replies = s.add_line(done);
  ASSERT_EQ(1u, replies.size());
  ASSERT_TRUE(replies[0].is<ServerMsg::CentralPlanned>());
  ASSERT_TRUE(done);
  EXPECT_EQ(1u, done->first);
  EXPECT_EQ(central::ItemId::new_(central::Tool::Agents, central::Kind::Instructions, central::Scope::Project{s.app()},
                                  "AGENTS.md")
                .text,
            done->second);
  // The same 2 that the frame callback given to the service returns.
  EXPECT_EQ(2u, replies[0].get_if<ServerMsg::CentralPlanned>()->plan.open_agents);
  EXPECT_FALSE(fs::exists(s.app() / "AGENTS.md"));  // only planned

  std::vector<ServerMsg> applied = s.request(ClientMsg::CentralApply{1});
  ASSERT_FALSE(applied.empty());
  ASSERT_TRUE(applied[0].is<ServerMsg::CentralApplied>()) << proto::debug_text(applied[0]);
  // The new file gets the heading "Tooling" as a level-two title, a blank line, then the text as a
  // bullet.
  EXPECT_EQ("## Tooling\n\n- Run ctest with -j 2\n", slurp(s.app() / "AGENTS.md"));
  EXPECT_EQ(std::vector<std::uint64_t>{1}, s.applied);

  // With the project's CLAUDE.md catalogued, the line goes under its heading.
  fs::remove(s.app() / "AGENTS.md");
  // This file has the heading already, so the line must land after "- Use cmake." and not under a
  // second "## Tooling".
  put(s.app() / "CLAUDE.md", "# App\n\n## Tooling\n\n- Use cmake.\n");
  // Without the reset, the check below would pass on the value left by the first call.
  done.reset();
  replies = s.add_line(done);
  ASSERT_TRUE(done);
  EXPECT_NE(std::string::npos, done->second.find("CLAUDE.md")) << done->second;
  s.request(ClientMsg::CentralApply{done->first});
  EXPECT_EQ("# App\n\n## Tooling\n\n- Use cmake.\n- Run ctest with -j 2\n", slurp(s.app() / "CLAUDE.md"));
}

TEST(CentralWriterJobs, ApplyNowWritesAtOnceOrSaysWhy) {
  Site s;
  s.known_project();
  central::ApplyNow create;
  create.changes = {central::Change{central::ItemId{"novo"}, std::nullopt,
                                    central::Op::Create{central::Tool::Claude, central::Kind::Rule, s.app(), "style",
                                                        "---\ndescription: Style\n---\nShort lines.\n"}}};
  central::ApplyAnswer made = s.apply_now(create);
  ASSERT_TRUE(made) << made.error().text();
  // The answer lists the written paths: a Claude rule named "style" in the project becomes
  // .claude/rules/style.md.
  EXPECT_EQ(std::vector<fs::path>{s.app() / ".claude/rules/style.md"}, *made);

  // The same job again now meets the file it made, and a create must refuse to overwrite it.
  central::ApplyAnswer again = s.apply_now(create);
  ASSERT_FALSE(again);
  EXPECT_NE(std::string::npos, again.error().message().find("already exists."));

  central::ApplyNow none;
  none.trash_files = {s.app() / "nothing.md", s.app()};  // a folder matches no whole file
  // Paths that match nothing are no error: the answer succeeds with an empty list.
  central::ApplyAnswer nothing = s.apply_now(none);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());

  central::ApplyNow trash;
  trash.trash_files = {s.app() / ".claude/rules/style.md"};
  central::ApplyAnswer trashed = s.apply_now(trash);
  ASSERT_TRUE(trashed) << trashed.error().text();
  EXPECT_FALSE(fs::exists(s.app() / ".claude/rules/style.md"));

  // Without a running Central the caller is told so at once.
  central::ApplyAnswer not_running = central::apply_now(central::ApplyNow{});
  // The free function does not find the service held by Site, although that one is still alive.
  ASSERT_FALSE(not_running);
  EXPECT_EQ("The Central is not running.", not_running.error().message());
}

// Seventeen plans are made and sixteen kept, so the last one pushes out plan 1, while 17 is still
// there to apply. Each replaces the file's text with the same "# Rules\n" that is on disk, so a
// plan without steps is still answered with CentralPlanned and refused only when it is applied.
TEST(CentralWriterJobs, PlansAreKeptSixteenDeepAndAPlanWithoutStepsSaysSo) {
  Site s;
  put(s.home() / ".claude/CLAUDE.md", "# Rules\n");
  const central::ItemId id{"claude/instructions/user/CLAUDE.md"};
  for (int i = 0; i < 17; ++i) {
    std::vector<ServerMsg> r =
        s.request(ClientMsg::CentralPlan{{central::Change{id, std::nullopt, central::Op::Replace{"# Rules\n"}}}});
    ASSERT_EQ(1u, r.size());
    ASSERT_TRUE(r[0].is<ServerMsg::CentralPlanned>()) << proto::debug_text(r[0]);
  }
  std::vector<ServerMsg> expired = s.request(ClientMsg::CentralApply{1});
  ASSERT_EQ(1u, expired.size());
  EXPECT_EQ("That plan expired. Save again.", expired[0].get_if<ServerMsg::CentralFailed>()->message);
  std::vector<ServerMsg> empty = s.request(ClientMsg::CentralApply{17});
  ASSERT_EQ(1u, empty.size());
  EXPECT_EQ("Nothing to save: the files already hold this.", empty[0].get_if<ServerMsg::CentralFailed>()->message);
}

// The rows are found by number, so a change in the numbering of requests must be followed here;
// the row's name is printed when a check fails.
TEST(CentralWriterJobs, OnlyTheUserApplies) {
  // Planning and reading versions are open to agents; every request that
  // writes an agent's configuration is the user's alone.
  for (std::uint32_t index : {62u, 64u, 65u}) {
    EXPECT_EQ(vorod::Rule::UserOnly, vorod::request_row(index)->rule) << vorod::request_row(index)->name;
  }
  EXPECT_EQ(vorod::Rule::Anyone, vorod::request_row(61)->rule);
}

}  // namespace
