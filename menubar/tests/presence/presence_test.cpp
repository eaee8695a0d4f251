/*
 * Runs the presence with no window, daemon or real hotkeys: tests feed it settings, server
 * messages, key edges and effects, and read back what it asked of the outside. World plays that
 * outside through hooks that record requests, hotkey calls, errors, notices, sounds and views, on
 * a wall clock that moves only when a test sets it. Changes in the world are seen when the
 * presence is next called, so tests change it first and then tick. The hooks point into the World,
 * which therefore has to outlive the presence it makes. Tables check the settings, sea gain and
 * board pan directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "menubar/platform/desktop_facts.h"
#include "menubar/presence/presence.h"
#include "menubar/presence/settings.h"
#include "menubar/sounds/output.h"
#include "tests/support/temp_home.h"

namespace {

using nlohmann::ordered_json;
using presence::Presence;
using presence::Settings;
using presence::Time;
namespace model = island::model;

// A whole minute, which the deadline test relies on: from kNoon + 12'345 the next minute starts at
// kNoon + 60'000.
constexpr Time kNoon = 1'767'096'000'000;  // a wall-clock moment at 12:00:00 UTC

// The world a presence runs in, on a clock the test moves.
struct World {
  Time now = kNoon;
  presence::Facts facts;
  std::vector<proto::ClientMsg> requests;
  // In call order, with refused registrations included, since the hook notes the attempt before it
  // answers.
  std::vector<std::string> keys;      // "+2", "-3", ...
  std::vector<std::string> errors;
  std::vector<std::string> notified;
  std::vector<std::string> notice_sounds;  // the notification sounds asked for
  // Empty by default, so every permission is missing unless a test adds its name.
  std::vector<std::string> permissions_there;  // "tela", "acessibilidade"
  std::vector<ordered_json> sounds;
  std::vector<model::View> shown;
  bool terminate_server = false;
  // 0 refuses nothing, as the answer keys have the ids 2 and 3.
  int refuse = 0;  // a hotkey id the "server" refuses
  std::filesystem::path helper;  // voro-ai; empty: not there

  // The home folder is where the presence keeps helper.json, so two presences made on the same
  // folder share what was remembered.
  std::unique_ptr<Presence> make(Settings settings, const std::filesystem::path& home) {
    facts.desktop.screens = {platform::housing_screen()};
    presence::Hooks h;
    h.wall_ms = [this] { return now; };
    // Stands still: only the wall clock drives time in these tests.
    h.mono = [] { return presence::Mono{}; };
    h.facts = [this] { return facts; };
    h.request = [this](const proto::ClientMsg& m) { requests.push_back(m); };
    h.register_key = [this](std::uint32_t id, std::uint32_t, std::uint32_t) {
      keys.push_back("+" + std::to_string(id));
      // Anything but 0 is a failure to the presence, which then writes an error line.
      return static_cast<int>(id) == refuse ? 10 : 0;
    };
    h.unregister_key = [this](std::uint32_t id) { keys.push_back("-" + std::to_string(id)); };
    h.terminate_server = [this] { return terminate_server; };
    h.notify = [this](const sounds::Notice& n) { notified.push_back(n.title); };
    h.sound_file = [this](const std::string& name) -> std::optional<std::string> {
      notice_sounds.push_back(name);
      // No file is found for any sound; the name asked for is all that the tests need.
      return std::nullopt;
    };
    h.present = [this](const model::View& v, const std::optional<island::Place>&, const presence::Facts&) {
      shown.push_back(v);
    };
    h.available = [this](privacy::Permission p) {
      // The same names that the presence writes to helper.json.
      const char* name = p == privacy::Permission::ScreenRecording ? "tela" : "acessibilidade";
      return std::find(permissions_there.begin(), permissions_there.end(), name) != permissions_there.end();
    };
    h.error_line = [this](const std::string& line) { errors.push_back(line); };
    h.helper = [this] { return helper; };
    h.sink = [] { return screen::Sink{std::make_shared<mac::CmdChannel>(), [] {}}; };
    auto out = sounds::logged_output([this](const ordered_json& line) { sounds.push_back(line); });
    return std::make_unique<Presence>(std::move(h), std::move(out), std::move(settings), home);
  }
};

// The id is random, so two sessions with equal arguments are still different ones. The status
// began a minute before kNoon by default, so it never lies in the future of the test's clock.
proto::SessionInfo session(proto::Status status, std::string project = "/p", Time since = kNoon - 60'000) {
  proto::SessionInfo s;
  s.id = proto::SessionId::random();
  s.status = status;
  s.project = std::move(project);
  // Read from the member, because the parameter has just been moved from.
  s.cwd = s.project;
  s.status_since = since;
  s.created_at = since;
  return s;
}

// The rules in the table: a value of the wrong type ("no", 1) or an unknown one gives the default,
// and a document that is no object reads like an empty one. Names are case-sensitive, so "Fn" is
// not fn. Without a voice_key, turning quick_task off turns the voice key off too. A capture_key
// counts only with capture on, and a bad one then falls back to command-shift-2.
TEST(PresenceSettings, ReadsEachKeyWithItsDefaultAndItsType) {
  struct Case {
    const char* doc;
    bool quick;  // quick_task_key present
    presence::VoiceKey voice;
    bool island, ambient;
    const char* capture;  // identifier, "" for none
  } cases[] = {
      {R"({})", true, presence::VoiceKey::Shortcut, true, false, ""},
      {R"([1,2])", true, presence::VoiceKey::Shortcut, true, false, ""},
      {R"({"quick_task":false})", false, presence::VoiceKey::Off, true, false, ""},
      {R"({"quick_task":false,"voice_key":"fn"})", false, presence::VoiceKey::Fn, true, false, ""},
      {R"({"voice_key":"Fn"})", true, presence::VoiceKey::Shortcut, true, false, ""},
      {R"({"voice_key":"right-option","ambient":true})", true, presence::VoiceKey::RightOption, true, true, ""},
      {R"({"capture_key":"option-command-shift-2"})", true, presence::VoiceKey::Shortcut, true, false, ""},
      {R"({"capture":true,"capture_key":"option-command-shift-2"})", true, presence::VoiceKey::Shortcut, true, false,
       "option-command-shift-2"},
      {R"({"capture":true,"capture_key":"nonsense"})", true, presence::VoiceKey::Shortcut, true, false,
       "command-shift-2"},
      {R"({"island":"no","ambient":1})", true, presence::VoiceKey::Shortcut, true, false, ""},
      {R"({"island":false})", true, presence::VoiceKey::Shortcut, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    const Settings s = Settings::read(ordered_json::parse(c.doc));
    EXPECT_EQ(s.quick_task_key.has_value(), c.quick);
    EXPECT_EQ(s.voice_key, c.voice);
    EXPECT_EQ(s.island, c.island);
    EXPECT_EQ(s.ambient, c.ambient);
    // capture is optional; "" in the table stands for its absence.
    EXPECT_EQ(s.capture ? std::string(s.capture->name) : "", c.capture);
  }
  // The keys that the table leaves out.
  const Settings defaults = Settings::read(ordered_json::object());
  EXPECT_EQ(defaults.quick_task_key, "⌥Space");
  EXPECT_TRUE(defaults.island_keys && defaults.sounds && defaults.notifications && defaults.app_context);
  EXPECT_FALSE(defaults.app_context_shot || defaults.look);
}

TEST(PresenceSettings, KeepsOnlyRecentProjectsThatAreFolders) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir.path() / "a");
  const std::filesystem::path file = dir.write("f", "x");
  // One real folder, a number, a plain file and a path that does not exist: only the first
  // survives. The inner braces become a JSON array, since their elements are not all key and value
  // pairs.
  ordered_json doc{{"recent_projects", {(dir.path() / "a").string(), 7, file.string(), (dir.path() / "gone").string()}}};
  EXPECT_EQ(Settings::read(doc).recent_projects, std::vector<std::filesystem::path>{dir.path() / "a"});
}

// One session gives -8 dB, two -5, three or four -2, and five or more 0. A waiting question takes
// off another 8, so one session falls to -16 and five to -8. With nobody working there is silence,
// question or not.
TEST(PresenceSea, GainFollowsTheWorkingCountAndWaitingQuestions) {
  struct Case {
    std::size_t working;
    bool pending;
    double db;  // NaN: silence
  } cases[] = {{0, false, NAN}, {0, true, NAN}, {1, false, -8}, {2, false, -5}, {3, false, -2},
               {4, false, -2},  {5, false, 0},  {9, false, 0},  {1, true, -16}, {5, true, -8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.working) + (c.pending ? " pending" : ""));
    const float gain = presence::sea_gain(c.working, c.pending);
    // NaN marks silence because 0 dB is a real entry, the full gain. NaN equals nothing, itself
    // included, hence isnan.
    if (std::isnan(c.db)) EXPECT_EQ(gain, 0.f);
    else EXPECT_NEAR(gain, std::pow(10.0, c.db / 20), 1e-6);
  }
}

TEST(PresenceSea, AnOrchestratorThinkingCountsAndAmbientOffSilencesAtOnce) {
  test_support::TempDir home;
  World w;
  Settings s;
  s.ambient = true;
  auto p = w.make(s, home.path());
  p->model.sessions = {session(proto::Status::Working)};
  p->orchestrators["/p"] = {3, true};
  p->tick();
  // One working session and one thinking Orchestrator count as 2, so the target is -5 dB, about
  // 0.562. The target is compared and not the level, which may still be on its way there.
  EXPECT_NEAR(p->player().sea().target(), presence::sea_gain(2, false), 1e-6);
  s.ambient = false;
  p->settings(s);
  p->tick();
  EXPECT_EQ(p->player().sea().target(), 0.f);
  // Level and target are both 0 with no fade running: the sound is cut, not faded out.
  EXPECT_EQ(p->player().sea().level(), 0.f);
  EXPECT_FALSE(p->player().sea().fading());
}

TEST(PresenceNotices, BoardPanSpreadsSessionsFromLeftToRight) {
  // An even spread between -0.6 and 0.6: the middle one of three gets -0.6 + 1.2 × 1/2 = 0. A lone
  // session has no spread, and one without a place on the board has no side, so both sit in the
  // centre.
  EXPECT_FLOAT_EQ(presence::board_pan(0, 3), -0.6f);
  EXPECT_NEAR(presence::board_pan(1, 3), 0.f, 1e-6);
  EXPECT_FLOAT_EQ(presence::board_pan(2, 3), 0.6f);
  EXPECT_EQ(presence::board_pan(0, 1), 0.f);
  EXPECT_EQ(presence::board_pan(std::nullopt, 3), 0.f);
}

TEST(PresenceDeadline, EachTimedThingWakesTheLoopAtItsMoment) {
  test_support::TempDir home;
  World w;
  auto p = w.make(Settings{}, home.path());
  // Off the whole minute, so that the next minute differs from a minute from now.
  const Time now = kNoon + 12'345;
  w.now = now;
  EXPECT_EQ(p->next_wall_deadline(now), std::nullopt) << "an empty island sleeps until woken";

  // The pointer over the island is looked at again within a second (the
  // model may want it sooner).
  p->model.pointer_in = true;
  ASSERT_TRUE(p->next_wall_deadline(now));
  EXPECT_LE(*p->next_wall_deadline(now), now + 1000);
  // Each state is undone before the next is tried, because the earliest deadline wins and would
  // hide the others.
  p->model.pointer_in = false;

  p->model.openness = model::Openness::Pinned;
  EXPECT_EQ(p->next_wall_deadline(now), kNoon + 60'000) << "the open island's next whole minute";
  p->model.openness = model::Openness::Closed;

  // A key that is down but not yet held long enough is a deadline of its own: nothing else would
  // wake the loop to turn it into a hold.
  p->hold.edge(tap::Edge::Down, now);
  EXPECT_EQ(p->next_wall_deadline(now), now + presence::Hold::kKeyThreshold);
  p->hold = {};

  // Two working sessions show dots, placed again every 5 s.
  p->daemon(proto::ServerMsg(proto::ServerMsg::Sessions{{session(proto::Status::Working), session(proto::Status::Working)}}));
  p->tick();
  ASSERT_FALSE(w.shown.empty());
  ASSERT_TRUE(w.shown.back().is<model::View::Dots>());
  std::optional<Time> due = p->next_wall_deadline(now);
  ASSERT_TRUE(due);
  // An upper bound only, as something else in the model may be due sooner.
  EXPECT_LE(*due, now + 5000);
}

TEST(PresenceMute, SilencesNoticesForOneHourButNotTheNotifications) {
  test_support::TempDir home;
  World w;
  auto p = w.make(Settings{}, home.path());
  proto::SessionInfo s = session(proto::Status::Idle);
  p->daemon(proto::ServerMsg(proto::ServerMsg::Sessions{{s}}));
  // Counts from w.now, which is still kNoon here.
  p->mute();
  struct Case {
    // The end is exclusive: the last hushed millisecond is 3'599'999, and at 3'600'000 sounds are
    // back.
    Time at;
    bool hushed;
  } cases[] = {{kNoon, true}, {kNoon + 3'599'999, true}, {kNoon + 3'600'000, false}};
  for (const Case& c : cases) EXPECT_EQ(p->hushed(c.at), c.hushed) << c.at - kNoon;

  w.now = kNoon + 1000;
  p->daemon(proto::ServerMsg(proto::ServerMsg::Post{s.id, proto::NoticeKind::Done, "done", ""}));
  // A posted notice goes through the router first; run carries out what the router says is due a
  // second later.
  p->run(p->router.due(kNoon + 2000));
  EXPECT_EQ(w.notified, std::vector<std::string>{"done"});
  EXPECT_TRUE(w.notice_sounds.empty());
  // front() on an empty list is never reached: the message is built only when the check fails.
  EXPECT_TRUE(w.sounds.empty()) << w.sounds.front().dump();

  w.now = kNoon + 3'600'000 + 5000;
  p->daemon(proto::ServerMsg(proto::ServerMsg::Post{s.id, proto::NoticeKind::Done, "again", ""}));
  p->run(p->router.due(w.now + 1000));
  EXPECT_EQ(w.notified, (std::vector<std::string>{"done", "again"}));
  // The lists are never cleared, so one sound in all means that the first notice asked for none.
  EXPECT_EQ(w.notice_sounds.size(), 1u) << "the hour is over";
}

TEST(PresenceKeys, AnswerKeysFollowTheQuestionsAndTheHiddenIsland) {
  // Id 2 is ⌃⌥↵ and id 3 is ⌃⌥⌫. When the keymap would end the server, id 3 is not even tried, so
  // only "+2" is seen. When another client holds ⌃⌥↵, the attempt is still recorded as "+2". Both
  // cases cost one error line.
  struct Case {
    const char* name;
    bool terminate_server;
    int refuse;
    std::vector<std::string> keys;
    std::size_t errors;
  } cases[] = {
      {"plain", false, 0, {"+2", "+3"}, 0},
      {"the keymap ends the server on ⌃⌥⌫", true, 0, {"+2"}, 1},
      {"another client holds ⌃⌥↵", false, 2, {"+2", "+3"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir home;
    World w;
    w.terminate_server = c.terminate_server;
    w.refuse = c.refuse;
    auto p = w.make(Settings{}, home.path());
    proto::SessionInfo s = session(proto::Status::NeedsInput);
    p->daemon(proto::ServerMsg(proto::ServerMsg::Sessions{{s}}));
    // The answer keys hang on a pending question, so it is put straight into the model, tied to
    // the session and to the time its status began.
    p->model.pending.push_back(model::Pending{std::nullopt, std::nullopt, s.id, s.status_since});
    p->tick();
    // The second frame shows that nothing is registered again and that a failure is not reported
    // again.
    p->tick();
    EXPECT_EQ(w.keys, c.keys);
    EXPECT_EQ(w.errors.size(), c.errors) << "the failure is told once";
    w.keys.clear();

    // The product's own app comes to the front: the keys go within a frame
    // (the island hides on that frame) and come back when it leaves.
    w.facts.voro_in_front = true;
    p->tick();
    p->tick();
    // Both ids are let go in every case, even one that was refused or never asked for.
    EXPECT_EQ(w.keys, (std::vector<std::string>{"-2", "-3"}));
    w.facts.voro_in_front = false;
    w.keys.clear();
    p->tick();
    p->tick();
    EXPECT_EQ(w.keys, c.keys);
    w.keys.clear();

    s.status = proto::Status::Idle;
    p->daemon(proto::ServerMsg(proto::ServerMsg::Changed{s}));
    // The message changes the session, and the pending question is removed by hand; with no
    // question left the keys go on the next frame.
    p->model.pending.clear();
    p->tick();
    EXPECT_EQ(w.keys, (std::vector<std::string>{"-2", "-3"}));
  }
}

TEST(PresenceDaemon, SessionsAskEachProjectOnceUntilItsOrchestratorCameAndAnEmptyListForgetsThem) {
  test_support::TempDir home;
  World w;
  auto p = w.make(Settings{}, home.path());
  // Empties the list after reading it, so each call sees only what was asked since the last one.
  auto asked = [&w] {
    std::vector<std::string> projects;
    for (const proto::ClientMsg& m : w.requests)
      if (const auto* get = m.get_if<proto::ClientMsg::GetOrchestrator>()) projects.push_back(get->project.string());
    w.requests.clear();
    return projects;
  };
  p->daemon(proto::ServerMsg(proto::ServerMsg::Sessions{
      {session(proto::Status::Working, "/a"), session(proto::Status::Idle, "/a"), session(proto::Status::Idle, "/b")}}));
  // /a has two sessions but is asked for once.
  EXPECT_EQ(asked(), (std::vector<std::string>{"/a", "/b"}));
  proto::OrchestratorState thinking;
  thinking.thinking_since = kNoon;
  // This reply creates the entry for /a; /b stays unanswered and is asked for again with the next
  // list.
  p->daemon(proto::ServerMsg(proto::ServerMsg::Orchestrator{"/a", thinking}));
  p->daemon(proto::ServerMsg(proto::ServerMsg::Sessions{{session(proto::Status::Idle, "/a"), session(proto::Status::Idle, "/b")}}));
  EXPECT_EQ(asked(), (std::vector<std::string>{"/b"})) << "/a has its entry";
  EXPECT_EQ(p->orchestrators.size(), 1u);
  // With no sessions left, the Orchestrator entries go as well, so a project that returns later is
  // asked for afresh.
  p->daemon(proto::ServerMsg(proto::ServerMsg::Sessions{}));
  EXPECT_TRUE(p->orchestrators.empty());
  EXPECT_TRUE(p->model.sessions.empty());
}

TEST(PresenceDaemon, AnOrchestratorReplyJoinsTheChordOnlyWhenItSpeaks) {
  // Builds n messages from the user and then sets the speaker of the last one; the check on n
  // keeps back() off an empty list.
  auto state = [](std::size_t n, proto::Speaker last) {
    proto::OrchestratorState s;
    for (std::size_t i = 0; i < n; ++i) s.messages.push_back(proto::ChatMessage{kNoon, proto::Speaker::User, "x"});
    if (n) s.messages.back().from = last;
    return s;
  };
  // A chord needs an earlier state to compare with. The first event may carry old messages, so it
  // stays silent even when the Orchestrator spoke last.
  struct Case {
    const char* name;
    std::vector<proto::OrchestratorState> events;
    bool chord;
  } cases[] = {
      {"3 then 4, the Orchestrator speaks", {state(3, proto::Speaker::User), state(4, proto::Speaker::Orchestrator)}, true},
      {"3 then 4, the user speaks", {state(3, proto::Speaker::User), state(4, proto::Speaker::User)}, false},
      {"the first event ever", {state(4, proto::Speaker::Orchestrator)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir home;
    World w;
    auto p = w.make(Settings{}, home.path());
    for (const proto::OrchestratorState& s : c.events) p->daemon(proto::ServerMsg(proto::ServerMsg::Orchestrator{"/p", s}));
    ASSERT_EQ(p->router.chord.has_value(), c.chord);
    if (c.chord) {
      EXPECT_EQ(p->router.chord->size(), 1u);
      // Replies can join the chord for 300 ms, counted from the event at kNoon.
      EXPECT_EQ(p->router.chord_until, kNoon + 300);
    }
  }
}

TEST(PresencePermissions, AMissingPermissionIsToldAndRememberedInAPrivateFile) {
  test_support::TempDir home;
  World w;
  auto p = w.make(Settings{}, home.path());
  // permissions_there is empty, so the permission counts as missing and a note is shown in its
  // place.
  p->effects({model::Effect{model::Effect::AskPermission{privacy::Permission::Accessibility}}});
  ASSERT_TRUE(p->model.peek.has_value());
  EXPECT_EQ(p->model.view(w.now), (model::View{model::View::Note{"Reading other apps is not available on this desktop", false}}));
  const std::filesystem::path file = home.path() / "helper.json";
  // Compared as parsed JSON, so that spacing in the file does not matter.
  EXPECT_EQ(ordered_json::parse(home.read("helper.json")), ordered_json::parse(R"({"asked":["acessibilidade"]})"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Masked down to the permission bits: the owner reads and writes, nobody else does either.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new run reads it back; a damaged file reads as nothing asked.
  World again;
  EXPECT_EQ(again.make(Settings{}, home.path())->requested, std::set<std::string>{"acessibilidade"});
  // Cut off in the middle of the list, so it cannot be parsed; the presence must still start.
  home.write("helper.json", "{\"asked\": [");
  EXPECT_TRUE(again.make(Settings{}, home.path())->requested.empty());
}

TEST(PresenceEffects, AttachedFilesArePastedWithoutEscapes) {
  test_support::TempDir home;
  World w;
  auto p = w.make(Settings{}, home.path());
  proto::SessionId id = proto::SessionId::random();
  // No effects, no requests: the one request found below then comes from the attached file.
  p->effects({});
  EXPECT_TRUE(w.requests.empty());
  p->effects({model::Effect{model::Effect::AttachFiles{{"/tmp/a\x1b[31mb.png"}, id, proto::AgentKind::Claude}}});
  ASSERT_EQ(w.requests.size(), 1u);
  const auto* input = w.requests[0].get_if<proto::ClientMsg::Input>();
  ASSERT_TRUE(input);
  EXPECT_EQ(input->id, id);
  const std::string bytes(input->data.begin(), input->data.end());
  ASSERT_TRUE(bytes.starts_with("\x1b[200~")) << bytes;
  ASSERT_TRUE(bytes.ends_with(" \x1b[201~")) << bytes;
  // Each marker is 6 bytes long, so 12 come off in all; the space before the closing marker stays
  // in inner.
  const std::string inner = bytes.substr(6, bytes.size() - 12);
  EXPECT_EQ(inner.find('\x1b'), std::string::npos) << inner;
  // Only the escape byte is dropped from the name; the printable characters after it are kept.
  EXPECT_NE(inner.find("[31mb.png"), std::string::npos) << inner;
}

}  // namespace

namespace {

// Releasing the voice key finishes the words said so far: the model sends
// them once the helper is done, or 8 s after the release at the latest.
TEST(PresenceHold, ReleasingTheVoiceKeyFinishesTheVoiceInput) {
  test_support::TempDir home;
  World w;
  // A dictation helper that listens until its input closes.
  w.helper = home.write("voro-ai", "#!/bin/sh\nexec cat >/dev/null\n");
  // The file has to be executable to be started as a program. Through exec, cat takes the shell's
  // place, so the process ends as soon as its input does.
  std::filesystem::permissions(w.helper, std::filesystem::perms::owner_all);
  auto p = w.make(Settings{}, home.path());
  p->edge(tap::Edge::Down);
  // Exactly the threshold: the hold engages at that moment, but only once a tick looks at the
  // clock.
  w.now += presence::Hold::kKeyThreshold;
  p->tick();
  ASSERT_TRUE(p->model.voice) << "the hold engaged";
  EXPECT_EQ(p->model.voice->phase, model::Voice::Phase::Listening);
  w.now += 300;
  p->edge(tap::Edge::Up);
  ASSERT_TRUE(p->model.voice);
  // No tick comes between the release and these checks, so they see the state that the Up edge
  // itself left.
  EXPECT_EQ(p->model.voice->phase, model::Voice::Phase::Finishing);
  // Counted from the release and not from the press: 8000 ms after w.now, which already includes
  // the threshold and the 300 ms of speaking.
  EXPECT_EQ(p->model.voice->until, w.now + 8000);
}

}  // namespace
