/*
 * Checks how a JSON line about the front app becomes an AppContext, and what is then made of it: a
 * short hint for the user, a text block for the agent, and the project folder it belongs to. Most
 * tests run a table of lines through the parser and then call one of these steps, so a change in
 * parsing can show up as a failure further down. The rest fill the fields directly to reach one
 * rule, such as the fence around a selection. Sessions and recent folders are plain values, and
 * the paths are only compared as names.
 */
#include "core/context/context.h"

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/proto/session.h"

namespace {

using context::AppContext;
using proto::AgentKind;
namespace fs = std::filesystem;

// A failed parse is recorded with its line and a default context is returned, so the caller's
// remaining checks still run. ASSERT_TRUE cannot be used here because it needs a function
// returning void.
AppContext parsed(const std::string& line) {
  std::optional<AppContext> c = AppContext::parse(line);
  EXPECT_TRUE(c) << line;
  return c.value_or(AppContext{});
}

TEST(AppContextParse, ReadsTheHelpersLine) {
  // The unknown key "extra" is ignored and the missing "bundle" becomes an empty string, while a
  // missing "app" refuses the line, as the next test shows.
  AppContext c = parsed(R"({"t":"context","app":"Finder","finder":["/a/b.txt"],"extra":{"x":1}})");
  EXPECT_EQ(c.app, "Finder");
  EXPECT_EQ(c.bundle, "");
  ASSERT_EQ(c.finder.size(), 1u);
  EXPECT_EQ(c.hint(), "From Finder: b.txt");

  // A null url counts as absent, not as a wrong type.
  AppContext full = parsed(R"({"t":"context","app":"Zed","bundle":"dev.zed.Zed","title":"x","file":"/w/a.rs",)"
                         R"("line":12,"selection":"fn a","url":null,"shot":"/t/s.png"})");
  EXPECT_EQ(full.file, fs::path("/w/a.rs"));
  EXPECT_EQ(full.line, 12u);
  EXPECT_EQ(full.selection, "fn a");
  EXPECT_FALSE(full.url);
  EXPECT_EQ(full.shot, fs::path("/t/s.png"));
}

TEST(AppContextParse, RefusesWhatIsNoContext) {
  // For "line", 4294967296 is 2^32, one more than an unsigned 32-bit number holds; it is refused
  // instead of wrapping to 0.
  const char* lines[] = {
      R"({"t":"context","bundle":"x"})",          // no app
      R"({"t":"context","app":""})",              // empty app
      R"({"t":"report","app":"Zed"})",            // another line
      R"({"app":"Zed"})",                         // no "t"
      R"(["t","context"])",                       // not an object
      "garbage",
      R"({"t":"context","app":"Zed","line":-1})",  // wrong types reject the whole object
      R"({"t":"context","app":"Zed","line":4294967296})",
      R"({"t":"context","app":"Zed","line":1.5})",
      R"({"t":"context","app":"Zed","title":3})",
      R"({"t":"context","app":"Zed","finder":["/a",2]})",
      R"({"t":"context","app":"Zed","finder":"/a"})",
  };
  for (const char* line : lines) EXPECT_FALSE(AppContext::parse(line)) << line;
  EXPECT_TRUE(AppContext::parse(R"({"t":"context","app":" "})"));  // white space counts as a name
}

TEST(AppContextParse, CleansBlankAndForeignValues) {
  struct Case {
    const char* url;
    bool kept;
  };
  // The start of the text decides, not a full URL parse: a bare "http" or "file:" is kept, "htt"
  // is not. A dropped url leaves the rest of the context valid.
  const Case urls[] = {{"about:blank", false}, {"file:///tmp/x.html", true}, {"http", true},
                       {"htt", false},         {"file:", true},              {"https://a.b/", true},
                       {"ftp://x", false}};
  for (const Case& c : urls) {
    AppContext got = parsed(std::string(R"({"t":"context","app":"B","url":")") + c.url + "\"}");
    EXPECT_EQ(got.url.has_value(), c.kept) << c.url;
  }
  // Values of only white space become absent. With just the app name left there is nothing to
  // tell, so the hint is absent and the block is empty.
  AppContext blank = parsed(R"({"t":"context","app":"E","selection":"  \n ","title":"   "})");
  EXPECT_FALSE(blank.selection);
  EXPECT_FALSE(blank.title);
  EXPECT_FALSE(blank.hint());
  EXPECT_EQ(blank.render(std::nullopt, AgentKind::Claude), "");
}

TEST(EditorTitle, ReadsFileAndFolder) {
  using Got = std::optional<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    const char* title;
    Got want;
  };
  // A run of marks at the front is removed, then the title is split at the dashes, and a third
  // part such as the editor's name is dropped. A file name with a space is refused on its own but
  // accepted after a folder: "My Notes.txt" fails, "src/My Notes.txt" passes.
  const Case cases[] = {
      {"● main.go — shop", Got({"main.go", "shop"})},
      {"●● main.go — shop", Got({"main.go", "shop"})},
      {"notes.txt - Project - Visual Studio Code", Got({"notes.txt", "Project"})},
      {"  lib.rs  ", Got({"lib.rs", std::nullopt})},
      {"src/My Notes.txt — x", Got({"src/My Notes.txt", "x"})},
      {"Welcome", std::nullopt},
      {"My Notes.txt — x", std::nullopt},
      {"● ● a.go — b", std::nullopt},  // the second mark stays, and "● a.go" holds a space
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(context::editor_title(c.title), c.want) << c.title;
}

TEST(AppContextEditorFile, ReadsTheTitleOnlyForEditors) {
  AppContext c;
  c.app = "Code";
  c.title = "●● main.go — shop";
  c.bundle = "com.microsoft.VSCode";
  EXPECT_EQ(c.editor_file(), "main.go");
  c.bundle = "com.jetbrains.goland";
  EXPECT_EQ(c.editor_file(), "main.go");
  c.bundle = "com.google.Chrome";
  EXPECT_FALSE(c.editor_file());
  c.bundle = "com.Microsoft.VSCode";  // exact, case-sensitive
  EXPECT_FALSE(c.editor_file());
  // A file given by the context wins over the title and needs no editor bundle.
  c.file = "/w/x.go";
  EXPECT_EQ(c.editor_file(), "/w/x.go");
}

TEST(AppContextHint, SaysWhatGoesWithTheTask) {
  struct Case {
    const char* line;
    std::optional<std::string> want;
  };
  // The file is named before the url, and a title alone gives no hint. A url loses its scheme and
  // trailing slashes. A lone Finder item is shown by its name, but "/" has none, so it is counted
  // as "1 item".
  const Case cases[] = {
      {R"({"t":"context","app":"Zed","file":"/w/a.rs","line":7,"selection":"x","shot":"/s.png"})",
       "From Zed: a.rs, line 7 · selected snippet · window screenshot"},
      {R"({"t":"context","app":"Safari","url":"https://example.com/docs///"})", "From Safari: example.com/docs"},
      {R"({"t":"context","app":"Safari","url":"http"})", "From Safari: http"},
      {R"({"t":"context","app":"F","finder":["/a/","/b"]})", "From F: 2 items"},
      {R"({"t":"context","app":"F","finder":["/"]})", "From F: 1 item"},
      {R"({"t":"context","app":"Zed","file":"/w/a.rs","url":"https://x.y"})", "From Zed: a.rs"},
      {R"({"t":"context","app":"Term","title":"bash"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.line).hint(), c.want) << c.line;

  AppContext long_url = parsed(R"({"t":"context","app":"B","url":"https://)" + std::string(70, 'a') + "\"}");
  // The scheme goes first, then 70 characters are cut to 59 plus the ellipsis, 60 in all. The
  // ellipsis takes three bytes in UTF-8, so the limit is one of characters.
  EXPECT_EQ(long_url.hint(), "From B: " + std::string(59, 'a') + "…");

  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ(parsed(R"({"t":"context","app":"F","finder":["/a","/b","/c"],"selection":"s"})").hint(),
            "De F: 3 elementos · fragmento seleccionado");
  // The override belongs to the thread, so without this the later tests on it would get Spanish
  // texts.
  i18n::clear_thread_override();
}

TEST(AppContextRender, WritesTheBlockForTheAgent) {
  AppContext c = parsed(R"({"t":"context","app":"Chrome","bundle":"com.google.Chrome","title":"Docs",)"
                      R"("url":"https://d.io/x","file":"/u/p/src/a.go","line":3,"shot":"/t/my shot.png",)"
                      R"("selection":"x := 1  \n","finder":["/u/p/f.txt"]})");
  // The file is written relative to the given folder, while the Finder item keeps its full path
  // although it lies in the same folder. The end of the selection is trimmed, so the closing fence
  // follows its last visible character directly.
  EXPECT_EQ(c.render(fs::path("/u/p"), AgentKind::Claude),
            "Context (Chrome in the foreground):\n"
            "- File: src/a.go, line 3\n"
            "- Page: Docs (https://d.io/x)\n"
            "- Selected in Finder: /u/p/f.txt\n"
            "- Selected snippet:\n"
            "```go\n"
            "x := 1\n"
            "```\n"
            "- Window screenshot: /t/my shot.png");
  // Here the folder equals the file itself. The relative path would be empty, so the full path is
  // written.
  EXPECT_TRUE(c.render(fs::path("/u/p/src/a.go"), AgentKind::Antigravity)
                  .starts_with("Context (Chrome in the foreground):\n- File: /u/p/src/a.go, line 3\n"));
  // For this agent the screenshot is written as an @ reference with the space escaped; the block
  // for Claude above has the plain path.
  EXPECT_NE(c.render(std::nullopt, AgentKind::Antigravity).find("- Window screenshot: @/t/my\\ shot.png"),
            std::string::npos);
  // Not a browser: the page line has no title; /u/pq is no folder of /u/p.
  c.bundle = "x";
  c.file = "/u/pq/a.go";
  std::string block = c.render(fs::path("/u/p"), AgentKind::Claude);
  EXPECT_NE(block.find("- File: /u/pq/a.go, line 3\n- Page: https://d.io/x\n"), std::string::npos) << block;
}

TEST(AppContextRender, FencesAndCutsTheSelection) {
  auto block = [](const std::string& selection, const char* file) {
    AppContext c;
    c.app = "E";
    c.selection = selection;
    if (file) c.file = file;
    return c.render(std::nullopt, AgentKind::Claude);
  };
  // The fence must be longer than any run of backticks inside, or the selection would close it
  // early: four in the text give five around it.
  EXPECT_NE(block("a ````b", "/x.md").find("`````md\na ````b\n`````"), std::string::npos);
  const std::string over = block(std::string(4001, 'x'), nullptr);
  EXPECT_NE(over.find("```\n" + std::string(4000, 'x') + "\n```\n(selection cut: 4001 characters in total)"),
            std::string::npos);
  // Exactly 4000 characters still fit, so no note is added.
  EXPECT_EQ(block(std::string(4000, 'x'), nullptr).find("selection cut"), std::string::npos);
  // The cut counts characters, not bytes.
  const std::string wide = block(std::string(4001 * 2, 'x').replace(0, 2, "é"), nullptr);
  // Two of the 8002 bytes are replaced by one two-byte letter, which leaves 8002 bytes but 8001
  // characters.
  EXPECT_NE(wide.find("(selection cut: 8001 characters in total)"), std::string::npos);

  struct Case {
    const char* file;
    const char* fence;
  };
  // The tag comes from the extension, matched by case, and an unknown one leaves the fence bare.
  // "/.rs" has no extension, since a leading dot belongs to the name.
  const Case tags[] = {{"/a.rs", "```rust\n"}, {"/a.yml", "```yaml\n"}, {"/a.zsh", "```sh\n"}, {"/a.c", "```\n"},
                       {"/.rs", "```\n"},      {"/a.RS", "```\n"},      {"/x/..", "```\n"},   {"/Makefile", "```\n"}};
  for (const Case& t : tags) {
    const std::string got = block("s", t.file);
    EXPECT_NE(got.find("- Selected snippet:\n" + std::string(t.fence) + "s\n```"), std::string::npos) << t.file;
  }
}

TEST(AppContextRender, ListsManyFinderItems) {
  AppContext c;
  c.app = "Finder";
  for (int i = 0; i < 25; ++i) c.finder.push_back("/f/" + std::to_string(i));
  const std::string block = c.render(std::nullopt, AgentKind::Claude);
  EXPECT_NE(block.find("- Selected in Finder:\n  - /f/0\n"), std::string::npos);
  // Of 25 items the first 20, /f/0 to /f/19, are listed and the other 5 are only counted.
  EXPECT_NE(block.find("  - /f/19\n  - and 5 more"), std::string::npos);
  EXPECT_EQ(block.find("/f/20"), std::string::npos);
}

proto::SessionInfo session(const char* project, const char* cwd, std::vector<std::uint16_t> ports = {}) {
  proto::SessionInfo s;
  s.id = proto::SessionId::random();
  s.project = project;
  s.cwd = cwd;
  s.ports = std::move(ports);
  return s;
}

TEST(ProjectFor, FindsTheFrontAppsProject) {
  // A session counts with both its cwd and its project folder. Two sessions share port 3000 to
  // show that the earlier one wins, and "/w/p/wt" is both a cwd and a recent folder.
  const std::vector<proto::SessionInfo> sessions = {session("/w/p", "/w/p/wt", {5173}), session("/w", "/w", {3000}),
                                                    session("/v", "/v", {3000})};
  const std::vector<fs::path> recent = {"/r/site", "/w/p/wt"};
  struct Case {
    const char* name;
    const char* line;
    std::optional<fs::path> want;
  };
  // A match on a session's cwd yields its project. So for /w/p/wt/a.go the first session would
  // give /w/p, but the recent folder of equal depth wins and gives /w/p/wt. Clues are tried in
  // turn until one finds a root: /z/a and /y find none, then /r/site/b does. A port must fit 16
  // bits, so 65536 names no session.
  const Case cases[] = {
      {"the deepest root", R"({"t":"context","app":"E","file":"/w/p/wt/a.go"})", fs::path("/w/p/wt")},
      {"a session's folder", R"({"t":"context","app":"E","file":"/w/p/x.go"})", fs::path("/w/p")},
      {"the outer project", R"({"t":"context","app":"E","file":"/w/q.go"})", fs::path("/w")},
      {"a recent folder", R"({"t":"context","app":"E","file":"/r/site/i.html"})", fs::path("/r/site")},
      {"no root: the next clue", R"({"t":"context","app":"E","file":"/z/a","finder":["/y","/r/site/b"]})",
       fs::path("/r/site")},
      {"localhost port", R"({"t":"context","app":"B","url":"http://localhost:3000/a?b"})", fs::path("/w")},
      {"port with a plus", R"({"t":"context","app":"B","url":"http://127.0.0.1:+5173#x"})", fs::path("/w/p")},
      {"IPv6 loopback", R"({"t":"context","app":"B","url":"http://[::1]:3000"})", fs::path("/w")},
      {"another host", R"({"t":"context","app":"B","url":"http://example.com:3000/"})", std::nullopt},
      {"no port", R"({"t":"context","app":"B","url":"http://localhost/"})", std::nullopt},
      {"a port too large", R"({"t":"context","app":"B","url":"http://localhost:65536"})", std::nullopt},
      {"the title's folder", R"({"t":"context","app":"Any","title":"a.go — site"})", fs::path("/r/site")},
      {"a title from the editor list only for the file", R"({"t":"context","app":"E","title":"a.go — nowhere"})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(context::project_for(parsed(c.line), sessions, recent), c.want);
  }
  // The folder read from the title never counts as the file.
  AppContext titled = parsed(R"({"t":"context","app":"Zed","bundle":"dev.zed.Zed","title":"/w/p/a.go — nope"})");
  // /w/p/a.go would lie in the project /w/p if the title's path were used, so the empty result
  // proves that it is not.
  EXPECT_FALSE(context::project_for(titled, sessions, recent));
}

TEST(ProjectFor, EqualDepthGoesToTheLaterRoot) {
  // Both sessions' cwd is /w/x: the later root wins.
  const std::vector<proto::SessionInfo> sessions = {session("/w/one", "/w/x"), session("/w/two", "/w/x")};
  // The answer is the project of the matching session, /w/two, not the cwd that matched.
  EXPECT_EQ(context::project_for(parsed(R"({"t":"context","app":"E","file":"/w/x/f"})"), sessions, {}),
            fs::path("/w/two"));
  // Trailing and repeated separators do not matter.
  EXPECT_TRUE(context::within("/w//x/", "/w/x/f"));
  // An empty root contains nothing; otherwise a session without a folder would claim every file.
  EXPECT_FALSE(context::within("", "/w/x/f"));
  // Whole path components are compared, so a shared beginning of a name is not enough.
  EXPECT_FALSE(context::within("/w/x", "/w/xy"));
}

}  // namespace
