// `voro-ai record` on a real X desktop: a zenity window picked through
// XTest, the fixture's microphone and speech script, the loopback model
// service for the transcript and the report; the movie read back by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/runner.h"
#include "desktop-helper/audio.h"
#include "desktop-helper/record.h"
#include "desktop-helper/tests/helper_run.h"
#include "desktop-helper/tests/voice_run.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

// After the project's headers: Xlib's macros (Status) would rename theirs.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using helper_test::Running;
using nlohmann::json;
using test_support::HttpServer;

std::string tone_wav(double seconds, int rate) {
  std::vector<float> samples(std::size_t(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / rate));
  const std::string pcm = audio::pcm::int16le(samples.data(), samples.size());
  return audio::wav::header(std::uint32_t(pcm.size()), std::uint32_t(rate)) + pcm;
}

TEST(RecordWords, LiveWordsKeepTheTimeTheyFirstShowedAndTheBannerGivesTheLength) {
  std::vector<key_frames::Word> words;
  // A word's start is set 0.3 s before the moment it showed, and its length is 0.3 s: seen at 1.0,
  // it starts at 0.7. The third text changes the case of the first word, which takes the new
  // spelling and keeps 0.7 as its start.
  record::follow_words(words, "aqui", 1.0);
  record::follow_words(words, "aqui clico", 2.0);
  record::follow_words(words, "Aqui clico no", 3.0);
  ASSERT_EQ(3u, words.size());
  EXPECT_EQ((key_frames::Word{"Aqui", 0.7, 0.3}), words[0]);
  EXPECT_EQ((key_frames::Word{"clico", 1.7, 0.3}), words[1]);
  EXPECT_EQ((key_frames::Word{"no", 2.7, 0.3}), words[2]);
  // A shorter text takes back the words past its end, so the list shrinks from three to one.
  record::follow_words(words, "aqui", 4.0);
  EXPECT_EQ(1u, words.size());
  EXPECT_DOUBLE_EQ(3.03, record::duration_of("Input #0, mov\n  Duration: 00:00:03.03, start: 0.000000"));
  // Hours, minutes and seconds all count: 1 × 3600 + 2 × 60 + 3.5 = 3723.5. A banner without a
  // length gives a negative number, which cannot be mistaken for a real duration.
  EXPECT_DOUBLE_EQ(3723.5, record::duration_of("  Duration: 01:02:03.50,"));
  EXPECT_LT(record::duration_of("Duration: N/A"), 0);
}

class RecordDesktop : public ::testing::Test {
 protected:
  // Skips first when there is no desktop, then writes the fixture files and fills the environment
  // that the helper runs are given.
  void SetUp() override {
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a helper can open it. Its 8 seconds outlast the roughly 3 seconds the test records.
    std::ofstream(home.root() / "mic.wav", std::ios::binary) << tone_wav(8, 48000);
    // Each entry repeats the whole text so far, as live recognition does, rather than adding just
    // the new word.
    const json speech = {{"results",
                          {{{"ms", 400}, {"text", "aqui"}},
                           {{"ms", 900}, {"text", "aqui clico"}},
                           {{"ms", 1500}, {"text", "aqui clico no botão"}}}}};
    fixture = fixture_dir.write("fixture.json", json{{"mic", (home.root() / "mic.wav").string()}, {"speech", speech}}.dump());
    // The desktop's variables go in first, so the two set below win if a name appears twice.
    for (const auto& [name, value] : desktop.env()) env[name] = value;
    env["VORO_AI_FIXTURE"] = fixture.string();
    // Points at a socket path that this fixture never creates, so the sound cannot come from a
    // sound server of the machine.
    env["PULSE_SERVER"] = "unix:" + (home.root() / "no-sound").string();
  }

  test_support::XDesktop desktop;
  helper_test::Home home;
  test_support::TempDir fixture_dir{"voro-ai-record"};
  fs::path fixture;
  helper_test::EnvChanges env;
  HttpServer model;
};

TEST_F(RecordDesktop, APickedWindowIsRecordedWithVoiceAndEndsInOneReport) {
  // The process handle is kept because its pid is what finds the window in the helper's list.
  Result<runner::Child*> zenity = desktop.start("zenity", {"--info", "--text=Pagar agora", "--width=420"});
  ASSERT_TRUE(zenity) << zenity.error().text();
  // The window's place, from the helper's own list.
  json entry;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        helper_test::Ran list = home.run({"window", "list"}, "", env);
        // Parsing without exceptions turns a broken answer into a value that is no object, so the
        // wait simply tries again.
        json j = json::parse(list.out, nullptr, false);
        if (!j.is_object() || !j.contains("windows")) return false;
        for (const json& w : j["windows"]) {
          if (w["pid"] == (*zenity)->pid()) entry = w;
        }
        return entry.is_object();
      },
      test_support::kPatience));

  // The queue is answered in order, so the transcript has to be pushed before the report, and both
  // before the helper starts.
  model.push(HttpServer::json(R"({"text":"Aqui clico no botão e nada acontece."})"));
  model.push(HttpServer::json(
      R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"{\"title\":\"Botão não responde\",\"steps\":[\"Clicar no botão\"],\"expected\":\"Pagar\",\"actual\":\"Nada acontece\"}"}}]})"));
  Running run(home.root(), {"record"}, env);
  run.send(R"({"t":"auth","mode":"cloud","base":")" + model.url("/") + R"(","token":"tok-1"})");
  run.send(R"({"vocabulary":["Pix"]})");

  Display* dpy = XOpenDisplay(desktop.display().c_str());
  ASSERT_NE(nullptr, dpy);
  // The picker is up once the pointer is grabbed; clicking the window picks it.
  const int x = int(entry["x"].get<double>() + entry["w"].get<double>() / 2);
  const int y = int(entry["y"].get<double>() + entry["h"].get<double>() / 2);
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        ::Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        bool up = false;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) {
          for (unsigned i = 0; i < n && !up; ++i) {
            char* name = nullptr;
            XWindowAttributes a{};
            // The tests run left to right, so a name is fetched just for viewable windows.
            // XFetchName allocates that name, which is why it is freed below whether or not it
            // matched.
            up = XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable && XFetchName(dpy, kids[i], &name) &&
                 name && std::string(name) == "voro-ai picker";
            if (name) XFree(name);
          }
          if (kids) XFree(kids);
        }
        return up;
      },
      test_support::kPatience));
  // Screen -1 means the screen the pointer is already on. The move must come before the press, or
  // the click would land wherever the pointer was.
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  // Xlib buffers requests; this sends them and waits until the server has handled them.
  XSync(dpy, False);
  XCloseDisplay(dpy);

  ASSERT_TRUE(run.wait_for([](const json& l) { return helper_test::kind(l) == "state:recording"; })) << run.err();
  // Three seconds of recording: sixty ticks of the level.
  std::size_t levels = 0;
  ASSERT_TRUE(run.wait_for([&](const json& l) {
    levels += helper_test::kind(l) == "level";
    return levels >= 60;
  })) << run.err();
  // Sent after sixty levels, so the movie has enough length for the duration and frame checks
  // below.
  run.send(R"({"t":"stop"})");
  ASSERT_EQ(0, run.wait_exit(std::chrono::seconds(120))) << run.err();

  const std::vector<json> lines = run.lines();
  std::map<std::string, int> seen;
  // Indexing the map creates a zero for a kind that was not seen, so the checks below compare
  // counts without a lookup first.
  for (const json& l : lines) ++seen[helper_test::kind(l)];
  EXPECT_EQ(1, seen["state:recording"]);
  EXPECT_GE(seen["level"], 60);
  EXPECT_GE(seen["partial"], 1);
  EXPECT_EQ(1, seen["state:processing"]);
  ASSERT_EQ(1, seen["report"]);
  // The report has to be the last line the helper writes, not merely one of them.
  const json& report = lines.back();
  ASSERT_EQ("report", report["t"]);
  EXPECT_EQ("Botão não responde", report["title"]);
  EXPECT_EQ(json::array({"Clicar no botão"}), report["steps"]);
  EXPECT_EQ("Pagar", report["expected"]);
  EXPECT_EQ("Nada acontece", report["actual"]);
  EXPECT_EQ("Aqui clico no botão e nada acontece.", report["transcript"]);
  ASSERT_GE(report["frames"].size(), 3u) << report.dump();
  for (const json& f : report["frames"]) EXPECT_TRUE(fs::exists(f["path"].get<std::string>())) << f;
  const double duration = report["duration"].get<double>();
  EXPECT_GT(duration, 2.5);
  EXPECT_LT(duration, 10);
  // The movie as ffmpeg reads it on its own.
  Result<runner::Finished> probe = runner::run(
      {.program = "ffmpeg", .args = {"-hide_banner", "-i", report["video"].get<std::string>()},
       .timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(probe);
  EXPECT_NE(std::string::npos, probe->err.find("h264")) << probe->err;
  EXPECT_NE(std::string::npos, probe->err.find("aac")) << probe->err;
  EXPECT_NEAR(duration, record::duration_of(probe->err), 0.5);
  // The report was asked with the transcript and its key moments.
  const std::vector<HttpServer::Request> asked = model.requests();
  // Two requests in all: index 0 is the transcription and index 1 the report.
  ASSERT_EQ(2u, asked.size());
  EXPECT_NE(std::string::npos, asked[1].body.find("Quadros-chave")) << asked[1].body;
}

}  // namespace
