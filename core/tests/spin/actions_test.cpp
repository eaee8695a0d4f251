// The keys under which runs of one shell command are compared.
#include "core/spin/spin.h"

#include <gtest/gtest.h>

#include "core/proto/chat.h"

namespace {

// A missing key means that the command is not compared at all, as with dev servers and commands
// that just inspect.
TEST(SpinCommandKey, NamesTheProgramAndItsSubcommand) {
  struct Case {
    const char* command;
    std::optional<std::string> key;
  };
  // Setup such as "cd app" and assignments is passed over, and the first command that decides
  // gives the key. Wrappers are peeled off: sudo, env, timeout with its 300s and "pnpm exec" leave
  // "jest", and "bash -lc" is read through to its script. Flags are dropped, so "npm test 2>&1 |
  // tail -20" and "npm test" compare as equal. An option's value may stay, as in "kubectl prod
  // apply". An unclosed quote runs to the end, and "#" starts a comment at the start of a word but
  // not inside "make#x".
  const Case cases[] = {
      {"cd app && FOO=1 npm run test -- --watch=false", "npm run test"},
      {"npm test 2>&1 | tail -20", "npm test"},
      {"npm run dev", std::nullopt},
      {"npm start", std::nullopt},
      {"vite", std::nullopt},
      {"git status", std::nullopt},
      {"git -C repo log -5", std::nullopt},
      {"gh pr checks", std::nullopt},
      {"grep -r x .", std::nullopt},
      {"git commit -m x", "git commit"},
      {"sleep 5; curl -s localhost:3000", std::nullopt},
      {"curl -s localhost:3000", "curl"},
      {"sudo -E env NODE_ENV=test timeout 300s pnpm exec jest --ci", "jest"},
      {"bash -lc 'cd x && cargo test --release'", "cargo test"},
      {"node -e 'console.log(1)'", "node -e"},
      {"python -c 'print(1)'", "python -e"},
      {"python -m pytest tests/test_a.py", "python -m pytest"},
      {"python3 manage.py migrate --noinput", "python3 manage.py migrate"},
      {"./scripts/build.sh release", "build.sh release"},
      {"bun scripts/seed.ts", "bun seed.ts"},
      {"bun test", "bun test"},
      {"docker compose up -d", "docker compose up"},
      {"kubectl -n prod apply -f x.yaml", "kubectl prod apply"},
      {"xcodebuild -scheme App -destination x test", "xcodebuild test"},
      {"echo hi; true", std::nullopt},
      {"make 'build", "make build"},
      // Reading the line as a shell does.
      {"npm \\\n  test", "npm test"},
      {"cargo test > out.txt 2>&1 && echo done", "cargo test"},
      {"# just a note\nmake lint", "make lint"},
      {"make#x", "make#x"},
      {"(cd web; pnpm --filter app build)", "pnpm build"},
      {"if true; then cargo build; fi", std::nullopt},  // "if" decides, and only inspects
      {"! npm test", "npm test"},
      {"X=1 Y=2", std::nullopt},
      {"sleep 1 2; curl x", std::nullopt},  // a sleep with two words decides
      {"timeout -s KILL 30 go test ./...", "go test"},
      {"nice -n 10 make", "make"},
      {"npm run-script lint", "npm run lint"},
      {"cargo +nightly test", "cargo test"},
      {"yarn workspace web build", "yarn workspace web"},
      {"deno task check", "deno task check"},
      {"deno scripts/x.ts", "deno x.ts"},
      {"php artisan migrate", "php artisan migrate"},
      {"gh pr create --fill", "gh pr create"},
      {"git -c user.name=x fetch", std::nullopt},
      {"node --inspect server.js", "node server.js"},
      {"python -m http.server 8000", "python -m http.server"},
      {"python -m", "python"},
      {"bash -c", "bash"},
      {"sh -c 'ls -la'", std::nullopt},
      {"ruby -e 'puts 1'", "ruby -e"},
      {"./run.sh", "run.sh"},
      {"/usr/local/bin/mytool --flag", "mytool"},
      {"uv run pytest -q", "pytest"},
      {"npx vite build", std::nullopt},
      {"npx next dev", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Comparing optionals tells a command without a key from one with a wrong key.
    EXPECT_EQ(c.key, spin::command_key(c.command));
  }
}

TEST(SpinActionOf, KeysToolCallsByWhatTheyDo) {
  using chat::ToolView;
  // The wanted action holds a key and, for shell commands, the command text as well.
  struct Case {
    const char* name;
    ToolView view;
    std::optional<spin::Action> want;
  };
  // Shell calls take the key of their command and keep its trimmed text. Edits share the key
  // "edit" whatever the file. Other tools go by name without the "mcp__server__" prefix, plus the
  // action found in their detail text, as in "computer left_click". Reading, listing, searching
  // and screenshots give no action, and "Browser.Screenshot" shows that capitals and a dot do not
  // hide one.
  const Case cases[] = {
      {"Bash", ToolView::Command{"  npm test -- --ci  ", std::nullopt}, spin::Action{"npm test", "npm test -- --ci"}},
      {"Bash", ToolView::Command{"ls -la", std::nullopt}, std::nullopt},
      {"Edit", ToolView::Edit{"a.ts"}, spin::Action{"edit", std::nullopt}},
      {"WebFetch", ToolView::Web{"https://x", false}, spin::Action{"WebFetch", std::nullopt}},
      {"mcp__f__fetch", ToolView::Web{"https://x", false}, spin::Action{"fetch", std::nullopt}},
      {"WebSearch", ToolView::Web{"query", true}, std::nullopt},
      {"Read", ToolView::Read{"a.ts"}, std::nullopt},
      {"Grep", ToolView::Search{"x"}, std::nullopt},
      {"mcp__pw__browser_click", ToolView::Other{"element: Submit"}, spin::Action{"browser_click", std::nullopt}},
      {"mcp__x__list_pages", ToolView::Other{""}, std::nullopt},
      {"mcp__x__read_page", ToolView::Other{""}, std::nullopt},
      {"mcp__x__read_console_messages", ToolView::Other{""}, std::nullopt},
      {"mcp__x__find_text", ToolView::Other{""}, spin::Action{"find_text", std::nullopt}},
      {"mcp__x__Browser.Screenshot", ToolView::Other{""}, std::nullopt},
      {"computer", ToolView::Other{"action: screenshot"}, std::nullopt},
      {"computer", ToolView::Other{"action: left_click, coordinate: [1, 2]"}, spin::Action{"computer left_click", std::nullopt}},
      {"mcp__d__Tap", ToolView::Other{"x: 1, action: double"}, spin::Action{"Tap double", std::nullopt}},
      {"KillShell", ToolView::Other{""}, std::nullopt},
      {"mcp__x__exec", ToolView::Other{""}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The id and the last field are the same in each call, so the result depends on the name and
    // the view alone.
    EXPECT_EQ(c.want, spin::action_of(chat::ToolCall{"id", c.name, c.view, std::nullopt}));
  }
  // With "make " in front the command is 405 characters long, enough to be cut.
  const std::string longer(400, 'x');
  const std::optional<spin::Action> cut =
      spin::action_of(chat::ToolCall{"id", "Bash", ToolView::Command{"make " + longer, std::nullopt}, std::nullopt});
  // Both the action and its command are optional, so both must be present before the size is read.
  ASSERT_TRUE(cut && cut->command);
  // 299 characters and the ellipsis make 300 characters. The ellipsis takes three bytes in UTF-8,
  // so the size in bytes is 302.
  EXPECT_EQ(299u + std::string_view("\u2026").size(), cut->command->size());
  EXPECT_TRUE(cut->command->ends_with("\u2026"));
}

TEST(SpinActionOf, WordHelpers) {
  // The second word joins the script's name when it looks like a subcommand: it starts with a
  // letter and may contain a colon. A flag, a word with a dot, a leading digit or no word at all
  // leaves the name alone.
  EXPECT_EQ("manage.py migrate", spin::script_word("manage.py", "migrate"));
  EXPECT_EQ("manage.py db:seed", spin::script_word("manage.py", "db:seed"));
  EXPECT_EQ("manage.py", spin::script_word("manage.py", "--noinput"));
  EXPECT_EQ("manage.py", spin::script_word("manage.py", "a.b"));
  EXPECT_EQ("manage.py", spin::script_word("manage.py", "9x"));
  EXPECT_EQ("manage.py", spin::script_word("manage.py", std::nullopt));
  // What follows pytest is a test path, which would split runs of the same tool into different
  // keys. For alembic the next word is the operation and belongs in the key.
  EXPECT_EQ("pytest", spin::python_module_key("pytest", "tests"));
  EXPECT_EQ("alembic upgrade", spin::python_module_key("alembic", "upgrade"));
  EXPECT_TRUE(spin::looks_like_path("a.ts"));
  EXPECT_TRUE(spin::looks_like_path("x/y"));
  // A leading dash marks an option, even when its value contains a dot.
  EXPECT_FALSE(spin::looks_like_path("--x=a.b"));
  EXPECT_FALSE(spin::looks_like_path("test"));
  EXPECT_FALSE(spin::looks_like_path(""));
  EXPECT_EQ("zoom", spin::computer_action("action: zoom"));
  // An action with nothing before the comma counts as no action, not as an empty one.
  EXPECT_EQ(std::nullopt, spin::computer_action("action:  , x: 1"));
  // Fields are separated by a comma and a space. Without the space, "action" is part of the value
  // of x.
  EXPECT_EQ(std::nullopt, spin::computer_action("x: 1,action: zoom"));
}

}  // namespace
