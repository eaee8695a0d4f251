// voro-plugin-host as the daemon runs it: modes, usage and compile's line.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/plugin/manifest.h"
#include "core/runner.h"
#include "plugin-host/tests/fixtures.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real voro-plugin-host binary as a child process and checks what its caller sees: exit
// code, standard output, standard error and the files left behind. The host() helper starts the
// binary, and copy_fixture() gives a test a folder of its own to compile in. Success puts the
// result on standard output; a failure exits with 1, leaves standard output empty and explains
// itself on standard error. The expected texts are compared in full nearly throughout, so a change
// of wording in the host shows up here.
const char* kUsage =
    "usage: voro-plugin-host compile <dir> | serve | test <dir> (--tool NAME [JSON] | --event FILE | "
    "--panel ID [--agent FILE] | --command ID [--agent FILE])\n";

// Fails the test only when the program could not be run; a non-zero exit is an ordinary result
// that the caller checks through `code`. After such a failure an empty Finished is returned so
// that the caller can go on. The two minutes leave room for compiling the larger fixtures.
runner::Finished host(std::vector<std::string> args) {
  runner::Command c;
  c.program = VORO_PLUGIN_HOST;
  c.args = std::move(args);
  c.timeout = 120s;
  auto r = runner::run(c);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : runner::Finished{};
}

// A copy of the fixture's folder, so that compiling writes into the test's own.
fs::path copy_fixture(const test_support::TempDir& dir, const std::string& name) {
  fs::path to = dir.path() / name;
  fs::copy(host_test::fixture_dir(name), to, fs::copy_options::recursive);
  // Without a compiled file from the build, a plugin.cwasm found later can only come from the
  // test's own run. Removing a file that is not there is no error.
  fs::remove(to / "plugin.cwasm");
  return to;
}

TEST(PluginHostMain, VersionPrintsTheEngineHash) {
  // Arguments after `version` are ignored, unlike those after `compile`, where a second folder
  // brings up the usage.
  for (auto args : {std::vector<std::string>{"version"}, std::vector<std::string>{"version", "extra"}}) {
    runner::Finished f = host(args);
    EXPECT_EQ(f.code, 0);
    EXPECT_TRUE(std::regex_match(f.out, std::regex("1\\.0\\.0 [0-9a-f]{16}\n"))) << f.out;
  }
}

TEST(PluginHostMain, WrongArgumentsPrintTheUsage) {
  // Mode names are matched with their case, so `Compile` is unknown. `compile` and `test` without
  // a folder are as wrong as no arguments at all.
  for (auto args : {std::vector<std::string>{}, {"Compile", "x"}, {"compile"}, {"compile", "a", "b"},
                    {"--help"}, {"test"}}) {
    runner::Finished f = host(args);
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, kUsage);
  }
}

// A core module, a component made by the component tools, and QuickJS's
// nested components.
TEST(PluginHostMain, CompilePrintsTheRecordAndWritesTheSameFileTwice) {
  runner::Finished version = host({"version"});
  for (const std::string name : {"hello-core", "hello-component", "quickjs"}) {
    test_support::TempDir dir("voro-plugin-main");
    fs::path folder = copy_fixture(dir, name);
    runner::Finished first = host({"compile", folder.string()});
    ASSERT_EQ(first.code, 0) << name << ": " << first.err;
    EXPECT_TRUE(std::regex_match(first.out, std::regex(R"(\{"cwasm_sha256":"[0-9a-f]{64}","engine":"[0-9a-f]{16}"\}\n)")))
        << first.out;
    std::string bytes = dir.read(name + "/plugin.cwasm");
    // The second run finds the plugin.cwasm of the first in its place and must still print the
    // same record and leave the same bytes.
    runner::Finished second = host({"compile", folder.string()});
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(dir.read(name + "/plugin.cwasm"), bytes);
    // The version line starts with "1.0.0 ", which is six characters, so the 16 digits of the
    // engine's hash begin at 6. The record must name that same engine.
    EXPECT_NE(first.out.find("\"engine\":\"" + version.out.substr(6, 16) + "\""), std::string::npos);
  }
}

TEST(PluginHostMain, CompileFailuresAreOneLineAndWriteNothing) {
  test_support::TempDir dir("voro-plugin-main");
  fs::path unwired = copy_fixture(dir, "unwired");
  fs::path empty = dir.path() / "empty";
  fs::create_directory(empty);
  fs::path no_wasm = copy_fixture(dir, "hello-core");
  fs::remove(no_wasm / "plugin.wasm");
  // The whole manifest is read and checked, as installing reads it.
  fs::path unchecked = dir.path() / "bad-manifest";
  fs::copy(host_test::fixture_dir("hello-core"), unchecked, fs::copy_options::recursive);
  fs::remove(unchecked / "plugin.cwasm");
  const std::string bad_manifest = "id = \"Hello!\"\nname = \"Hello\"\nversion = \"0.1.0\"\napi = \"0.1\"\n";
  dir.write("bad-manifest/voro-plugin.toml", bad_manifest);
  // The expected sentence is taken from the parser itself, so the test holds that compile passes
  // it on unchanged, whatever its wording. The assertion makes sure that this manifest really is
  // refused.
  auto refused = plugin::Manifest::parse(bad_manifest);
  ASSERT_FALSE(refused);
  struct Row {
    fs::path folder;
    std::string err;
  };
  // The rows go through the stages of a compile: a missing manifest, a refused one, a missing
  // module, imports that Voro does not offer, and exports that are missing or have the wrong
  // types.
  for (const Row& row : {
           Row{unwired, "This extension does not run on Voro: unknown import `env::missing`\n"},
           Row{no_wasm, "Could not find plugin.wasm for Hello: No such file or directory\n"},
           Row{copy_fixture(dir, "unknown-import"),
               "This extension asks for something Voro does not offer: wasi:http/outgoing-handler@0.2.0.\n"},
           Row{copy_fixture(dir, "async"), "This extension does not run on Voro: it uses the async ABI\n"},
           Row{copy_fixture(dir, "imports-component"),
               "This extension does not run on Voro: it imports the component `voro:helper/lib`\n"},
           Row{copy_fixture(dir, "no-panel"),
               "This extension does not export what Voro expects (call-tool, on-event, run-command, render-panel): "
               "no export `render-panel` found\n"},
           Row{copy_fixture(dir, "wrong-types"),
               "This extension does not export what Voro expects (call-tool, on-event, run-command, render-panel): "
               "type-checking export func `call-tool`: parameter 2: expected string, found u32\n"},
           Row{unchecked, refused.error().text() + "\n"},
           Row{empty, "Could not find voro-plugin.toml in " + empty.string() + ": No such file or directory\n"},
       }) {
    runner::Finished f = host({"compile", row.folder.string()});
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, row.err);
    // The folders were prepared without a compiled file, so finding one here would mean that a
    // failed compile had written it.
    EXPECT_FALSE(fs::exists(row.folder / "plugin.cwasm"));
  }
}

// The test mode with the real sandbox, on the extension an author starts
// from: each action prints what the author expects and exits as a script
// would check it.
TEST(PluginHostMain, TestModeRunsTheRealExtension) {
  test_support::TempDir dir("voro-plugin-main");
  fs::path folder = copy_fixture(dir, "hello");
  dir.write("e.json", R"({"topic":"turn_done","at":1,"project":"/p","agents":[]})");
  // `err` holds only how the message begins, because the JSON parser's own words follow the
  // sentence about invalid tool JSON.
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;  // its beginning
  };
  // The arguments after the folder choose the action. A panel is printed twice, as JSON and then
  // as the text a person would read. A tool that is not in the manifest and JSON that does not
  // parse both end with exit code 1.
  for (const Row& row : {
           Row{{"--tool", "greet", R"({"q":1})"}, 0, "hello\n", ""},
           Row{{"--tool", "nope"}, 1, "", "The manifest has no tool nope.\n"},
           Row{{"--tool", "greet", "{bad"}, 1, "", "The tool JSON is not valid: "},
           Row{{"--panel", "status"},
               0,
               "{\"List\":[{\"title\":\"Hello\",\"detail\":null,\"badge\":null,\"tone\":\"Neutral\",\"url\":null}]}\n"
               "• Hello\n",
               ""},
           Row{{"--command", "ping"}, 0, "{\"Toast\":\"pong\"}\n", ""},
           Row{{"--event", (dir.path() / "e.json").string()}, 0, "ok\n", ""},
           Row{{}, 1, "", "Say what to test: --tool, --event, --panel or --command.\n"},
       }) {
    std::vector<std::string> args{"test", folder.string()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    runner::Finished f = host(args);
    // Every row with arguments has at least two, so reading the second is in range once the list
    // is known not to be empty.
    const std::string what = row.args.empty() ? "no action" : row.args[0] + " " + row.args[1];
    EXPECT_EQ(f.code, row.code) << what << ": " << f.err;
    EXPECT_EQ(f.out, row.out) << what;
    EXPECT_EQ(f.err.substr(0, row.err.size()), row.err) << what;
    // An empty beginning matches any text, so the rows that expect silence need this comparison of
    // the whole.
    if (row.err.empty()) {
      EXPECT_EQ(f.err, "") << what;
    }
  }
}

// The test mode's requests go through the voro beside the host: a host
// copied away from it says so to the extension.
TEST(PluginHostMain, AHostAwayFromVoroMakesNoRequest) {
  test_support::TempDir dir("voro-plugin-away");
  fs::path folder = copy_fixture(dir, "calls");
  // This manifest grants the network host and declares the tool, so neither a missing permission
  // nor an unknown tool can be the reason why no request is made.
  dir.write("calls/voro-plugin.toml",
            "id = \"calls\"\nname = \"Calls\"\nversion = \"0.1.0\"\npublisher = \"voro-tests\"\napi = \"0.1\"\n\n"
            "[permissions]\nnetwork = [\"api.example.com\"]\n\n[[tools]]\nname = \"api\"\ndescription = \"Asks\"\n");
  const fs::path away = dir.path() / "bin" / "voro-plugin-host";
  fs::create_directories(away.parent_path());
  // Only the host is copied, into a new folder, so no voro lies beside it.
  fs::copy_file(VORO_PLUGIN_HOST, away);
  fs::permissions(away, fs::perms::owner_all);
  runner::Command c{.program = away.string(), .args = {"test", folder.string(), "--tool", "api"}, .timeout = 120s};
  Result<runner::Finished> f = runner::run(c);
  ASSERT_TRUE(f) << f.error().text();
  // The missing voro reaches the extension as the answer to its request. The tool call itself
  // succeeds and prints that sentence, hence exit code 0 and the text on standard output.
  EXPECT_EQ(f->code, 0) << f->err;
  EXPECT_EQ(f->out, "voro, which makes the http requests, is not next to voro-plugin-host\n");
}

}  // namespace
