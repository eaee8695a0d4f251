// The debug slots in process: what adapter events do to a slot, the texts
// without a live adapter, what the apps see, and the waits.
#include "cli/daemon/debug/slots.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/debug/adapter.h"
#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::json;
using debug::DebugPhase;

// Plays adapter events against a slot with no adapter behind it. Each test draws a random agent id
// and gets its own slot in the process-wide table, with a live session of generation 7. event()
// goes through on_event as an adapter's message would, and with_slot() reads or changes the slot
// under the table's lock.
class Slots : public ::testing::Test {
 protected:
  Slots() {
    std::lock_guard<std::mutex> lock(debug::slots().mu);
    debug::DebugSlot& slot = debug::slots().slots[agent_];
    slot.state.adapter = "LLDB";
    // 7 is the generation that event() sends by default, so plain events count as this start's
    // own. /work/app is the folder that breakpoint paths are later shown against.
    slot.live = debug::LiveDebug{std::nullopt, "/work/app", {}, nullptr, 7, false, false};
  }
  // The table outlives the fixture, so a slot not erased here would stay for the tests that follow
  // in the same process.
  ~Slots() override {
    std::lock_guard<std::mutex> lock(debug::slots().mu);
    debug::slots().slots.erase(agent_);
  }
  // Pass a generation other than 7 to play a message left over from another start.
  void event(const std::string& name, const Json& body, std::uint64_t generation = 7) {
    debug::on_event(daemon_, agent_, generation, name, body);
  }
  // The result is returned by value, so a test compares a copy made under the lock. at() throws
  // once the slot is gone, so this needs the slot to exist.
  template <class F>
  auto with_slot(F f) {
    std::lock_guard<std::mutex> lock(debug::slots().mu);
    return f(debug::slots().slots.at(agent_));
  }

  vorod::StateHandle daemon_ = std::make_shared<vorod::DaemonState>();
  proto::SessionId agent_ = proto::SessionId::random();
};

TEST_F(Slots, OutputEventsKeepTheirLines) {
  // Three raw lines give two kept ones: the \r before \n goes, the line of blanks is dropped, and
  // the lone \r inside the last becomes a space.
  event("output", {{"category", "stdout"}, {"output", "one\r\n   \ntwo\rstill\n"}});
  EXPECT_EQ(2u, with_slot([](auto& s) { return s.output_count; }));
  EXPECT_EQ((std::deque<std::string>{"one", "two still"}), with_slot([](auto& s) { return s.output; }));
  // Telemetry is neither counted nor kept, while the next event, with no category at all, is.
  event("output", {{"category", "telemetry"}, {"output", "hidden\n"}});
  // Text without a final newline still makes a line. 500 characters are cut to 399 plus the
  // ellipsis, 400 in all.
  event("output", {{"output", std::string(500, 'z')}});
  EXPECT_EQ(3u, with_slot([](auto& s) { return s.output_count; }));
  EXPECT_EQ(std::string(399, 'z') + "…", with_slot([](auto& s) { return s.output.back(); }));
  for (int i = 0; i < 45; ++i) event("output", {{"output", "line " + std::to_string(i) + "\n"}});
  EXPECT_EQ(40u, with_slot([](auto& s) { return s.output.size(); }));
  EXPECT_EQ("line 44", with_slot([](auto& s) { return s.output.back(); }));
  EXPECT_EQ(6u, with_slot([](auto& s) { return s.view().output.size(); }));

  // The status text shows the 40 kept lines of the 48 new ones, then none.
  with_slot([](auto& s) {
    s.state.phase = DebugPhase::Running;
    return 0;
  });
  const std::string first = debug::status_text(agent_, 0);
  EXPECT_NE(std::string::npos, first.find("Program output:\n")) << first;
  EXPECT_NE(std::string::npos, first.find("  line 44\n")) << first;
  // Building the first text used up the new lines, so the same call now tells only the phase.
  EXPECT_EQ("Running: nothing has stopped yet (break and continue, or stop).\n", debug::status_text(agent_, 0));
}

TEST_F(Slots, ExitContinuedAndStaleEvents) {
  // An exit only records the code; the phase moves to Ended later, with "terminated".
  event("exited", {{"exitCode", 3}});
  EXPECT_EQ(3, with_slot([](auto& s) { return s.state.exit_code; }));
  EXPECT_EQ(DebugPhase::Starting, with_slot([](auto& s) { return s.state.phase; }));
  // Before the session runs, "continued" must not push the phase from Starting to Running.
  event("continued", Json::object());
  EXPECT_EQ(DebugPhase::Starting, with_slot([](auto& s) { return s.state.phase; }));
  // Generation 6 does not match the live session's 7, so the line is dropped and the count stays
  // 0.
  event("output", {{"output", "from an older start\n"}}, 6);
  EXPECT_EQ(0u, with_slot([](auto& s) { return s.output_count; }));
  event("initialized", Json());
  EXPECT_TRUE(with_slot([](auto& s) { return s.live->initialized; }));

  debug::adapter_gone(*daemon_, agent_, 6);  // an older start's end changes nothing
  EXPECT_TRUE(with_slot([](auto& s) { return s.live.has_value(); }));
  // Ending drops the live part but keeps the slot, which is how the exit code 3 recorded above
  // still reaches the refusal text below.
  event("terminated", Json());
  EXPECT_EQ(DebugPhase::Ended, with_slot([](auto& s) { return s.state.phase; }));
  EXPECT_FALSE(with_slot([](auto& s) { return s.live.has_value(); }));
  auto live = debug::live_session(agent_);
  ASSERT_TRUE(std::holds_alternative<std::string>(live));
  EXPECT_EQ("The session already ended (the program exited with code 3). Begin another with start.",
            std::get<std::string>(live));
  // With nothing live there is no stop to wait for, so the call must return at once; 5 s leaves
  // room for a slow machine and is still far below the 30 s asked for.
  const auto began = std::chrono::steady_clock::now();
  debug::wait_for_stop(agent_, 0, std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

TEST_F(Slots, TheViewShowsBreakpointsAgainstTheProgramsFolder) {
  // Breakpoints are keyed by full path, each with a line and an optional condition.
  with_slot([](auto& s) {
    s.breakpoints["/work/app/src/a.c"] = {{12, std::nullopt}, {3, "i > 1"}};
    s.breakpoints["/elsewhere/b.c"] = {{5, std::nullopt}};
    s.taken = true;
    return 0;
  });
  debug::DebugState view = with_slot([](auto& s) { return s.view(); });
  // Files come in path order, but lines within a file keep the order they were set in (12 before
  // 3), and the condition "i > 1" is not shown.
  EXPECT_EQ((std::vector<std::string>{"/elsewhere/b.c:5", "src/a.c:12", "src/a.c:3"}), view.breakpoints);
  EXPECT_TRUE(view.taken);
  // The folder is part of the live session, so without one the view falls back to full paths.
  with_slot([](auto& s) {
    s.live.reset();
    return 0;
  });
  view = with_slot([](auto& s) { return s.view(); });
  EXPECT_EQ("/work/app/src/a.c:12", view.breakpoints[1]);

  debug::end_session(*daemon_, agent_);
  // An ended session still has a slot and says how it ended; after end_session the answer is the
  // plain kNoSession.
  auto gone = debug::live_session(agent_);
  EXPECT_EQ(debug::kNoSession, std::get<std::string>(gone));
  std::lock_guard<std::mutex> lock(debug::slots().mu);
  debug::slots().slots[agent_];  // for the fixture's end
}

TEST(DebugPaths, ResolveAndShow) {
  test_support::TempDir dir("voro-debug-paths");
  dir.write("main.js", "");
  // A file that exists comes back in canonical form, so the expected path must be canonical too in
  // case the temporary folder lies behind a symlink.
  EXPECT_EQ(std::filesystem::canonical(dir.path()) / "main.js", debug::resolve_path(dir.path(), "./main.js"));
  // A missing file cannot be made canonical: the path is only joined, and its "./" stays.
  EXPECT_EQ(dir.path() / "./gone.js", debug::resolve_path(dir.path(), "./gone.js"));
  EXPECT_EQ(std::filesystem::path("/tmp/x.js"), debug::resolve_path(dir.path(), "/tmp/x.js"));
  EXPECT_EQ("src/a.js", debug::display_path(std::filesystem::path("/p/"), "/p/src/a.js"));
  // The folder must match as whole path components: /p is a prefix of the text /pp/a.js but does
  // not contain it.
  EXPECT_EQ("/pp/a.js", debug::display_path(std::filesystem::path("/p"), "/pp/a.js"));
  EXPECT_EQ("/p/a.js", debug::display_path(std::nullopt, "/p/a.js"));
}

TEST(DebugRefresh, ReasonsFramesAndIds) {
  struct Case {
    Json body;
    std::string want;
  };
  // Known reasons map to a shorter word, a missing or non-string one becomes "pause", and one
  // without a mapping, such as "signal", passes through unchanged.
  const Case cases[] = {{{{"reason", "function breakpoint"}}, "breakpoint"},
                        {{{"reason", "entry"}}, "start"},
                        {{{"reason", "goto"}}, "step"},
                        {Json::object(), "pause"},
                        {{{"reason", 3}}, "pause"},
                        {{{"reason", "signal"}}, "signal"}};
  for (const Case& c : cases) EXPECT_EQ(c.want, debug::reason_word(c.body)) << c.body.dump();

  // The second id is 2^64 - 1, too large for a signed 64-bit id, and the third is not an integer.
  const Json frames = Json::parse(R"([{"id":1,"name":"main","line":4,"source":{"path":"/p/a.c"}},
    {"id":18446744073709551615,"name":3,"line":-2},{"id":2.5},{"id":-4,"name":"x"}])");
  const std::vector<debug::DebugFrame> got = debug::frames_of(frames, std::filesystem::path("/p"));
  // A frame with a bad id is still listed, with "?" for a bad name and 0 for a negative line.
  // frame_ids_of drops such frames, so its second entry, -4, belongs to the fourth frame here.
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ("main", got[0].name);
  EXPECT_EQ("a.c", got[0].file);
  EXPECT_EQ(4u, got[0].line);
  EXPECT_EQ("?", got[1].name);
  EXPECT_EQ(0u, got[1].line);
  EXPECT_EQ((std::vector<std::int64_t>{1, -4}), debug::frame_ids_of(frames));
}

TEST(DebugAdapterChoice, LanguagesAndRefusals) {
  test_support::TempDir dir("voro-debug-choice");
  dir.write("tool/main.go", "package main\n");
  // Neither file makes this a Go folder: the extension is matched in lower case here, and ".go" is
  // a bare name with no extension.
  dir.write("other/Main.GO", "");
  dir.write("other/.go", "");
  EXPECT_EQ(debug::DebugLanguage::Go, debug::decide_language(std::nullopt, dir.path() / "tool"));
  EXPECT_EQ(debug::DebugLanguage::Native, debug::decide_language(std::nullopt, dir.path() / "other"));
  // For a program path the extension's case does not matter, and the file need not exist.
  EXPECT_EQ(debug::DebugLanguage::Node, debug::decide_language(std::nullopt, dir.path() / "src/App.MJS"));
  // A language given outright wins over the extension.
  EXPECT_EQ(debug::DebugLanguage::Python, debug::decide_language(debug::DebugLanguage::Python, dir.path() / "x.go"));

  const debug::EnvMap no_path{{"HOME", "/root"}};
  // Gives a marker text when a plan comes back, so an unexpected success fails as a plain mismatch
  // instead of reading an error that is not there.
  auto refusal = [&](debug::DebugLanguage l, const std::filesystem::path& program) {
    Result<debug::AdapterPlan> plan = debug::choose_debug_adapter(l, program, {}, dir.path(), no_path);
    return plan ? std::string("(a plan)") : plan.error().text();
  };
  EXPECT_EQ("Node is not on the project's PATH", refusal(debug::DebugLanguage::Node, dir.path() / "a.js"));
  EXPECT_EQ("could not find the project's Python", refusal(debug::DebugLanguage::Python, dir.path() / "a.py"));
  EXPECT_EQ(
      "to debug Go Voro uses Delve (dlv), and it is not on the project's PATH; Voro installs nothing on its own",
      refusal(debug::DebugLanguage::Go, dir.path() / "tool"));
  // tool is a folder. The program is checked before the adapter is looked for, so this refusal
  // comes first.
  EXPECT_EQ((dir.path() / "tool").string() + " is not an executable; build it first (with debug symbols) and pass the binary",
            refusal(debug::DebugLanguage::Native, dir.path() / "tool"));
  dir.write("prog", "");
  {
    // Clears the variable for this block, so that a setting on the machine running the tests
    // cannot choose the adapter.
    test_support::ScopedEnv none("VORO_LLDB_DAP", std::nullopt);
    EXPECT_EQ("to debug native code Voro uses LLDB's debug adapter, and the project's PATH has none: it looked for "
              "lldb-dap, lldb-vscode, lldb-dap-NN and lldb-vscode-NN (NN a version, the newest first); Voro installs "
              "nothing on its own",
              refusal(debug::DebugLanguage::Native, dir.path() / "prog"));
    // Set in the user's login profile only, it still chooses.
    Result<debug::AdapterPlan> profiled = debug::choose_debug_adapter(
        debug::DebugLanguage::Native, dir.path() / "prog", {}, dir.path(), {{"VORO_LLDB_DAP", "/opt/lldb/dap"}});
    ASSERT_TRUE(profiled) << profiled.error().text();
    EXPECT_EQ("/opt/lldb/dap", profiled->command.program);
  }
  // The variable's path is taken as given: nothing exists at /nowhere, and a plan still comes
  // back.
  test_support::ScopedEnv chosen("VORO_LLDB_DAP", "/nowhere/lldb-dap");
  Result<debug::AdapterPlan> plan =
      debug::choose_debug_adapter(debug::DebugLanguage::Native, dir.path() / "prog", {"a"}, dir.path(),
                                  {{"B", "2"}, {"A", "1"}});
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ("/nowhere/lldb-dap", plan->command.program);
  // The native launch takes the environment as a list of NAME=value texts sorted by name; Node's,
  // further down, takes an object.
  EXPECT_EQ(R"(["A=1","B=2"])", plan->launch["env"].dump());
  std::vector<std::string> keys;
  for (auto it = plan->launch.begin(); it != plan->launch.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ((std::vector<std::string>{"program", "args", "cwd", "stopOnEntry", "env"}), keys);

  Result<debug::AdapterPlan> node = debug::choose_debug_adapter(debug::DebugLanguage::Node, "/p/app.js", {}, "/p",
                                                                {{"PATH", "/usr/bin"}});
  ASSERT_TRUE(node) << node.error().text();
  EXPECT_EQ(R"({"program":"/p/app.js","args":[],"cwd":"/p","stopOnEntry":false,"runtimeExecutable":"/usr/bin/node",)"
            R"("env":{"PATH":"/usr/bin"}})",
            node->launch.dump());
  EXPECT_EQ(std::vector<std::string>{"dap-node"}, node->command.args);

  // A .venv that is a folder, not an interpreter, is passed over for venv/.
  dir.write(".venv/bin/python/x", "");
  // The stub fails whatever it is asked, so the check for debugpy fails and the refusal names this
  // interpreter.
  dir.write("venv/bin/python", "#!/bin/sh\nexit 1\n");
  std::filesystem::permissions(dir.path() / "venv/bin/python", std::filesystem::perms::owner_all);
  const std::string venv = (dir.path() / "venv/bin/python").string();
  EXPECT_EQ("the project's Python (" + venv + ") does not have debugpy; Voro installs nothing on its own. If the user "
            "wants it, `" + venv + " -m pip install debugpy` fixes it",
            refusal(debug::DebugLanguage::Python, dir.path() / "a.py"));
}

// LLDB's adapter as distributions install it: unversioned names first, then
// the newest version, lldb-dap before lldb-vscode of the same one.
TEST(DebugAdapterChoice, FindsLldbsAdapterByNameThenNewestVersion) {
  struct Case {
    std::vector<std::string> a, b;  // files in two folders of the PATH, in that order
    std::string want;               // "folder/name", or "" for none
  };
  // Versions compare as numbers across both folders: 18 beats 14 and 9, though as text "9" would
  // come last. Equal names go to the earlier folder, and a suffix that is not a plain number
  // ("14.0", "x1", none) rules a file out.
  const Case cases[] = {
      {{"lldb-vscode-14"}, {}, "a/lldb-vscode-14"},
      {{"lldb-dap-30", "lldb-vscode"}, {}, "a/lldb-vscode"},
      {{"lldb-vscode"}, {"lldb-dap"}, "b/lldb-dap"},
      {{}, {"lldb-dap", "lldb-vscode"}, "b/lldb-dap"},
      {{"lldb-vscode-14", "lldb-dap-9"}, {"lldb-vscode-18"}, "b/lldb-vscode-18"},
      {{"lldb-vscode-15"}, {"lldb-dap-15"}, "b/lldb-dap-15"},
      {{"lldb-dap-16"}, {"lldb-dap-16"}, "a/lldb-dap-16"},
      {{"lldb-dap-14.0", "lldb-dap-", "lldb-dap-x1", "lldb-14", "lldb-server-19"}, {}, ""},
      {{"!lldb-dap-20", "lldb-dap-12"}, {}, "a/lldb-dap-12"},  // "!": no execute bit
  };
  for (const Case& c : cases) {
    test_support::TempDir dir("voro-lldb-find");
    for (const auto& [folder, names] : {std::pair{"a", c.a}, {"b", c.b}}) {
      std::filesystem::create_directories(dir.path() / folder);
      for (std::string name : names) {
        const bool runs = name.front() != '!';
        if (!runs) name.erase(0, 1);
        dir.write(std::string(folder) + "/" + name, "#!/bin/sh\n");
        std::filesystem::permissions(dir.path() / folder / name,
                                     runs ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
      }
    }
    // The empty entry and the missing folder must be passed over: b lies behind the first of them
    // and still has to be found.
    const std::string path = (dir.path() / "a").string() + "::" + (dir.path() / "b").string() + ":/nowhere";
    std::optional<std::filesystem::path> found = debug::find_lldb_dap(path);
    const std::string label = ::testing::PrintToString(c.a) + " " + ::testing::PrintToString(c.b);
    if (c.want.empty()) {
      // The message is built only when the check fails, which is when found holds a path to print.
      EXPECT_FALSE(found) << label << " found " << found->string();
    } else {
      ASSERT_TRUE(found) << label;
      EXPECT_EQ(dir.path() / c.want, *found) << label;
    }
  }
}

TEST(DebugAdapterChoice, AStartSendsTheBreakpointsOfSourcesItsAdapterLoads) {
  using debug::DebugLanguage;
  struct Case {
    const char* file;
    DebugLanguage start;
    bool sent;
  };
  // A file goes to a start of its own language. One whose extension tells nothing goes to
  // whichever start there is: Makefile, and also .py, which is a bare name without an extension.
  const Case cases[] = {
      {"/p/app.py", DebugLanguage::Native, false}, {"/p/app.py", DebugLanguage::Python, true},
      {"/p/app.c", DebugLanguage::Native, true},   {"/p/lib/x.HPP", DebugLanguage::Native, true},
      {"/p/app.c", DebugLanguage::Python, false},  {"/p/src/a.ts", DebugLanguage::Node, true},
      {"/p/a.js", DebugLanguage::Native, false},   {"/p/main.go", DebugLanguage::Node, false},
      {"/p/lib.rs", DebugLanguage::Native, true},  {"/p/page.vue", DebugLanguage::Node, true},
      {"/p/Makefile", DebugLanguage::Go, true},    {"/p/.py", DebugLanguage::Native, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sent, debug::loads_source(c.start, c.file)) << c.file << " in " << static_cast<int>(c.start);
  }
}

}  // namespace
