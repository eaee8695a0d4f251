/*
 * Checks how a recorded agent session becomes an HTML page, a JSON array that can sit inside a
 * script, and a Markdown conversation. Small builders make the session and its moments with fixed
 * times, so expected offsets and texts are plain literals. The page tests pass these and a short
 * recording to the export, then read the constants of the page's script back as JSON. The tests
 * that touch files run in a temporary home, because both the recording and the default target path
 * are found through it.
 */
#include "cli/daemon/session/export.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/times.h"
#include "tests/support/lang.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using nlohmann::json;
using record::Moment;

namespace {

const char* kId = "0a1b2c3d-1111-4000-8000-000000000001";

record::SessionView session() {
  record::SessionView s;
  s.id = kId;
  s.agent_label = "Claude Code";
  s.display_name = "Fix the login";
  s.project = "/work/shop";
  // Milliseconds, the same instant as the 1700000000 seconds in kCast's header, so a moment at
  // 1'700'000'012'500 lies 12.5 s into the recording.
  s.created_at = 1'700'000'000'000;
  s.turns = 2;
  s.tool_calls = 3;
  return s;
}

Moment moment(Moment::Kind kind, std::uint64_t at = 1'700'000'010'000) {
  Moment m;
  m.kind = kind;
  m.at = at;
  return m;
}

Moment text_moment(Moment::Kind kind, std::string text, std::uint64_t at = 1'700'000'010'000) {
  Moment m = moment(kind, at);
  m.text = std::move(text);
  return m;
}

Moment tool(std::string name, std::string detail) {
  Moment m = text_moment(Moment::Kind::Tool, std::move(detail));
  m.tool = std::move(name);
  return m;
}

Moment changes(std::uint32_t files, std::uint32_t added, std::uint32_t removed, bool restore = false) {
  Moment m = moment(Moment::Kind::Changes);
  m.files = files, m.added = added, m.removed = removed, m.restore = restore;
  return m;
}

Moment asked(std::optional<std::string> to, std::string question, std::string answer) {
  Moment m = text_moment(Moment::Kind::Asked, std::move(question));
  m.to = std::move(to);
  m.answer = std::move(answer);
  return m;
}

// The JSON that a `const NAME=` line of the page's script holds.
json script_value(const std::string& page, const std::string& name) {
  std::string key = "const " + name + "=";
  std::size_t at = page.find(key);
  EXPECT_NE(at, std::string::npos) << name;
  // JSON strings cannot hold a raw line break, so the first `;` followed by one ends the value and
  // is never part of its text.
  std::size_t end = page.find(";\n", at);
  std::string text = page.substr(at + key.size(), end - at - key.size());
  // Each pass removes one backslash, so the loop ends even though the search starts again from the
  // front.
  for (std::size_t p; (p = text.find("<\\/")) != std::string::npos;) text.replace(p, 3, "</");
  return json::parse(text);
}

const std::string kCast =
    "{\"version\":2,\"width\":100,\"height\":30,\"timestamp\":1700000000,\"env\":{\"TERM\":\"xterm-256color\"}}\n"
    "[0.5,\"o\",\"hi </script><script>alert(1)</script>\"]\n"
    "not json\n"
    "[2.0,\"r\",\"100x30\"]\n"
    "[65.25,\"o\",\"bye\\u2028\"]\n";

TEST(ExportPage, EscapesTheNameAndKeepsTheScriptClosed) {
  auto s = session();
  // The name also holds something shaped like a template placeholder: inserted text must stay as
  // it is and not be filled in a second time.
  s.display_name = "<b>\"Tom & Jerry\"</b> {{EVENTS}}";
  s.prompt = "do <it>";
  std::string page = record::export_html(s, kCast, {});
  EXPECT_NE(page.find("<title>&lt;b&gt;&quot;Tom &amp; Jerry&quot;&lt;/b&gt; {{EVENTS}} · Voro</title>"),
            std::string::npos);
  EXPECT_NE(page.find("<p class=\"task\">do &lt;it&gt;</p>"), std::string::npos);
  // A closing tag inside an event would end the page's script early, so its raw form must not
  // appear; the parsed event below still gives back the original text.
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  EXPECT_EQ(page.find("\u2028"), std::string::npos);
  json events = script_value(page, "EVENTS");
  ASSERT_EQ(events.size(), 3u);  // the damaged line is left out
  EXPECT_EQ(events[0][2], "hi </script><script>alert(1)</script>");
  EXPECT_NE(page.find("const COLS=100,ROWS=30;"), std::string::npos);
  // 65.25 s loses its fraction and becomes one minute and five seconds, the seconds padded to two
  // digits.
  EXPECT_NE(page.find("<div><b>1m 05s</b><span>recording</span></div>"), std::string::npos);
}

TEST(ExportPage, ADamagedHeaderPlaysInTheDefaultSize) {
  // The header has no width or height and no event follows, so the page falls back to 120 by 36,
  // an empty list and a length of 0s.
  std::string page = record::export_html(session(), "{\"version\":2}\n", {});
  EXPECT_NE(page.find("const COLS=120,ROWS=36;"), std::string::npos);
  EXPECT_EQ(script_value(page, "EVENTS"), json::array());
  EXPECT_NE(page.find("<div><b>0s</b><span>recording</span></div>"), std::string::npos);
}

TEST(ExportPage, MarksEachMomentAndCountsOnlyRealChanges) {
  std::vector<Moment> moments = {
      text_moment(Moment::Kind::Prompt, "\n  Fix the login  \nsecond line", 1'700'000'012'500),
      tool("Bash", "npm test"),
      changes(2, 10, 4),
      changes(3, 1, 99, true),
      asked("other-agent", "Which port?", "8080"),
      moment(Moment::Kind::TurnDone, 1'699'999'000'000),  // before the recording
      moment(Moment::Kind::Other),
  };

  std::string page = record::export_html(session(), kCast, moments);
  json marks = script_value(page, "MARKS");
  // Seven moments give six marks, because the one of kind Other gets none.
  ASSERT_EQ(marks.size(), 6u);
  EXPECT_EQ(marks[0]["kind"], "prompt");
  // The mark takes the first line that has text, trimmed; the empty line before it and the second
  // line are dropped.
  EXPECT_EQ(marks[0]["text"], "Fix the login");
  EXPECT_DOUBLE_EQ(marks[0]["t"].get<double>(), 12.5);
  EXPECT_EQ(marks[1]["text"], "Bash npm test");
  EXPECT_EQ(marks[2]["text"], "Changed 2 file(s) · +10 \u22124");
  EXPECT_EQ(marks[3]["text"], "Restored 3 file(s) · +1 \u221299");
  EXPECT_EQ(marks[4]["kind"], "ask");
  EXPECT_EQ(marks[4]["text"], "Which port? → 8080");
  EXPECT_EQ(marks[5]["text"], "Finished the turn");
  // This moment lies 1000 s before the start; its offset is held at 0 instead of going negative.
  EXPECT_EQ(marks[5]["t"], 0.0);
  // Only the length of the time of day is checked, not its value.
  EXPECT_EQ(marks[0]["clock"].get<std::string>().size(), 5u);
  EXPECT_NE(page.find("<div><b>+10 \u22124</b><span>2 file(s)</span></div>"), std::string::npos);
}

TEST(ExportPage, TranslatesItsLabels) {
  std::string page = test_support::in_lang(i18n::Lang::Es, [] { return record::export_html(session(), kCast, {}); });
  EXPECT_NE(page.find("<html lang=\"es\">"), std::string::npos);
  EXPECT_NE(page.find("saltar silencios"), std::string::npos);
}

TEST(ExportPage, WritesThePageOrSaysThereIsNoRecording) {
  test_support::TempHome home;
  fs::path out = home.path() / "page.html";
  // Must run before the recording is written below: this call needs the session's folder to be
  // without one, and a failed export may leave no page behind.
  Status missing = record::export_page(session(), {}, out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "this agent has no recording (No such file or directory)");
  EXPECT_FALSE(fs::exists(out));
  home.write(fs::path("sessions") / kId / "session.cast", kCast);
  ASSERT_TRUE(record::export_page(session(), {}, out));
  EXPECT_NE(home.read("page.html").find("<title>Fix the login · Voro</title>"), std::string::npos);
  // Missing parent folders are not created. The error is the bare system reason, which tells a
  // failed write from a missing recording.
  Status unwritable = record::export_page(session(), {}, home.path() / "no/such/folder/page.html");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().text(), "No such file or directory");
}

TEST(ExportPage, DefaultPathIsDownloadsOrHome) {
  test_support::TempDir home_dir;
  test_support::ScopedEnv home("HOME", home_dir.path().string());
  fs::path p = record::default_export_path(session());
  EXPECT_EQ(p.parent_path(), home_dir.path());
  // `rfind` with position 0 matches only at the front, so this is a prefix test.
  EXPECT_EQ(p.filename().string().rfind("fix-the-login-", 0), 0u);
  // The date and time in the name change with each run, so only the length is compared, with a
  // sample of the same fixed-width form.
  EXPECT_EQ(p.filename().string().size(), std::string("fix-the-login-2025-03-07-0905.html").size());
  fs::create_directories(home_dir.path() / "Downloads");
  EXPECT_EQ(record::default_export_path(session()).parent_path(), home_dir.path() / "Downloads");
}

TEST(ExportScriptJson, EscapesWhatWouldEndOrBreakAScript) {
  // `\\/` is a valid JSON escape for a slash, so a parser still reads the same string while the
  // HTML parser sees no closing tag.
  EXPECT_EQ(record::script_json({json("</script>"), json("a\u2028b\u2029")}),
            "[\"<\\/script>\",\"a\\u2028b\\u2029\"]");
}

TEST(ExportMarkdown, WritesTheConversation) {
  auto s = session();
  Moment done = moment(Moment::Kind::TurnDone);
  done.message = "Fixed.\n";
  std::vector<Moment> moments = {
      text_moment(Moment::Kind::Prompt, "  Fix the login  "),
      tool("Bash", "a"), tool("Bash", "b"), tool("Read", "c"),
      done,
      tool("Bash", "d"),
      moment(Moment::Kind::TurnDone),  // no message: counts 4 since the prompt
      text_moment(Moment::Kind::Error, " tests failed "),
      changes(1, 5, 2),
      changes(3, 1, 1, true),
      asked("abc", "hidden", "no"),
      asked(std::nullopt, " Deploy? ", "yes"),
  };
  // The first finished turn reports the three tools since the prompt; the second has used one more
  // and reports four, as the count starts again at a prompt and not at a finished turn. The
  // restore and the question put to another agent leave no trace, and only the last folder of the
  // project path is named.
  std::string md = record::export_markdown(s, moments);
  EXPECT_EQ(md,
            "# Fix the login\n"
            "\n_Claude Code · shop · " + times::full_date(s.created_at) + "_\n"
            "\n## You\n\nFix the login\n"
            "\n## Claude Code\n\nFixed.\n\n_3 tools used_\n"
            "\n## Claude Code\n\n_4 tools used_\n"
            "\n> ⚠️ tests failed\n"
            "\n_Changed 1 file (+5 \u22122)_\n"
            "\n> **Asked:** Deploy?\n> **Answer:** yes\n");
}

TEST(ExportMarkdown, NamesTheBranchOfAWorktree) {
  auto s = session();
  s.branch = "fix/login";
  std::string md = record::export_markdown(s, {});
  // With no moments the document ends after the line under the title.
  EXPECT_EQ(md, "# Fix the login\n\n_Claude Code · shop · branch `fix/login` · " + times::full_date(s.created_at) +
                    "_\n");
}

}  // namespace
