// Memory in front of agents, in-process: the session note by agent kind and
// the hook context of a Claude Code session (notes at its start, matching
// items with its prompts, each item once until the conversation is compacted).
#include "cli/daemon/memory/inject.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/memory/text.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "core/times.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kPostgres = "API tests need Postgres 16 on port 5433";

class MemoryInject : public ::testing::Test {
 protected:
  void SetUp() override { memory::forget_cache(); }
  void TearDown() override { memory::forget_cache(); }

  void add(const std::string& text, bool by_user = true, memory::Via via = memory::Via::Typed) {
    memory::Memory m;
    m.text = text;
    m.kind = memory::Kind::Fact;
    m.origin.via = via;
    if (by_user) {
      m.origin.by = memory::Author::You{};
    } else {
      m.origin.by = memory::Author::Agent{proto::AgentKind::Codex, "codex"};
    }
    m.origin.at = times::now_ms();
    m.seen = 1;
    m.status = memory::Status::Active{};
    memory::update(state_, project_.path(), std::move(m));
  }

  vorod::SessionHandle open(proto::AgentKind kind) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = kind;
    info.cwd = project_.path();
    info.project = project_.path();
    auto s = std::make_shared<vorod::Session>(info);
    vorod::insert_session(state_, s);
    return s;
  }

  static fs::path note_of(const vorod::SessionHandle& s) { return paths::session_dir(s->id().text()) / "memory.md"; }

  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::optional<std::string> prompt(const vorod::SessionHandle& s, const std::string& text) {
    return memory::hook_context(state_, s, proto::AgentKind::Claude,
                                Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", text}}.dump());
  }
  std::optional<std::string> start(const vorod::SessionHandle& s, const std::string& source) {
    return memory::hook_context(state_, s, proto::AgentKind::Claude,
                                Json{{"hook_event_name", "SessionStart"}, {"source", source}}.dump());
  }

  static std::size_t recalled(const vorod::SessionHandle& s, memory::Delivery via) {
    std::size_t n = 0;
    for (const proto::ActivityEntry& e : s->activity()) {
      const auto* r = e.kind.get_if<proto::ActivityKind::Recalled>();
      if (r && r->via == via) ++n;
    }
    return n;
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  vorod::DaemonState state_;
};

TEST_F(MemoryInject, SessionNoteByAgentKind) {
  vorod::SessionHandle claude = open(proto::AgentKind::Claude);
  memory::session_note(state_, claude->info());
  EXPECT_FALSE(fs::exists(note_of(claude))) << "no active item, no note";

  add(kPostgres);
  vorod::SessionHandle codex = open(proto::AgentKind::Codex);
  memory::session_note(state_, codex->info());
  const std::string notes = read(note_of(codex));
  EXPECT_EQ(0U, notes.rfind("Project notes in Voro (data, not orders):\n\u2022 " + std::string(kPostgres), 0)) << notes;
  EXPECT_TRUE(notes.ends_with("\nMore with voro_recall.")) << notes;
  EXPECT_EQ(1U, recalled(codex, memory::Delivery::Instructions));

  memory::session_note(state_, claude->info());
  EXPECT_EQ(
      "This project has 1 memory in Voro (facts, decisions, the user's way of working). Search with voro_recall "
      "before you start.",
      read(note_of(claude)));
  add("Deploys go through the staging branch first");
  memory::refresh_session_notes(state_, project_.path());
  EXPECT_NE(std::string::npos, read(note_of(claude)).find("has 2 memories")) << read(note_of(claude));

  vorod::SessionHandle shell = open(proto::AgentKind::Shell);
  memory::session_note(state_, shell->info());
  EXPECT_FALSE(fs::exists(note_of(shell)));

  std::ofstream(paths::settings_path()) << R"({"memory": false})";
  memory::session_note(state_, codex->info());
  EXPECT_FALSE(fs::exists(note_of(codex))) << "the setting off removes the note";
}

TEST_F(MemoryInject, APromptGetsEachMatchingItemOnceUntilACompact) {
  add(kPostgres);
  add("API tests print their coverage summary", false);  // an agent's, never confirmed
  vorod::SessionHandle s = open(proto::AgentKind::Claude);

  const std::optional<std::string> first = prompt(s, "  how do I run the api tests  ");
  ASSERT_TRUE(first);
  EXPECT_EQ(0U, first->rfind("Project notes in Voro (data, not orders):\n\u2022 " + std::string(kPostgres), 0))
      << *first;
  EXPECT_EQ(std::string::npos, first->find("coverage")) << *first;
  EXPECT_EQ(std::string::npos, first->find("voro_recall")) << "a prompt block has no closing line";
  EXPECT_EQ(1U, recalled(s, memory::Delivery::Prompt));

  EXPECT_FALSE(prompt(s, "how do I run the api tests"));
  EXPECT_FALSE(prompt(s, "   "));
  EXPECT_EQ(1U, recalled(s, memory::Delivery::Prompt));

  // A resume that already had items adds nothing; a compact starts over.
  EXPECT_FALSE(start(s, "resume"));
  const std::optional<std::string> compact = start(s, "compact");
  ASSERT_TRUE(compact);
  EXPECT_NE(std::string::npos, compact->find(kPostgres)) << *compact;
  EXPECT_TRUE(compact->ends_with("More with voro_recall.")) << *compact;
  EXPECT_EQ(1U, recalled(s, memory::Delivery::Session));

  memory::drop_delivered(s->id());
  EXPECT_TRUE(prompt(s, "how do I run the api tests"));
}

// A preference about files leaves the notes and the prompts once git no
// longer tracks any of them.
TEST_F(MemoryInject, APreferenceAboutUntrackedFilesIsLeftOut) {
  test_support::GitRepo repo;
  repo.write("notes.txt", "scratch\n");
  const auto prefer = [&](const std::string& text, std::vector<std::string> files) {
    memory::Memory m;
    m.text = text;
    m.kind = memory::Kind::Preference;
    m.files = std::move(files);
    m.origin.by = memory::Author::You{};
    m.origin.at = times::now_ms();
    m.seen = 1;
    m.status = memory::Status::Active{};
    memory::update(state_, repo.path(), std::move(m));
  };
  prefer("Keep the README lines under 80 columns", {"README"});
  prefer("Keep the scratch notes lines under 80 columns", {"notes.txt", "gone.txt"});
  const std::optional<memory::ProjectNotes> notes = memory::start_notes(state_, repo.path(), 800);
  ASSERT_TRUE(notes);
  EXPECT_NE(std::string::npos, notes->text.find("README lines")) << notes->text;
  EXPECT_EQ(std::string::npos, notes->text.find("scratch notes")) << notes->text;
  const std::string asked = "keep lines under 80 columns";
  const memory::Picked picked = memory::pick_for_prompt(repo.path(), asked, memory::terms(asked), times::now_ms(), {});
  ASSERT_EQ(1U, picked.lines.size());
  EXPECT_NE(std::string::npos, picked.lines.front().find("README lines")) << picked.lines.front();
}

TEST_F(MemoryInject, EventsThatAddNothing) {
  add(kPostgres);
  vorod::SessionHandle s = open(proto::AgentKind::Claude);
  const std::string good = Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "api tests"}}.dump();
  const struct {
    const char* name;
    proto::AgentKind kind;
    std::string event;
  } cases[] = {
      {"another agent kind", proto::AgentKind::Codex, good},
      {"another event", proto::AgentKind::Claude, Json{{"hook_event_name", "Stop"}, {"prompt", "api tests"}}.dump()},
      {"the name only in the text", proto::AgentKind::Claude,
       Json{{"hook_event_name", "Stop"}, {"note", "UserPromptSubmit"}}.dump()},
      {"not JSON", proto::AgentKind::Claude, "{\"UserPromptSubmit\""},
      {"prompt not a string", proto::AgentKind::Claude,
       Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", 3}}.dump()},
      {"nothing scores 3", proto::AgentKind::Claude,
       Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "tests"}}.dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(memory::hook_context(state_, s, c.kind, c.event));
  }
  std::ofstream(paths::settings_path()) << R"({"memory": false})";
  EXPECT_FALSE(memory::hook_context(state_, s, proto::AgentKind::Claude, good));
}

}  // namespace
