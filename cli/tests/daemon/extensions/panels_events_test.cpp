// Extension panels, commands and events in the daemon, against a stand-in
// plug-in host in Python that speaks the host's protocol: it keeps a count of
// the events it took, answers panels and commands from files beside it (or
// with its count), writes what it received to host.log and leaves events
// unanswered while a file "hang" lies beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/extensions/events.h"
#include "cli/daemon/extensions/panels.h"
#include "cli/daemon/gateway/connection.h"
#include "cli/daemon/gateway/extensions.h"
#include "cli/daemon/gateway/table.h"
#include "cli/daemon/plugins/table.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/session/session.h"
#include "core/proto/server_msg.h"
#include "core/vault/index.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using proto::ServerMsg;

// The first stdin line is read and thrown away before "boot" is noted, so each process that got
// that far leaves one boot line, which the tests count to see restarts. `count` lives in the
// process and starts at 0 again after a restart, while the files beside the script outlast it. A
// `continue` skips the send at the bottom, which is how a held event or the panel "stall" stays
// unanswered. Answer files are opened per request, so a test can change an answer between two
// calls without a new host.
constexpr const char kHost[] = R"py(#!/usr/bin/env python3
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
def note(text):
    with open(os.path.join(here, "host.log"), "a") as f:
        f.write(text + "\n")
def send(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()
def answer_file(name):
    path = os.path.join(here, name + ".json")
    if os.path.exists(path):
        with open(path) as f:
            return True, json.load(f)
    return False, None
sys.stdin.readline()
note("boot")
count = 0
for line in sys.stdin:
    try:
        msg = json.loads(line)
    except ValueError:
        continue
    if "id" not in msg or "method" not in msg:
        continue
    rid, method, params = msg["id"], msg["method"], msg.get("params") or {}
    result = {}
    if method == "initialize":
        result = {"protocolVersion": "2025-11-25"}
    elif method == "tools/list":
        result = {"tools": []}
    elif method == "voro/event":
        event = params["event"]
        if os.path.exists(os.path.join(here, "hang")):
            note("held " + json.dumps(event))
            continue
        count += 1
        note("event " + json.dumps(event))
    elif method == "voro/panel":
        note("panel " + json.dumps(params))
        if params["panel"] == "stall":
            continue
        found, result = answer_file("panel-" + params["panel"])
        if not found:
            result = {"Card": {"title": "Count", "subtitle": str(count), "fields": [], "tone": "Neutral"}}
    elif method == "voro/command":
        note("command " + json.dumps(params))
        found, result = answer_file("command-" + params["command"])
        if params["command"] == "reset":
            count = 0
        if not found:
            result = {"Toast": "Count reset."}
    send({"jsonrpc": "2.0", "id": rid, "result": result})
)py";

// The frames queued for one client, decoded.
std::vector<ServerMsg> drain(vorod::FrameQueue& queue) {
  // Takes what is queued now and does not wait, so a caller expecting a frame from another thread
  // has to call it repeatedly, as the event test does inside wait_until. Frames taken here are
  // gone for the next call.
  std::vector<ServerMsg> out;
  while (std::optional<vorod::SharedFrame> frame = queue.try_recv()) {
    // The encoded message starts after the first four bytes of the frame. A frame that does not
    // decode is left out without a failure, so a test that counts messages counts the decodable
    // ones.
    Result<ServerMsg> msg =
        wire::decode<ServerMsg>(std::span<const std::uint8_t>((*frame)->data() + 4, (*frame)->size() - 4));
    if (msg) out.push_back(std::move(*msg));
  }
  return out;
}

std::vector<ServerMsg::PluginPanel> panels_in(const std::vector<ServerMsg>& messages) {
  std::vector<ServerMsg::PluginPanel> out;
  for (const ServerMsg& m : messages) {
    if (auto* p = m.get_if<ServerMsg::PluginPanel>()) out.push_back(*p);
  }
  return out;
}

// One extension, "counter", installed against the script above, with a daemon state built in
// memory and two clients whose queues the test reads directly. The gateway and plug-in tables are
// shared by the whole process, so SetUp fills them and TearDown has to empty them for the next
// test.
class ExtensionRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written to the path that `stand_in` already names, and made executable because it is started
    // as a program through its shebang line.
    host = home.write("bin/voro-plugin-host", kHost);
    ::chmod(host.c_str(), 0755);
    fs::create_directories(plugins::dir() / "counter");
    state->login_env = {{"PATH", "/usr/bin:/bin"}};
    {
      // The lock lasts for this block alone, so it is released before install() below calls into
      // the gateway.
      std::lock_guard<std::mutex> lock(gateway::table().state_mu);
      gateway::table().state = state;
    }
    project = home.path() / "work" / "app";
    fs::create_directories(project / "sub");
    // No projects in the list means no limit by project; tests that need a limit call install()
    // again with one.
    install({});
    plugins::start_event_router(state);
    // The main desktop app, one more app and a command-line client.
    state->clients[1] = vorod::ClientEntry{vorod::FrameSender(app), true, 0};
    // The tests read this second queue to show that redrawn panels do not go to a client that is
    // not the main app.
    state->clients[2] = vorod::ClientEntry{vorod::FrameSender(cli), true, 1};
  }
  void TearDown() override {
    // Hosts are stopped while their entries are still in the table, and before extensions_mu is
    // taken for the clear. The vault values are reset under the same name the masking test uses,
    // so its secret does not mask text in a later test.
    for (const gateway::EntryHandle& e : gateway::all_entries()) gateway::stop(*e);
    std::lock_guard<std::mutex> lock(gateway::table().extensions_mu);
    gateway::table().extensions.clear();
    plugins::replace_all({});
    vault::set_extra_values("panels-test", {});
  }
  // A second call with the same id puts a new project list or enabled flag in force, and the tests
  // use it that way in mid-run.
  void install(std::vector<fs::path> projects, bool enabled = true) {
    plugins::InstalledPlugin e;
    e.record.id = "counter";
    e.manifest.id = "counter";
    e.manifest.name = "Counter";
    e.manifest.events = {"turn_done", "check_failed", "needs_input", "review_done"};
    // Three of the four topics in the manifest are granted. needs_input is left out so that a test
    // can tell an event asked for from an event allowed.
    e.record.granted.events = {"turn_done", "check_failed", "review_done"};
    e.manifest.commands = {plugin::Command{"reset", "Reset", {}, std::nullopt}, plugin::Command{"ping", "Ping", {}, std::nullopt}};
    // The two panels differ in both place and topic, so a pushed panel shows which rule sent it:
    // "summary" belongs to an agent and follows turn_done, "board" belongs to a project and
    // follows check_failed.
    e.manifest.panels = {plugin::PanelDef{"summary", "Summary", plugin::Place::Inspector, {"turn_done"}, std::nullopt},
                         plugin::PanelDef{"board", "Board", plugin::Place::Fleet, {"check_failed"}, std::nullopt}};
    e.record.enabled = enabled;
    e.record.projects = std::move(projects);
    plugins::put(e);
    gateway::start_extension_server(plugins::server_record(e), {}, false);
  }
  // The kind and status chosen here come back in the context sent to the host, as "claude" and
  // "idle". The folder serves as both project and working folder, and the project is what decides
  // whether the extension is on for this agent.
  proto::SessionId add_session(const fs::path& folder) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::Claude;
    info.name = "fixer";
    info.project = folder;
    info.cwd = folder;
    info.status = proto::Status::Idle;
    info.cols = 40;
    info.rows = 10;
    vorod::insert_session(*state, std::make_shared<vorod::Session>(info));
    return info.id;
  }
  void show(const proto::SessionId& id) {
    std::lock_guard<std::mutex> lock(state->on_screen_mu);
    // Key 1 is the main app's client number from SetUp.
    state->on_screen[1] = id;
  }
  // `name` has to be "panel-" or "command-" plus the id, since the script builds its file name
  // that way. The text must be valid JSON, even where the test wants a wrong answer: json.load
  // would raise on anything else and end the host.
  void answer(const std::string& name, const std::string& json) { home.write("bin/" + name + ".json", json); }
  // Returns the matching lines with the prefix cut off. With "event " the rest is the JSON alone,
  // ready to parse; with "boot" it is an empty string, and just the number of lines matters.
  std::vector<std::string> host_lines(const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(home.read("bin/host.log"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
  Result<plugin::View> panel(const std::string& id, const std::optional<proto::SessionId>& agent,
                             const std::optional<fs::path>& folder) {
    return plugins::render_extension_panel(state, "counter", id, agent, folder);
  }
  // The time is fixed at 1000 so the event test can compare it, and an empty detail is sent as no
  // detail at all.
  plugin::Event turn_done(const fs::path& folder, std::vector<proto::SessionId> agents, std::string detail = "") {
    return plugin::Event{plugin::Topic::TurnDone, 1000, folder, std::move(agents),
                         detail.empty() ? std::nullopt : std::optional<std::string>(detail)};
  }

  // After one event held by a host that does not answer and 70 more behind
  // it: the queue kept the newest 64, the held one failed when the gateway
  // restarted the host, and the 64 reached the new host in order.
  void expect_the_newest_64(const std::string& log) {
    const std::vector<std::string> events = host_lines("event ");
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(Json::parse(events[i])["detail"], "e" + std::to_string(i + 6)) << i;
    }
    std::size_t full = 0;
    // Counts the message in the log. Moving `at` one character on keeps find() from returning the
    // same match again.
    for (std::size_t at = 0; (at = log.find("extension counter: event queue full; the oldest was dropped", at)) != std::string::npos;
         ++at) {
      ++full;
    }
    EXPECT_EQ(full, 6u) << log;
    EXPECT_NE(log.find("extension counter: turn_done failed: Counter did not answer in time and was restarted."),
              std::string::npos)
        << log;
    // One boot for the host that got stuck and one for its replacement; a third would mean a
    // restart too many.
    EXPECT_EQ(host_lines("boot").size(), 2u);
  }

  test_support::TempHome home;
  std::shared_ptr<vorod::DaemonState> state = std::make_shared<vorod::DaemonState>();
  fs::path host;
  // Members are initialised in the order they are declared, so `home` has to stay above this one,
  // which takes its path from it. They are destroyed in reverse, so the override ends before the
  // temporary home goes.
  plugins::ScopedHostProgram stand_in{home.path() / "bin" / "voro-plugin-host"};
  fs::path project;
  std::shared_ptr<vorod::FrameQueue> app = std::make_shared<vorod::FrameQueue>();
  std::shared_ptr<vorod::FrameQueue> cli = std::make_shared<vorod::FrameQueue>();
};

TEST_F(ExtensionRuns, APanelIsCheckedAskedMaskedAndCut) {
  // No answer file exists yet, so the script sends its built-in Count card.
  Result<plugin::View> card = panel("summary", std::nullopt, project);
  ASSERT_TRUE(card) << card.error().text();
  ASSERT_TRUE(card->is<plugin::View::Card>());
  EXPECT_EQ(card->get_if<plugin::View::Card>()->card.title, "Count");
  const Json asked = Json::parse(host_lines("panel ").at(0));
  // Objects of ordered_json compare as sequences, so this also fixes the order of the keys: panel
  // before context, project before agent. A missing agent is sent as null and not left out.
  EXPECT_EQ(asked, (Json{{"panel", "summary"}, {"context", {{"project", project.string()}, {"agent", nullptr}}}}));

  struct Case {
    const char* name;
    std::string panel_id;
    std::string want;
  };
  // 42 is valid JSON, so the host answers normally and the refusal has to come from reading it as
  // a view.
  answer("panel-summary", "42");
  for (const Case& c : {Case{"unknown panel", "nope", "Counter has no panel nope."},
                        Case{"not a view", "summary", "Counter answered with a panel Voro does not understand: "}}) {
    Result<plugin::View> refused = panel(c.panel_id, std::nullopt, project);
    ASSERT_FALSE(refused) << c.name;
    // Just the start is compared, because after the colon of the second text comes a reason whose
    // wording is not fixed here.
    EXPECT_EQ(refused.error().text().substr(0, c.want.size()), c.want) << c.name << ": " << refused.error().text();
  }
  Result<plugin::View> missing = plugins::render_extension_panel(state, "nobody", "summary", std::nullopt, project);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "That extension is not installed.");

  // A stored secret's value never reaches the app; 60 rows arrive as 50.
  vault::set_extra_values("panels-test", {"tok-9f3a-secret"});
  answer("panel-summary", R"({"Card":{"title":"key tok-9f3a-secret","fields":[],"tone":"Neutral"}})");
  Result<plugin::View> masked = panel("summary", std::nullopt, project);
  ASSERT_TRUE(masked) << masked.error().text();
  const std::string title = masked->get_if<plugin::View::Card>()->card.title;
  EXPECT_EQ(title.find("tok-9f3a-secret"), std::string::npos) << title;
  // The words around the secret must survive: masking replaces the value and not the whole title.
  EXPECT_EQ(title.rfind("key ", 0), 0u) << title;
  Json rows = Json::array();
  for (int i = 0; i < 60; ++i) rows.push_back({{"title", "row " + std::to_string(i)}, {"tone", "Neutral"}});
  answer("panel-summary", Json{{"List", rows}}.dump());
  Result<plugin::View> list = panel("summary", std::nullopt, project);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_TRUE(list->is<plugin::View::List>());
  EXPECT_EQ(list->get_if<plugin::View::List>()->items.size(), 50u);
}

TEST_F(ExtensionRuns, TheProjectDecidesWhereAPanelMayBeDrawn) {
  install({project});
  const proto::SessionId agent = add_session(project);
  struct Case {
    const char* name;
    std::optional<proto::SessionId> agent;
    std::optional<fs::path> folder;
    bool drawn;
  };
  // The agent row asks with the same folder as the row above it, which is refused; it is drawn
  // because the agent's own project is the enabled one. The last row has no project to hold
  // against the list and is drawn too.
  const Case cases[] = {
      {"the project itself", std::nullopt, project, true},
      {"written with a trailing slash", std::nullopt, fs::path(project.string() + "/"), true},
      {"a folder inside it", std::nullopt, project / "sub", false},
      {"another project", std::nullopt, home.path() / "elsewhere", false},
      {"the agent's project over the one asked", agent, home.path() / "elsewhere", true},
      {"neither agent nor project", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    Result<plugin::View> drawn = panel("summary", c.agent, c.folder);
    EXPECT_EQ(static_cast<bool>(drawn), c.drawn) << c.name << ": " << (drawn ? "" : drawn.error().text());
    if (!c.drawn && !drawn) {
      EXPECT_EQ(drawn.error().text(), "Counter is not turned on in this project.") << c.name;
    }
  }
  // The host was told the session's project and agent.
  const Json asked = Json::parse(host_lines("panel ").back());
  const std::vector<std::string> lines = host_lines("panel ");
  // The last two cases are both drawn, so they are the last two calls in the log whatever the
  // refused ones did: the final line has neither agent nor project, and the one before it carries
  // the agent.
  const Json with_agent = Json::parse(lines.at(lines.size() - 2));
  EXPECT_EQ(with_agent["context"]["project"], project.string());
  EXPECT_EQ(with_agent["context"]["agent"]["id"], agent.text());
  EXPECT_EQ(with_agent["context"]["agent"]["cli"], "claude");
  EXPECT_EQ(with_agent["context"]["agent"]["status"], "idle");
  EXPECT_EQ(asked["context"], (Json{{"project", nullptr}, {"agent", nullptr}}));

  install({}, false);
  // The same call without agent or project was drawn a moment ago, so the refusal comes from the
  // enabled flag alone.
  Result<plugin::View> off = panel("summary", std::nullopt, std::nullopt);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().text(), "Counter is not turned on in this project.");
}

TEST_F(ExtensionRuns, ACommandAnswersItsAskerThenTheAppGetsThePanelsAgain) {
  const proto::SessionId agent = add_session(project);
  auto asker = std::make_shared<vorod::FrameQueue>();
  // One sender for the whole test: the last one to go closes the queue.
  const vorod::FrameSender to(asker);

  // Nobody shows the agent: the command answers, no inspector panel is sent,
  // and the fleet panel goes out for the agent's project.
  plugins::answer_command_request(state, to, 8, "counter", "reset", agent, std::nullopt);
  // Drained without waiting: the answer and the redrawn panels are expected in their queues by the
  // time answer_command_request returns.
  std::vector<ServerMsg> got = drain(*asker);
  ASSERT_EQ(got.size(), 1u);
  const auto* outcome = got[0].get_if<ServerMsg::PluginOutcome>();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->req, 8u);
  ASSERT_TRUE(outcome->result.ok()) << outcome->result.error();
  ASSERT_TRUE(outcome->result.value().is<plugin::Outcome::Toast>());
  EXPECT_EQ(outcome->result.value().get_if<plugin::Outcome::Toast>()->text, "Count reset.");
  std::vector<ServerMsg::PluginPanel> pushed = panels_in(drain(*app));
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].panel, "board");
  EXPECT_EQ(pushed[0].req, 0u);
  EXPECT_EQ(pushed[0].project, project);
  // A fleet panel is addressed by project and an inspector panel by agent, and the other field
  // stays empty. The app can tell from this where a panel it did not ask for belongs.
  EXPECT_FALSE(pushed[0].agent);
  EXPECT_TRUE(panels_in(drain(*cli)).empty());

  // Shown in the app, the agent's inspector panel comes too, with req 0.
  show(agent);
  plugins::answer_command_request(state, to, 9, "counter", "reset", agent, std::nullopt);
  // Thrown away so that the next drain of this queue holds the answer to ping alone.
  drain(*asker);
  pushed = panels_in(drain(*app));
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[0].panel, "summary");
  EXPECT_EQ(pushed[0].req, 0u);
  EXPECT_EQ(pushed[0].agent, agent);
  EXPECT_FALSE(pushed[0].project);
  ASSERT_TRUE(pushed[0].result.ok()) << pushed[0].result.error();
  EXPECT_TRUE(panels_in(drain(*cli)).empty());

  // "Done" as a string is the outcome Done; a number is refused, and a
  // failed command draws nothing again.
  answer("command-ping", R"("Done")");
  plugins::answer_command_request(state, to, 10, "counter", "ping", std::nullopt, std::nullopt);
  got = drain(*asker);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].get_if<ServerMsg::PluginOutcome>()->result.ok());
  EXPECT_TRUE(got[0].get_if<ServerMsg::PluginOutcome>()->result.value().is<plugin::Outcome::Done>());
  EXPECT_TRUE(panels_in(drain(*app)).empty()) << "without agent or project nothing has a place";
  answer("command-ping", "7");
  plugins::answer_command_request(state, to, 11, "counter", "ping", agent, std::nullopt);
  got = drain(*asker);
  ASSERT_EQ(got.size(), 1u);
  const auto& refused = got[0].get_if<ServerMsg::PluginOutcome>()->result;
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Counter answered something Voro does not understand: ", 0), 0u) << refused.error();
  plugins::answer_command_request(state, to, 12, "counter", "nope", agent, std::nullopt);
  EXPECT_EQ(drain(*asker).at(0).get_if<ServerMsg::PluginOutcome>()->result.error(), "Counter has no command nope.");
  // Covers both failures, requests 11 and 12. The agent is still shown in the app, so a redraw
  // after either would have queued panels here.
  EXPECT_TRUE(panels_in(drain(*app)).empty());

  // A refresh for an extension no longer installed sends nothing.
  plugins::remove("counter");
  // The agent is on screen and a project is given, so both panels would have a place to go; the
  // missing extension is the sole reason nothing is sent.
  plugins::refresh_panels(state, "counter", plugins::kAllPanels, {agent}, project);
  EXPECT_TRUE(drain(*app).empty());
}

TEST_F(ExtensionRuns, EventsReachOnlyWhoAskedWhereItIsOn) {
  install({project});
  const proto::SessionId agent = add_session(project);
  // An id that no session was inserted under, as if the agent had ended before its event was
  // delivered.
  const proto::SessionId gone = proto::SessionId::random();
  fs::create_symlink(project, home.path() / "link");
  show(agent);

  // needs_input is in the manifest but was never granted; check_passed in
  // neither; a folder inside the project and another project do not count.
  plugins::emit(plugin::Event{plugin::Topic::NeedsInput, 1, project, {agent}, std::nullopt});
  plugins::emit(plugin::Event{plugin::Topic::CheckPassed, 2, project, {agent}, std::nullopt});
  plugins::emit(turn_done(project / "sub", {agent}, "inside"));
  plugins::emit(turn_done(home.path() / "other", {agent}, "other"));
  plugins::emit(turn_done(project, {gone, agent}, "first"));
  plugins::emit(turn_done(home.path() / "link", {}, "through the link"));
  plugins::emit(turn_done(fs::path(project.string() + "/"), {}, "with a slash"));
  // Of the seven events emitted, three may arrive: "first", the one through the link and the one
  // with a slash. The four unwanted ones are emitted ahead of them, so one let through by mistake
  // would show up before "first" and break the checks below.
  ASSERT_TRUE(test_support::wait_until([&] { return host_lines("event ").size() == 3; })) << home.read("bin/host.log");
  const std::vector<std::string> events = host_lines("event ");
  const Json first = Json::parse(events[0]);
  EXPECT_EQ(first["topic"], "turn_done");
  EXPECT_EQ(first["at"], 1000);
  EXPECT_EQ(first["project"], project.string());
  EXPECT_EQ(first["detail"], "first");
  ASSERT_EQ(first["agents"].size(), 1u) << "the session that is gone is left out";
  EXPECT_EQ(first["agents"][0]["id"], agent.text());
  EXPECT_EQ(Json::parse(events[1])["detail"], "through the link");
  // An event without agents carries an empty list, not null.
  EXPECT_EQ(Json::parse(events[2])["agents"], Json::array());

  // After the first, the inspector panel that follows turn_done is drawn
  // for the agent the app shows; the fleet panel follows check_failed only.
  ASSERT_TRUE(test_support::wait_until([&] {
    // Each poll empties the queue, so the checks on panel and req must sit inside the loop; the
    // frames cannot be looked at afterwards.
    for (const ServerMsg::PluginPanel& p : panels_in(drain(*app))) {
      EXPECT_EQ(p.panel, "summary");
      EXPECT_EQ(p.req, 0u);
      if (p.agent == agent) return true;
    }
    return false;
  }));
  plugins::emit(plugin::Event{plugin::Topic::CheckFailed, 3, project, {agent}, std::nullopt});
  ASSERT_TRUE(test_support::wait_until([&] {
    for (const ServerMsg::PluginPanel& p : panels_in(drain(*app))) {
      // Summary panels left over from the earlier turn_done events may still arrive, so anything
      // but the board is skipped.
      if (p.panel == "board") return p.project == project;
    }
    return false;
  }));
}

// A host that reads the event and never answers it.
TEST_F(ExtensionRuns, AStuckHostHoldsOnlyItsOwnNewest64) {
  // Starts before the first event, so that the messages about dropped events and the failed one
  // are all in the captured text.
  testing::internal::CaptureStderr();
  home.write("bin/hang", "");
  plugins::emit(turn_done(project, {}, "held"));
  // Once the host has noted the event, it is off the queue and in flight. Sending the 70 any
  // earlier could leave it among them and shift the count of dropped events.
  ASSERT_TRUE(test_support::wait_until([&] { return host_lines("held ").size() == 1; }));
  // The host looks for the file when an event comes in, so removing it does not release the held
  // one. It lets the restarted host answer the rest.
  fs::remove(home.path() / "bin" / "hang");
  for (int i = 0; i < 70; ++i) plugins::emit(turn_done(project, {}, "e" + std::to_string(i)));
  EXPECT_TRUE(test_support::wait_until([&] { return plugins::queued_events("counter") == 64; }));
  // The longer limit leaves room for the held call to time out and the host to be restarted before
  // the first of the 64 is delivered.
  ASSERT_TRUE(test_support::wait_until([&] { return host_lines("event ").size() == 64; }, std::chrono::seconds(60)));
  expect_the_newest_64(testing::internal::GetCapturedStderr());
}

// A host stopped by a signal (it reads nothing) while one event is sent;
// the gateway's restart kills it stopped as it is.
TEST_F(ExtensionRuns, AStoppedHostHoldsOnlyItsOwnNewest64) {
  // A call answered first: the host is up and past its start-up.
  ASSERT_TRUE(panel("summary", std::nullopt, project));
  pid_t pid = -1;
  for (const gateway::EntryHandle& e : gateway::all_entries()) {
    // One extension is installed, so the live connection found here is the counter's.
    if (auto connection = gateway::live_connection(*e)) pid = connection->pid();
  }
  ASSERT_GT(pid, 0);
  testing::internal::CaptureStderr();
  // SIGSTOP cannot be caught or ignored, and the process keeps its pipes open. The daemon
  // therefore sees no closed connection, just a host that gives no answer.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  plugins::emit(turn_done(project, {}, "held"));
  // Routed and taken off the queue: the one event in flight.
  ASSERT_TRUE(test_support::wait_until(
      [&] { return plugins::delivering("counter") && plugins::queued_events("counter") == 0; }));
  for (int i = 0; i < 70; ++i) plugins::emit(turn_done(project, {}, "e" + std::to_string(i)));
  EXPECT_TRUE(test_support::wait_until([&] { return plugins::queued_events("counter") == 64; }));
  const bool delivered =
      test_support::wait_until([&] { return host_lines("event ").size() == 64; }, std::chrono::seconds(60));
  // If the restart did not happen, the process would otherwise stay stopped through the failing
  // test and its teardown.
  if (!delivered) ::kill(pid, SIGKILL);
  // Fetched before the assertion below, which leaves the test on failure: the capture has to end
  // on that path too, and its text is the message.
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(delivered) << log;
  EXPECT_TRUE(host_lines("held ").empty());
  expect_the_newest_64(log);
}

// A host killed while it works on a panel: that call answers the closed
// text, the next one gets a new host.
TEST_F(ExtensionRuns, AKilledHostAnswersClosedAndTheNextCallRestartsIt) {
  // The panel is added to the installed manifest, since an id missing there is refused with "has
  // no panel" before the host is asked.
  ASSERT_TRUE(plugins::change("counter", [](plugins::InstalledPlugin& e) {
    e.manifest.panels.push_back(plugin::PanelDef{"stall", "Stall", plugin::Place::Fleet, {}, std::nullopt});
    return true;
  }));
  ASSERT_TRUE(panel("summary", std::nullopt, project));
  // The call blocks until the host answers or goes away, so it runs on a thread of its own while
  // this one finds the process and kills it.
  std::future<Result<plugin::View>> stalled =
      std::async(std::launch::async, [&] { return panel("stall", std::nullopt, project); });
  // The summary call above wrote the first panel line; the second proves that the host has read
  // the stalled call, so the kill lands in the middle of it.
  ASSERT_TRUE(test_support::wait_until([&] { return host_lines("panel ").size() == 2; }));
  pid_t pid = -1;
  for (const gateway::EntryHandle& e : gateway::all_entries()) {
    if (auto connection = gateway::live_connection(*e)) pid = connection->pid();
  }
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  Result<plugin::View> closed = stalled.get();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text().rfind("Counter closed", 0), 0u) << closed.error().text();
  Result<plugin::View> again = panel("summary", std::nullopt, project);
  EXPECT_TRUE(again) << again.error().text();
  // The second boot belongs to the call made after the kill; the interrupted call is answered with
  // the error and is not tried again.
  EXPECT_EQ(host_lines("boot").size(), 2u);
}

}  // namespace
