/*
 * Runs the chat text and edit helpers on small literal inputs and compares the exact results. Many
 * tests walk a table of input and expected value, with a trace of the input so a failure names its
 * row. The edit tests go one step further and check the structured views built from patches,
 * change records and script source. The helpers are called directly, without a transcript reader.
 * The state that outlives a call here is the thread's language override, which has to be back on
 * English before later tests compare wording.
 */
#include "core/chat/texts.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/chat/content.h"
#include "core/chat/edits.h"
#include "core/i18n.h"

namespace {

using Json = nlohmann::ordered_json;
using chat::UserText;

// The last line also ends in a newline, so a caller expecting trimmed output has to drop one
// character.
std::string lines_of(std::size_t n) {
  std::string out;
  for (std::size_t i = 1; i <= n; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// The limit counts characters, not bytes: "ééé" is six bytes in UTF-8 yet is cut after two
// letters. The ellipsis comes on top of the limit, so 201 letters become 200 plus the mark, while
// exactly 200 stay as they are.
TEST(ChatTexts, ClipTextCutsByCharacters) {
  EXPECT_EQ(chat::clip_text(std::string(200, 'a'), 200), std::string(200, 'a'));
  EXPECT_EQ(chat::clip_text(std::string(201, 'a'), 200), std::string(200, 'a') + "…");
  EXPECT_EQ(chat::clip_text("ééé", 2), "éé…");
}

TEST(ChatTexts, CommandText) {
  // A shell with -c or -lc is unwrapped to its script, but only if a script follows; python is not
  // treated as a shell, so its words are joined. Non-string words are skipped, and a value that is
  // neither array nor string gives empty text. The j delimiter is needed because the python row
  // contains the sequence that would end a plain raw string.
  const std::pair<const char*, const char*> cases[] = {
      {R"(["bash","-lc","make test"])", "make test"},
      {R"(["/bin/zsh","-c","ls"])", "ls"},
      {R"(["sh","-c"])", "sh -c"},
      {R"j(["python","-c","print(1)"])j", "python -c print(1)"},
      {R"(["git",1,"status"])", "git status"},
      {R"("echo hi")", "echo hi"},
      {"5", ""},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(chat::command_text(Json::parse(input)), want);
  }
}

TEST(ChatTexts, InputSummary) {
  // The path moves ahead of n although it comes second in the input, and it is reduced to its
  // first non-blank line, trimmed. Null values, mixed arrays and empty arrays are left out; if
  // that leaves nothing of a non-empty object, its raw JSON is shown.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"n":3,"path":"\n  src/a.rs  \nmore"})", "path: src/a.rs, n: 3"},
      {R"({"only":null})", R"({"only":null})"},
      {R"({})", ""},
      {R"({"tags":["a","b"],"mixed":["a",1],"empty":[]})", "tags: a, b"},
      {R"("just text")", "just text"},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(chat::input_summary(Json::parse(input)), want);
  }
}

TEST(ChatTexts, StripAnsi) {
  EXPECT_EQ(chat::strip_ansi("\x1b[1;31mred\x1b[0m"), "red");
  // The literal is split after \x07 because b is a hex digit and would otherwise be read as part
  // of the escape.
  EXPECT_EQ(chat::strip_ansi("a\x1b]0;title\x07" "b"), "ab");
  EXPECT_EQ(chat::strip_ansi("a\x1b]0;title\x1b\\b"), "ab");
  // Outside the bracket forms only the escape and the one character after it are removed, so the B
  // stays.
  EXPECT_EQ(chat::strip_ansi("\x1b(Bx"), "Bx");
  EXPECT_EQ(chat::strip_ansi("end\x1b"), "end");
  // A sequence cut off before its final letter is dropped up to the end of the text.
  EXPECT_EQ(chat::strip_ansi("cut\x1b[12"), "cut");
}

TEST(ChatTexts, ClipOutput) {
  // Blank lines at the start go, but the indentation of the first real line stays; whitespace at
  // the end is trimmed.
  EXPECT_EQ(chat::clip_output("\r\n\n  x  \n\n"), "  x");
  EXPECT_EQ(chat::clip_output(lines_of(100)), lines_of(100).substr(0, lines_of(100).size() - 1));
  const std::string clipped = chat::clip_output(lines_of(101));
  EXPECT_NE(clipped.find("line 40\n… 1 lines omitted …\nline 42\n"), std::string::npos) << clipped;
  EXPECT_TRUE(clipped.ends_with("line 101"));
  // The same 40 to 60 split applies to characters: 8001 are given, the first 3200 and last 4800
  // stay, and the single b between them is counted as omitted.
  const std::string wide = std::string(3200, 'a') + std::string(1, 'b') + std::string(4800, 'c');
  EXPECT_EQ(chat::clip_output(wide), std::string(3200, 'a') + "\n… 1 characters omitted …\n" + std::string(4800, 'c'));
}

TEST(ChatTexts, MarkInterrupted) {
  EXPECT_EQ(chat::mark_interrupted("", 130), "(interrupted)");
  EXPECT_EQ(chat::mark_interrupted("out \n", 143), "out\n(interrupted)");
  // Only the interrupted codes trim the text before adding the mark; with another code, or none,
  // it comes back untouched, trailing space included.
  EXPECT_EQ(chat::mark_interrupted("out \n", 1), "out \n");
  EXPECT_EQ(chat::mark_interrupted("out", std::nullopt), "out");
}

TEST(ChatTexts, CleanUserText) {
  struct Case {
    const char* input;
    UserText want;
  };
  // An unclosed reminder swallows the rest of the text. A command name wins over bash input even
  // when it comes later, and gets a leading slash if it has none. Empty output or a blank summary
  // means Skip, whereas text that is empty after removing a reminder stays Plain.
  const Case cases[] = {
      {"<system-reminder>r</system-reminder> words ", {UserText::Kind::Plain, "words"}},
      {"keep <system-reminder>never closed", {UserText::Kind::Plain, "keep"}},
      {"<system-reminder>r</system-reminder>", {UserText::Kind::Plain, ""}},
      {"<command-name>/clear</command-name>", {UserText::Kind::Notice, "/clear"}},
      {"<command-message></command-message>", {UserText::Kind::Notice, "/"}},
      {"<bash-input>ls</bash-input><command-name>x</command-name>", {UserText::Kind::Notice, "/x"}},
      {"<bash-input> ls -la </bash-input>", {UserText::Kind::Notice, "! ls -la"}},
      {"<bash-stdout></bash-stdout><bash-stderr></bash-stderr>", {UserText::Kind::Skip, ""}},
      {"<bash-stdout>out</bash-stdout><bash-stderr>err</bash-stderr>", {UserText::Kind::Notice, "out\nerr"}},
      {"<task-notification><summary> </summary></task-notification>", {UserText::Kind::Skip, ""}},
      {"<task-notification><summary>Task done</summary></task-notification>", {UserText::Kind::Notice, "Task done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(chat::clean_user_text(c.input), c.want);
  }
  // The "! " prefix counts towards the limit of 300 characters, so 298 of the 301 letters remain
  // before the ellipsis.
  const UserText cut = chat::clean_user_text("<bash-input>" + std::string(301, 'x') + "</bash-input>");
  EXPECT_EQ(cut.text, "! " + std::string(298, 'x') + "…");
}

TEST(ChatTexts, ParseTime) {
  // Results are milliseconds since the epoch, and a missing offset reads as UTC. Offsets are
  // subtracted, so 14:34:56+02:00 is 12:34:56Z. Fractions are cut to three digits, with .5 meaning
  // 500. Day 30 of February rolls over to 2 March and second 60 to the next minute, but month 13,
  // hour 24, minute 60 and times before 1970 are rejected.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"2025-03-01T12:34:56Z", 1740832496000u},
      {" 2025-03-01 12:34:56 ", 1740832496000u},
      {"\u00A02025-03-01T12:34:56Z\u2003", 1740832496000u},
      {"2025-03-01T12:34:56.789Z", 1740832496789u},
      {"2025-03-01T12:34:56.5Z", 1740832496500u},
      {"2025-03-01T12:34:56.123456789z", 1740832496123u},
      {"2025-03-01T14:34:56+02:00", 1740832496000u},
      {"2025-03-01T14:34:56+0200", 1740832496000u},
      {"2025-03-01T07:04:56-05:30", 1740832496000u},
      {"2025-03-01T14:34:56+02", std::nullopt},
      {"2025-02-30T00:00:00Z", 1740873600000u},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-01-01T24:00:00Z", std::nullopt},
      {"2025-01-01T00:60:00Z", std::nullopt},
      {"2025-01-01T00:00:60Z", 1735689660000u},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"1970-01-01T00:00:00Z", 0u},
      {"2025-03-01T12:34:56 UTC", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(chat::parse_time(text), want);
  }
}

TEST(ChatEdits, ViewsCapTheirLinesButCountThemAll) {
  // Even positions are removals and odd ones additions, so 300 lines hold 150 of each.
  auto hunk = [](std::size_t n) {
    chat::Hunk h;
    for (std::size_t i = 0; i < n; ++i) h.lines.push_back(i % 2 ? "+a" : "-b");
    return h;
  };
  const chat::ToolView capped = chat::edit_view("f", {hunk(300), hunk(300)}, false);
  const auto* edit = capped.get_if<chat::ToolView::Edit>();
  ASSERT_NE(edit, nullptr);
  ASSERT_EQ(edit->hunks.size(), 2u);
  EXPECT_EQ(edit->hunks[0].lines.size(), 300u);
  // The cap of 400 lines is shared by the hunks: the first uses 300, the second keeps 100 and
  // gains one line for the note.
  EXPECT_EQ(edit->hunks[1].lines.size(), 101u);
  EXPECT_EQ(edit->hunks[1].lines.back(), " … 200 lines omitted …");
  // The counts cover the lines left out too: 150 from each of the two hunks.
  EXPECT_EQ(edit->added, 300u);
  EXPECT_EQ(edit->removed, 300u);
  const chat::ToolView kept = chat::edit_view("f", {hunk(400)}, false);
  const auto* whole = kept.get_if<chat::ToolView::Edit>();
  EXPECT_EQ(whole->hunks[0].lines.size(), 400u);
}

TEST(ChatEdits, Patches) {
  // The move target replaces the path, a bare empty line becomes an empty context line, and
  // reading stops at the end marker, so the file after it is ignored.
  const auto files = chat::parse_patch(
      "*** Begin Patch\n*** Update File: a.txt\n*** Move to: b.txt\n@@ ctx\n keep\n-old\n+new\n\n"
      "*** End Patch\n*** Add File: ignored.txt\n+x\n");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "b.txt");
  ASSERT_EQ(files[0].hunks.size(), 1u);
  EXPECT_EQ(files[0].hunks[0].lines, (std::vector<std::string>{" keep", "-old", "+new", " "}));
  EXPECT_EQ(chat::patch_view("not a patch\nat all"), chat::ToolView(chat::ToolView::Other{"not a patch"}));
}

TEST(ChatEdits, CodexChanges) {
  // A deleted file's content turns into removals and an empty new file into a hunk without lines.
  // In the update the file headers and the no-newline marker are dropped, and the unreadable new
  // start "+x" becomes 0 while the old start 7 is kept.
  const Json changes = Json::parse(R"({
    "gone.txt": {"type": "delete", "content": "a\nb"},
    "new.txt": {"type": "add", "content": ""},
    "x.txt": {"type": "update", "move_path": "y.txt", "unified_diff": "--- a\n+++ b\n@@ -7 +x,2 @@\n-a\n+b\n\\ No newline"}
  })");
  const auto calls = chat::patch_calls(&changes, Json::parse(R"({"stderr":"warn\n"})"), true);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].view, chat::ToolView(chat::ToolView::Edit{"gone.txt", {{1, 0, {"-a", "-b"}}}, 0, 2, false}));
  EXPECT_EQ(calls[1].view, chat::ToolView(chat::ToolView::Edit{"new.txt", {{0, 1, {}}}, 0, 0, true}));
  EXPECT_EQ(calls[2].view, chat::ToolView(chat::ToolView::Edit{"y.txt", {{7, 0, {"-a", "+b"}}}, 1, 1, false}));
  for (const chat::ToolCall& call : calls) {
    EXPECT_EQ(call.name, "apply_patch");
    EXPECT_EQ(call.result, (chat::ToolResult{true, "warn", {}, {}, {}}));
  }
}

TEST(ChatContent, Helpers) {
  // The helpers differ on gaps: text_parts skips blocks without string text, while output_texts
  // and texts_or_empty put an empty string in their place. The results are string views, so the
  // parsed JSON stays in named locals.
  const Json blocks = Json::parse(R"([{"type":"text","text":"a"},{"type":"image"},{"text":5},{"text":"b"}])");
  EXPECT_EQ(chat::text_parts(blocks), (std::vector<std::string_view>{"a", "b"}));
  const Json outputs = Json::parse(R"([{"type":"output_text","text":"hi"},{"type":"output_text"},{"type":"other","text":"x"}])");
  EXPECT_EQ(chat::output_texts(&outputs), (std::vector<std::string_view>{"hi", ""}));
  const Json summary = Json::parse(R"([{"text":"a"},{}])");
  EXPECT_EQ(chat::texts_or_empty(&summary), (std::vector<std::string_view>{"a", ""}));
  EXPECT_TRUE(chat::texts_or_empty(nullptr).empty());
  // The result is the index of the first non-digit; digits running to the end of the text give no
  // value.
  EXPECT_EQ(chat::digits_end("2025-01-02"), 4u);
  EXPECT_EQ(chat::digits_end("2025"), std::nullopt);
  EXPECT_EQ(chat::digits_end(""), std::nullopt);
  EXPECT_EQ(chat::digits_end("T12"), 0u);
}

TEST(ChatTexts, DurationWords) {
  // Time is rounded down, so 3599999 ms is still 59 minutes, and whole hours leave out the
  // minutes.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {59999, "less than a minute"}, {60000, "1 minute"},  {120000, "2 minutes"}, {3599999, "59 minutes"},
      {3600000, "1 h"},              {3660000, "1 h 1 min"}, {7200000, "2 h"},
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(chat::duration_words(ms), want) << ms;
  i18n::set_thread_override(i18n::Lang::Es);
  const std::string spanish = chat::duration_words(120000);
  // English returns before the comparison, so the override does not leak into later tests on this
  // thread.
  i18n::set_thread_override(i18n::Lang::En);
  EXPECT_EQ(spanish, "2 minutos");
}

TEST(ChatTexts, InterruptionNoticeInEveryLanguage) {
  for (const char* text : {"Interrupted by you", "Interrumpido por ti", "Interrompido por você"}) EXPECT_TRUE(chat::is_interrupted_text(text)) << text;
  EXPECT_FALSE(chat::is_interrupted_text("interrupted by you"));
  EXPECT_FALSE(chat::is_interrupted_text(""));
}

TEST(ChatEdits, QuotedLiterals) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"('it\'s')", "it's"},
      {R"("a\nb\tc\\d")", "a\nb\tc\\d"},
      {R"(`x` rest)", "x"},
      {R"("\u00e9")", "\u00e9"},
      {R"("\uzz12!")", "\uFFFD!"},
      {R"("\ud800")", "\uFFFD"},
      {R"("\é")", "é"},
      {R"("open)", std::nullopt},
      {"\"ends\\", std::nullopt},
      {"plain", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(chat::quoted_literal(text), want);
  }
}

TEST(ChatEdits, ExecViews) {
  using V = chat::ToolView;
  // A patch is recognised in backticks, in quotes with escaped newlines, or bare after its begin
  // marker. Other tool calls are listed by distinct name in order of first use, skipping the empty
  // name; code without any falls back to its first non-blank line.
  const std::pair<std::string, V> cases[] = {
      {R"(await tools.exec_command({ cmd: 'echo \'hi\'' }))", V::Command{"echo 'hi'", std::nullopt}},
      {R"(tools.exec_command({"cmd": "ls -la"}))", V::Command{"ls -la", std::nullopt}},
      {"tools.apply_patch(`*** Begin Patch\n*** Add File: a.txt\n+x\n*** End Patch`)",
       V::Edit{"a.txt", {{0, 1, {"+x"}}}, 1, 0, true}},
      {"tools.apply_patch(\"*** Begin Patch\\n*** Update File: b.txt\\n@@\\n-o\\n+n\\n*** End Patch\")",
       V::Edit{"b.txt", {{0, 0, {"-o", "+n"}}}, 1, 1, false}},
      {"patch(*** Begin Patch\n*** Update File: c.txt\n-o\n*** End Patch", V::Edit{"c.txt", {{0, 0, {"-o"}}}, 0, 1, false}},
      {"tools.list_files(); tools.read_file(); tools.list_files(); tools.()", V::Other{"list_files, read_file"}},
      {"\n  just code  \nmore", V::Other{"just code"}},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(chat::exec_view(input), V(want));
  }
}

}  // namespace
