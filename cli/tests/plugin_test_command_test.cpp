// `voro plugin test`: the folder, the cargo build with a stand-in `cargo`
// first on PATH (the real one cannot build wasm32-wasip2 here), the newest
// artefact copied, and the host's arguments and exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/runner.h"
#include "tests/support/temp_home.h"

// POSIX leaves this declaration to the program. It is an array of "NAME=value" strings ended by a
// null pointer, which voro() walks below.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A code of -1 stands for a run that did not start or ended without an exit code; when it did not
// start, err holds the runner's message instead of the program's.
struct Ran {
  int code = -1;
  std::string out, err;
};

class PluginTestCommand : public ::testing::Test {
 protected:
  PluginTestCommand() : tmp_("plugin-test-cmd") {
    bin_ = tmp_.path() / "bin";
    fs::create_directories(bin_);
    folder_ = tmp_.path() / "scoreboard";
    // The presence of Cargo.toml is what makes the command build; the test that removes it sees no
    // build at all.
    tmp_.write("scoreboard/Cargo.toml", "[package]\nname = \"scoreboard\"\n");
  }

  // The stand-in: writes $FAKE_WASM_TEXT as the artefact, or fails.
  void cargo(const std::string& body) {
    const fs::path script = bin_ / "cargo";
    // The stream is a temporary, closed at the end of this statement. The script is therefore
    // complete, and no longer open for writing, before anything executes it; Linux refuses to
    // execute a file that is open for writing.
    std::ofstream(script) << "#!/bin/sh\n" << body;
    fs::permissions(script, fs::perms::owner_all);
  }

  Ran voro(std::vector<std::string> args, const std::string& artefact_text = "component one") {
    runner::Env env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = entry.substr(0, eq);
      // Both are added again below. Keeping the inherited entries would leave two values for one
      // name, and the lookup could find the old one.
      if (name == "PATH" || name == "FAKE_WASM_TEXT") continue;
      env.emplace_back(name, entry.substr(eq + 1));
    }
    env.emplace_back("PATH", bin_.string() + ":/usr/bin:/bin");
    env.emplace_back("FAKE_WASM_TEXT", artefact_text);
    args.insert(args.begin(), "plugin");
    // The working folder is the temporary one, so tests can name the crate simply as "scoreboard"
    // and fixtures by relative paths.
    runner::Command command{.program = VORO_BINARY, .args = args, .cwd = tmp_.path(), .env = env, .timeout = 120s};
    Result<runner::Finished> done = runner::run(command);
    // The failure goes into err, where the tests' own messages print it.
    if (!done) return {-1, "", done.error().text()};
    return {done->code.value_or(-1), done->out, done->err};
  }

  std::string wasm() const { return tmp_.read("scoreboard/plugin.wasm"); }

  test_support::TempDir tmp_;
  fs::path bin_, folder_;
};

// Exits with 9 unless called with exactly these arguments, so a changed build command fails the
// tests. The paths are relative: the artefact lands in the right place only if cargo is started
// inside the plug-in's folder. printf '%s' adds no line end, which keeps the bytes equal to the
// text given.
constexpr const char* kWritesArtefact =
    "[ \"$*\" = \"build --release --quiet\" ] || exit 9\n"
    "mkdir -p target/wasm32-wasip2/release\n"
    "printf '%s' \"$FAKE_WASM_TEXT\" > target/wasm32-wasip2/release/scoreboard.wasm\n";

// With nothing named to test the exit code is 1, yet plugin.wasm is there: the build and the copy
// come before the question.
TEST_F(PluginTestCommand, BuildsCopiesOnlyChangesThenAsksWhatToTest) {
  cargo(kWritesArtefact);
  Ran ran = voro({"test", "scoreboard"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "voro: say what to test: --tool, --event, --panel or --command\n");
  EXPECT_EQ(wasm(), "component one");

  // The same bytes again: plugin.wasm keeps its time.
  const fs::path file = folder_ / "plugin.wasm";
  // Moves the time an hour back so that a rewrite would show; two writes in quick succession could
  // otherwise carry the same time.
  fs::last_write_time(file, fs::last_write_time(file) - 1h);
  // Read back from the file rather than computed, as the file system may round the time it stores.
  const auto before = fs::last_write_time(file);
  // Two options at once get the same answer as none: exactly one thing can be tested per run.
  ran = voro({"test", "scoreboard", "--event", "e.json", "--panel", "summary"});
  EXPECT_EQ(ran.err, "voro: say what to test: --tool, --event, --panel or --command\n");
  EXPECT_EQ(fs::last_write_time(file), before);

  ran = voro({"test", "scoreboard"}, "component two");
  EXPECT_EQ(wasm(), "component two");
}

TEST_F(PluginTestCommand, TheNewestArtefactOfAnyReleaseFolder) {
  cargo("exit 0\n");
  tmp_.write("scoreboard/target/wasm32-wasip2/release/a.wasm", "a");
  tmp_.write("scoreboard/target/other/release/b.wasm", "b");
  tmp_.write("scoreboard/target/release/c.wasm", "c");
  tmp_.write("scoreboard/target/other/debug/d.wasm", "d");
  tmp_.write("scoreboard/target/other/release/.wasm", "e");
  const auto now = fs::file_time_type::clock::now();
  // Only a and b count, and b is the newer by an hour. The other three are newer still but must be
  // passed over: c has no folder between target and release, d is a debug build, and the last is a
  // bare ".wasm", a name without a stem. Wrongly accepting one of them would change the copied
  // text.
  fs::last_write_time(folder_ / "target/wasm32-wasip2/release/a.wasm", now - 2h);
  fs::last_write_time(folder_ / "target/other/release/b.wasm", now - 1h);
  fs::last_write_time(folder_ / "target/release/c.wasm", now);
  fs::last_write_time(folder_ / "target/other/debug/d.wasm", now);
  fs::last_write_time(folder_ / "target/other/release/.wasm", now);
  voro({"test", "scoreboard"});
  EXPECT_EQ(wasm(), "b");
}

TEST_F(PluginTestCommand, BuildFailures) {
  cargo("echo 'error: no target' >&2\nexit 101\n");
  Ran ran = voro({"test", "scoreboard", "--tool", "turns"});
  EXPECT_EQ(ran.code, 1);
  // Searched for rather than compared whole, since cargo's error text and the program's own line
  // share one stream.
  EXPECT_NE(ran.err.find("error: no target\n"), std::string::npos);  // cargo's own output, as it wrote it
  EXPECT_NE(ran.err.find("voro: the plugin did not compile (see above). Missing the target? rustup target add "
                         "wasm32-wasip2\n"),
            std::string::npos)
      << ran.err;

  // A build that succeeds without leaving an artefact is an error of its own.
  cargo("exit 0\n");
  ran = voro({"test", "scoreboard", "--tool", "turns"});
  EXPECT_EQ(ran.err, "voro: cargo did not produce any .wasm in target/*/release\n");

  fs::remove(bin_ / "cargo");
  ran = voro({"test", "scoreboard", "--tool", "turns"});
  // rfind with position 0 matches only at the very start, so this tests a prefix; the rest is the
  // reason, which is not pinned here.
  EXPECT_EQ(ran.err.rfind("voro: could not run cargo: ", 0), 0u) << ran.err;

  // cargo is still missing at this point, so the message also shows that the folder is checked
  // before the build starts.
  ran = voro({"test", "nowhere"});
  EXPECT_EQ(ran.err.rfind("voro: the folder nowhere does not exist: ", 0), 0u) << ran.err;
}

TEST_F(PluginTestCommand, AFolderWithoutCargoTomlIsTestedAsItIs) {
  fs::remove(folder_ / "Cargo.toml");
  tmp_.write("scoreboard/plugin.wasm", "ready");
  tmp_.write("scoreboard/voro-plugin.toml", "not a manifest");
  // If it did run, the compile message would appear in place of the manifest error expected below.
  cargo("exit 7\n");  // never run
  Ran ran = voro({"test", "scoreboard", "--tool", "turns"});
  // The host ran and failed on the manifest: its exit code is ours.
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err.rfind("The voro-plugin.toml is not valid: ", 0), 0u) << ran.err;
  EXPECT_EQ(wasm(), "ready");
}

TEST_F(PluginTestCommand, RunsTheHostOnTheBuiltComponent) {
  // The stand-in copies a component that answers every export.
  cargo("mkdir -p target/wasm32-wasip2/release\n"
        "cp '" + (fs::path(VORO_BINARY).parent_path() / "plugin-fixtures" / "hello-component" / "plugin.wasm").string() +
        "' target/wasm32-wasip2/release/scoreboard.wasm\n");
  // The manifest has to declare the tool as well: the host looks the name up here, which is why
  // "turns" runs and "nope" is refused below.
  tmp_.write("scoreboard/voro-plugin.toml",
             "id = \"scoreboard\"\nname = \"Scoreboard\"\nversion = \"0.1.0\"\npublisher = \"t\"\napi = \"0.1\"\n"
             "[[tools]]\nname = \"turns\"\ndescription = \"Turns\"\n");
  Ran ran = voro({"test", "scoreboard", "--tool", "turns", "{}"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "hello\n");
  // The host's exit code is ours.
  ran = voro({"test", "scoreboard", "--tool", "nope"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "The manifest has no tool nope.\n");
}

// The sample as `voro plugin new` writes it, built by a stand-in that copies
// the counter fixture (the sample's twin in WAT): a finished turn counted,
// the tool and the panel showing it, the store kept between calls.
TEST_F(PluginTestCommand, TheScoreboardSampleCountsATurn) {
  // The constructor has already made scoreboard, and `plugin new` refuses a path that exists.
  fs::remove_all(folder_);
  Ran made = voro({"new", "Scoreboard"});
  ASSERT_EQ(made.code, 0) << made.err;
  cargo("[ \"$*\" = \"build --release --quiet\" ] || exit 9\n"
        "mkdir -p target/wasm32-wasip2/release\n"
        "cp '" + (fs::path(VORO_BINARY).parent_path() / "plugin-fixtures" / "counter" / "plugin.wasm").string() +
        "' target/wasm32-wasip2/release/scoreboard.wasm\n");

  // Every voro() call is a new process that builds and copies again, so a count that survives from
  // one call to the next must have been stored outside the process.
  Ran ran = voro({"test", "scoreboard", "--tool", "turns"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "0 turns finished.\n");
  ran = voro({"test", "scoreboard", "--panel", "summary"});
  // A panel is printed twice: first as JSON, then as plain text.
  EXPECT_EQ(ran.out, "\"Empty\"\n(empty)\n");

  ran = voro({"test", "scoreboard", "--event", "scoreboard/fixtures/turn_done.json"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "ok\n");
  ran = voro({"test", "scoreboard", "--tool", "turns"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "1 turn finished.\n");
  ran = voro({"test", "scoreboard", "--panel", "summary", "--agent", "scoreboard/fixtures/agent.json"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out,
            "{\"Card\":{\"title\":\"1 turn\",\"subtitle\":\"Seen in Login OAuth\",\"fields\":[],\"tone\":\"Neutral\","
            "\"url\":null}}\n1 turn\nSeen in Login OAuth\n");

  // Two agents in one event; then the command clears the count.
  tmp_.write("two.json", R"({"topic":"turn_done","at":1,"project":"/p","agents":[)"
                         R"({"id":"a","name":"A","cli":"claude","status":"idle","project":"/p","branch":null},)"
                         R"({"id":"b","name":"B","cli":"codex","status":"idle","project":"/p","branch":null}]})");
  // One turn for each agent in the event: the count goes from 1 to 3.
  ASSERT_EQ(voro({"test", "scoreboard", "--event", "two.json"}).out, "ok\n");
  tmp_.write("other.json", R"({"topic":"review_done","at":1,"project":"/p","agents":[)"
                           R"({"id":"a","name":"A","cli":"claude","status":"idle","project":"/p","branch":null}]})");
  // The sample's manifest asks for turn_done only. Another topic still answers ok but adds
  // nothing, so the tool below says 3.
  ASSERT_EQ(voro({"test", "scoreboard", "--event", "other.json"}).out, "ok\n");
  EXPECT_EQ(voro({"test", "scoreboard", "--tool", "turns"}).out, "3 turns finished.\n");
  ran = voro({"test", "scoreboard", "--command", "reset"});
  EXPECT_EQ(ran.out, "{\"Toast\":\"Count reset.\"}\n");
  EXPECT_EQ(voro({"test", "scoreboard", "--tool", "turns"}).out, "0 turns finished.\n");
  ran = voro({"test", "scoreboard", "--tool", "score"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "The manifest has no tool score.\n");

  // Rebuilt without changes, plugin.wasm keeps its time; with no option the
  // build runs, then the question.
  const fs::path file = folder_ / "plugin.wasm";
  fs::last_write_time(file, fs::last_write_time(file) - 1h);
  const auto before = fs::last_write_time(file);
  ran = voro({"test", "scoreboard"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "voro: say what to test: --tool, --event, --panel or --command\n");
  EXPECT_EQ(fs::last_write_time(file), before);
}

}  // namespace
