// The keys under which runs of one shell command are compared.
#include "core/spin/spin.h"

#include <gtest/gtest.h>

namespace {

// Leading `cd`, assignments and wrappers such as sudo, env, timeout and `bash -lc` are passed
// over, and flags are dropped. The value of a short flag can remain, as in "kubectl prod apply".
// Inline scripts share "-e", so `python -c` becomes "python -e". An unclosed quote still gives a
// key.
TEST(SpinCommandKey, NamesTheProgramAndItsSubcommand) {
  struct Case {
    const char* command;
    // Empty for commands whose runs are not compared: servers, read-only queries, and a sleep
    // followed by a poll.
    std::optional<std::string> key;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(c.key, spin::command_key(c.command));
  }
}

// Lines are trimmed and keep their order, and the words match in any case. Without a match the
// list is empty.
TEST(SpinErrorLines, KeepsTheLinesThatTellWhatFailed) {
  EXPECT_EQ((std::vector<std::string>{"error: missing semicolon", "1 test FAILED"}),
            spin::error_lines("compiling\n  error: missing semicolon  \nok\n1 test FAILED\n"));
  EXPECT_TRUE(spin::error_lines("all good\n").empty());
}

}  // namespace
