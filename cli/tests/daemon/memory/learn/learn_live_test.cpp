// Memory learning on a real daemon: a stand-in Claude Code reports what the
// user sends it through its hooks and changes files of a real repository in
// its turns; the model is a stand-in service on 127.0.0.1. The learner's
// sweep runs every half second in this home.
#include <filesystem>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/voro_run.h"
#include "core/runner.h"
#include "tests/support/fake_model.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test_support::FakeModel;
using test_support::wait_until;
using launch::shell_quote;

using test_support::kPatience;
// Drives the learner from end to end through processes, files and a log instead of calling it. A
// turn sends text with the command line tool, then publishes a step file that the agent script
// feeds back through the hook, so the daemon sees both ends of a prompt. Results arrive some time
// later, which is why the tests poll the log, the memory list, the saved cards and the requests
// the model got. A test sets its API key variable, and any model answer it scripts, before it
// starts the daemon, and starts sessions after that.
constexpr const char* kKey = "sk-or-test-key-for-memory";

// Twenty numbered lines, as a file of the repository starts.
std::string numbered(const std::string& name) {
  std::string out;
  for (int i = 1; i <= 20; ++i) out += "const " + name + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  return out;
}

// The fixture holds what the daemon and the agent script share: a home, a user's home, a control
// directory, a repository and the model service. The daemon itself is started by the test, so a
// test can prepare files and variables first or start it twice.
class LearnLive : public ::testing::Test {
 protected:
  // The agent must be installed before a session is created, because the session starts whatever
  // claude it finds in this user's home.
  void SetUp() override {
    test_support::become_terminal_user();
    // Step n of a session: report <ctl>/<session>/n.json as the prompt, run
    // n.sh beside it when there is one, end the turn, mark n.done.
    const std::string voro = shell_quote(VORO_BINARY);
    // Both paths are pasted into shell text, so they are quoted once here and used unquoted below.
    const std::string ctl = shell_quote(control_.path().string());
    // The script counts its steps from 1, as turn() does, and looks every 50 ms for the next file.
    // It writes n.done after the stop hook has returned, so a test that sees the mark knows both
    // hook calls of that turn are over. The loop has no end of its own.
    test_daemon::install_agent(
        user_home_, "claude",
        "#!/bin/sh\nd=" + ctl +
            "/$VORO_SESSION_ID\nn=1\nwhile :; do\n  while [ ! -e \"$d/$n.json\" ]; do sleep 0.05; done\n  " + voro +
            " hook claude < \"$d/$n.json\" > /dev/null\n  if [ -e \"$d/$n.sh\" ]; then sh \"$d/$n.sh\"; fi\n  " + voro +
            " hook claude < " + ctl + "/stop.json > /dev/null\n  : > \"$d/$n.done\"\n  n=$((n+1))\ndone\n");
    // One stop event serves all sessions, as it carries nothing about a single one. It has to
    // exist before the first turn ends, or the hook would get no input.
    control_.write("stop.json", Json{{"hook_event_name", "Stop"}}.dump());
  }
  // The daemon goes first and the orphans it leaves are ended after it. The restart test keeps to
  // the same order between its two daemons.
  void TearDown() override {
    daemon_.reset();
    holder::end_orphans();
  }

  void start_daemon() { daemon_.emplace(VORO_BINARY, kPatience, 20s); }

  // A fatal gtest assertion needs a function that returns void, so a failed creation throws here
  // instead. The wait keeps a test from sending text to a session whose agent is not running yet.
  proto::SessionId start_claude() {
    auto created = daemon_->create(test_daemon::agent_request(proto::AgentKind::Claude, repo_.path()));
    if (!created) throw std::runtime_error(created.error().text());
    EXPECT_TRUE(wait_until([&] { return test_daemon::agent_runs(*created); }, kPatience));
    return *created;
  }

  // The user sends `text` to the session; its agent reports it as its next
  // prompt, runs `script` (shell, in the repository) once the restore point
  // of the turn's start is written, and ends the turn.
  void turn(const proto::SessionId& id, const std::string& text, const std::string& script = "", Json more = {},
            bool wait = true) {
    // The text goes in the way a user sends it, before the agent reports the same text through its
    // hook.
    const voro_run::Ran sent = voro_run::run({"send", id.text(), text});
    ASSERT_EQ(0, sent.code) << sent.err;
    // A session not yet in the map starts at 0, so its first step is 1, the number the script
    // waits for first.
    const std::string n = std::to_string(++steps_[id]);
    const fs::path dir = control_.path() / id.text();
    fs::create_directories(dir);
    // Counted before the event is published. Counted later, the new restore point might already be
    // included, and the wait for a higher number below would run out.
    const std::size_t points = objects(id);
    if (!script.empty()) {
      // The step's script is in place before its event, because the agent looks for it right after
      // the prompt hook. It then holds until n.go appears, so that its edits come after the
      // restore point.
      control_.write(dir / (n + ".sh"), "while [ ! -e " + shell_quote((dir / (n + ".go")).string()) +
                                            " ]; do sleep 0.05; done\ncd " + shell_quote(repo_.path().string()) + "\n" +
                                            script);
    }
    Json event = Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", text}};
    // Without an argument, more is null and not an object, so nothing is merged. Given an object,
    // its keys are added to the event, as the transcript path is in the command test.
    if (more.is_object()) event.update(more);
    // Written under another name and then renamed, since the agent reads the file as soon as it
    // exists and could otherwise read half an event.
    control_.write(dir / (n + ".json.tmp"), event.dump());
    fs::rename(dir / (n + ".json.tmp"), dir / (n + ".json"));
    if (!script.empty()) {
      // Edits made before the restore point could end up inside it, and the turn would then seem
      // to have changed nothing.
      ASSERT_TRUE(wait_until([&] { return objects(id) > points; }, kPatience)) << n;
      control_.write(dir / (n + ".go"), "");
    }
    // A caller whose script waits for the test itself must not wait for the end of the turn here,
    // or each would wait for the other.
    if (!wait) return;
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / (n + ".done")); }, kPatience)) << n;
  }

  // The objects of the session's restore points: a new restore point adds
  // at least its commit.
  std::size_t objects(const proto::SessionId& id) {
    std::size_t n = 0;
    std::error_code ec;
    // Before the first restore point the directory may not exist. The error code then ends the
    // loop at once and the count is 0, rather than an exception.
    for (fs::recursive_directory_iterator it(home_.path() / "sessions" / id.text() / "objects", ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file()) ++n;
    }
    return n;
  }

  // Waits until the session's activity shows `n` turns that changed files.
  bool changed_turns(const proto::SessionId& id, std::size_t n) {
    return wait_until(
        [&] {
          // Opened anew on each poll to see lines added since. A file that does not exist yet
          // gives no lines and so counts 0.
          std::ifstream in(home_.path() / "sessions" / id.text() / "activity.jsonl");
          std::size_t seen = 0;
          for (std::string line; std::getline(in, line);) seen += line.find("\"Changes\"") != std::string::npos;
          return seen >= n;
        },
        kPatience);
  }

  // The daemon's log and the learner's queue files, for a failure's message.
  std::string state() {
    // This may be called while no daemon runs, so the log is read only when there is one.
    std::string out = daemon_ ? daemon_->launcher().log() : std::string();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home_.path() / "memory", ec)) {
      if (e.path().filename().string().ends_with(".queue.json")) out += home_.read(e.path()) + "\n";
    }
    return out;
  }

  // Needs a started daemon, unlike state(), as it goes straight to the launcher.
  bool logged(const std::string& text) { return daemon_->launcher().log().find(text) != std::string::npos; }
  bool wait_log(const std::string& text) {
    return wait_until([&] { return logged(text); }, kPatience);
  }

  // Asks through the developer tool, as another process would. A failed run or an unreadable reply
  // gives an empty array, so a test that polls for a size just tries again.
  Json items() {
    Result<runner::Finished> ran = runner::run(
        runner::Command{VORO_DEV, {"memory", "list", repo_.path().string()}, std::nullopt, std::nullopt, 30s});
    if (!ran || ran->code.value_or(-1) != 0) return Json::array();
    // With exceptions off, bad JSON gives a discarded value, which is not an object and falls
    // through to the empty array.
    const Json reply = Json::parse(ran->out, nullptr, false);
    return reply.is_object() && reply.contains("items") ? reply["items"] : Json::array();
  }

  // Reads the saved file and not the daemon's memory, so a card counts once it is on disk. No file
  // means no cards yet.
  Json cards() {
    if (!fs::exists(home_.path() / "memory" / "cards.json")) return Json::array();
    const Json saved = Json::parse(home_.read("memory/cards.json"), nullptr, false);
    return saved.is_object() && saved.contains("items") ? saved["items"] : Json::array();
  }

  // The user's text of the n-th request the service got.
  std::string asked(std::size_t n) {
    // Message 0 is the system text and message 1 the user's. The access is checked and throws when
    // fewer requests have come in, so wait for the request first.
    const Json body = Json::parse(model_.requests().at(n).body, nullptr, false);
    return body.is_object() ? body["messages"][1].value("content", "") : "";
  }

  // The order of the members matters: the directories and the model exist before the variables
  // that name them, and the daemon, declared after all of these, is destroyed before them.
  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-user"};
  test_support::ScopedEnv home_variable_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_{"SHELL", std::string("/bin/sh")};
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  test_support::ScopedEnv sweep_{"VORO_TEST_MEMORY_SWEEP_MS", "500"};
  FakeModel model_;
  test_support::ScopedEnv base_{"VORO_OPENROUTER_BASE", model_.base()};
  // Together with the key each test sets or removes, this keeps a key from the developer's own
  // environment out of the run.
  test_support::ScopedEnv no_openai_{"OPENAI_API_KEY", std::nullopt};
  test_support::TempDir control_{"voro-agent"};
  test_support::GitRepo repo_;
  std::optional<test_support::LiveDaemon> daemon_;
  std::map<proto::SessionId, int> steps_;
};

// With no key there is no model to ask, so whatever is stored here was read from the prompt's own
// list of decisions.
TEST_F(LearnLive, APreFlightDecisionIsTheUsersAnswerOnce) {
  test_support::ScopedEnv no_key("OPENROUTER_API_KEY", std::nullopt);
  start_daemon();
  const proto::SessionId id = start_claude();
  turn(id, "Fix it\nDecisions already made:\n- Use Postgres? Yes.");
  ASSERT_TRUE(wait_log("memory: pre-flight decision (m_")) << daemon_->launcher().log();
  Json listed = items();
  ASSERT_EQ(1U, listed.size()) << listed.dump();
  // The question and its answer are joined by an arrow and the final full stop goes: "- Use
  // Postgres? Yes." becomes "Use Postgres? → Yes".
  EXPECT_EQ("Use Postgres? \u2192 Yes", listed[0].value("text", ""));
  EXPECT_EQ("Decision", listed[0].value("kind", ""));
  EXPECT_EQ(Json("Active"), listed[0]["status"]);
  EXPECT_EQ(Json("You"), listed[0]["origin"]["by"]);
  EXPECT_EQ("Answer", listed[0]["origin"].value("via", ""));
  EXPECT_EQ(id.text(), listed[0]["origin"].value("session", ""));

  // Again, then another decision: once that one is in, the repeat was seen.
  turn(id, "Fix it\nDecisions already made:\n- Use Postgres? Yes.");
  turn(id, "Go on\nDecisions already made:\n- Which cache? Redis.");
  // Had the repeat been stored as well, it would stand at index 1 and the check of the Redis text
  // would fail.
  ASSERT_TRUE(wait_until([&] { return items().size() == 2; }, kPatience)) << items().dump();
  EXPECT_EQ("Which cache? \u2192 Redis", items()[1].value("text", ""));
}

// Two sessions in one repository share a queue: two statements are too few to be read at once, and
// the third, from either session, brings the request.
TEST_F(LearnLive, ThreeStatementsMakeOneRequestAndAPendingDecision) {
  test_support::ScopedEnv key("OPENROUTER_API_KEY", std::string(kKey));
  // This value is followed both ways: it must be missing from what is sent, and an answer that
  // contains it must not be stored.
  repo_.write(".env", "DB_PASSWORD=velvetmarmalade\n");
  // The answer has prose in front of its array, and the array is still read. Item 1 should be
  // kept, item 2 holds the credential, and excerpt 3 gets no item.
  model_.push(FakeModel::says(R"(Here you go: [{"c":1,"k":"decision","t":"Use SQLite","why":"the app runs offline"},)"
                              R"({"c":2,"k":"fact","t":"CI logs in as velvetmarmalade"}])"));
  start_daemon();
  const proto::SessionId a = start_claude();
  const proto::SessionId b = start_claude();
  turn(a, "We went with SQLite for the cache.");
  turn(b, "Turns out staging logs in with velvetmarmalade on CI.");
  turn(a, "Remember that the staging deploy runs at night.");

  ASSERT_TRUE(model_.wait_requests(1)) << state();
  ASSERT_TRUE(wait_log("excerpts with nothing to keep")) << daemon_->launcher().log();
  ASSERT_EQ(1U, model_.requests().size());
  const std::string user = asked(0);
  EXPECT_TRUE(user.starts_with("Excerpts:\n[1] (You) We went with SQLite for the cache.\n[2] (You) ")) << user;
  EXPECT_NE(std::string::npos, user.find("\n[3] (You) ")) << user;
  EXPECT_EQ(std::string::npos, user.find("velvetmarmalade")) << user;
  // The value is replaced by a marker, so the rest of the excerpt still reaches the model.
  EXPECT_NE(std::string::npos, user.find("\u2039segredo\u203a")) << user;

  // Excerpt 3 is the one counted. Excerpt 2 did get an item, and that it is dropped later does not
  // change this count.
  EXPECT_TRUE(logged(": 1 of 3 excerpts with nothing to keep")) << daemon_->launcher().log();
  EXPECT_TRUE(wait_log("memory: item dropped (t with a secret)")) << daemon_->launcher().log();
  Json listed;
  // The lambda keeps its last list in listed, so both the failure message and the checks below use
  // what the final poll saw.
  ASSERT_TRUE(wait_until([&] { return (listed = items()).size() == 1; }, kPatience)) << listed.dump();
  EXPECT_EQ("Use SQLite", listed[0].value("text", ""));
  // A decision read out of passing talk waits for the user, unlike the listed decisions of the
  // test above, which are active at once.
  EXPECT_EQ(Json("Pending"), listed[0]["status"]) << listed[0].dump();
  Json made;
  ASSERT_TRUE(wait_until([&] { return (made = cards()).size() == 1; }, kPatience)) << made.dump();
  EXPECT_EQ("I noted a decision of yours", made[0].value("title", ""));
  EXPECT_EQ(listed[0].value("id", ""), made[0].value("memory", ""));
}

TEST_F(LearnLive, RewritesOfAnAgentsLinesBecomeAPreferenceOfTheUser) {
  test_support::ScopedEnv key("OPENROUTER_API_KEY", std::string(kKey));
  // The files are committed before the session starts, so the agent's block is the first change to
  // them.
  for (const char* name : {"a", "b", "c"}) repo_.write(std::string(name) + ".ts", numbered(name));
  repo_.commit("files");
  model_.push(FakeModel::says(R"([{"pref":"Early return instead of nested if","files":["*.ts"],"pairs":[0,2]}])"));
  start_daemon();
  const proto::SessionId id = start_claude();

  // The agent's turn adds lines 10 to 14; the user rewrites line 12.
  const auto block = [](const std::string& file) {
    return "sed -i '9a\\\nfunction run() {\\\n  if (ready) {\\\n    if (open) { go(); }\\\n  }\\\n}' " + file + "\n";
  };
  const auto rewrite = [&](const std::string& file) {
    std::ifstream in(repo_.path() / file);
    std::string text(std::istreambuf_iterator<char>(in), {}), out, line;
    std::istringstream lines(text);
    for (int n = 1; std::getline(lines, line); ++n) out += (n == 12 ? "  if (!ready) return;" : line) + "\n";
    repo_.write(file, out);
  };
  turn(id, "Add the run function to a.ts", block("a.ts"));
  // The agent's change must be on record before the user's edit, or the edit could be counted as
  // part of the turn.
  ASSERT_TRUE(changed_turns(id, 1));
  rewrite("a.ts");
  // The edit of a.ts is noticed when this next turn comes, so its correction is logged now and not
  // when the file was saved.
  turn(id, "Now the same in b.ts and c.ts", block("b.ts") + block("c.ts"));
  ASSERT_TRUE(wait_log("memory: 1 correction(s) about " + id.short_id())) << state();
  ASSERT_TRUE(changed_turns(id, 2));
  rewrite("b.ts");
  rewrite("c.ts");
  // Changes no file. It is there so that the edits of b.ts and c.ts are compared, which brings the
  // pairs to three, enough for a request at once.
  turn(id, "Thanks");
  ASSERT_TRUE(wait_log("memory: 2 correction(s) about " + id.short_id())) << daemon_->launcher().log();

  ASSERT_TRUE(model_.wait_requests(1)) << state();
  const std::string user = asked(0);
  // Pairs are numbered from 0 and excerpts from 1, so the answer's [0,2] means a.ts and c.ts.
  EXPECT_TRUE(user.starts_with("Pairs:\n[0] a.ts:12 agent: ")) << user;
  EXPECT_NE(std::string::npos, user.find("\n[2] c.ts:12 ")) << user;
  ASSERT_TRUE(wait_log("memory: preference active (m_")) << daemon_->launcher().log();
  // The number is that of the pairs the answer cites, 2, not the 3 that were sent.
  EXPECT_TRUE(logged("), 2 correction(s)")) << daemon_->launcher().log();
  Json listed;
  ASSERT_TRUE(wait_until([&] { return (listed = items()).size() == 1; }, kPatience)) << listed.dump();
  EXPECT_EQ("Preference", listed[0].value("kind", ""));
  EXPECT_EQ(Json("Active"), listed[0]["status"]);
  Json made;
  ASSERT_TRUE(wait_until([&] { return (made = cards()).size() == 1; }, kPatience)) << made.dump();
  EXPECT_EQ("I learned a way of yours", made[0].value("title", ""));
}

// A transcript line of the stand-in Claude Code, stamped a little ahead of now.
std::string transcript_line(const std::string& body) {
  // The test builds its lines before it starts the turn, so a stamp of the current second would be
  // older than the prompt they belong to.
  const std::time_t ahead = std::time(nullptr) + 5;
  std::tm utc{};
  gmtime_r(&ahead, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  // The body is a run of JSON fields without outer braces, pasted in as it is.
  return "{\"timestamp\":\"" + std::string(stamp) + "\"," + body + "}\n";
}

// The call's id, "t1" for "1", is what bash_result repeats to tie an output to its command. The
// command is not escaped, so it must hold no quotes or backslashes.
std::string bash_call(const std::string& id, const std::string& command) {
  return transcript_line(R"("type":"assistant","uuid":"a)" + id + R"(","message":{"role":"assistant","content":[)" +
                         R"({"type":"tool_use","id":"t)" + id + R"(","name":"Bash","input":{"command":")" + command +
                         R"("}}]})");
}

// The output is pasted into a JSON string, so a caller writes a line break as a backslash and an
// n.
std::string bash_result(const std::string& id, const std::string& output, bool failed) {
  return transcript_line(R"("type":"user","uuid":"u)" + id + R"(","message":{"role":"user","content":[)" +
                         R"({"type":"tool_result","tool_use_id":"t)" + id + R"(","content":")" + output +
                         R"(","is_error":)" + (failed ? "true" : "false") + "}]}");
}

TEST_F(LearnLive, ACheckThatOnlyPassesOneWayBecomesTheAgentsFact) {
  test_support::ScopedEnv no_key("OPENROUTER_API_KEY", std::nullopt);
  start_daemon();
  const proto::SessionId id = start_claude();
  const fs::path transcript = control_.path() / "transcript.jsonl";
  control_.write("transcript.jsonl", "");
  // The same command fails bare and then passes with one more flag. That pair is what the fact is
  // drawn from.
  control_.write("lines.jsonl", bash_call("1", "npm test") +
                                    bash_result("1", "FAIL src/db.test.ts\\nError: connection pool exhausted", true) +
                                    bash_call("2", "npm test --runInBand") + bash_result("2", "3 passed", false));
  // The agent stays in its turn until the test has seen the fact.
  const std::string seen = (control_.path() / "seen").string();
  // The script adds the lines to the transcript and then blocks until the file "seen" exists, so
  // the fact has to be learned while the turn still runs.
  turn(id, "Run the tests",
       "cat " + shell_quote((control_.path() / "lines.jsonl").string()) + " >> " + shell_quote(transcript.string()) +
           "\nwhile [ ! -e " + shell_quote(seen) + " ]; do sleep 0.05; done\n",
       Json{{"transcript_path", transcript.string()}}, false);
  ASSERT_TRUE(wait_log("learned a fact from a command (m_")) << state();
  control_.write("seen", "");
  Json listed;
  ASSERT_TRUE(wait_until([&] { return (listed = items()).size() == 1; }, kPatience)) << listed.dump();
  // The fact names the failing command and just the part the passing one added.
  EXPECT_EQ("`npm test` only passes with `--runInBand`", listed[0].value("text", ""));
  EXPECT_EQ("Command", listed[0]["origin"].value("via", ""));
  EXPECT_TRUE(listed[0]["origin"]["by"].contains("Agent")) << listed[0].dump();
  EXPECT_EQ(id.text(), listed[0]["origin"].value("session", ""));
  EXPECT_TRUE(logged("memory: " + id.short_id() + " learned a fact from a command (" + listed[0].value("id", "") + ")"))
      << daemon_->launcher().log();
}

TEST_F(LearnLive, QueuedCandidatesOutliveADaemonStop) {
  test_support::ScopedEnv key("OPENROUTER_API_KEY", std::string(kKey));
  // An empty array is a valid answer that keeps nothing, so the excerpts in the request are all
  // this test has to look at.
  model_.reply_with("[]");
  start_daemon();
  const proto::SessionId first = start_claude();
  turn(first, "We went with SQLite for the cache.");
  turn(first, "Turns out the build only works with Node 20.");
  const fs::path queue = home_.path() / "memory";
  // Finds the queue by its ending instead of building its name. A half-written file parses to no
  // object and is looked at again on the next poll.
  const auto queued = [&] {
    for (const auto& e : fs::directory_iterator(queue)) {
      if (!e.path().filename().string().ends_with(".queue.json")) continue;
      const Json saved = Json::parse(std::ifstream(e.path()), nullptr, false);
      if (saved.is_object() && saved["items"].size() == 2) return true;
    }
    return false;
  };
  // The daemon may stop only once both candidates are on disk, as the next one has nothing else to
  // read them from.
  ASSERT_TRUE(wait_until(queued, kPatience)) << daemon_->launcher().log();
  daemon_.reset();
  holder::end_orphans();

  start_daemon();
  const proto::SessionId second = start_claude();
  // One new statement is enough for a request only if the two saved ones still count towards the
  // three.
  turn(second, "Remember that the staging deploy runs at night.");
  ASSERT_TRUE(model_.wait_requests(1)) << state();
  const std::string user = asked(0);
  // The restored candidates keep their order and come before the new one.
  EXPECT_TRUE(user.starts_with("Excerpts:\n[1] (You) We went with SQLite for the cache.\n[2] (You) Turns out")) << user;
  EXPECT_NE(std::string::npos, user.find("\n[3] (You) Remember that the staging deploy runs at night.")) << user;
  // The service keeps nothing of them.
  EXPECT_TRUE(wait_log(": 3 of 3 excerpts with nothing to keep")) << daemon_->launcher().log();
}

}  // namespace
