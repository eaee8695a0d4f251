// Which launches the installer remembers: starts of the CLIs that report
// them, resumes also of those that resume their own conversation, never a
// shell or a custom command.
#include "cli/daemon/launch/launch_notes.h"

#include <gtest/gtest.h>

namespace {

using proto::AgentKind;

// Each row launches under a fresh random id, so a note left by one row cannot answer for the next.
// A resumed Grok is the one row expected to be quiet, and fresh holds just for the two noted
// starts, Claude and Codex.
TEST(LaunchNotes, NotesOnlyTheLaunchesItCanLaterConfirm) {
  struct Case {
    AgentKind kind;
    bool resumed;
    bool noted;
    bool quiet;
    bool fresh;
  };
  const Case cases[] = {
      {AgentKind::Claude, false, true, false, true}, {AgentKind::Codex, false, true, false, true},
      {AgentKind::Cursor, false, false, false, false}, {AgentKind::Amp, false, false, false, false},
      {AgentKind::Claude, true, true, false, false}, {AgentKind::Grok, true, true, true, false},
      {AgentKind::OpenCode, true, false, false, false}, {AgentKind::Shell, false, false, false, false},
      {AgentKind::Custom, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(proto::enum_name(c.kind)) + (c.resumed ? " resumed" : " started"));
    const proto::SessionId id = proto::SessionId::random();
    shipyard::note_launch(id, c.kind, "/bin/agent", c.resumed, true);
    std::optional<shipyard::LaunchNote> note = shipyard::launch_note(id);
    ASSERT_EQ(note.has_value(), c.noted);
    // A row that expects no note ends here, since the checks below read through the optional and
    // would have nothing to read.
    if (!note) continue;
    EXPECT_EQ(note->program, "/bin/agent");
    EXPECT_EQ(note->state, 2);
    EXPECT_TRUE(note->with_prompt);
    EXPECT_FALSE(note->confirmed);
    EXPECT_EQ(note->quiet, c.quiet);
    EXPECT_EQ(note->fresh, c.fresh);
    // Forgetting takes effect at once: the same id that had a note a moment ago must now give
    // none.
    shipyard::forget_launch(id);
    EXPECT_FALSE(shipyard::launch_note(id));
  }
}

}  // namespace
