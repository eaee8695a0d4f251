// The Shipyard's daemon side in process: its runners on real shells, the
// views it builds, the saved file with the pin repair, the health watch on
// an injected clock, the refusals of its requests and `voro clis`'s layout.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/clis.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using proto::AgentKind;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so the tests that pass the result to
// std::stoi fail with an exception instead of going on with a made-up pid.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The state behind yard() is shared by the whole process, so it is reset on both sides of every
// test. Scripts and other files the tests need go into user_, which also serves as HOME.
class Shipyard : public ::testing::Test {
 protected:
  // The reset comes first, so the login environment set here is not lost to it. PATH holds just
  // the system folders, which keeps CLIs installed elsewhere on the machine out of the tests.
  void SetUp() override {
    shipyard::reset();
    shipyard::yard().login = {{"PATH", "/usr/bin:/bin"}, {"HOME", user_.path().string()}};
  }
  void TearDown() override { shipyard::reset(); }

  // Writes a shell script and makes it executable, since a plain written file could not be run.
  // The name may contain folders, as in "versions/2.1.3/bin/tool".
  fs::path exec(const std::string& name, const std::string& body) {
    const fs::path p = user_.write(name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  // Runs one command the way a job does. The result is empty when the command succeeds and
  // otherwise holds the lines to show for the failure. The default limit is far above what these
  // commands take, so a timeout needs an explicit smaller limit.
  std::optional<std::vector<std::string>> job(const std::string& command, std::chrono::milliseconds limit = 10min) {
    return shipyard::run_job_shell(nullptr, AgentKind::Codex, command, user_.path(), limit);
  }

  // The order matters: home_env_ reads user_.path() while it is being built, so user_ has to be
  // declared before it.
  test_support::TempHome home_;
  test_support::TempDir user_{"voro-ship-user"};
  test_support::ScopedEnv home_env_{"HOME", user_.path().string()};
};

using Lines = std::vector<std::string>;

// At most six lines are shown for a failed job. An npm code line takes the first place even when
// it lies far above the tail, and the remaining places go to the last lines.
TEST_F(Shipyard, JobErrorLinesPutNpmsCodeFirst) {
  auto numbered = [](int from, int to) {
    Lines out;
    for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
    return out;
  };
  Lines with_code = numbered(1, 40);
  with_code[10] = "npm error code E404";
  struct Case {
    const char* name;
    Lines lines;
    Lines shown;
  };
  const Case cases[] = {
      {"fewer than six", {"a", "b"}, {"a", "b"}},
      {"the last six", numbered(1, 10), numbered(5, 10)},
      {"the code line first", with_code, [] {
         Lines l{"npm error code E404"};
         for (int i = 36; i <= 40; ++i) l.push_back("line " + std::to_string(i));
         return l;
       }()},
      {"an old form kept once", {"npm ERR! code ENOENT", "x"}, {"npm ERR! code ENOENT", "x"}},
  };
  // In the last case the code line is already among the lines shown, so it must not appear a
  // second time.
  for (const Case& c : cases) EXPECT_EQ(c.shown, shipyard::job_error_lines(c.lines)) << c.name;
  // A line made up of nothing but npm's prefixes says nothing and is dropped, also when two
  // prefixes follow each other. Text after the prefix makes the line worth keeping.
  EXPECT_FALSE(shipyard::keeps_line("npm error"));
  EXPECT_FALSE(shipyard::keeps_line("npm error npm ERR!"));
  EXPECT_TRUE(shipyard::keeps_line("npm error code E404"));
}

TEST_F(Shipyard, PathWithoutTheLaunchers) {
  const std::string bin = (paths::clis_dir() / "bin").string();
  // Two entries go here: the empty one between the colons, and the launchers' folder, which is
  // recognised despite its trailing slash. The others keep their order.
  EXPECT_EQ("/usr/bin:/bin", shipyard::path_without_clis_bin("/usr/bin::" + bin + "/:/bin"));
  EXPECT_EQ("/usr/bin", shipyard::path_without_clis_bin(bin + ":/usr/bin"));
  EXPECT_EQ("", shipyard::path_without_clis_bin(""));
}

TEST_F(Shipyard, JobCommandsFailWithWhatTheyPrinted) {
  struct Case {
    const char* command;
    // No value means the command succeeded; otherwise these are the exact lines reported.
    std::optional<Lines> failed;
  };
  // The loops print 100 lines with a code line at 70 or at 10. The one at 70 is still found and
  // put first, while the one at 10 is lost, so just a limited tail of the output is remembered.
  // Fifty equal lines in a row collapse into one, a bare "npm error" is dropped, and a carriage
  // return ends a line like a newline does. Standard error counts as output, and colour codes are
  // removed. The exit code or the interruption is named when nothing was printed.
  const Case cases[] = {
      {"true", std::nullopt},
      {"exit 3", Lines{"Exited with code 3."}},
      {"kill -9 $$", Lines{"It was interrupted."}},
      {"for i in $(seq 1 100); do if [ $i = 70 ]; then echo 'npm error code EFAIL'; else echo l$i; fi; done; exit 1",
       Lines{"npm error code EFAIL", "l96", "l97", "l98", "l99", "l100"}},
      {"for i in $(seq 1 100); do if [ $i = 10 ]; then echo 'npm error code EOLD'; else echo l$i; fi; done; exit 1",
       Lines{"l95", "l96", "l97", "l98", "l99", "l100"}},
      {"for i in $(seq 1 50); do echo same; done; echo '  npm error  '; printf 'a\\rb\\r'; exit 2",
       Lines{"same", "a", "b"}},
      {"echo to stderr >&2; exit 1", Lines{"to stderr"}},
      {"printf '\\033[31mred\\033[0m\\n'; exit 1", Lines{"red"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.failed, job(c.command)) << c.command;
}

// The shell starts a background sleep and waits for it, so both are alive when the limit strikes.
// Ending the shell alone would leave the sleep running for ten minutes.
TEST_F(Shipyard, AJobPastItsLimitEndsWithItsGroup) {
  const fs::path pid = user_.path() / "pid";
  std::optional<Lines> failed = job("sleep 600 & echo $! > '" + pid.string() + "'; echo started; wait", 300ms);
  ASSERT_TRUE(failed);
  // What was printed before the limit is kept, and the reason is added as the last line. Its
  // wording names ten minutes even though this call passed 300 ms.
  EXPECT_EQ((Lines{"started", "Ran past 10 minutes and was interrupted."}), *failed);
  const pid_t child = std::stoi(read_file(pid));
  // Signal 0 delivers nothing and just asks whether the process exists. The check is repeated
  // because a killed orphan stays visible until its new parent has collected it.
  EXPECT_TRUE(test_support::wait_until([&] { return ::kill(child, 0) != 0; }));
}

// The shell exits with 0 at once, but the subshell inherits its output pipe and holds it open for
// 600 seconds. A runner that waited for the end of the pipe would hang here. The job must count as
// a success, and the leftover child must still be ended.
TEST_F(Shipyard, AJobWhoseChildHoldsThePipeEndsAfterTheExit) {
  const fs::path pid = user_.path() / "pid";
  EXPECT_EQ(std::nullopt, job("(sleep 600; echo late) & echo $! > '" + pid.string() + "'; echo done"));
  const pid_t child = std::stoi(read_file(pid));
  EXPECT_TRUE(test_support::wait_until([&] { return ::kill(child, 0) != 0; }));
}

// The one real wait of the probe's 8 seconds.
TEST_F(Shipyard, AHangingProbeIsKilledWithItsGroupAtEightSeconds) {
  const fs::path pid = user_.path() / "pid";
  const fs::path hang = exec("hang", "sleep 600 & echo $! > '" + pid.string() + "'\necho 1.2.3\nwait");
  const auto start = std::chrono::steady_clock::now();
  // The script prints a version before it hangs, yet a probe that runs out of time gives no output
  // at all, not the part read so far.
  EXPECT_FALSE(shipyard::run_probe(hang, {"--version"}));
  // Just the lower bound is checked, because a busy machine may take longer than 8 seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 8s);
  const pid_t child = std::stoi(read_file(pid));
  EXPECT_TRUE(test_support::wait_until([&] { return ::kill(child, 0) != 0; }));
  // Exiting with 1 is different from hanging: the text comes back whole, with its newline, and ok
  // tells that the status was not zero.
  std::optional<shipyard::ProbeOutput> quick = shipyard::run_probe(exec("ok", "echo 'v1.0.1 (tool)'; exit 1"), {});
  ASSERT_TRUE(quick);
  EXPECT_FALSE(quick->ok);
  EXPECT_EQ("v1.0.1 (tool)\n", quick->text);
}

// The copy creates the missing parent folders a/b. When the destination exists it is replaced, not
// merged, so dst/old must be gone afterwards. A failure comes back as text, and no value means
// success.
TEST_F(Shipyard, CopyTreeReplacesTheDestination) {
  user_.write("src/bin/tool", "new");
  user_.write("dst/old", "old");
  EXPECT_EQ(std::nullopt, shipyard::copy_tree(user_.path() / "src", user_.path() / "a/b/dst"));
  EXPECT_EQ("new", user_.read("a/b/dst/bin/tool"));
  EXPECT_EQ(std::nullopt, shipyard::copy_tree(user_.path() / "src", user_.path() / "dst"));
  EXPECT_FALSE(fs::exists(user_.path() / "dst/old"));
  std::optional<std::string> missing = shipyard::copy_tree(user_.path() / "none", user_.path() / "x");
  ASSERT_TRUE(missing);
  // The error is the text of the cp program itself, which starts with its name.
  EXPECT_EQ(0u, missing->find("cp: ")) << *missing;
}

// The update command is `true`, so nothing is really updated. What counts is the copy of the
// installed version that is set aside and recorded along the way.
TEST_F(Shipyard, AnUpdateKeepsTheInstalledVersionFirst) {
  struct Case {
    const char* name;
    const char* file;
    shipyard::Source source;
    const char* kept;  // under clis/; "" for none
  };
  // When the path contains a folder named after the version, that folder is kept with its layout,
  // so bin/tool stays below 2.1.3. Without such a folder the single file is copied and named after
  // the CLI. An npm install gets no copy.
  const Case cases[] = {
      {"its own version folder", "versions/2.1.3/bin/tool", shipyard::Source::Installer, "claude/2.1.3/bin/tool"},
      {"a single file", "plain/bin/tool", shipyard::Source::Installer, "claude/2.1.3/claude"},
      {"npm keeps nothing", "lib/node_modules/tool", shipyard::Source::Npm, ""},
  };
  for (const Case& c : cases) {
    // Both the records and the folder on disk are cleared, so that a copy left by the previous
    // case cannot satisfy this one.
    shipyard::reset();
    fs::remove_all(paths::clis_dir());
    const fs::path file = exec(c.file, "echo 2.1.3");
    shipyard::DetectedCli installed{file, file, "2.1.3", 1, 1, c.source};
    EXPECT_EQ(std::nullopt, shipyard::update_keeping_previous(AgentKind::Claude, installed, "true").run(nullptr))
        << c.name;
    std::vector<shipyard::KeptCopy> kept;
    {
      shipyard::Guard lock(shipyard::yard().mu);
      for (const shipyard::Record& r : shipyard::yard().state.clis) kept = r.kept;
    }
    if (*c.kept == '\0') {
      EXPECT_TRUE(kept.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(1u, kept.size()) << c.name;
    EXPECT_EQ(paths::clis_dir() / c.kept, kept[0].exec) << c.name;
    // A recorded path is of no use without its file, so the copy itself is checked too.
    EXPECT_TRUE(fs::is_regular_file(kept[0].exec)) << c.name;
  }
}

shipyard::Record record(AgentKind kind) {
  shipyard::Record r;
  r.kind = kind;
  return r;
}

// The view picks from the stored notes by comparing them with the installed and the latest
// version, and it must cope with either of them being unknown.
TEST_F(Shipyard, TheViewShowsWhatAnUpdateBrings) {
  auto notes = [](std::vector<std::string> versions) {
    std::vector<shipyard::Change> out;
    // The entry called "empty" gets no lines, which stands for a release without notes.
    for (const std::string& v : versions) out.push_back({v, v == "empty" ? Lines{} : Lines{"about " + v}});
    return out;
  };
  auto shown = [](const shipyard::CliState& view) {
    std::string out;
    for (const shipyard::Change& c : view.changes) out += c.version + " ";
    return out;
  };
  shipyard::ShipyardState s;
  shipyard::Record r = record(AgentKind::Codex);
  r.latest = shipyard::Stamped<std::string>{1, "2.0.3"};
  r.notes = shipyard::Stamped<std::vector<shipyard::Change>>{1, notes({"2.0.4", "2.0.3", "empty", "2.0.2", "2.0.1"})};
  s.clis.push_back(r);
  s.detected[AgentKind::Codex] = {"/bin/codex", "/real/codex", "2.0.1", 1, 1, shipyard::Source::Npm};
  // From installed 2.0.1 to latest 2.0.3: 2.0.4 lies beyond the latest, 2.0.1 is already there and
  // the entry without lines has nothing to show. That leaves 2.0.3 and 2.0.2, in the order stored.
  EXPECT_EQ("2.0.3 2.0.2 ", shown(shipyard::cli_state(s, AgentKind::Codex)));
  // With nothing newer to bring, the view shows the notes of the installed version itself.
  s.detected[AgentKind::Codex].version = "2.0.3";
  shipyard::CliState up_to_date = shipyard::cli_state(s, AgentKind::Codex);
  EXPECT_EQ("2.0.3 ", shown(up_to_date));
  EXPECT_EQ("2.0.3", up_to_date.latest);
  EXPECT_EQ(fs::path("/bin/codex"), up_to_date.installed->path);
  // Without an installed version there is nothing to compare with, so neither changes nor a
  // previous version are offered, although the latest is known.
  s.detected[AgentKind::Codex].version.reset();
  shipyard::CliState unknown = shipyard::cli_state(s, AgentKind::Codex);
  EXPECT_TRUE(unknown.changes.empty());
  EXPECT_FALSE(unknown.previous);
  // Amp has no record and no detection here. Its view must come back with empty fields.
  shipyard::CliState never = shipyard::cli_state(s, AgentKind::Amp);
  EXPECT_FALSE(never.installed || never.latest || never.signed_in || never.job);
  // A job whose failed field has a value is over. It stays in the view so that its lines can be
  // read.
  s.jobs[AgentKind::Amp] = shipyard::Job{shipyard::Action::Install{}, "npm install -g x", 5, "", Lines{"boom"}};
  EXPECT_EQ(Lines{"boom"}, shipyard::cli_state(s, AgentKind::Amp).job->failed);
}

// Both kinds get the same record, but the versions merely seen are offered for Claude and not for
// Grok, where just the kept copy counts.
TEST_F(Shipyard, VersionsToBringBackFollowTheCli) {
  shipyard::ShipyardState s;
  const fs::path kept = user_.write("kept/claude", "x");
  for (AgentKind kind : {AgentKind::Claude, AgentKind::Grok}) {
    shipyard::Record r = record(kind);
    r.seen = {{"1.2.0", 1}, {"1.10.0", 2}};
    // The file of 0.8.0 does not exist, so that version must not be offered even though the record
    // lists it.
    r.kept = {{"0.9.0", kept}, {"0.8.0", user_.path() / "gone"}};
    s.clis.push_back(r);
  }
  s.own_versions[AgentKind::Claude] = {{"1.2.0", kept}};
  // The kept copy comes first, then 1.10.0 ahead of 1.2.0. The latter is both seen and among the
  // CLI's own versions, yet it is listed once.
  EXPECT_EQ((Lines{"0.9.0", "1.10.0", "1.2.0"}), shipyard::versions_to_bring_back(s, AgentKind::Claude));
  EXPECT_EQ((Lines{"0.9.0"}), shipyard::versions_to_bring_back(s, AgentKind::Grok));
}

// Each request is turned down with a text of its own, and the check for the codex folder at the
// end shows that nothing was prepared on disk.
TEST_F(Shipyard, RequestsThatStartNothing) {
  {
    shipyard::Guard lock(shipyard::yard().mu);
    shipyard::Record r = record(AgentKind::Codex);
    r.seen = {{"1.2.0", 1}};
    shipyard::yard().state.clis.push_back(r);
  }
  struct Case {
    AgentKind kind;
    shipyard::Action action;
    std::string refusal;
  };
  // Codex has seen 1.2.0, and a pin has to name it exactly: neither the shorter "1.2" nor the same
  // version with text after it matches. Grok has no record here, so even 1.2.0 is unknown for it.
  const Case cases[] = {
      {AgentKind::Shell, shipyard::Action::Install{}, "The Shipyard does not look after Terminal."},
      {AgentKind::Codex, shipyard::Action::Update{}, "Codex is not installed."},
      {AgentKind::Codex, shipyard::Action::Pin{"1.2"},
       "Version «1.2» of Codex is not among those Voro can bring back."},
      {AgentKind::Codex, shipyard::Action::Pin{"1.2.0 && true"},
       "Version «1.2.0 && true» of Codex is not among those Voro can bring back."},
      {AgentKind::Grok, shipyard::Action::Pin{"1.2.0"}, "Version «1.2.0» of Grok Build is not among those Voro can bring back."},
  };
  for (const Case& c : cases) {
    Status got = shipyard::handle_action(nullptr, c.kind, c.action);
    ASSERT_FALSE(got) << c.refusal;
    EXPECT_EQ(c.refusal, got.error().text());
  }
  {
    shipyard::Guard lock(shipyard::yard().mu);
    // With its failed field empty the job counts as still running. It blocks every request of this
    // test that follows, even an unpin, and the refusal names the version the running job
    // prepares.
    shipyard::yard().state.jobs[AgentKind::Codex] =
        shipyard::Job{shipyard::Action::Pin{"1.2.0"}, "npm", 1, "", std::nullopt};
  }
  Status busy = shipyard::handle_action(nullptr, AgentKind::Codex, shipyard::Action::Unpin{});
  ASSERT_FALSE(busy);
  EXPECT_EQ("Preparing 1.2.0 Codex; wait for it to finish.", busy.error().text());
  EXPECT_FALSE(fs::exists(paths::clis_dir() / "codex"));
}

TEST_F(Shipyard, PinWritesTheLauncherAndUnpinRemovesIt) {
  const fs::path copy = exec("copy/codex", "echo 'codex-cli 0.40.0'");
  ASSERT_TRUE(shipyard::pin_to(AgentKind::Codex, "0.40.0", copy));
  const fs::path launcher = paths::clis_dir() / "bin/codex";
  EXPECT_EQ(fs::perms(0755), fs::status(launcher).permissions() & fs::perms::mask);
  // verify_copy gives no value when the version matches, and value_or turns that into the expected
  // text. A mismatch would show its own message here. The version comes from running the launcher,
  // which proves that it leads to the copy.
  EXPECT_EQ("0.40.0", shipyard::verify_copy(launcher, "0.40.0").value_or("0.40.0"));
  EXPECT_EQ("The copy says it is 0.40.0, not 0.41.0.", shipyard::verify_copy(launcher, "0.41.0"));
  // Exiting with 0 is not enough: without a version in the output the copy counts as not
  // answering.
  EXPECT_EQ("The copy of 1.0 did not answer.", shipyard::verify_copy(exec("mute", "exit 0"), "1.0"));
  ASSERT_TRUE(shipyard::handle_action(nullptr, AgentKind::Codex, shipyard::Action::Unpin{}));
  EXPECT_FALSE(fs::exists(launcher));
  // The views come in a fixed order, with Claude at 0, Codex at 1 and Antigravity at 2.
  EXPECT_FALSE(shipyard::cli_states()[1].pinned);
  // Again, with nothing to remove.
  EXPECT_TRUE(shipyard::handle_action(nullptr, AgentKind::Codex, shipyard::Action::Unpin{}));
}

TEST_F(Shipyard, LoadingRepairsPinsAndKeepsTheRestOfADamagedFile) {
  const fs::path kept = exec("kept/claude", "echo 2.0.9");
  // Four entries, each in a different state: an old kind name with a pin but no copy, one without
  // a kind, a pin with both copy and launcher, and a pin whose copy exists but whose launcher does
  // not. One unusable entry must not cost the others.
  const std::string file = R"({"clis": [)"
                           R"({"kind": "Gemini", "pinned": "1.2.3", "kept": []},)"
                           R"({"seen": []},)"
                           R"({"kind": "Claude", "pinned": "2.0.9", "kept": [["2.0.9", ")" + kept.string() + R"("]]},)"
                           R"({"kind": "Codex", "pinned": "0.40.0", "kept": [["0.40.0", ")" + kept.string() + R"("]]})"
                           R"(], "version": 1})";
  home_.write("shipyard.json", file);
  // Claude and Antigravity get launchers and Codex gets none. A pin survives loading when both its
  // copy and its launcher are there, so Claude's is the one that stays.
  home_.write("clis/bin/claude", "#!/bin/sh\n");
  home_.write("clis/bin/agy", "#!/bin/sh\n");
  shipyard::load_records({{"PATH", "/usr/bin"}});
  std::vector<shipyard::CliState> views = shipyard::cli_states();
  EXPECT_EQ("2.0.9", views[0].pinned.value_or("-"));
  EXPECT_FALSE(views[1].pinned);  // its launcher was gone
  EXPECT_FALSE(views[2].pinned);  // its copy was gone
  // A launcher left without its pin is removed, as it would lead to a copy that does not exist.
  EXPECT_FALSE(fs::exists(paths::clis_dir() / "bin/agy"));
  EXPECT_TRUE(fs::exists(paths::clis_dir() / "bin/claude"));
  shipyard::save();
  const std::string saved = read_file(paths::shipyard_path());
  // The entry read as "Gemini" is written back under the current name, and the pin dropped from
  // Codex is gone from the file as well.
  EXPECT_NE(std::string::npos, saved.find("\"kind\": \"Antigravity\"")) << saved;
  EXPECT_EQ(std::string::npos, saved.find("\"pinned\": \"0.40.0\"")) << saved;
  EXPECT_EQ(0u, saved.find("{\n  \"clis\": [")) << saved;
  // Nothing changed since: nothing is written.
  fs::remove(paths::shipyard_path());
  // The file was deleted first so that a write would show: if this call saved again, the file
  // would be back.
  shipyard::save();
  EXPECT_FALSE(fs::exists(paths::shipyard_path()));
}

// Each step plays one session on an injected clock and reads the counters filed under its version.
// Status counters tell whether hooks arrived, resume counters whether a resumed session held.
TEST_F(Shipyard, TheWatchCountsVerdictsOncePerVersion) {
  using shipyard::Seen;
  const proto::SessionId a = proto::SessionId::random();
  struct Step {
    const char* name;
    AgentKind kind;
    bool resumes;
    bool prompt;
    std::uint64_t at;             // ms after the start of the pass
    std::optional<std::int32_t> end_code;  // the session ended with this code at `at`
    bool hook;
    std::uint32_t status_ok, status_bad, resume_ok, resume_bad;
  };
  // A hook proves status at once, and a Claude session still alive at 46 s without one counts
  // against it. One that ended without hooks is left out, as is a Codex session that had no
  // prompt. A resume is bad when it exits early with an error and good once it has held for 15 s;
  // an early exit with 0 says nothing. One session can give both kinds of verdict, as in the sixth
  // step.
  const Step steps[] = {
      {"hook after 10 s", AgentKind::Claude, false, false, 10'000, std::nullopt, true, 1, 0, 0, 0},
      {"no hook after 46 s", AgentKind::Claude, false, false, 46'000, std::nullopt, false, 0, 1, 0, 0},
      {"ended at 50 s without hooks", AgentKind::Claude, false, false, 50'000, 0, false, 0, 0, 0, 0},
      {"codex with a prompt, 3 min", AgentKind::Codex, false, true, 180'000, 0, false, 0, 1, 0, 0},
      {"codex without a prompt", AgentKind::Codex, false, false, 180'000, 0, false, 0, 0, 0, 0},
      {"resume exits 1 at 5 s", AgentKind::Claude, true, false, 5'000, 1, true, 1, 0, 0, 1},
      {"resume holds at 15 s", AgentKind::Cursor, true, false, 15'000, std::nullopt, false, 0, 0, 1, 0},
      {"resume exits 0 at 5 s", AgentKind::Cursor, true, false, 5'000, 0, false, 0, 0, 0, 0},
  };
  const fs::path program = exec("agent", "exit 0");
  for (const Step& s : steps) {
    shipyard::reset();
    {
      shipyard::Guard lock(shipyard::yard().mu);
      // The detection ties the program's path to version 1.0.0, which is the version the verdicts
      // are filed under.
      shipyard::yard().state.detected[s.kind] = {program, fs::canonical(program), "1.0.0", 1, 1, {}};
    }
    shipyard::watch_session(a, s.kind, program, s.resumes, s.prompt);
    std::uint64_t start = 0;
    {
      shipyard::Guard lock(shipyard::yard().mu);
      // The start is read back from the watch, so the times handed to watch_pass are relative to
      // what was really stored.
      start = shipyard::yard().state.watches.at(a).started_at;
    }
    if (s.hook) shipyard::note_hook_arrival(a);
    if (s.end_code) {
      shipyard::note_session_end(a, 1, *s.end_code);
      shipyard::Guard lock(shipyard::yard().mu);
      // The stored end is overwritten to place it on the injected clock. For the step at 5'000 the
      // session then ends exactly 5 s after its start, however fast the test runs.
      shipyard::yard().state.watches.at(a).ended_at = start + s.at;
    }
    shipyard::watch_pass(start + s.at, {});
    shipyard::watch_pass(start + s.at + 60'000, {});  // counted once
    // A step that reaches no verdict leaves nothing to read, and these zeros are then what gets
    // compared.
    Seen got{"1.0.0", 0};
    {
      shipyard::Guard lock(shipyard::yard().mu);
      for (const shipyard::Record& r : shipyard::yard().state.clis) {
        for (const Seen& seen : r.seen) got = seen;
      }
    }
    EXPECT_EQ(s.status_ok, got.status_ok) << s.name;
    EXPECT_EQ(s.status_bad, got.status_bad) << s.name;
    EXPECT_EQ(s.resume_ok, got.resume_ok) << s.name;
    EXPECT_EQ(s.resume_bad, got.resume_bad) << s.name;
  }
  // Not a resume: an OpenCode session is not watched at all.
  shipyard::reset();
  shipyard::watch_session(a, AgentKind::OpenCode, program, false, true);
  EXPECT_TRUE(shipyard::yard().state.watches.empty());
}

// No detection is stored here. The path of the launcher alone leads to the pinned version in the
// record, so the verdict is filed under 2.0.1.
TEST_F(Shipyard, TheWatchCountsAPinnedLauncherForThePin) {
  const proto::SessionId a = proto::SessionId::random();
  {
    shipyard::Guard lock(shipyard::yard().mu);
    shipyard::Record r = record(AgentKind::Claude);
    r.pinned = "2.0.1";
    shipyard::yard().state.clis.push_back(r);
  }
  shipyard::watch_session(a, AgentKind::Claude, paths::clis_dir() / "bin/claude", false, false);
  shipyard::note_hook_arrival(a);
  // One millisecond is enough, since a hook that has arrived needs no waiting time. The result is
  // true because the pass counted something.
  EXPECT_TRUE(shipyard::watch_pass(shipyard::yard().state.watches.at(a).started_at + 1, {}));
  shipyard::Guard lock(shipyard::yard().mu);
  ASSERT_EQ(1u, shipyard::yard().state.clis[0].seen.size());
  EXPECT_EQ("2.0.1", shipyard::yard().state.clis[0].seen[0].version);
  EXPECT_EQ(1u, shipyard::yard().state.clis[0].seen[0].status_ok);
}

// The program has no known version, so the verdict cannot be filed yet. The pass counts nothing,
// asks for a new detection and keeps the watch, so that the verdict is not lost.
TEST_F(Shipyard, TheWatchAsksForADetectionOfAnUnknownProgram) {
  const proto::SessionId a = proto::SessionId::random();
  shipyard::watch_session(a, AgentKind::Claude, "/new/claude", false, false);
  shipyard::note_hook_arrival(a);
  const std::uint64_t start = shipyard::yard().state.watches.at(a).started_at;
  EXPECT_FALSE(shipyard::watch_pass(start + 1, {}));
  EXPECT_TRUE(shipyard::yard().state.detect_again);
  EXPECT_EQ(1u, shipyard::yard().state.watches.size());
  shipyard::watch_pass(start + 2, {a});  // gone
  EXPECT_TRUE(shipyard::yard().state.watches.empty());
}

TEST(ClisText, BlocksAlignedOnTheLongestLabel) {
  shipyard::CliState claude;
  claude.kind = AgentKind::Claude;
  claude.installed = shipyard::Installed{"2.0.9", shipyard::Source::Installer, "/x/claude"};
  claude.signed_in = false;
  claude.latest = "2.0.9";
  shipyard::CliState codex;
  codex.kind = AgentKind::Codex;
  codex.pinned = "0.40.0";
  codex.latest = "0.41.0";
  // The regression turns the mark of the Status capability into a red "!" and adds a line naming
  // the version where it stopped. The other two marks stay green.
  codex.regression = shipyard::Regression{shipyard::Capability::Status, "0.41.0", "0.40.0"};
  codex.job = shipyard::Job{shipyard::Action::Update{}, "npm install -g @openai/codex@latest", 1'000, "",
                            Lines{"npm ERR! code E404", "later"}};
  shipyard::CliState amp;
  amp.kind = AgentKind::Amp;
  amp.job = shipyard::Job{shipyard::Action::Install{}, "npm install -g @sourcegraph/amp", 1'000, "", std::nullopt};
  // "Claude Code" is the longest label with 11 characters. Two spaces follow it, so all values and
  // continuation lines start at column 13. Of the lines of a failed job just the first is printed.
  EXPECT_EQ("\x1b[1mClaude Code\x1b[0m  2.0.9  \x1b[2mofficial installer · \x1b[33mnot signed in\x1b[0m\x1b[0m\n"
            "             \x1b[32m✓\x1b[0m Exact notifications  \x1b[32m✓\x1b[0m Resumes the conversation  "
            "\x1b[32m✓\x1b[0m Conversation in Voro\n"
            "\x1b[1mCodex\x1b[0m        ?  \x1b[2mpinned to 0.40.0 in Voro only\x1b[0m\n"
            "             \x1b[31m!\x1b[0m Exact notifications  \x1b[32m✓\x1b[0m Resumes the conversation  "
            "\x1b[32m✓\x1b[0m Conversation in Voro\n"
            "             \x1b[31mCodex notifications stopped arriving in 0.41.0\x1b[0m\n"
            "             \x1b[31mCould not update\x1b[0m: npm ERR! code E404\n"
            "Amp          \x1b[2mnot installed · npm install -g @sourcegraph/amp\x1b[0m\n",
            cli::clis_text({claude, codex, amp}, 66'000));
  EXPECT_EQ("", cli::clis_text({}, 0));
  amp.installed = shipyard::Installed{"1.0.0", shipyard::Source::Npm, "/n/amp"};
  amp.latest = "1.1.0";
  // Alone, Amp is the longest label, so the indent shrinks to 3 + 2 = 5 spaces. The job started at
  // 1'000 and now is 66'000, which makes 65 s, written as 1m 05s.
  const std::string running = cli::clis_text({amp}, 66'000);
  EXPECT_NE(std::string::npos, running.find("npm · \x1b[34mnew version 1.1.0\x1b[0m")) << running;
  EXPECT_NE(std::string::npos, running.find("\n     Installing… 1m 05s · npm install -g @sourcegraph/amp\n")) << running;
}

}  // namespace
