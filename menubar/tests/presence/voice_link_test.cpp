// The voice presence's calls into dictation, looks and captures, on a clock
// the test moves: helper lines in, deliveries, cards and panes out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/attach/attach.h"
#include "core/proto/client_msg.h"
#include "menubar/platform/desktop_facts.h"
#include "menubar/presence/presence.h"
#include "menubar/sounds/output.h"
#include "tests/support/temp_home.h"

namespace {

using presence::Presence;
using presence::Time;
using privacy::Permission;
namespace model = island::model;
using Json = nlohmann::ordered_json;

// Read as Unix time in milliseconds, this is 20452.5 days of 86'400 seconds, so midday UTC. The
// clock starts here and moves only when a test adds to `now`.
constexpr Time kNoon = 1'767'096'000'000;

// One call of the send hook. The note is what a test hands back to delivered() to play the
// delivery's outcome.
struct Sent {
  route::Destination to;
  std::string text, note;
};

// The outside world of one Presence: what it may ask for, and a record of what it did. The hooks
// made below hold `this`, so a World must stay where it is and outlive every Presence it makes;
// each test declares it first for that reason. A field changed after make() is seen at the next
// hook call.
struct World {
  Time now = kNoon;
  presence::Facts facts;
  bool screen_access = true;
  std::filesystem::path helper;  // empty: voro-ai is not there
  std::vector<Sent> sent;
  std::vector<std::string> drafts;
  std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> quick;
  std::vector<Permission> panes;
  // Filled by the level lines of both the look and the voice input, since they share one hook.
  std::vector<double> levels;
  int quick_opened = 0;
  test_support::TempDir home{"voro-voice-link"};

  // May be called more than once on one World: the presences then write into the same records, and
  // counts run on from one to the next.
  std::unique_ptr<Presence> make(presence::Settings settings = {}) {
    facts.desktop.screens = {platform::housing_screen()};
    presence::Hooks h;
    h.wall_ms = [this] { return now; };
    // This clock never moves, so time passes for the presence only through wall_ms.
    h.mono = [] { return presence::Mono{}; };
    h.facts = [this] { return facts; };
    h.request = [](const proto::ClientMsg&) {};
    // No key is registered with the system; the tests call key() and quick_key() themselves.
    h.register_key = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0; };
    h.unregister_key = [](std::uint32_t) {};
    // Only screen recording can be granted here. Every other permission, the microphone included,
    // is reported as not available whatever the test sets.
    h.available = [this](Permission p) { return p == Permission::ScreenRecording && screen_access; };
    h.error_line = [](const std::string&) {};
    h.helper = [this] { return helper; };
    h.sink = [] { return screen::Sink{std::make_shared<mac::CmdChannel>(), [] {}}; };
    h.send = [this](route::Destination to, std::string text, std::string note) {
      sent.push_back({std::move(to), std::move(text), std::move(note)});
    };
    h.draft = [this](std::string text) { drafts.push_back(std::move(text)); };
    h.quick_with = [this](std::string text, std::vector<std::filesystem::path> files) {
      quick.emplace_back(std::move(text), std::move(files));
    };
    h.open_settings = [this](Permission p) { panes.push_back(p); };
    h.level = [this](double v) { levels.push_back(v); };
    h.open_quick = [this] { ++quick_opened; };
    // Overrides what the caller passed, so no test can turn it on through its settings.
    settings.app_context = false;
    return std::make_unique<Presence>(std::move(h), sounds::logged_output([](const Json&) {}), std::move(settings),
                                      home.path());
  }
};

// Each call draws a new random id, so two sessions of the same name stay distinct. The session has
// been working for one minute when the clock starts.
proto::SessionInfo claude(const std::string& name, const std::string& project) {
  proto::SessionInfo s;
  s.id = proto::SessionId::random();
  s.name = name;
  s.status = proto::Status::Working;
  s.project = project;
  s.cwd = project;
  s.agent.kind = proto::AgentKind::Claude;
  s.created_at = s.status_since = kNoon - 60'000;
  return s;
}

TEST(VoiceLink, ACaptureForASessionIsSentWithItsPictureAndConfirmedOnArrival) {
  World world;
  auto p = world.make();
  const proto::SessionInfo s = claude("fixer", "/work/shop");
  p->model.replace({s}, world.now);

  struct Case {
    const char* comment;
    // The text expected ahead of the attachment: an empty comment is replaced by a stock sentence,
    // any other loses the blanks and line breaks around it.
    std::string text;
  } cases[] = {{"", "Look at this capture."}, {"  the button is gone \n", "the button is gone"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    // Without this the second case would find two deliveries and read the first one's.
    world.sent.clear();
    p->capture_line(Json{{"t", "capture"}, {"path", "/tmp/cap.png"}, {"comment", c.comment},
                         {"target", "agente:" + s.id.text()}}
                        .dump());
    // The delivery is made within capture_line() itself; no tick is needed.
    ASSERT_EQ(world.sent.size(), 1u);
    const Sent& out = world.sent[0];
    EXPECT_EQ(out.to, route::Destination{route::Destination::Session{s.id}});
    EXPECT_EQ(out.text, attach::with(proto::AgentKind::Claude, c.text, {"/tmp/cap.png"}, std::nullopt));
    EXPECT_EQ(out.note, "Capture sent · " + route::label(out.to, {s}));
  }
  // The delivery's outcome comes back: the note as a banner.
  p->delivered(true, world.sent[0].note);
  ASSERT_TRUE(p->model.peek);
  const auto* note = std::get_if<model::Peek::Note>(&p->model.peek->value);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text, world.sent[0].note);
  EXPECT_TRUE(note->check);
}

TEST(VoiceLink, CapturesForANewTaskOrADraftGoToThePanelOrTheApp) {
  World world;
  auto p = world.make();
  p->capture_line(R"({"t":"capture","path":"/tmp/a.png","target":"nova"})");
  p->capture_line(R"({"t":"capture","path":"/tmp/b.png","comment":"here","target":"voro"})");
  // A target that is none of the known ones is dropped: the counts below stay at one panel and one
  // draft, and nothing is sent.
  p->capture_line(R"({"t":"capture","path":"/tmp/c.png","target":"elsewhere"})");
  ASSERT_EQ(world.quick.size(), 1u);
  // The panel gets an empty text when there is no comment, not the stock sentence a session gets,
  // and takes the picture as a file. The draft carries the picture inside its text.
  EXPECT_EQ(world.quick[0].first, "");
  EXPECT_EQ(world.quick[0].second, (std::vector<std::filesystem::path>{"/tmp/a.png"}));
  ASSERT_EQ(world.drafts.size(), 1u);
  EXPECT_EQ(world.drafts[0], attach::with(proto::AgentKind::Claude, "here", {"/tmp/b.png"}, std::nullopt));
  EXPECT_TRUE(world.sent.empty());
}

TEST(VoiceLink, TheScreenShortcutsWithoutScreenRecordingPutItsCardUp) {
  for (std::uint32_t id : {presence::kCaptureKey, presence::kLookKey}) {
    SCOPED_TRACE(id);
    // A new World for each key, so the second card cannot be left over from the first.
    World world;
    world.screen_access = false;
    // The helper has to be there for the missing permission to be what stops the shortcut.
    world.helper = "/bin/true";
    auto p = world.make();
    p->key(id, true);
    EXPECT_EQ(p->model.asking, Permission::ScreenRecording);
    EXPECT_FALSE(p->looks.capturing());
  }
  // Without the helper the shortcuts do nothing.
  World world;
  // Screen recording is granted in this World and the helper path is empty, so only the helper is
  // missing.
  auto p = world.make();
  p->key(presence::kCaptureKey, true);
  p->key(presence::kLookKey, true);
  EXPECT_FALSE(p->model.asking);
  EXPECT_FALSE(p->looks.capturing());
}

// The look: the recorder's input kept, the second press writes the stop, the
// report becomes the task the island offers, and sending it routes it.
TEST(VoiceLink, TheLookShortcutPressedAgainStopsTheRecorderAndItsReportBecomesTheTask) {
  World world;
  world.helper = "/bin/true";
  auto p = world.make();
  const proto::SessionInfo s = claude("fixer", "/work/shop");
  p->model.replace({s}, world.now);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The test keeps the reading end and the presence gets the writing end, in place of a running
  // recorder's input.
  UniqueFd reader(fds[0]);
  p->recorder_started(mac::cmd::Recording{std::make_shared<UniqueFd>(fds[1]), "/work/shop", std::nullopt});
  p->look_line(R"({"t":"state","state":"recording"})");
  p->look_line(R"({"t":"level","v":0.25})");
  p->look_line(R"({"t":"partial","text":"  Claude, the pay button  "})");
  ASSERT_TRUE(p->model.look);
  const auto* recording = std::get_if<model::Look::Recording>(&p->model.look->value);
  ASSERT_NE(recording, nullptr);
  EXPECT_EQ(recording->text, "Claude, the pay button");
  EXPECT_EQ(world.levels, (std::vector<double>{0.25}));

  p->key(presence::kLookKey, true);
  char buf[64] = {};
  // The pipe blocks: if key() had neither written nor closed its end, the test would hang here and
  // not fail.
  const ssize_t n = ::read(reader.get(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  // The line break is part of the message, one JSON object to a line.
  EXPECT_EQ(std::string(buf, std::size_t(n)), "{\"t\":\"stop\"}\n");

  p->look_line(R"({"t":"state","state":"processing"})");
  p->look_line(R"({"t":"report","title":"Pay button does nothing","steps":["Click Pay"],"expected":"Paid",)"
               R"("actual":"Nothing","transcript":"Claude, the pay button does nothing","frames":[],"duration":3.5})");
  ASSERT_TRUE(p->model.look);
  ASSERT_TRUE(std::holds_alternative<model::Look::Ready>(p->model.look->value));
  // The recorder's end keeps the report on screen.
  p->look_line(R"({"t":"end"})");
  ASSERT_TRUE(p->model.look);
  // A press while the report is ready does nothing.
  p->key(presence::kLookKey, true);
  ASSERT_TRUE(std::holds_alternative<model::Look::Ready>(p->model.look->value));

  const auto& ready = std::get<model::Look::Ready>(p->model.look->value);
  // `ready` refers into the model, which effects() may change, so nothing below reads it again.
  p->effects({model::Effect{model::Effect::SendLook{ready.report, ready.folder, ready.context}}});
  ASSERT_EQ(world.sent.size(), 1u);
  EXPECT_EQ(world.sent[0].to, route::Destination{route::Destination::Session{s.id}});
  EXPECT_NE(world.sent[0].text.find("Pay button does nothing"), std::string::npos) << world.sent[0].text;
  // rfind from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(world.sent[0].note.rfind("Task sent · ", 0), 0u) << world.sent[0].note;
}

TEST(VoiceLink, AVoiceInputWithoutItsHelperIsLetGoAndAHelperLineMovesTheIsland) {
  World world;
  presence::Settings settings;
  settings.voice_key = presence::VoiceKey::RightOption;
  auto p = world.make(settings);
  p->edge(tap::Edge::Down);
  // Moving the clock does nothing by itself; the tick after it is what makes the presence look at
  // the time.
  world.now += 220;
  p->tick();
  // voro-ai is not there: the voice input goes as it came.
  EXPECT_FALSE(p->model.voice);
  EXPECT_FALSE(p->dictation);

  // What the helper says reaches the island and the settings.
  (void)p->model.hold_voice(model::VoiceTarget{model::VoiceTarget::App{"/tmp", nullptr}}, world.now);
  // A voice level comes under "in", where the look's lines use "v"; both end in the same record.
  p->voice(R"({"t":"level","in":0.4})");
  p->voice(R"({"t":"partial","text":" Claude, fix "})");
  ASSERT_TRUE(p->model.voice);
  EXPECT_EQ(p->model.voice->text, "Claude, fix");
  EXPECT_EQ(world.levels, (std::vector<double>{0.4}));
  // Set by hand, so that the Released expected below comes from the denied line.
  p->hold.state = presence::HoldState::Engaged;
  p->voice(R"({"t":"state","state":"denied"})");
  EXPECT_FALSE(p->model.voice);
  EXPECT_EQ(p->hold.state, presence::HoldState::Released);
  EXPECT_EQ(world.panes, (std::vector<Permission>{Permission::Microphone}));
}

// The quick-task shortcut is also the voice key unless another is chosen.
TEST(VoiceLink, TheQuickTaskShortcutTappedOpensThePanelAndHeldTalksInstead) {
  World world;
  auto p = world.make();
  p->quick_key(true);
  // One millisecond short of the threshold is still a tap, and the panel opens on the release.
  world.now += presence::Hold::kShortcutThreshold - 1;
  p->tick();
  EXPECT_EQ(world.quick_opened, 0) << "the panel waits for the release";
  p->quick_key(false);
  EXPECT_EQ(world.quick_opened, 1);

  p->quick_key(true);
  // Exactly the threshold already counts as a hold: the comparison includes its limit.
  world.now += presence::Hold::kShortcutThreshold;
  p->tick();
  EXPECT_EQ(p->hold.state, presence::HoldState::Engaged);
  p->quick_key(false);
  EXPECT_EQ(world.quick_opened, 1) << "a hold is not a tap";
  EXPECT_EQ(p->hold.state, presence::HoldState::Released);

  // With the right ⌥ as the voice key, the shortcut opens the panel at once.
  presence::Settings settings;
  settings.voice_key = presence::VoiceKey::RightOption;
  // The same World, so the count goes on from 1: the press makes it 2 and the release must leave
  // it there.
  auto q = world.make(settings);
  q->quick_key(true);
  EXPECT_EQ(world.quick_opened, 2);
  q->quick_key(false);
  EXPECT_EQ(world.quick_opened, 2);
}

// A dictation replaced by a newer one may still be talking as it ends: its
// lines leave the new one alone.
TEST(VoiceLink, LinesOfAReplacedDictationChangeNothing) {
  World world;
  auto p = world.make();
  (void)p->model.hold_voice(model::VoiceTarget{model::VoiceTarget::App{"/tmp", nullptr}}, world.now);
  // The current dictation is number 2; the second argument of voice() says which run a line
  // belongs to.
  p->dictation_run = 2;
  p->voice(R"({"t":"partial","text":"old words"})", 1);
  p->voice(R"({"t":"state","state":"denied"})", 1);
  ASSERT_TRUE(p->model.voice);
  // Still the empty text the voice input began with.
  EXPECT_EQ(p->model.voice->text, "");
  EXPECT_TRUE(world.panes.empty());
  p->voice(R"({"t":"partial","text":"new words"})", 2);
  ASSERT_TRUE(p->model.voice);
  EXPECT_EQ(p->model.voice->text, "new words");
  // The same line that was ignored from run 1 takes effect from run 2, so the number alone made
  // the difference.
  p->voice(R"({"t":"state","state":"denied"})", 2);
  EXPECT_FALSE(p->model.voice);
  EXPECT_EQ(world.panes, (std::vector<Permission>{Permission::Microphone}));
}

}  // namespace
