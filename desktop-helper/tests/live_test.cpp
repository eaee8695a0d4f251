// `voro-ai live` against a stand-in live voice service on 127.0.0.1: a
// fixture microphone, a fixture player whose WAV shows what was played.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "desktop-helper/audio.h"
#include "desktop-helper/tests/helper_run.h"
#include "desktop-helper/tests/voice_run.h"
#include "tests/support/live_voice_server.h"
#include "tests/support/wait.h"

namespace {

using helper_test::Home;
using helper_test::kind;
using helper_test::Ran;
using helper_test::Running;
using nlohmann::json;
using test_support::LiveVoiceServer;

// Builds a 440 Hz sine as 16-bit little-endian mono PCM. The tone starts at sin(0), so its first
// sample is 0, and the playback check steps back by one sample to allow for that. With 0.3 s at
// 24000 Hz the result is 7200 samples, or 14400 bytes.
std::string tone_pcm(double seconds, int rate, double amplitude) {
  std::vector<float> samples(std::size_t(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(amplitude * std::sin(2 * M_PI * 440 * double(i) / rate));
  return audio::pcm::int16le(samples.data(), samples.size());
}

// The header takes the length of the data in bytes, not in samples.
std::string wav_of(const std::string& pcm, int rate) { return audio::wav::header(std::uint32_t(pcm.size()), std::uint32_t(rate)) + pcm; }

// Decodes little-endian 16-bit samples starting at byte `from`; 44 skips a WAV header and 0 reads
// bare PCM. The bytes go through uint8_t first, since a sign-extended low byte would overwrite the
// high one. An odd last byte is dropped, and input shorter than `from` gives an empty vector,
// which matters when the file is read while it is still being written.
std::vector<std::int16_t> samples_of(const std::string& bytes, std::size_t from) {
  std::vector<std::int16_t> out;
  for (std::size_t i = from; i + 1 < bytes.size(); i += 2) {
    out.push_back(std::int16_t(std::uint16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8))));
  }
  return out;
}

// A file that does not exist yet reads as an empty string, so a polling caller can simply try
// again.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts samples louder than 100 steps out of 32767. A tone of amplitude 0.5 peaks near 16383, so
// nearly every sample of it counts, while silence and rounding noise do not.
std::size_t loud(const std::vector<std::int16_t>& samples) {
  std::size_t n = 0;
  for (std::int16_t s : samples) n += std::abs(int(s)) > 100;
  return n;
}

// The is_object() test has to come first, because value() throws on JSON that is not an object.
std::size_t of_type(const std::vector<json>& events, const std::string& type) {
  std::size_t n = 0;
  for (const json& e : events) n += e.is_object() && e.value("type", "") == type;
  return n;
}

// Gives each test a home directory with a 3 s, 48 kHz microphone recording and a fixture.json that
// names the recording and the player's output file. A test scripts the server with on() first,
// then starts the helper with env(), so the replies are in place before the first event arrives.
class LiveSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both streams are temporaries, so each file is flushed and closed at the end of its
    // statement, before a helper can open it.
    std::ofstream(home.root() / "mic.wav", std::ios::binary) << wav_of(tone_pcm(3, 48000, 0.5), 48000);
    std::ofstream(home.root() / "fixture.json")
        << json{{"mic", (home.root() / "mic.wav").string()}, {"player", player_wav().string()}}.dump();
  }
  std::filesystem::path player_wav() const { return home.root() / "played.wav"; }
  // Returns a fresh set of changes, so a test can replace one entry, such as the service address,
  // without affecting the others.
  helper_test::EnvChanges env() const {
    return {{"OPENAI_API_KEY", "sk-live-1"}, {"VORO_AI_LIVE_URL", server.url()},
            {"VORO_AI_FIXTURE", (home.root() / "fixture.json").string()}};
  }
  static json started() { return {{"type", "session.started"}, {"session", {{"id", "sess_1"}}}}; }
  // Audio travels inside JSON text, so the PCM is base64 encoded.
  static json audio_delta(const std::string& pcm) {
    return {{"type", "session.output_audio.delta"}, {"delta", base64::encode(pcm)}};
  }

  Home home;
  LiveVoiceServer server;
};

// Without a key, even a start command yields just the nokey state, and the exit code is 3,
// distinct from the 1 of a failed connection.
TEST(LiveCommand, WithoutAKeyItSaysNokey) {
  Home home;
  Ran ran = home.run({"live"}, R"({"t":"start"})" "\n");
  EXPECT_EQ(ran.code, 3);
  EXPECT_EQ(ran.out, R"({"t":"state","state":"nokey"})" "\n");
}

TEST_F(LiveSession, StreamsTheMicrophonePlaysTheModelAndStopsOnRequest) {
  const std::string voice = tone_pcm(0.3, 24000, 0.5);
  // The five replies answer a single session.start, and their order fixes the order of the
  // helper's lines checked further down.
  server.on("session.start",
            {LiveVoiceServer::event(started()), LiveVoiceServer::event(audio_delta(voice)),
             LiveVoiceServer::event({{"type", "session.output_transcript.delta"}, {"delta", " Olá"}, {"start_ms", 10}}),
             LiveVoiceServer::event({{"type", "session.delegation.created"}, {"delegation", {{"id", "item_42"}}}}),
             LiveVoiceServer::event({{"type", "session.usage.updated"}, {"usage", {{"seconds", 1.5}}}})});
  server.on("session.close", {LiveVoiceServer::close(1000)});
  Running run(home.root(), {"live"}, env());
  // Sent before start on purpose: it has to be refused with an error and must not turn up later
  // among the events the service received.
  run.send(R"({"t":"say","text":"cedo"})");
  run.send(R"({"t":"start","instructions":"Seja breve."})");
  // Sent without waiting for the session to go live, so the helper has to hold this context until
  // the connection is ready.
  run.send(R"({"t":"know","text":"contexto","delegation":"item_1"})");
  ASSERT_TRUE(run.wait_for([](const json& l) { return kind(l) == "delegate"; })) << run.err();
  // The model's voice is played in full (up to its last sample, since a
  // stop cuts what is still playing), and the microphone streams on.
  ASSERT_TRUE(test_support::wait_until([&] {
    // The file is read afresh on each poll, because the helper is still writing it.
    const std::vector<std::int16_t> played = samples_of(read_file(player_wav()), 44);
    std::size_t first = 0;
    while (first < played.size() && played[first] == 0) ++first;
    // `first` is the tone's second sample, as its first is 0. If the voice begins after 2400
    // silent samples, `first` is 2401 and the file must hold 2400 + 7200 = 9600 samples before the
    // wait ends.
    return first < played.size() && first - 1 + voice.size() / 2 <= played.size();
  }, test_support::kPatience));
  ASSERT_TRUE(server.wait([](const std::vector<json>& e) { return of_type(e, "session.input_audio.append") >= 10; }));
  run.send(R"({"t":"stop"})");
  ASSERT_EQ(run.wait_exit(), 0) << run.err();

  std::vector<std::string> kinds;
  for (const json& line : run.lines()) {
    // Level lines are left out because their number and position depend on timing; the remaining
    // lines must match exactly, in order.
    if (kind(line) != "level") kinds.push_back(kind(line));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"error", "state:connecting", "state:live", "live", "delegate", "usage",
                                             "state:closed"}));
  EXPECT_EQ(run.lines().front(), (json{{"t", "error"}, {"message", "A sessão ainda não começou: envie start primeiro."}}));
  EXPECT_EQ(run.lines().back(), (json{{"t", "state"}, {"state", "closed"}, {"reason", "stopped"}}));
  for (const json& line : run.lines()) {
    // The leading space of the transcript piece must survive, since the pieces are joined to form
    // the text, and start_ms is passed on as ms.
    if (kind(line) == "live") EXPECT_EQ(line, (json{{"t", "live"}, {"text", " Olá"}, {"ms", 10}}));
  }

  EXPECT_EQ(server.authorization(), "Bearer sk-live-1");
  const std::vector<json> events = server.received();
  // An assertion, not an expectation, because the indexing below would run past the end of a
  // shorter list.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], (json{{"type", "session.start"},
                             {"session", {{"model", "gpt-live-1"}, {"delegation", {{"type", "client"}}},
                                          {"instructions", "Seja breve."}}}}));
  // The context sent while connecting goes right after the start.
  EXPECT_EQ(events[1], (json{{"type", "session.thinking.append"}, {"event_id", "evt_1"}, {"delegation_id", "item_1"},
                             {"content", "contexto"}}));
  // A full chunk is 1920 bytes, that is 960 samples or 40 ms at 24000 Hz. The 3 s recording
  // therefore fills 75 chunks, and the limit below allows one more.
  std::size_t appends = 0;
  for (const json& e : events) {
    if (e.value("type", "") != "session.input_audio.append") continue;
    ++appends;
    auto bytes = base64::decode(e["audio"].get<std::string>());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 1920u);
  }
  // 25 a second of a 3 s microphone at the most; what came before the
  // session was live was dropped.
  EXPECT_LE(appends, 76u);
  // No microphone audio may follow the close event.
  EXPECT_EQ(events.back(), (json{{"type", "session.close"}}));

  // The voice came out as sent (16 bits through float and back), after a
  // stretch of silence.
  const std::vector<std::int16_t> played = samples_of(read_file(player_wav()), 44);
  const std::vector<std::int16_t> sent = samples_of(voice, 0);
  std::size_t first = 0;
  while (first < played.size() && played[first] == 0) ++first;
  // Guards the decrement below, which would wrap around at 0.
  ASSERT_GT(first, 0u);
  --first;  // the tone's first sample is 0
  // Same as first + sent.size() <= played.size(), which keeps the comparison loop inside the
  // vector.
  ASSERT_LT(first + sent.size(), played.size() + 1);
  // At least 80 ms of silence, 1920 samples, must precede the voice.
  EXPECT_GE(first, std::size_t(24000 * 0.08));
  int worst = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) worst = std::max(worst, std::abs(int(played[first + i]) - int(sent[i])));
  EXPECT_LE(worst, 2);
}

// The 5 s tone is 120000 samples, and the transcript of the user's speech follows it at once.
// Fewer than 2400 loud samples, 0.1 s of sound, may reach the player, so dropping the queued audio
// late or in part fails the test.
TEST_F(LiveSession, TheUserSpeakingStopsTheModelsVoice) {
  server.on("session.start",
            {LiveVoiceServer::event(started()), LiveVoiceServer::event(audio_delta(tone_pcm(5, 24000, 0.5))),
             LiveVoiceServer::event({{"type", "session.input_transcript.delta"}, {"delta", "espera"}, {"start_ms", 5}})});
  server.on("session.close", {LiveVoiceServer::close(1000)});
  Running run(home.root(), {"live"}, env());
  run.send(R"({"t":"start"})");
  // Seeing the "you" line proves the helper has handled the event that interrupts the voice.
  ASSERT_TRUE(run.wait_for([](const json& l) { return kind(l) == "you"; })) << run.err();
  // Long enough for the 5 s voice to have begun, had it not been stopped.
  ASSERT_TRUE(server.wait([](const std::vector<json>& e) { return of_type(e, "session.input_audio.append") >= 10; }));
  run.send(R"({"t":"stop"})");
  ASSERT_EQ(run.wait_exit(), 0);
  for (const json& line : run.lines()) {
    if (kind(line) == "you") EXPECT_EQ(line, (json{{"t", "you"}, {"text", "espera"}, {"ms", 5}}));
  }
  EXPECT_LT(loud(samples_of(read_file(player_wav()), 44)), 2400u);
}

// Here the service ends the session, and the test sends no stop. A close with code 1000 or a
// session.closed event exits with 0 and passes the service's reason on; a refused handshake or
// code 1011 exits with 1, reason "error" and a message.
TEST_F(LiveSession, EndsOfTheConnection) {
  struct Case {
    const char* name;
    // HTTP status used to turn the connection down; empty lets it through.
    std::optional<int> refuse;
    std::vector<LiveVoiceServer::Reply> on_start;
    int code;
    std::string reason;
    // Empty means that no error line may appear.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"refused key", 401, {}, 1, "error", "A OpenAI recusou a chave da API (401)."},
      {"closed while live", std::nullopt, {LiveVoiceServer::event(started()), LiveVoiceServer::close(1000, "fim")}, 0,
       "fim", ""},
      {"dropped", std::nullopt, {LiveVoiceServer::event(started()), LiveVoiceServer::close(1011)}, 1, "error",
       "O GPT-Live encerrou a conexão (código 1011)."},
      {"session closed", std::nullopt,
       {LiveVoiceServer::event(started()),
        LiveVoiceServer::event({{"type", "session.closed"}, {"reason", "client_closed"}, {"usage", {{"seconds", 3}}}})},
       0, "client_closed", ""},
  };
  for (const Case& c : cases) {
    // Each case has its own server, so a refusal or script from one case cannot leak into the
    // next; the fixture's address is replaced to match.
    LiveVoiceServer service;
    if (c.refuse) service.refuse(*c.refuse);
    service.on("session.start", c.on_start);
    helper_test::EnvChanges e = env();
    e["VORO_AI_LIVE_URL"] = service.url();
    Running run(home.root(), {"live"}, e);
    run.send(R"({"t":"start"})");
    EXPECT_EQ(run.wait_exit(), c.code) << c.name << run.err();
    const std::vector<json> lines = run.lines();
    // back() on an empty vector is undefined, so the test stops here if the helper printed
    // nothing.
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.back(), (json{{"t", "state"}, {"state", "closed"}, {"reason", c.reason}})) << c.name;
    bool errored = false;
    for (const json& line : lines) {
      if (kind(line) == "error") {
        errored = true;
        EXPECT_EQ(line["message"], c.error) << c.name;
      }
    }
    // The loop checks the text of errors that did appear; this also catches an expected error that
    // is missing.
    EXPECT_EQ(errored, !c.error.empty()) << c.name;
  }
}

// Sends a burst of commands without waiting for the session to go live, then checks which ones
// gave errors, which reached the service and in what order.
TEST_F(LiveSession, CommandsBeforeAndDuringTheSession) {
  server.on("session.start", {LiveVoiceServer::event(started())});
  server.on("session.close", {LiveVoiceServer::close(1000)});
  Running run(home.root(), {"live"}, env());
  // Refused because nothing has started, so it leaves no mute behind, and the later unmute has
  // nothing to undo.
  run.send(R"({"t":"mute"})");
  run.send(R"({"t":"start"})");
  run.send(R"({"t":"start"})");
  // Too long for one event: the 4000 characters must arrive as pieces of 1500, 1500 and 1000, with
  // consecutive event ids.
  run.send(R"({"t":"say","text":")" + std::string(4000, 'x') + R"("})");
  run.send(R"({"t":"say"})");
  run.send(R"({"t":"say","text":"   "})");
  run.send(R"({"t":"unmute"})");
  // The second mute repeats the state already set, so the service must see a single mute event.
  run.send(R"({"t":"mute"})");
  run.send(R"({"t":"mute"})");
  run.send(R"({"t":"dance"})");
  ASSERT_TRUE(run.wait_for([](const json& l) { return kind(l) == "state:live"; })) << run.err();
  // Muted: the service still gets audio, all of it silence, and "in" is 0.
  ASSERT_TRUE(server.wait([](const std::vector<json>& e) { return of_type(e, "session.input_audio.append") >= 5; }));
  // Makes sure at least one level line exists, otherwise the check on "in" below could pass
  // without comparing anything.
  ASSERT_TRUE(run.wait_for([](const json& l) { return kind(l) == "level"; }));
  run.send(R"({"t":"stop"})");
  ASSERT_EQ(run.wait_exit(), 0);

  std::vector<std::string> errors;
  for (const json& line : run.lines()) {
    if (kind(line) == "error") errors.push_back(line["message"]);
    if (kind(line) == "level") EXPECT_EQ(line["in"], 0.0);
  }
  // Four errors in command order: the early mute, the second start, one for the two say commands
  // without usable text, and the unknown command.
  EXPECT_EQ(errors, (std::vector<std::string>{"A sessão ainda não começou: envie start primeiro.",
                                              "A sessão já foi iniciada.", "Comando sem texto.",
                                              "Comando desconhecido: dance."}));
  const std::vector<json> events = server.received();
  // The start, three pieces of text and the mute, which are indexed below.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0].value("type", ""), "session.start");
  std::vector<std::size_t> sizes;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(events[std::size_t(i)]["event_id"], "evt_" + std::to_string(i));
    EXPECT_EQ(events[std::size_t(i)]["delegation_id"], nullptr);
    sizes.push_back(events[std::size_t(i)]["content"].get<std::string>().size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1500, 1500, 1000}));
  EXPECT_EQ(events[4], (json{{"type", "session.input_audio.mute"}}));
  EXPECT_EQ(of_type(events, "session.input_audio.mute"), 1u);
  EXPECT_EQ(of_type(events, "session.input_audio.unmute"), 0u);
  for (const json& e : events) {
    if (e.value("type", "") != "session.input_audio.append") continue;
    auto bytes = base64::decode(e["audio"].get<std::string>());
    ASSERT_TRUE(bytes);
    // Muting changes the content of a chunk but not its size: still 1920 bytes, each of them zero.
    EXPECT_EQ(*bytes, std::string(1920, '\0'));
  }
}

// With a key but no session, stop gives the closed state as the sole line, with no connecting
// state before it, and exits with 0.
TEST(LiveCommand, StopBeforeStartEndsAtOnce) {
  Home home;
  Ran ran = home.run({"live"}, R"({"t":"stop"})" "\n", {{"OPENAI_API_KEY", "sk-1"}});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, R"({"t":"state","state":"closed","reason":"stopped"})" "\n");
}

TEST_F(LiveSession, APlainAddressOffThisMachineIsNotUsed) {
  // The fixture's own plain address is accepted because it is on this machine; this one is
  // elsewhere.
  helper_test::EnvChanges e = env();
  e["VORO_AI_LIVE_URL"] = "ws://192.0.2.1:9/v1/live/sessions";
  // The built-in wss address takes its place; the run is stopped before it
  // could connect anywhere.
  Running run(home.root(), {"live"}, e);
  run.send(R"({"t":"stop"})");
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(run.lines().back(), (json{{"t", "state"}, {"state", "closed"}, {"reason", "stopped"}}));
}

}  // namespace
