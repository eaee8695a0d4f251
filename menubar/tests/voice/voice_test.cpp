// The dictation side of push-to-talk: the helper's lines on a given clock,
// the opening lines it is fed, the reader of its output, the microphone
// answer, and the real voro-ai dictating from its speech fixture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <vector>

#include "core/channel.h"
#include "core/route/route.h"
#include "menubar/island/model/island.h"
#include "menubar/presence/voice.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using island::model::Effect;
using island::model::Effects;
using island::model::Island;
using island::model::Peek;
using island::model::Voice;
using island::model::VoiceTarget;
using presence::Json;
using presence::VoiceOutcome;
using presence::voice_line;

// The moment the key is released, in milliseconds. Tests add offsets to it in place of reading a
// clock, so the deadlines they check are exact.
constexpr presence::Time kRelease = 1'700'000'000'000;

// Throws on malformed text, so the lines given to it must be valid JSON, though not necessarily
// objects.
Json line(const char* text) { return Json::parse(text); }

// An island whose voice input was released at kRelease, as finishing does.
Island released(std::string text = "") {
  Island model;
  (void)model.hold_voice(VoiceTarget{VoiceTarget::App{"/tmp", nullptr}}, kRelease - 1000);
  // hold_voice has to come first: it creates the voice that these lines dereference. They then set
  // by hand the phase and the 8000 ms deadline that the end and stopped lines are expected to
  // shorten.
  model.voice->text = std::move(text);
  model.voice->phase = Voice::Phase::Finishing;
  model.voice->until = kRelease + 8000;
  return model;
}

// A number in "v" is preferred, but one of the wrong type is skipped, not treated as an error:
// "loud" falls back to 0.3 from "in". With neither there is no level, which differs from a level
// of zero.
TEST(VoiceLine, LevelsTakeVBeforeIn) {
  struct Case {
    const char* line;
    std::optional<double> level;
  } cases[] = {
      {R"({"t":"level","in":0.4})", 0.4},
      {R"({"t":"level","v":0.2,"in":0.9})", 0.2},
      {R"({"t":"level","v":"loud","in":0.3})", 0.3},
      {R"({"t":"level"})", std::nullopt},
  };
  for (const Case& c : cases) {
    Island model = released();
    EXPECT_EQ(voice_line(model, line(c.line), kRelease).level, c.level) << c.line;
  }
}

TEST(VoiceLine, TextsAreShownTrimmed) {
  for (const char* t : {"partial", "final", "formatted"}) {
    Island model = released();
    Json l = {{"t", t}, {"text", "  \tfix the login test \n"}};
    EXPECT_EQ(voice_line(model, l, kRelease), VoiceOutcome{}) << t;
    EXPECT_EQ(model.voice->text, "fix the login test") << t;
  }
  // A partial without text counts as an empty one and replaces what was shown, so "before" does
  // not survive.
  Island model = released("before");
  (void)voice_line(model, line(R"({"t":"partial"})"), kRelease);
  EXPECT_EQ(model.voice->text, "");
}

TEST(VoiceLine, EndHalfASecondAfterReleaseCutsTheWaitTo1200Ms) {
  Island model = released("Fix the login test");
  ASSERT_EQ(model.voice->until, kRelease + 8000);
  VoiceOutcome out = voice_line(model, line(R"({"t":"end"})"), kRelease + 500);
  EXPECT_TRUE(out.end);
  EXPECT_FALSE(out.release);
  // The deadline moves from 8000 ms after the release to 500 + 1200 = 1700 ms after it.
  EXPECT_EQ(model.voice->until, kRelease + 500 + 1200);
  // The model sends the text once that moment passes, not before.
  EXPECT_TRUE(model.tick(kRelease + 1699).empty());
  // The deadline itself counts as passed: nothing goes out at 1699 ms, and the text does at
  // exactly 1700 ms.
  Effects sent = model.tick(kRelease + 1700);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_NE(sent[0].get_if<Effect::Deliver>(), nullptr);
  EXPECT_EQ(sent[0].get_if<Effect::Deliver>()->text, "Fix the login test");
}

TEST(VoiceLine, EndWhileStillListeningKeepsTheVoiceAsItIs) {
  Island model;
  (void)model.hold_voice(VoiceTarget{VoiceTarget::App{"/tmp", nullptr}}, kRelease);
  VoiceOutcome out = voice_line(model, line(R"({"t":"end"})"), kRelease + 10);
  EXPECT_TRUE(out.end);
  ASSERT_TRUE(model.voice);
  // While the key is still held there is no deadline to shorten, and until stays 0. Setting one
  // here would cut off a user who has not let go yet.
  EXPECT_EQ(model.voice->until, 0u);
  EXPECT_EQ(model.voice->phase, Voice::Phase::Listening);
}

TEST(VoiceLine, HelperStates) {
  using P = privacy::Permission;
  struct Case {
    const char* state;
    // Whether the island still holds a voice after the line. The three states that end the input
    // drop it even though it already had words.
    bool voice_left;
    // The full outcome is compared, so fields left out must keep their defaults. Both microphone
    // cases ask for a release, but denied names a settings pane and undetermined a permission
    // card.
    VoiceOutcome out;
    std::optional<std::string> note;
  } cases[] = {
      {"stopped", true, {}, std::nullopt},
      {"nokey", false, {.end = true}, std::nullopt},
      {"denied", false, {.end = true, .release = true, .pane = P::Microphone}, "The microphone is off for Voro"},
      {"undetermined", false, {.end = true, .release = true, .card = P::Microphone}, std::nullopt},
      {"listening", true, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Island model = released("words");
    Json l = {{"t", "state"}, {"state", c.state}};
    EXPECT_EQ(voice_line(model, l, kRelease + 300), c.out) << c.state;
    EXPECT_EQ(model.voice.has_value(), c.voice_left) << c.state;
    if (std::string(c.state) == "stopped") {
      // Stopped shortens the wait as an end line does, here to 300 + 1200 = 1500 ms after the
      // release, yet its outcome does not report an end.
      EXPECT_EQ(model.voice->until, kRelease + 300 + 1200);
    }
    const auto* note = model.peek ? std::get_if<Peek::Note>(&model.peek->value) : nullptr;
    if (c.note) {
      ASSERT_NE(note, nullptr) << c.state;
      EXPECT_EQ(note->text, *c.note);
      EXPECT_FALSE(note->check);
    } else {
      EXPECT_EQ(note, nullptr) << c.state;
    }
  }
}

TEST(VoiceLine, LinesWithoutAStringTAreIgnored) {
  // Covers an array, a bare string, an object without "t", a numeric "t" and an unknown one. The
  // bare "end" matters most: it must not be taken for the end line, which would move the deadline.
  for (const char* text : {R"([1,2])", R"("end")", R"({"text":"x"})", R"({"t":3})", R"({"t":"mystery"})"}) {
    Island model = released("kept");
    EXPECT_EQ(voice_line(model, line(text), kRelease), VoiceOutcome{}) << text;
    EXPECT_EQ(model.voice->text, "kept");
    EXPECT_EQ(model.voice->until, kRelease + 8000);
  }
}

TEST(Microphone, GrantedOnlyWhenBothAreGranted) {
  // The answer is yes only for the exact string "granted" under both keys, so a capital letter, a
  // boolean or a missing key means no. Other permissions in the status are ignored, and empty or
  // non-JSON output gives false, not an exception.
  struct Case {
    const char* output;
    bool granted;
  } cases[] = {
      {R"({"status":{"microfone":"granted","fala":"granted"}})", true},
      {R"({"t":"permissions","status":{"acessibilidade":"missing","fala":"granted","microfone":"granted"}})" "\n",
       true},
      {R"({"status":{"microfone":"granted","fala":"denied"}})", false},
      {R"({"status":{"microfone":"Granted","fala":"granted"}})", false},
      {R"({"status":{"microfone":"granted"}})", false},
      {R"({"status":{"microfone":true,"fala":"granted"}})", false},
      {R"({"status":"granted"})", false},
      {"", false},
      {"granted", false},
  };
  for (const Case& c : cases) EXPECT_EQ(presence::microphone_granted(c.output), c.granted) << c.output;
}

// Git information is attached only when a branch is given. The branch matters because it is where
// the expected vocabulary word "login-fix" comes from.
proto::SessionInfo session(const char* id, proto::AgentKind kind, fs::path project, std::optional<std::string> branch) {
  proto::SessionInfo s;
  s.id = *proto::SessionId::parse(id);
  s.agent.kind = kind;
  s.project = project;
  s.cwd = project;
  s.status = proto::Status::Working;
  if (branch) s.git = proto::GitInfo{.branch = branch};
  return s;
}

TEST(DictationLines, CredentialAndContextForEachTarget) {
  EXPECT_EQ(presence::dictation_credential_line(), R"({"t":"auth","mode":"own"})" "\n");
  const char* id = "0b6e2c1a-7f3d-4a55-9c1e-2d4f6a8b0c11";
  std::vector<proto::SessionInfo> sessions = {session(id, proto::AgentKind::Codex, "/work/shop", "login-fix")};

  Json app = Json::parse(presence::dictation_context_line(VoiceTarget{VoiceTarget::App{"/work/shop", nullptr}}, sessions));
  EXPECT_EQ(app["t"], "context");
  // The project sent is the last part of the folder path, "/work/shop" giving "shop". The root has
  // no such part, so the next check expects null.
  EXPECT_EQ(app["project"], "shop");
  EXPECT_EQ(app["vocabulary"], Json(route::vocabulary(sessions, "/work/shop")));
  EXPECT_EQ(Json::parse(presence::dictation_context_line(VoiceTarget{VoiceTarget::App{"/", nullptr}}, {}))["project"],
            nullptr);

  const std::string own = presence::dictation_context_line(VoiceTarget{VoiceTarget::Session{sessions[0].id}}, sessions);
  // Compared as raw text, which also fixes the order of the keys and the newline that ends the
  // line.
  EXPECT_EQ(own, R"({"t":"context","project":"shop","agent":"Codex","vocabulary":["login-fix"]})" "\n");
  // Without a branch this session contributes no words; the vocabulary must then be an empty
  // array, not null or a missing key.
  sessions[0].git.reset();
  EXPECT_EQ(Json::parse(presence::dictation_context_line(VoiceTarget{VoiceTarget::Session{sessions[0].id}}, sessions))
                ["vocabulary"],
            Json::array());
  // A session that is no longer in the list still yields a complete context line, with nulls and
  // an empty vocabulary, so the caller need not handle a failure.
  const std::string gone = presence::dictation_context_line(
      VoiceTarget{VoiceTarget::Session{*proto::SessionId::parse("11111111-2222-4333-8444-555555555555")}}, sessions);
  EXPECT_EQ(gone, R"({"t":"context","project":null,"agent":null,"vocabulary":[]})" "\n");
}

// What reached the loop's channel, as the lines the commands carry.
std::vector<std::string> drained(mac::CmdChannel& commands) {
  std::vector<std::string> out;
  // Empties the channel without waiting and skips commands of other kinds. What it returns is gone
  // from the channel, so callers that poll must keep the lines they need.
  while (std::optional<mac::Cmd> c = commands.try_recv())
    if (const auto* v = std::get_if<mac::cmd::Voice>(&*c)) out.push_back(v->line);
  return out;
}

TEST(DictationReader, ForwardsParsedLinesThenEnd) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Packs the awkward cases into one stream: a CRLF ending, a space inside the JSON, a line that
  // is not JSON, a blank line, and a last line with no newline.
  const std::string text = "{\"t\":\"partial\", \"text\":\"oi\"}\r\nnot json\n\n{\"t\":\"level\",\"v\":0.5}\n{\"t\":\"final\"}";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
  ::close(fds[1]);
  auto commands = std::make_shared<mac::CmdChannel>();
  int wakes = 0;
  // Runs on the test's own thread. It can return because the write end was closed beforehand; with
  // that end open, the reader would keep waiting for more output.
  presence::read_dictation(UniqueFd(fds[0]), screen::Sink{commands, [&] { ++wakes; }});
  // Lines are parsed and written out again, which is why the space after the comma is gone. The
  // final "end" was not in the stream: the reader adds it when the output closes.
  EXPECT_EQ(drained(*commands), (std::vector<std::string>{R"({"t":"partial","text":"oi"})", R"({"t":"level","v":0.5})",
                                                          R"({"t":"final"})", R"({"t":"end"})"}));
  // Three forwarded lines plus the added end make four wakes; the dropped lines cause none.
  EXPECT_EQ(wakes, 4);
}

TEST(Dictation, AHelperThatCannotStartFails) {
  auto commands = std::make_shared<mac::CmdChannel>();
  auto started = presence::Dictation::start("/nonexistent/voro-ai", i18n::Lang::En,
                                            VoiceTarget{VoiceTarget::App{"/tmp", nullptr}}, {},
                                            screen::Sink{commands, [] {}});
  // The failure comes back in the result, so a caller must check it before taking the dictation
  // out.
  EXPECT_FALSE(started);
}

// The real helper, dictating from its fixture microphone and speech script.
class RealDictation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The helper is looked for beside the menubar binary, whose path is set at build time. When it
    // is absent, these tests are skipped instead of failing.
    ai = fs::path(VORO_MENUBAR).parent_path() / "voro-ai";
    if (!fs::exists(ai)) GTEST_SKIP() << "voro-ai is not built";
    fs::create_directories(dir.path() / ".voro");
    // Three seconds of a square tone at 16 kHz: a WAV header and its samples.
    std::ofstream wav(dir.path() / "mic.wav", std::ios::binary);
    // 48000 frames at 16000 per second are three seconds; at 2 bytes each that is 96000 bytes, and
    // the RIFF size written below is 36 + 96000 = 96036.
    const std::uint32_t frames = 48000, bytes = frames * 2;
    // Writes the bytes as they lie in memory, which is the order WAV expects on a little-endian
    // host.
    auto u32 = [&](std::uint32_t v) { wav.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { wav.write(reinterpret_cast<const char*>(&v), 2); };
    wav << "RIFF";
    u32(36 + bytes);
    wav << "WAVEfmt ";
    // The format chunk in its fixed order: chunk size 16, PCM, one channel, 16000 samples per
    // second, 32000 bytes per second, 2 bytes per frame, 16 bits per sample.
    u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
    wav << "data";
    u32(bytes);
    // Twenty samples high and twenty low make a period of 40, so the tone is 16000 / 40 = 400 Hz.
    for (std::uint32_t i = 0; i < frames; ++i) u16(std::uint16_t(std::int16_t((i % 40 < 20) ? 3000 : -3000)));
    // Flushes the samples to disk before a test starts the helper that reads them.
    wav.close();
    Json fixture = {{"mic", (dir.path() / "mic.wav").string()},
                    {"speech",
                     {{"locales", {"en-US"}},
                      {"results", {{{"ms", 200}, {"text", "Claude, fix"}}, {{"ms", 400}, {"text", "Claude, fix the login test"}}}}}}};
    const fs::path fixture_path = dir.write("fixture.json", fixture.dump());
    // Keeps the helper away from the real machine: its home is the temporary folder, and the sound
    // server address names a socket that is not created here.
    for (auto [name, value] : std::vector<std::pair<const char*, std::optional<std::string>>>{
             {"VORO_AI_FIXTURE", fixture_path.string()},
             {"HOME", dir.path().string()},
             {"VORO_HOME", (dir.path() / ".voro").string()},
             {"PULSE_SERVER", "unix:" + (dir.path() / "no-sound").string()},
             {"DISPLAY", std::nullopt},
             {"WAYLAND_DISPLAY", std::nullopt},
             {"OPENROUTER_API_KEY", std::nullopt},
             {"OPENAI_API_KEY", std::nullopt}})
      env.emplace_back(name, value);
  }

  // Declared before env so that it is destroyed after it: the variables that point into this
  // folder go first.
  test_support::TempDir dir{"voro-voice"};
  // A list builds each entry in place and does not move it later, so the scoped variables need not
  // be movable.
  std::list<test_support::ScopedEnv> env;
  fs::path ai;
};

TEST_F(RealDictation, TheSpokenRequestIsTheTextThatGoesOut) {
  Island model;
  auto commands = std::make_shared<mac::CmdChannel>();
  const VoiceTarget target{VoiceTarget::App{"/tmp", nullptr}};
  (void)model.hold_voice(target, kRelease);
  auto started = presence::Dictation::start(ai, i18n::Lang::En, target, {}, screen::Sink{commands, [] {}});
  ASSERT_TRUE(started) << started.error().message();
  std::unique_ptr<presence::Dictation> dictation = std::move(*started);

  // The user lets go once the words are heard: the input finishes, the
  // helper is asked to stop.
  presence::Time now = kRelease;
  bool ended = false, stopped = false;
  std::vector<std::string> seen;
  // The clock is simulated: each line received advances it by 10 ms, however long the helper
  // really takes. The 30 seconds only bound the real wait, and the lines seen are printed if it
  // runs out.
  ASSERT_TRUE(test_support::wait_until([&] {
    for (const std::string& text : drained(*commands)) {
      seen.push_back(text);
      now += 10;
      VoiceOutcome out = voice_line(model, Json::parse(text), now);
      ended = ended || out.end;
      // Waits for the second scripted result, not the first, shorter one. The stopped flag makes
      // the release happen once, even if later lines repeat the same text.
      if (!stopped && model.voice && model.voice->text == "Claude, fix the login test") {
        model.voice->phase = Voice::Phase::Finishing;
        model.voice->until = now + 8000;
        dictation->stop();
        stopped = true;
      }
    }
    return ended;
  }, std::chrono::seconds(30))) << testing::PrintToString(seen);
  dictation.reset();

  ASSERT_TRUE(stopped) << testing::PrintToString(seen);
  ASSERT_TRUE(model.voice);
  // An upper bound, not an exact value, since a stopped line may set the deadline some lines
  // before the end does. Either way it must be well short of the 8000 ms set at the release.
  EXPECT_LE(model.voice->until, now + 1200);
  Effects sent = model.tick(model.voice->until);
  ASSERT_EQ(sent.size(), 1u);
  const auto* deliver = sent[0].get_if<Effect::Deliver>();
  ASSERT_NE(deliver, nullptr);
  EXPECT_EQ(deliver->text, "Claude, fix the login test");
  // The delivered text keeps the spoken address; it is the router that takes off "Claude, " and
  // capitalises what remains.
  EXPECT_EQ(route::route(deliver->text, {}, "/tmp").first, "Fix the login test");
}

TEST_F(RealDictation, DroppingARunningDictationEndsTheHelper) {
  auto commands = std::make_shared<mac::CmdChannel>();
  auto started = presence::Dictation::start(ai, i18n::Lang::En, VoiceTarget{VoiceTarget::App{"/tmp", nullptr}}, {},
                                            screen::Sink{commands, [] {}});
  ASSERT_TRUE(started);
  // Copied out now because the object that knows the process id is destroyed below.
  const pid_t pid = (*started)->pid();
  ASSERT_GT(pid, 0);
  // Signal 0 delivers nothing and just checks that the process exists, which shows the helper was
  // running before the drop.
  ASSERT_EQ(::kill(pid, 0), 0);
  started->reset();
  // Reaped: the process id no longer names our child.
  EXPECT_EQ(::kill(pid, 0), -1);
  // The reader saw the output close and said so.
  ASSERT_TRUE(test_support::wait_until([&] {
    // Each poll takes the lines out of the channel, so the check looks at the last line of this
    // batch. It works because the end line is the last one the reader sends.
    std::vector<std::string> got = drained(*commands);
    return !got.empty() && got.back() == R"({"t":"end"})";
  }));
}

}  // namespace
