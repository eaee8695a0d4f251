// The session record: its feed, the status it derives from the screen, its
// screen products, typing into it and its activity log.
#include "cli/daemon/session/session.h"
#include "core/memory/fingerprint.h"

#include <poll.h>

#include <fstream>

#include "cli/daemon/journal/journal.h"
#include "cli/daemon/session/session_files.h"
#include "cli/daemon/term/snapshot.h"
#include "cli/tests/daemon/session_support.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/utf8.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using proto::ActivityKind;
using proto::AgentKind;
using proto::ServerMsg;
using proto::Status;
using session_test::Rig;
using namespace std::chrono_literals;

TEST(SessionFiles, TheStoppingMarkerIsReadTrimmedWithAnOptionalPlus) {
  test_support::TempHome home;
  const proto::SessionId id = proto::SessionId::parse("6f1c2a3b-0000-4000-8000-00000000abcd").value();
  // Whitespace around the number and one leading plus are accepted. 4294967295 is the largest
  // 32-bit value; one more must read as nothing and not wrap round to 0.
  const struct {
    const char* text;
    std::optional<std::uint32_t> read;
  } cases[] = {
      {"4242", 4242},      {" \n4242\n ", 4242}, {"+4242", 4242}, {"4294967295", 4294967295u},
      {"-4242", {}},       {"42a", {}},          {"", {}},        {" \n", {}},
      {"4294967296", {}},  {"+", {}},            {"4 2", {}},
  };
  for (const auto& c : cases) {
    const std::filesystem::path file = paths::session_dir(id.text()) / "stopping";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(c.read, session_files::read_stopping(id)) << "\"" << c.text << "\"";
  }
  session_files::remove_stopping(id);
  // A missing file reads the same as a malformed one, so callers have one case to handle.
  EXPECT_EQ(std::nullopt, session_files::read_stopping(id));
}

TEST(SessionNew, AScreenOfNoSizeIsTwoByOne) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  // The info gives no columns or rows, and the terminal is raised to the smallest size it is built
  // with.
  vorod::Session s(info);
  auto core = s.lock();
  EXPECT_EQ(2, core->terminal.columns());
  EXPECT_EQ(1, core->terminal.rows());
}

TEST(SessionNew, ReplaysTheSavedScreenWithoutActingOnItsEvents) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.cols = 20;
  info.rows = 5;
  // Ends inside a colour sequence: the next bytes complete it.
  vorod::Session s(info, "old screen\a\x1b[3");
  auto core = s.lock();
  // The saved bytes contain a bell. Replaying it must leave no event behind, or a restored session
  // would ask for attention again.
  EXPECT_TRUE(core->events.empty());
  // These bytes finish the split sequence as ESC[31m, so the pen turns red and only "red" is
  // printed. A parser reset after the replay would print "1m" as text.
  core->terminal.feed("1mred");
  EXPECT_EQ("old screenred", core->terminal.line_text(0));
  EXPECT_EQ(term::colour::named(1), core->terminal.current_pen().fg);
}

TEST(SessionTitle, CleansWhatAgentsPutInTheirTitles) {
  struct Case {
    const char* raw;
    std::optional<std::string> title;
  };
  // Leading symbols and a trailing agent name are stripped, the name as often as it repeats. What
  // is left counts as no title if it is empty, a shell's name or a path. An opening bracket is
  // part of the title and stays.
  const Case cases[] = {
      {"\u2733 Fix login bug \u2014 Claude Code", "Fix login bug"},
      {"  * \u00b7 Refactor - Claude Code - Claude Code", "Refactor"},
      {"zsh", std::nullopt},
      {"-bash", std::nullopt},
      {"Claude Code", std::nullopt},
      {"~/work/app", std::nullopt},
      {"/usr/bin", std::nullopt},
      {"   ", std::nullopt},
      {"(draft) notes", "(draft) notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(c.title, vorod::clean_title(c.raw));
  }
  // 200 letters are cut to 120.
  EXPECT_EQ(120u, utf8::count(*vorod::clean_title(std::string(200, 'a'))));
}

TEST(SessionFeed, FollowsTheTitleButAShellKeepsNone) {
  Rig codex(AgentKind::Codex);
  codex.feed("\x1b]0;\u280b Fix login bug \u2014 Claude Code\a");
  EXPECT_EQ("Fix login bug", codex.session->info().title.value_or(""));
  EXPECT_EQ(1u, codex.sent_of<ServerMsg::Changed>().size());
  // A title that cleans to nothing removes the earlier one, so "Fix login bug" does not linger
  // once the shell is back.
  codex.feed("\x1b]0;-bash\a");
  EXPECT_FALSE(codex.session->info().title);

  Rig shell(AgentKind::Shell);
  shell.feed("\x1b]0;vim notes.txt\a");
  EXPECT_FALSE(shell.session->info().title);
}

TEST(SessionFeed, SustainedOutputMakesAScreenFollowedAgentWorking) {
  Rig rig(AgentKind::OpenCode);
  const std::uint64_t now = times::now_ms();
  {
    auto core = rig.session->lock();
    // Backdating the start of the output by two seconds makes one feed look sustained, so the test
    // need not sleep.
    core->output_since = now - 2000;
  }
  rig.feed("busy\r\n");
  EXPECT_EQ(Status::Working, rig.session->info().status);

  Rig typed(AgentKind::OpenCode);
  {
    auto core = typed.session->lock();
    core->output_since = now - 2000;
    core->last_input_at = now - 100;  // the echo of a keystroke is not work
  }
  typed.feed("k");
  EXPECT_EQ(Status::Idle, typed.session->info().status);

  // Claude is not followed by its screen: the same backdated output leaves it Idle.
  Rig claude(AgentKind::Claude);
  {
    auto core = claude.session->lock();
    core->output_since = now - 2000;
  }
  claude.feed("busy");
  EXPECT_EQ(Status::Idle, claude.session->info().status);
}

TEST(SessionFeed, ABellAsksForAttentionOnlyOfAgentsWithoutHooks) {
  Rig amp(AgentKind::Amp, Status::Working);
  // For an agent without hooks the bell is the only sign, so it sets the status, a reason, the
  // unread mark and a notice together.
  amp.feed("\a");
  proto::SessionInfo info = amp.session->info();
  EXPECT_EQ(Status::NeedsInput, info.status);
  EXPECT_EQ("Bell", info.attention.value_or(""));
  EXPECT_TRUE(info.unread);
  auto notices = amp.sent_of<ServerMsg::Notice>();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(proto::NoticeKind::NeedsInput, notices[0].kind);
  EXPECT_EQ("The agent asked for your attention", notices[0].body);

  Rig claude(AgentKind::Claude, Status::Working);
  claude.feed("\a");
  EXPECT_EQ(Status::Working, claude.session->info().status);
  EXPECT_FALSE(claude.session->info().unread);

  // A bell after the end still marks the session unread, but must not bring it back to NeedsInput
  // or send a notice.
  Rig ended(AgentKind::Amp, Status::Exited);
  ended.feed("\a");
  EXPECT_EQ(Status::Exited, ended.session->info().status);
  EXPECT_TRUE(ended.session->info().unread);
  EXPECT_TRUE(ended.sent_of<ServerMsg::Notice>().empty());
}

TEST(SessionFeed, ADesktopNotificationIsSentOrHeldWhileTheAgentWorks) {
  Rig idle(AgentKind::Codex, Status::Idle);
  // This form carries a title and a body; the notice shows the body, "done".
  idle.feed("\x1b]777;notify;Build;done\a");
  auto notices = idle.sent_of<ServerMsg::Notice>();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(proto::NoticeKind::Done, notices[0].kind);
  EXPECT_EQ("done", notices[0].body);
  EXPECT_TRUE(idle.session->info().unread);

  Rig working(AgentKind::Codex, Status::Working);
  // Read before the feed, so the check on the due time holds however long the feed takes.
  const std::uint64_t before = times::now_ms();
  working.feed("\x1b]9;hello\x1b\\");
  // While the agent works the text is held, with a due time at least 900 ms ahead, and nothing is
  // sent yet.
  EXPECT_TRUE(working.sent().empty());
  auto core = working.session->lock();
  ASSERT_TRUE(core->pending_notice);
  EXPECT_EQ("hello", core->pending_notice->text);
  EXPECT_GE(core->pending_notice->due, before + 900);

  Rig progress(AgentKind::Codex, Status::Idle);
  // A sequence 9 that starts with 4 reports progress, here 50 percent, and is not a message for
  // the user.
  progress.feed("\x1b]9;4;1;50\x1b\\");
  EXPECT_TRUE(progress.sent_of<ServerMsg::Notice>().empty());
}

TEST(SessionFeed, MasksASecretSplitAcrossChunks) {
  Rig rig;
  rig.mask_secrets();
  // feed returns true while it holds bytes back. "s3" may be the start of the secret, so it stays
  // off the screen until the next chunk settles it.
  EXPECT_TRUE(rig.feed("key: s3"));
  EXPECT_FALSE(rig.feed("cret!"));
  EXPECT_EQ("key: " + session_test::kSecretBullets + "!\n", rig.session->screen_lines(*rig.state, false));

  // A held beginning that never completes comes out as it was.
  EXPECT_TRUE(rig.feed(" s3c"));
  // An empty feed stands for the stream going quiet and lets go of what was held.
  EXPECT_FALSE(rig.feed({}));
  EXPECT_EQ("key: " + session_test::kSecretBullets + "! s3c\n", rig.session->screen_lines(*rig.state, false));
}

TEST(SessionFeed, AQuietStreamReleasesItsHeldBytesMasked) {
  Rig rig;
  // The longer value may still come, so its start waits with a whole shorter
  // value behind it; the stream then goes quiet.
  vault::set_extra_values("session-test", {"abc-123456-xyz", "123456"});
  EXPECT_TRUE(rig.feed("> abc-123456"));
  // The quiet rules out the longer value, so "abc-" comes out as it was. The shorter value behind
  // it is complete and must still be masked on release.
  EXPECT_FALSE(rig.feed({}));
  EXPECT_EQ("> abc-" + session_test::kSecretBullets + "\n", rig.session->screen_lines(*rig.state, false));
}

TEST(SessionFeed, SendsTheOutputToViewersAndMarksTheScreen) {
  Rig rig;
  auto viewer = std::make_shared<vorod::FrameQueue>();
  {
    auto core = rig.session->lock();
    // Added directly and not through attach, so the first frame in the queue is the output, with
    // no snapshot or history before it.
    core->viewers.push_back({7, vorod::FrameSender(viewer)});
  }
  rig.feed("hi");
  auto frame = viewer->try_recv();
  ASSERT_TRUE(frame);
  auto msg = wire::decode<ServerMsg>(std::span(**frame).subspan(4));
  ASSERT_TRUE(msg && msg->is<ServerMsg::Output>());
  EXPECT_EQ((wire::Bytes{'h', 'i'}), msg->get_if<ServerMsg::Output>()->data);
  auto core = rig.session->lock();
  // The flag says the saved screen is behind the live one; save_screen clears it.
  EXPECT_TRUE(core->screen_dirty);
  EXPECT_TRUE(core->output_since);
  EXPECT_NE(0u, core->info.last_output_at);
}

TEST(SessionScreen, SavesTheScreenWithSecretsMasked) {
  Rig rig;
  rig.feed("\x1b[31mabc\x1b[0m\r\n");
  rig.session->save_screen(*rig.state);
  auto saved = session_files::read_screen(rig.session->id());
  ASSERT_TRUE(saved);
  // The save redraws the screen from its cells instead of copying the stream: ESC[31m comes back
  // as ESC[0;31m.
  EXPECT_EQ(0u, saved->find("\x1b[0;31mabc\x1b[0m\r\n"));
  EXPECT_FALSE(rig.session->lock()->screen_dirty);

  rig.mask_secrets();
  {
    auto core = rig.session->lock();
    // Feeding the terminal itself goes round the mask on the stream, so the save has to find the
    // secret in the screen's text.
    core->terminal.feed("token s3cret");  // shown before the secret was stored
  }
  rig.session->save_screen(*rig.state);
  saved = session_files::read_screen(rig.session->id());
  EXPECT_EQ(std::string::npos, saved->find("s3cret"));
  EXPECT_NE(std::string::npos, saved->find("token \u2022\u2022\u2022\u2022\u2022\u2022"));
}

// The secret drawn on the screen only: the stream sees an escape (save and
// restore the cursor) between its halves, the screen shows it whole.
constexpr std::string_view kDrawnSecret = "s3\x1b" "7XX\x1b" "8cret\r\n";

TEST(SessionScreen, ACaptureOfTheRowsLeavesTheScrollbackToAFullView) {
  Rig rig;
  rig.mask_secrets();
  // "XX" is drawn after "s3", then the cursor goes back and "cret" covers it, so the row reads
  // s3cret although the stream never had it in one piece.
  std::string flood(kDrawnSecret);
  // Two hundred lines push the secret off the visible rows into the scrollback.
  for (int i = 0; i < 200; ++i) flood += "line " + std::to_string(i) + "\r\n";
  rig.feed(flood);
  {
    auto core = rig.session->lock();
    // The terminal must really hold the secret unmasked; otherwise the checks below would pass
    // without any masking. The block then releases the lock before the session is asked for its
    // lines.
    ASSERT_NE(std::string::npos, term::screen_lines(core->terminal, true).find("s3cret"));
  }
  EXPECT_EQ(std::string::npos, rig.session->screen_lines(*rig.state, false).find("line 0\n"));
  const std::string all = rig.session->screen_lines(*rig.state, true);
  EXPECT_EQ(std::string::npos, all.find("s3cret"));
  // The secret was the first row, so the full view must open with its mask, followed by the first
  // line of the flood.
  EXPECT_EQ(0u, all.find(session_test::kSecretBullets + "\nline 0\n"));
  rig.session->save_screen(*rig.state);
  auto saved = session_files::read_screen(rig.session->id());
  ASSERT_TRUE(saved);
  EXPECT_EQ(std::string::npos, saved->find("s3cret"));
}

TEST(SessionScreen, AFloodsSaveMasksTheScrollbackItCopied) {
  Rig rig;
  rig.mask_secrets();
  const std::filesystem::path folder = paths::session_dir(rig.session->id().text());
  std::filesystem::create_directories(folder);
  auto journal = journal::Journal::create(folder, {}, 0);
  ASSERT_TRUE(journal) << journal.error().text();
  // The session needs a journal here, since the save under test is the one that falls due by the
  // amount of output.
  rig.session->lock()->journal = *journal;
  // Past the output that makes a save due, the drawn secret in every block.
  std::string block(kDrawnSecret);
  while (block.size() < 64 * 1024) block += "a line of output\r\n";
  // The loop also runs when fed equals the limit, so the total always ends up past it, whatever
  // the block's size.
  for (std::uint64_t fed = 0; fed <= journal::kSaveEvery; fed += block.size()) {
    rig.feed(block);
  }
  std::optional<std::string> saved;
  // The save may land after the last feed has returned, so the test polls for the file. The
  // condition also keeps what it read for the checks below.
  ASSERT_TRUE(test_support::wait_until([&] { return (saved = session_files::read_screen(rig.session->id())).has_value(); }))
      << "no save came";
  EXPECT_NE(std::string::npos, saved->find(session_test::kSecretBullets + "\r\na line of output"));
  EXPECT_EQ(std::string::npos, saved->find("s3cret"));
}

TEST(SessionPaste, BracketsForProgramsThatAskAndPressesEnterAfter) {
  Rig rig;
  rig.link();
  // The program turns bracketed paste on; the l form further down turns it off.
  rig.feed("\x1b[?2004h");
  {
    auto core = rig.session->lock();
    EXPECT_TRUE(core->paste("one\ntwo \x1b[31mred"));
  }
  // Inside the brackets the newline stays as it is. The ESC in the text is dropped, leaving "[31m"
  // as plain characters, so pasted text cannot form a closing bracket of its own. The last return
  // is Enter.
  EXPECT_EQ("\x1b[200~one\ntwo [31mred\x1b[201~\r", rig.typed_until("\x1b[201~\r"));

  rig.feed("\x1b[?2004l");
  {
    auto core = rig.session->lock();
    EXPECT_TRUE(core->paste("one\ntwo"));
    EXPECT_TRUE(core->pasted_at);
  }
  // Without brackets the newline is sent as a return, the key a program expects at the end of a
  // line.
  EXPECT_EQ("one\rtwo\r", rig.typed_until("two\r"));
}

TEST(SessionPaste, NothingToPasteIntoWithoutAProgram) {
  Rig rig;
  auto core = rig.session->lock();
  EXPECT_FALSE(core->paste("hello"));
  // A paste that reached nobody must not set the time, or send_input would wait for it to settle.
  EXPECT_FALSE(core->pasted_at);
}

TEST(SessionSendInput, WaitsForTheAgentAndForThePasteToSettle) {
  Rig rig;
  rig.link();
  auto core = rig.session->lock();
  // The pause after a paste is 6000 ms. At 3000 ms the text is refused, and the delivery is set
  // for the paste time plus 6000.
  core->pasted_at = times::now_ms() - 3000;
  EXPECT_FALSE(core->send_input("next"));
  EXPECT_TRUE(core->pending_since);
  // The caller keeps the text in the queue, which the ticker types after the pause.
  EXPECT_EQ(core->pending_delivery, *core->pasted_at + 6000);

  // Now the pause is over: the text is typed, the wait is cleared and a fingerprint is noted, so
  // the prompt can be traced to its typist.
  core->pasted_at = times::now_ms() - 6000;
  EXPECT_TRUE(core->send_input("next"));
  EXPECT_FALSE(core->pending_since);
  ASSERT_EQ(1u, core->typed.size());
  EXPECT_EQ(memory::fingerprint("next"), core->typed.back().fingerprint);

  core->set_status(Status::Working, times::now_ms());
  core->pending_since.reset();
  EXPECT_FALSE(core->send_input("later"));
  // A working agent refuses the text too, but starts no wait: pending_since marks only text held
  // back by a paste.
  EXPECT_FALSE(core->pending_since);
}

TEST(SessionTyped, FingerprintsIgnoreCaseSpacingAndPunctuation) {
  EXPECT_EQ(memory::fingerprint("Fix the build!"), memory::fingerprint("  fix   the build "));
  EXPECT_NE(memory::fingerprint("fix the build"), memory::fingerprint("fix the tests"));
  // Only the first 300 characters count.
  EXPECT_EQ(memory::fingerprint(std::string(300, 'a') + "x"), memory::fingerprint(std::string(300, 'a') + "y"));
  // Text with nothing but whitespace still has a fingerprint, one fixed value.
  EXPECT_EQ(0xcbf29ce484222325ULL, memory::fingerprint(" \t\n "));
  // Accents are folded along with case, so "ç" and "ã" match "c" and "a".
  EXPECT_EQ(memory::fingerprint("Ação rápida"), memory::fingerprint("acao RAPIDA"));
}

TEST(SessionTyped, TheRingKeepsTheSixteenNewest) {
  Rig rig;
  auto core = rig.session->lock();
  // Twenty texts go in and sixteen stay: "text 0" to "text 3" are dropped, which leaves "text 4"
  // at the front.
  for (int i = 0; i < 20; ++i) core->note_typed("text " + std::to_string(i), vorod::kTypedByVoro);
  ASSERT_EQ(16u, core->typed.size());
  EXPECT_EQ(memory::fingerprint("text 4"), core->typed.front().fingerprint);
}

TEST(SessionActivity, KeepsFourHundredEntriesAndWritesEveryOne) {
  Rig rig;
  auto core = rig.session->lock();
  // One entry more than memory keeps: "0" leaves the list, while the file, which is only appended
  // to, has all 401 lines.
  for (int i = 0; i < 401; ++i) vorod::push_activity(*core, *rig.state, ActivityKind::Note{std::to_string(i)});
  ASSERT_EQ(400u, core->activity.size());
  EXPECT_EQ("1", core->activity.front().kind.get_if<ActivityKind::Note>()->text);
  std::ifstream file(paths::session_dir(rig.session->id().text()) / "activity.jsonl");
  int lines = 0;
  for (std::string line; std::getline(file, line);) ++lines;
  EXPECT_EQ(401, lines);
}

TEST(SessionActivity, APromptTheDaemonTypedIsItsOwnOnce) {
  Rig rig;
  auto core = rig.session->lock();
  core->note_typed("Run the tests", vorod::kTypedByVoro);
  // The prompt is matched to the typed text by fingerprint, so the different case does not matter.
  // The match uses up the entry, and the same words later are not credited to the daemon again.
  vorod::push_activity(*core, *rig.state, ActivityKind::Prompt{"run the tests", std::nullopt});
  EXPECT_TRUE(core->activity.back().kind.get_if<ActivityKind::Prompt>()->by->is<proto::Typist::Voro>());
  EXPECT_TRUE(core->typed.empty());

  // With no typed text left to match, the flag decides. It too is spent by one prompt.
  core->user_typed = true;
  vorod::push_activity(*core, *rig.state, ActivityKind::Prompt{"run the tests", std::nullopt});
  EXPECT_TRUE(core->activity.back().kind.get_if<ActivityKind::Prompt>()->by->is<proto::Typist::User>());
  EXPECT_FALSE(core->user_typed);

  // Neither a matching text nor the flag is left, so the typist stays unknown instead of being
  // guessed.
  vorod::push_activity(*core, *rig.state, ActivityKind::Prompt{"something else", std::nullopt});
  EXPECT_FALSE(core->activity.back().kind.get_if<ActivityKind::Prompt>()->by);
}

TEST(SessionActivity, APromptHoldingAStoredSecretIsStillKnownByWhoTypedIt) {
  Rig rig;
  rig.mask_secrets();
  auto core = rig.session->lock();
  core->note_typed("deploy with s3cret", vorod::kTypedByUser);
  // The hook reports the prompt with the secret already masked.
  const std::string reported = "deploy with " + std::string(vault::kMaskText);
  // The noted text held the secret itself and the report holds its mask; the two must still match,
  // and the entry must be used up.
  vorod::push_activity(*core, *rig.state, ActivityKind::Prompt{reported, std::nullopt});
  const auto* prompt = core->activity.back().kind.get_if<ActivityKind::Prompt>();
  ASSERT_TRUE(prompt->by);
  EXPECT_TRUE(prompt->by->is<proto::Typist::User>());
  EXPECT_TRUE(core->typed.empty());
}

TEST(SessionActivity, MasksSecretsInTheFeedTheFileAndTheBroadcast) {
  Rig rig;
  rig.mask_secrets();
  {
    auto core = rig.session->lock();
    vorod::push_activity(*core, *rig.state, ActivityKind::Tool{"Bash", "curl -H s3cret"});
    // The mask is applied before the entry is stored, so the list, the file line and the message
    // sent to clients carry the same text.
    EXPECT_EQ("curl -H " + std::string(vault::kMaskText), core->activity.back().kind.get_if<ActivityKind::Tool>()->detail);
  }
  auto sent = rig.sent_of<ServerMsg::Activity>();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("curl -H " + std::string(vault::kMaskText), sent[0].entry.kind.get_if<ActivityKind::Tool>()->detail);
  std::ifstream file(paths::session_dir(rig.session->id().text()) / "activity.jsonl");
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(std::string::npos, line.find("s3cret"));
}

TEST(SessionStatus, RecordsEveryChangeAndTheTimeSpentWorking) {
  Rig rig;
  auto core = rig.session->lock();
  core->set_status(Status::Working, 1000);
  core->set_status(Status::Working, 1500);  // no change
  core->set_status(Status::Idle, 4000);
  // Working lasted from 1000 to 4000. The repeated call at 1500 must not restart the clock, or
  // this would be 2500.
  EXPECT_EQ(3000u, core->info.working_ms);
  EXPECT_EQ(4000u, core->info.status_since);
  ASSERT_EQ(2u, core->status_history.size());
  std::ifstream file(paths::session_dir(rig.session->id().text()) / "status.jsonl");
  std::string first, second;
  std::getline(file, first);
  std::getline(file, second);
  // Each change is one line, an array of the time and the new status; the repeated Working wrote
  // none.
  EXPECT_EQ("[1000,\"Working\"]", first);
  EXPECT_EQ("[4000,\"Idle\"]", second);
  // With a limit of 1 the newest entry is kept, not the first line of the file.
  auto history = session_files::read_status_history(rig.session->id(), 1);
  ASSERT_EQ(1u, history.size());
  EXPECT_EQ(Status::Idle, history[0].second);
}

}  // namespace
