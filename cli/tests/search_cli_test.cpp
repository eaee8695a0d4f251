// What `voro search` prints for the daemon's hits, and what `voro log --md`
// makes of a session's snapshot and activity log.
#include <gtest/gtest.h>

#include "cli/activity_log.h"
#include "cli/search.h"

namespace {

using proto::ActivityKind;

// Times here are in milliseconds, so kNow - 120'000 is 120 seconds back and prints as "2 min ago",
// while a hit stamped exactly kNow prints as "now".
constexpr std::uint64_t kNow = 1'790'000'000'000;

proto::SessionInfo named(const std::string& name) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.name = name;
  return info;
}

TEST(SearchText, LabelsEachHitWithItsSession) {
  // The name is 8 + 60 = 68 characters long. The heading keeps 8 + 31 = 39 of them and adds the
  // ellipsis, so a name takes 40 characters at most here.
  const proto::SessionInfo kept = named("fix the " + std::string(60, 'n'));
  // This id is not in the session list passed to search_text. Its hit is still printed, with
  // nothing between the two dots where the name would be.
  const proto::SessionId removed = proto::SessionId::random();
  const std::vector<proto::SearchHit> hits = {{kept.id, kNow - 120'000, "prompt", "deploy it"},
                                              {removed, kNow, "answer", "deployed"}};
  const std::string out = cli::search_text("deploy", hits, {kept}, kNow);
  EXPECT_EQ("\x1b[2m" + kept.id.short_id() + " · fix the " + std::string(31, 'n') + "… · 2 min ago\x1b[0m\n" +
                "  deploy it\n" + "\x1b[2m" + removed.short_id() + " ·  · now\x1b[0m\n  deployed\n",
            out);
  EXPECT_EQ("Nothing found for \"deploy it\".\n", cli::search_text("deploy it", {}, {kept}, kNow));
}

TEST(ConversationMarkdown, TurnsTheActivityLogIntoSections) {
  proto::SessionInfo info = named("Release");
  info.agent.kind = proto::AgentKind::Claude;
  info.project = "/home/u/app";
  info.worktree = proto::Worktree{"/home/u/app", "/home/u/wt", "notes", std::nullopt};
  // The two Tool entries get no section of their own here: they are counted into "2 tools used"
  // under the answer that TurnDone closes. The prompt's outer spaces are trimmed.
  const std::vector<proto::ActivityEntry> entries = {
      {1, ActivityKind::Prompt{"  Write the notes  ", std::nullopt}},
      {2, ActivityKind::Tool{"Read", "README.md"}},
      {3, ActivityKind::Tool{"Edit", "NOTES.md"}},
      {4, ActivityKind::Changes{"a", "b", 2, 10, 3, false}},
      {5, ActivityKind::Asked{std::nullopt, "Which version?", "2.1", 0}},
      {6, ActivityKind::Asked{proto::SessionId::random(), "Between agents", "no", 0}},
      {7, ActivityKind::Error{"rate limited"}},
      {8, ActivityKind::TurnDone{std::string("Notes written.")}},
  };
  const std::string md = cli::conversation_markdown(info, entries);
  // A result of 0 means the text begins with this heading. The expected part stops before whatever
  // follows the branch.
  EXPECT_EQ(0u, md.find("# Release\n\n_Claude Code · app · branch `notes` · ")) << md;
  for (const std::string part :
       {"\n## You\n\nWrite the notes\n", "\n_Changed 2 files (+10 −3)_\n",
        "\n> **Asked:** Which version?\n> **Answer:** 2.1\n", "\n> ⚠️ rate limited\n",
        "\n## Claude Code\n\nNotes written.\n\n_2 tools used_\n"}) {
    EXPECT_NE(std::string::npos, md.find(part)) << part << "\n" << md;
  }
  // Entry 6 carries a session id where entry 5 has nullopt, and that alone keeps its question out
  // of the page.
  EXPECT_EQ(std::string::npos, md.find("Between agents")) << md;
}

}  // namespace
