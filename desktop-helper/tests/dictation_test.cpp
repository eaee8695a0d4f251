// Permissions and dictation through the built voro-ai: a fixture microphone
// and speech script, a model service on 127.0.0.1, and one real sound server
// that the test starts on a private socket.
#include <gtest/gtest.h>

#include <signal.h>

#include <poll.h>

#include <cmath>
#include <fstream>
#include <list>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/runner.h"
#include "desktop-helper/audio.h"
#include "desktop-helper/tests/helper_run.h"
#include "desktop-helper/tests/voice_run.h"
#include "desktop-helper/voice.h"
#include "tests/support/http_server.h"
#include "tests/support/live_voice_server.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using helper_test::Home;
using helper_test::kind;
using helper_test::Ran;
using helper_test::Running;
using nlohmann::json;
using test_support::HttpServer;
using test_support::TempDir;

// No sound server, no display, no fixture.
helper_test::EnvChanges bare(const Home& home) {
  // The sound and bus addresses point at paths in the temporary home where nothing listens. Just
  // unsetting them would let the client libraries look for the default sockets of the user's
  // session, and the result would depend on the machine that runs the test.
  return {{"PULSE_SERVER", "unix:" + (home.root() / "no-sound").string()},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string()},
          {"AT_SPI_BUS_ADDRESS", std::nullopt}};
}

// A mono 16-bit WAV of a sine tone.
std::string tone_wav(double seconds, int rate, double hz, double amplitude) {
  // The product is cut to whole frames: 0.5 s at 16000 Hz gives 8000.
  const std::size_t frames = std::size_t(seconds * rate);
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
  const std::string pcm = audio::pcm::int16le(samples.data(), samples.size());
  // The header takes the length in bytes, not in samples: 8000 frames of 16 bits make 16000.
  return audio::wav::header(std::uint32_t(pcm.size()), std::uint32_t(rate)) + pcm;
}

// Turns the output into the sequence of its kinds, so a test can compare order without depending
// on how many levels or partials the timing produced.
std::vector<std::string> kinds(const std::vector<json>& lines) {
  std::vector<std::string> out;
  for (const json& line : lines) {
    std::string k = kind(line);
    // Levels are dropped before the comparison with the last kind, so partial, level, partial
    // still folds into one partial. The folding holds for every kind: two errors in a row would
    // show as one as well, and a test that cares about the number has to use the lines themselves.
    if (k == "level") continue;
    if (!out.empty() && out.back() == k) continue;  // partials in a row
    out.push_back(k);
  }
  return out;
}

std::size_t count(const std::vector<json>& lines, const std::string& k) {
  std::size_t n = 0;
  // The comparison yields a bool, which adds 0 or 1.
  for (const json& line : lines) n += kind(line) == k;
  return n;
}

// Owns the directory that holds the JSON file, so it has to outlive each helper that gets `path`
// in VORO_AI_FIXTURE.
struct Fixture {
  TempDir dir{"voro-ai-voice"};
  std::string path;
  explicit Fixture(const json& content) { path = dir.write("fixture.json", content.dump()).string(); }
};

TEST(HelperPermissions, WithNothingAroundEverythingIsDeniedOrMissing) {
  Home home;
  const std::string line =
      R"({"t":"permissions","status":{"acessibilidade":"missing","fala":"denied","microfone":"denied","tela":"missing"}})"
      "\n";
  // Asking for one permission answers with the status of all four, the same bytes as a plain
  // status, and exits 0 although nothing was granted. A reader has to look at the status, not at
  // the exit code.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"permissions"}, {"permissions", "status"}, {"permissions", "request", "microfone"},
           {"permissions", "request", "tela"}, {"permissions", "request", "acessibilidade"}}) {
    Ran ran = home.run(args, "", bare(home));
    EXPECT_EQ(ran.code, 0) << args.back();
    EXPECT_EQ(ran.out, line) << args.back();
  }
}

TEST(HelperPermissions, ARequestWithoutAKnownTargetIsAUsageError) {
  Home home;
  // A missing target and an unknown one are treated alike; `permissions` without `request` is a
  // valid status call and so is not among these.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"permissions", "request"}, {"permissions", "request", "camera"}}) {
    Ran ran = home.run(args, "", bare(home));
    EXPECT_EQ(ran.code, 64);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "uso: voro-ai permissions [request microfone|tela|acessibilidade]\n");
  }
}

TEST(HelperPermissions, AFixtureMicrophoneAndSpeechScriptAreGranted) {
  Home home;
  // The microphone's path goes into the JSON before the WAV exists. That is enough, because the
  // helper opens it only when it runs. An empty speech object already counts as a recognizer.
  Fixture fixture(json{{"mic", home.root().string() + "/mic.wav"}, {"speech", json::object()}});
  std::ofstream(home.root() / "mic.wav", std::ios::binary) << tone_wav(0.5, 16000, 440, 0.5);
  // Starting from bare() makes sure that both grants come from the fixture and not from a sound
  // server on the machine.
  helper_test::EnvChanges env = bare(home);
  env["VORO_AI_FIXTURE"] = fixture.path;
  Ran ran = home.run({"permissions"}, "", env);
  EXPECT_EQ(ran.code, 0);
  json status = json::parse(ran.out)["status"];
  EXPECT_EQ(status["microfone"], "granted");
  EXPECT_EQ(status["fala"], "granted");
}

TEST(HelperDictate, WithoutAMicrophoneOrARecognizerItIsDenied) {
  Home home;
  // Both the microphone and the recognizer are missing here and `microfone` is the one named: it
  // is checked first. The fixture below adds a microphone only, which brings the answer to `fala`.
  // Neither run is given a credential, so the denial does not wait for one.
  Ran no_mic = home.run({"dictate"}, "", bare(home));
  EXPECT_EQ(no_mic.code, 2);
  EXPECT_EQ(no_mic.out, R"({"t":"state","state":"denied","what":"microfone"})" "\n");

  std::ofstream(home.root() / "mic.wav", std::ios::binary) << tone_wav(0.5, 16000, 440, 0.5);
  Fixture fixture(json{{"mic", (home.root() / "mic.wav").string()}});
  helper_test::EnvChanges env = bare(home);
  env["VORO_AI_FIXTURE"] = fixture.path;
  for (const char* flag : {"--format", "--no-ask"}) {
    Ran no_speech = home.run({"dictate", flag}, "", env);
    EXPECT_EQ(no_speech.code, 2);
    EXPECT_EQ(no_speech.out, R"({"t":"state","state":"denied","what":"fala"})" "\n");
  }
}

// Gives each test a home with a microphone recording and a local model service. A test queues the
// service's answers, calls env() with the speech script, starts the helper with the result and
// only then sends the credential line.
class DictateWithFixture : public ::testing::Test {
 protected:
  // Six seconds outlast the roughly 3.2 s that the scripted dictation lasts. The rate is 48 kHz on
  // purpose: the upload is checked for 16 kHz, so the audio has to be converted on the way.
  void SetUp() override { std::ofstream(home.root() / "mic.wav", std::ios::binary) << tone_wav(6, 48000, 440, 0.5); }

  // The fixture is kept in the member because its file has to exist while the helper runs. Another
  // call replaces it and drops the earlier file, so call this again only after the previous helper
  // has ended, as RecognitionOutcomes does.
  helper_test::EnvChanges env(const json& speech) {
    fixture.emplace(json{{"mic", (home.root() / "mic.wav").string()}, {"speech", speech}});
    helper_test::EnvChanges e = bare(home);
    e["VORO_AI_FIXTURE"] = fixture->path;
    return e;
  }

  std::string cloud_line() const {
    return R"({"t":"auth","mode":"cloud","base":")" + model.url("/") + R"(","token":"tok-1"})";
  }

  Home home;
  HttpServer model;
  // Optional because Fixture has no default constructor and its content is known only when env()
  // is called.
  std::optional<Fixture> fixture;
};

// Each result carries the whole text so far, not an addition: "crie" at 300 ms is replaced by
// "crie o arquivo" at 700 ms. The last change at 0.7 s plus the 2.5 s pause gives the 3.2 s of
// audio that the upload is measured against.
const json kWords = {{"results",
                      {{{"ms", 300}, {"text", "crie"}}, {{"ms", 700}, {"text", "crie o arquivo"}}}}};

TEST_F(DictateWithFixture, PartialsThenDeviceAndCloudFinalsThenTheFormattedText) {
  // Answers are queued in the order of the requests, transcription before formatting. The blanks
  // around this text are there to be trimmed: the cloud final is expected without them.
  model.push(HttpServer::json(R"({"text":" Crie o arquivo. "})"));
  model.push(HttpServer::json(
      R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"- Crie o arquivo."}}]})"));
  Running run(home.root(), {"dictate", "--format"}, env(kWords));
  run.send(cloud_line());
  run.send(R"({"t":"context","project":"Voro","vocabulary":["vitest"]})");
  // No stop is sent: 2.5 s after the last change the dictation ends itself.
  ASSERT_EQ(run.wait_exit(), 0) << run.err();
  const std::vector<json> lines = run.lines();
  // The device's final comes before the transcription starts, so a reader has usable text while it
  // waits for the cloud. The `state:transcribing` between the two finals also keeps kinds() from
  // folding them into one.
  EXPECT_EQ(kinds(lines), (std::vector<std::string>{"state:listening", "partial", "final", "state:transcribing",
                                                    "final", "state:formatting", "formatted", "state:stopped"}));
  EXPECT_GE(count(lines, "level"), 20u);
  bool loud = false;
  // One level above 0.4 is enough to show that the tone, with its amplitude of 0.5, was measured;
  // silence would never reach it.
  for (const json& line : lines) loud = loud || (kind(line) == "level" && line["v"].get<double>() > 0.4);
  EXPECT_TRUE(loud);
  std::vector<json> finals;
  for (const json& line : lines) {
    if (kind(line) == "final") finals.push_back(line);
    if (kind(line) == "formatted") {
      EXPECT_EQ(line["text"], "- Crie o arquivo.");
    }
  }
  ASSERT_EQ(finals.size(), 2u);
  // The outer parentheses keep the preprocessor from splitting the braced list into macro
  // arguments at its commas.
  EXPECT_EQ(finals[0], (json{{"t", "final"}, {"text", "crie o arquivo"}, {"source", "device"}}));
  EXPECT_EQ(finals[1], (json{{"t", "final"}, {"text", "Crie o arquivo."}, {"source", "cloud"}}));

  const std::vector<HttpServer::Request> seen = model.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/ai/audio/transcriptions");
  json body = json::parse(seen[0].body);
  EXPECT_EQ(body["input_audio"]["format"], "wav");
  EXPECT_EQ(body["language"], "pt");
  // 44 bytes is the length of a plain PCM WAV header, so anything longer carries samples. The
  // fixed offsets read below rely on that layout.
  auto wav = base64::decode(body["input_audio"]["data"].get<std::string>());
  ASSERT_TRUE(wav && wav->size() > 44);
  // WAV fields are little-endian. The cast to uint8_t comes before the shift because char may be
  // signed, and a byte such as 0x80 would otherwise fill the upper bits with ones.
  auto u16 = [&](std::size_t at) { return std::uint8_t((*wav)[at]) | (std::uint8_t((*wav)[at + 1]) << 8); };
  // Joins two 16-bit halves, the low one first: the bytes 80 3E 00 00 give 0x3E80 and 0, which is
  // 16000.
  auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | (std::uint32_t(u16(at + 2)) << 16); };
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_EQ(u16(22), 1);        // mono
  EXPECT_EQ(u32(24), 16000u);   // 16 kHz
  EXPECT_EQ(u16(34), 16);
  // About 3.2 s were heard before the pause ended it: 16-bit samples at 16 kHz.
  EXPECT_GT(wav->size(), 44u + 2 * 16000 * 2);
  // The second request is the formatting, so the vocabulary from the context line has to reach
  // that step too.
  EXPECT_NE(seen[1].body.find("vitest"), std::string::npos);
}

TEST_F(DictateWithFixture, ACloudRefusalForCreditSkipsTheFormatting) {
  // One answer is queued because one request is expected: a 402 is not retried, and the
  // formatting, which would need credit as well, is not tried.
  model.push(HttpServer::json(R"({"error":{"code":402,"message":"Insufficient credits"}})", 402));
  Running run(home.root(), {"dictate", "--format"}, env(kWords));
  run.send(cloud_line());
  // The exit code is 0 in spite of the error line, since the device's final was already delivered
  // and stands as the result.
  ASSERT_EQ(run.wait_exit(), 0) << run.err();
  const std::vector<json> lines = run.lines();
  EXPECT_EQ(kinds(lines), (std::vector<std::string>{"state:listening", "partial", "final", "state:transcribing",
                                                    "error", "state:stopped"}));
  for (const json& line : lines) {
    if (kind(line) == "error") {
      // Only the start of the message is compared; the service's reason after the colon is left
      // open.
      EXPECT_TRUE(line["message"].get<std::string>().starts_with("A transcrição na nuvem falhou: "));
    }
  }
  EXPECT_EQ(model.requests().size(), 1u);
}

// The capture editor's voice runs the real dictation child: the context
// reaches it as a "context" command (vocabulary for the transcription,
// project and agent for the formatting), in the language of the settings.
TEST_F(DictateWithFixture, TheEditorsVoiceHandsTheChildTheContextInTheUsersLanguage) {
  model.push(HttpServer::json(R"({"text":"Create the file."})"));
  model.push(HttpServer::json(
      R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"- Create the file."}}]})"));
  json speech = kWords;
  // The recognizer script has to list "en", as the dictation asks for that locale here; a locale
  // it does not support ends with an error, as the "locale" case of RecognitionOutcomes shows.
  speech["locales"] = {"en"};
  // voice::Dictation is given no environment here, unlike Running, so the test changes its own and
  // the child inherits it. A list keeps each ScopedEnv at its place while more are added; a vector
  // would have to move them as it grows.
  std::list<test_support::ScopedEnv> scoped;
  for (const auto& [name, value] : env(speech)) scoped.emplace_back(name.c_str(), value);
  scoped.emplace_back("HOME", home.root().string());
  scoped.emplace_back("VORO_HOME", home.voro_home().string());
  std::filesystem::create_directories(home.voro_home());
  std::ofstream(home.voro_home() / "settings.json") << R"({"language":"en"})";
  // Checked before the dictation starts: with another locale the later expectations would fail for
  // a reason that is hard to see.
  ASSERT_EQ(voice::spoken_locale(), "en");

  editor_window::Inbox inbox;
  voice::Dictation voice(cloud_line(), json{{"project", "Voro"}, {"agent", "Codex"}, {"vocabulary", {"vitest"}}},
                         inbox, VORO_AI);
  std::vector<std::string> texts;
  ASSERT_TRUE(voice.start([&](const std::string& text) { texts.push_back(text); }));
  ASSERT_TRUE(test_support::wait_until([&] {
    // No event loop runs in this test, so it drains the inbox itself. The poll waits up to 100 ms
    // for something to read, which keeps the loop from spinning and lets wait_until check its
    // deadline.
    pollfd p{inbox.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) inbox.drain();
    // Partials and finals arrive through the same callback, so the wait goes on until the last
    // text is the formatted one.
    return !texts.empty() && texts.back() == "- Create the file.";
  }, std::chrono::seconds(30))) << (texts.empty() ? "no text" : texts.back());
  // The first text is the first partial, so the editor gets words while the user is still
  // speaking.
  EXPECT_EQ(texts.front(), "crie");

  const std::vector<HttpServer::Request> seen = model.requests();
  ASSERT_EQ(seen.size(), 2u);
  const json transcription = json::parse(seen[0].body);
  EXPECT_EQ(transcription["language"], "en");
  // The vocabulary has to arrive as a phrase list in the provider's options, not just somewhere in
  // the body.
  EXPECT_EQ(transcription["provider"]["options"]["azure"]["phraseList"]["phrases"], json({"vitest"}));
  EXPECT_NE(seen[1].body.find("Projeto: Voro"), std::string::npos) << seen[1].body;
  EXPECT_NE(seen[1].body.find("Agente que vai receber o pedido: Codex"), std::string::npos) << seen[1].body;
}

TEST(EditorVoice, TheLocaleFollowsTheLanguageSetting) {
  test_support::TempHome home;
  EXPECT_EQ(voice::spoken_locale(), "en");
  // "pt" widens to "pt-BR", and a language without a counterpart, such as "fr", falls back to
  // "en", the same as with no settings file. The file is rewritten for each pair in one process,
  // so the locale must not be cached between calls.
  for (const auto& [setting, locale] : std::vector<std::pair<std::string, std::string>>{
           {"es", "es"}, {"pt-BR", "pt-BR"}, {"pt", "pt-BR"}, {"fr", "en"}}) {
    home.write("settings.json", json{{"language", setting}}.dump());
    EXPECT_EQ(voice::spoken_locale(), locale) << setting;
  }
}

TEST_F(DictateWithFixture, StopBeforeWordsGivesAnEmptyDeviceFinal) {
  Running run(home.root(), {"dictate"}, env(json::object()));
  run.send(R"({"t":"auth","mode":"none"})");
  // A level proves that the recording is running. A stop sent before that would test the start-up
  // instead of a dictation without words.
  ASSERT_TRUE(run.wait_for([](const json& l) { return kind(l) == "level"; }));
  run.send(R"({"t":"stop"})");
  ASSERT_EQ(run.wait_exit(), 0);
  const std::vector<json> lines = run.lines();
  // Listening, final and stopped are the least a run can print; the check also guards the index
  // size() - 2 below.
  ASSERT_GE(lines.size(), 3u);
  // A final is sent even when nothing was said, so a reader waiting for one is not left hanging.
  EXPECT_EQ(lines[lines.size() - 2], (json{{"t", "final"}, {"text", ""}, {"source", "device"}}));
  EXPECT_EQ(lines.back(), (json{{"t", "state"}, {"state", "stopped"}}));
}

TEST_F(DictateWithFixture, RecognitionOutcomes) {
  struct Case {
    const char* name;
    json speech;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> kinds;
    std::string error;
  };
  // The first case is an error by its form, yet that domain with code 1110 counts as silence: a
  // final and exit 0. Any other error, like the second case, gives exit 1 and no final. An
  // unsupported locale and an unavailable recognizer are found before the recording, so
  // `state:listening` is missing there. All four end with `state:stopped`.
  const std::vector<Case> cases = {
      {"no speech", {{"results", {{{"ms", 100}, {"error", {{"domain", "kAFAssistantErrorDomain"}, {"code", 1110}}}}}}},
       {"dictate"}, 0, {"state:listening", "final", "state:stopped"}, ""},
      {"failure", {{"results", {{{"ms", 100}, {"error", {{"domain", "x"}, {"code", 7}, {"description", "quebrou"}}}}}}},
       {"dictate"}, 1, {"state:listening", "error", "state:stopped"}, "Falha no reconhecimento de fala: quebrou"},
      {"locale", json::object(), {"dictate", "--locale", "fr-FR"}, 1, {"error", "state:stopped"},
       "O reconhecimento de fala não suporta o idioma fr-FR."},
      {"unavailable", {{"available", false}}, {"dictate"}, 1, {"error", "state:stopped"},
       "O reconhecimento de fala está indisponível agora."},
  };
  for (const Case& c : cases) {
    Running run(home.root(), c.args, env(c.speech));
    run.send(R"({"t":"auth","mode":"none"})");
    EXPECT_EQ(run.wait_exit(), c.code) << c.name;
    const std::vector<json> lines = run.lines();
    EXPECT_EQ(kinds(lines), c.kinds) << c.name;
    for (const json& line : lines) {
      if (kind(line) == "error") {
        // Runs for printed error lines only; the kinds compared above are what catches an error
        // that is missing or unexpected.
        EXPECT_EQ(line["message"], c.error) << c.name;
      }
    }
  }
}

// A real sound server on a private socket with a null sink: a tone played
// into the sink comes back through its monitor as the microphone.
class RealSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<void> started = sound_server.start();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(started) << started.error().text();
    socket = sound_server.socket();
  }
  // The tone lasts 30 s, longer than a test needs, so the player is killed; the wait reaps it.
  // This happens before the members are destroyed, so the player is gone before its server.
  void TearDown() override {
    if (player) {
      player->kill(SIGKILL);
      player->wait();
    }
  }
  runner::Env client_env() const { return sound_server.client_env(); }

  TempDir dir{"voro-ai-pulse"};
  // Built from `dir`, so it must stay declared after it. Members are destroyed in reverse order,
  // which also ends the server before its directory goes.
  test_support::SoundServer sound_server{dir.path()};
  std::string socket;
  std::optional<runner::Child> player;
};

TEST_F(RealSoundServer, DictationHearsAToneThroughTheSinkMonitor) {
  const std::filesystem::path tone = dir.write("tone.wav", tone_wav(30, 48000, 440, 0.8));
  runner::Command play{.program = "paplay", .args = {"--device=vorotest", tone.string()}, .env = client_env()};
  Result<runner::Child> started = runner::spawn(play, {});
  ASSERT_TRUE(started) << started.error().text();
  // Kept in the member so that TearDown stops the player even when an assertion leaves the test
  // early.
  player = std::move(*started);

  Home home;
  // The fixture scripts the recognizer only. With no `mic` in it, the audio has to come from the
  // sound server.
  Fixture fixture(json{{"speech", json::object()}});
  Running run(home.root(), {"dictate"},
              {{"PULSE_SERVER", "unix:" + socket}, {"PULSE_SOURCE", "vorotest.monitor"},
               {"VORO_AI_FIXTURE", fixture.path}});
  run.send(R"({"t":"auth","mode":"none"})");
  // A level above 0.4 cannot come from an idle sink, whose monitor gives silence, so it proves
  // that the 0.8 tone made the round trip.
  EXPECT_TRUE(run.wait_for([](const json& l) { return kind(l) == "level" && l["v"].get<double>() > 0.4; },
                           std::chrono::seconds(30)))
      << run.err();
  run.send(R"({"t":"stop"})");
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(run.lines().front(), (json{{"t", "state"}, {"state", "listening"}}));
  EXPECT_EQ(run.lines().back(), (json{{"t", "state"}, {"state", "stopped"}}));
}

// The live session on the same server: the model's voice goes out through
// the player into the sink, and comes back through its monitor as the
// microphone's audio; the server has no echo-cancelling source.
TEST_F(RealSoundServer, TheLiveVoiceIsPlayedAndHeardBack) {
  test_support::LiveVoiceServer service;
  // Three seconds at 24 kHz: 72000 samples, or 144000 bytes once converted to 16 bits.
  std::vector<float> voice(24000 * 3);
  for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = float(0.8 * std::sin(2 * M_PI * 440 * double(i) / 24000));
  // The whole voice goes out in a single delta right after the session starts, so the helper has
  // to hold about three seconds of audio and play it at its own pace.
  service.on("session.start",
             {test_support::LiveVoiceServer::event({{"type", "session.started"}}),
              test_support::LiveVoiceServer::event(
                  {{"type", "session.output_audio.delta"},
                   {"delta", base64::encode(audio::pcm::int16le(voice.data(), voice.size()))}})});
  service.on("session.close", {test_support::LiveVoiceServer::close(1000)});
  Home home;
  Running run(home.root(), {"live"},
              {{"PULSE_SERVER", "unix:" + socket}, {"PULSE_SOURCE", "vorotest.monitor"}, {"PULSE_SINK", "vorotest"},
               {"OPENAI_API_KEY", "sk-1"}, {"VORO_AI_LIVE_URL", service.url()}});
  run.send(R"({"t":"start"})");
  auto heard = [](const std::vector<json>& events) {
    for (const json& e : events) {
      if (e.value("type", "") != "session.input_audio.append") continue;
      auto bytes = base64::decode(e["audio"].get<std::string>());
      if (!bytes) continue;
      // With `i + 1` in the condition, an odd last byte is left out and empty audio gives no round
      // at all.
      for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
        // The cast to int16_t brings back the sign and the one to int lets abs() take -32768,
        // whose positive value does not fit in 16 bits. The threshold of 8000 is about a quarter
        // of full scale; the played tone peaks near 26200.
        if (std::abs(int(std::int16_t(std::uint8_t((*bytes)[i]) | (std::uint8_t((*bytes)[i + 1]) << 8)))) > 8000) {
          return true;
        }
      }
    }
    return false;
  };
  EXPECT_TRUE(service.wait(heard, std::chrono::seconds(30))) << run.err();
  // `out` is the level of the voice being played, separate from the microphone's, so both
  // directions are checked.
  EXPECT_TRUE(run.wait_for([](const json& l) { return kind(l) == "level" && l["out"].get<double>() > 0.4; }));
  run.send(R"({"t":"stop"})");
  EXPECT_EQ(run.wait_exit(), 0);
  const std::vector<json> lines = run.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], (json{{"t", "state"}, {"state", "connecting"}}));
  // This line has the kind `error` but does not end anything: the session goes on, plays, hears
  // and closes with exit 0. A reader must not take every error line for the end.
  EXPECT_EQ(lines[1], (json{{"t", "error"},
                            {"message", "Cancelamento de eco indisponível (o servidor de som não tem fonte com "
                                        "cancelamento de eco); use fones de ouvido."}}));
  EXPECT_EQ(lines.back(), (json{{"t", "state"}, {"state", "closed"}, {"reason", "stopped"}}));
}

// The source going away ends a dictation as a stop does, and a live
// session that cannot find another source.
TEST_F(RealSoundServer, ASourceThatGoesAwayEndsTheAudio) {
  // Unloading by name removes each null sink on the server, and the monitor that serves as the
  // microphone disappears with its sink.
  auto unload = [&] {
    runner::Command command{.program = "pactl", .args = {"unload-module", "module-null-sink"}, .env = client_env()};
    command.timeout = std::chrono::seconds(10);
    Result<runner::Finished> ran = runner::run(command);
    return ran && ran->code == 0;
  };
  Home home;
  Fixture fixture(json{{"speech", json::object()}});
  {
    Running run(home.root(), {"dictate"},
                {{"PULSE_SERVER", "unix:" + socket}, {"PULSE_SOURCE", "vorotest.monitor"},
                 {"VORO_AI_FIXTURE", fixture.path}});
    run.send(R"({"t":"auth","mode":"none"})");
    // Waiting for a level first makes the source vanish from a running dictation, not from one
    // that is still opening it.
    ASSERT_TRUE(run.wait_for([](const json& l) { return kind(l) == "level"; })) << run.err();
    ASSERT_TRUE(unload());
    EXPECT_EQ(run.wait_exit(), 0);
    const std::vector<json> lines = run.lines();
    // The same two last lines and exit code as after a stop without words.
    EXPECT_EQ(lines[lines.size() - 2], (json{{"t", "final"}, {"text", ""}, {"source", "device"}}));
    EXPECT_EQ(lines.back(), (json{{"t", "state"}, {"state", "stopped"}}));
  }
  {
    // The first half removed the sink, so it is loaded again under the same name for the live
    // session, which looks for `vorotest.monitor`.
    runner::Command load{.program = "pactl", .args = {"load-module", "module-null-sink", "sink_name=vorotest"},
                         .env = client_env()};
    load.timeout = std::chrono::seconds(10);
    Result<runner::Finished> loaded = runner::run(load);
    ASSERT_TRUE(loaded && loaded->code == 0);
    test_support::LiveVoiceServer service;
    service.on("session.start", {test_support::LiveVoiceServer::event({{"type", "session.started"}})});
    Running run(home.root(), {"live"},
                {{"PULSE_SERVER", "unix:" + socket}, {"PULSE_SOURCE", "vorotest.monitor"},
                 {"OPENAI_API_KEY", "sk-1"}, {"VORO_AI_LIVE_URL", service.url()}});
    run.send(R"({"t":"start"})");
    ASSERT_TRUE(run.wait_for([](const json& l) { return kind(l) == "state:live"; })) << run.err();
    ASSERT_TRUE(unload());
    // Unlike the dictation, the live session treats the loss as a failure: exit 1, an error line
    // that says why, and `closed` with the reason `error`.
    EXPECT_EQ(run.wait_exit(), 1);
    const std::vector<json> lines = run.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              (json{{"t", "error"},
                    {"message", "O áudio parou depois de uma troca de dispositivo: nenhum microfone disponível"}}));
    EXPECT_EQ(lines.back(), (json{{"t", "state"}, {"state", "closed"}, {"reason", "error"}}));
  }
}

// The sink the live voice plays into goes away: the voice goes on in the
// next sink, and ends with the session when there is none left.
TEST_F(RealSoundServer, AVoiceWhoseSinkGoesAwayPlaysOnTheNextOneOrEnds) {
  // Gives the command's standard output, or nullopt when it could not run or returned a failure,
  // so callers can tell an empty listing from a failed call.
  auto pactl = [&](std::vector<std::string> args) {
    runner::Command command{.program = "pactl", .args = std::move(args), .env = client_env()};
    command.timeout = std::chrono::seconds(10);
    Result<runner::Finished> ran = runner::run(command);
    return ran && ran->code == 0 ? std::optional<std::string>(ran->out) : std::nullopt;
  };
  // The index of the first field of the short list's line whose `column` is `value`.
  auto index_where = [](const std::string& listing, std::size_t column, const std::string& value) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream cut(line);
      // Splitting at tabs keeps empty fields, so the column numbers stay right. A line `23`,
      // `module-null-sink`, `sink_name=vorotest` searched in column 2 gives "23"; the match is a
      // substring, so further module arguments do no harm.
      for (std::string f; std::getline(cut, f, '\t');) fields.push_back(f);
      if (fields.size() > column && fields[column].find(value) != std::string::npos) return fields[0];
    }
    return std::string();
  };
  // The name of the sink the voice plays into, "" while it plays nowhere.
  auto voice_sink = [&] {
    std::istringstream inputs(pactl({"list", "short", "sink-inputs"}).value_or(""));
    std::string index, sink;
    // The short list starts with the stream's index and its sink's index. Only the first stream is
    // read, which is enough while the voice is the only thing played on this private server.
    if (!(inputs >> index >> sink)) return std::string();
    std::istringstream lines(pactl({"list", "short", "sinks"}).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string i, name;
      // Sink inputs name their sink by index, so the index is looked up in the list of sinks to
      // get a name that can be compared.
      if (fields >> i >> name && i == sink) return name;
    }
    return std::string();
  };
  // Loaded before the session starts, so there is a second sink to move to when the first one
  // goes. The output is the new module's index, needed later to unload it.
  const std::optional<std::string> spare = pactl({"load-module", "module-null-sink", "sink_name=spare"});
  ASSERT_TRUE(spare);
  // Both sinks come from the same module, so unloading by name as the test above does would take
  // them both. The index picks out the first one.
  const std::string first = index_where(pactl({"list", "short", "modules"}).value_or(""), 2, "sink_name=vorotest");
  ASSERT_NE(first, "");

  const std::filesystem::path mic = dir.write("mic.wav", tone_wav(30, 48000, 440, 0.2));
  // The microphone is a file here: the monitors vanish with their sinks, and a lost source would
  // end the session before the move could be seen.
  Fixture fixture(json{{"mic", mic.string()}});
  test_support::LiveVoiceServer service;
  service.on("session.start", {test_support::LiveVoiceServer::event({{"type", "session.started"}})});
  Home home;
  Running run(home.root(), {"live"},
              {{"PULSE_SERVER", "unix:" + socket}, {"PULSE_SINK", "vorotest"}, {"VORO_AI_FIXTURE", fixture.path},
               {"OPENAI_API_KEY", "sk-1"}, {"VORO_AI_LIVE_URL", service.url()}});
  run.send(R"({"t":"start"})");
  ASSERT_TRUE(run.wait_for([](const json& l) { return kind(l) == "state:live"; })) << run.err();
  // The session can be live before its playback stream shows up on the server, so the sink is
  // polled, not read once.
  ASSERT_TRUE(test_support::wait_until([&] { return voice_sink() == "vorotest"; })) << voice_sink();

  ASSERT_TRUE(pactl({"unload-module", first}));
  EXPECT_TRUE(test_support::wait_until([&] { return voice_sink() == "spare"; })) << voice_sink();
  // The move has to be silent: an error line at this point would tell the reader of a problem that
  // was already overcome.
  for (const json& line : run.lines()) EXPECT_NE(kind(line), "error") << line;

  // pactl prints the index with a newline, which is cut off before the index is used as an
  // argument: "24\n" becomes "24".
  ASSERT_TRUE(pactl({"unload-module", spare->substr(0, spare->find('\n'))}));
  // With the last sink gone there is nowhere left to play, and the session ends the way it does
  // for a lost microphone, with a message about the output instead.
  EXPECT_EQ(run.wait_exit(), 1);
  const std::vector<json> lines = run.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            (json{{"t", "error"},
                  {"message", "O áudio parou depois de uma troca de dispositivo: nenhuma saída de som disponível"}}));
  EXPECT_EQ(lines.back(), (json{{"t", "state"}, {"state", "closed"}, {"reason", "error"}}));
}

}  // namespace
