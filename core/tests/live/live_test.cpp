/*
 * Checks the short texts shown for a running agent's activity: what a tool is doing, what a
 * permission request asks for, and how long text is cut to one line. The translated tables run
 * each row in English, Spanish and Portuguese by setting the language on a fresh thread, so no
 * override stays behind on the test's own thread. The other tables call the function directly,
 * since their expected texts hold no translated words.
 */
#include "core/live/live.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/proto/session_parts.h"

namespace {

// Runs `body` on a thread whose language is `lang`.
template <typename Body>
void in_language(i18n::Lang lang, Body&& body) {
  // The override belongs to the new thread and ends with it. Joining before returning keeps the
  // captured references valid and finishes one language's check before the next begins.
  std::thread([&] {
    i18n::set_thread_override(lang);
    body();
  }).join();
}

// At 66 characters this is over the limit of 60: the result keeps the first 59, up to the slash
// before main.rs, and adds the ellipsis as the 60th.
const std::string kLong = "a/very/long/path/that/goes/on/and/on/past/sixty/characters/main.rs";

TEST(LiveDescribeTool, Table) {
  struct Case {
    const char* name;
    const char* tool;
    std::string detail;
    const char* en;
    const char* es;
    const char* pt;
  };
  // The detail is reduced to its first non-blank line, trimmed, before it enters the sentence, so
  // "\n  \n  npm test  \nmore" gives "npm test". Tool names match by exact case. A name without a
  // sentence of its own is shown as it is, followed by " · " and the detail if there is one.
  // Planning and device tools drop the detail.
  const Case cases[] = {
      {"two lines show the first", "Read", "src/main.rs\nsrc/lib.rs", "Reading src/main.rs", "Leyendo src/main.rs",
       "Lendo src/main.rs"},
      {"blank lines before the first", "Bash", "\n  \n  npm test  \nmore", "Running npm test", "Ejecutando npm test",
       "Executando npm test"},
      {"a long detail is cut to 60", "Edit", kLong, "Editing a/very/long/path/that/goes/on/and/on/past/sixty/characters/…",
       "Editando a/very/long/path/that/goes/on/and/on/past/sixty/characters/…",
       "Editando a/very/long/path/that/goes/on/and/on/past/sixty/characters/…"},
      {"an empty detail still fills the template", "Bash", "", "Running ", "Ejecutando ", "Executando "},
      {"web search", "WebSearch", "icu casing", "Searching the web icu casing", "Buscando en la web icu casing",
       "Pesquisando na web icu casing"},
      {"delegation", "Task", "review the diff", "Delegating · review the diff", "Delegando · review the diff",
       "Delegando · review the diff"},
      {"plans ignore their detail", "TodoWrite", "1. a\n2. b", "Planning tasks", "Planificando tareas",
       "Planejando tarefas"},
      {"a tool-server tool without detail is its name", "mcp__voro__voro_board_read", "",
       "mcp__voro__voro_board_read", "mcp__voro__voro_board_read", "mcp__voro__voro_board_read"},
      {"a tool-server tool with detail", "mcp__voro__voro_board_read", "tasks\nmore",
       "mcp__voro__voro_board_read · tasks", "mcp__voro__voro_board_read · tasks",
       "mcp__voro__voro_board_read · tasks"},
      {"case matters", "read", "x.txt", "read · x.txt", "read · x.txt", "read · x.txt"},
      {"a device screenshot", "mcp__voro__voro_device_screenshot", "ignored", "Reading the device screen",
       "Leyendo la pantalla del dispositivo", "Lendo a tela do aparelho"},
      {"a device build", "mcp__voro__voro_device_run", "", "Building the app", "Compilando la app",
       "Compilando o app"},
      {"an unknown device tool taps", "mcp__voro__voro_device_swipe", "", "Tapping the device",
       "Tocando el dispositivo", "Tocando no aparelho"},
      {"the bare device prefix is too short to be a device tool", "mcp__voro__voro_device", "",
       "mcp__voro__voro_device", "mcp__voro__voro_device", "mcp__voro__voro_device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_language(i18n::Lang::En, [&] { EXPECT_EQ(c.en, live::describe_tool(c.tool, c.detail)); });
    in_language(i18n::Lang::Es, [&] { EXPECT_EQ(c.es, live::describe_tool(c.tool, c.detail)); });
    in_language(i18n::Lang::PtBr, [&] { EXPECT_EQ(c.pt, live::describe_tool(c.tool, c.detail)); });
  }
}

TEST(LiveRequest, Table) {
  struct Case {
    const char* name;
    const char* text;
    // The second line is optional, and the tests tell an absent line (nullopt) from one that is
    // present but empty ("").
    live::Lines en;
    live::Lines es;
    live::Lines pt;
  };
  // The text splits at the first " · ", and only if the part before it is a listed tool; otherwise
  // it stays whole with no second line. For "WebFetch · a · b" the rest is "a · b", inner
  // separator included. "Read ·   " did split, so its second line is "" and not nullopt.
  const Case cases[] = {
      {"a command", "Bash · rm -rf build", {"Wants to run", "rm -rf build"}, {"Quiere ejecutar", "rm -rf build"},
       {"Quer executar", "rm -rf build"}},
      {"a new file", "Write · notes.md ", {"Wants to create", "notes.md"}, {"Quiere crear", "notes.md"},
       {"Quer criar", "notes.md"}},
      {"an unlisted tool stays whole", "Grep · TODO", {"Grep · TODO", std::nullopt}, {"Grep · TODO", std::nullopt},
       {"Grep · TODO", std::nullopt}},
      {"no separator", "Bash rm -rf build", {"Bash rm -rf build", std::nullopt},
       {"Bash rm -rf build", std::nullopt}, {"Bash rm -rf build", std::nullopt}},
      {"only blanks after the separator", "Read ·   ", {"Wants to read", ""}, {"Quiere leer", ""}, {"Quer ler", ""}},
      {"the first separator splits", "WebFetch · a · b", {"Wants to open", "a · b"}, {"Quiere abrir", "a · b"},
       {"Quer abrir", "a · b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_language(i18n::Lang::En, [&] { EXPECT_EQ(c.en, live::request(c.text)); });
    in_language(i18n::Lang::Es, [&] { EXPECT_EQ(c.es, live::request(c.text)); });
    in_language(i18n::Lang::PtBr, [&] { EXPECT_EQ(c.pt, live::request(c.text)); });
  }
}

TEST(LiveExplainedRequest, SubjectOnlyWhenItAddsSomething) {
  struct Case {
    const char* name;
    std::optional<std::string> subject;
    std::optional<std::string> rest;
  };
  // The subject is trimmed first and left out when blank or already contained in the sentence, by
  // exact case: "src/app.ts" is dropped but "SRC/APP.TS" stays. A subject of several lines shows
  // its first line and " …".
  const Case cases[] = {
      {"no subject", std::nullopt, std::nullopt},
      {"blank subject", "  \n ", std::nullopt},
      {"the sentence names it", "  src/app.ts \n", std::nullopt},
      {"another subject", "config/prod.yaml\nsecond line", "config/prod.yaml …"},
      {"case differs", "SRC/APP.TS", "SRC/APP.TS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the two fields that decide the result are set; the sentence is the same for every row,
    // so the subject alone explains any difference.
    permission::Request request;
    request.sentence = "Edit src/app.ts";
    request.subject = c.subject;
    EXPECT_EQ((live::Lines{"Edit src/app.ts", c.rest}), live::explained_request(request));
  }
}

TEST(LiveOneLine, Table) {
  // At 200 characters this passes the limit of 120, so 119 are kept and the ellipsis is the last
  // one. When more lines follow, the cut line still gets a single ellipsis, while a short first
  // line gets " …" with a space.
  const std::string long_line(200, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"two short lines", "first\nsecond", "first …"},
      {"blanks around one line", "  \n  only  \n\n", "only"},
      {"one long line", long_line, std::string(119, 'x') + "…"},
      {"a long line then more", long_line + "\nmore", std::string(119, 'x') + "…"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, live::one_line(c.text));
  }
}

}  // namespace
