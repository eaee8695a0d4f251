// The presence's sounds against a real daemon and the real Claude Code on
// its scripted model service: the sea while agents work and after the
// daemon is gone, one chord for agents that finish together (logged
// headless, heard on a private sound server under GTK), and a notice's own
// sound file mended and played beside a notification that makes none.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/client.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "core/unique_fd.h"
#include "menubar/sounds/wav.h"
#include "menubar/tests/app_fixture.h"
#include "menubar/tests/notify/notify_bus.h"
#include "tests/agents/real_agents.h"
#include "tests/support/fake_agent.h"
#include "tests/support/sound_server.h"
#include "tests/support/x_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using menubar_test::App;
using Json = nlohmann::ordered_json;
using real_agents::Cli;
using real_agents::RealAgent;
using test_support::ModelStep;
using test_support::wait_until;

constexpr auto kPatience = real_agents::kPatience;

// A screen with a camera housing.
const Json kDesktop = Json::parse(R"({"screens": [{"frame": [0, 0, 1512, 982], "visible": [0, 0, 1512, 958],
  "top_inset": 32, "aux_left": 660, "aux_right": 660, "scale": 2}]})");

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string dump_all(const std::vector<Json>& all) {
  std::string out;
  for (const Json& j : all) out += j.dump() + "\n";
  return out;
}

// A child of the test, ended with it.
struct Ended {
  std::optional<runner::Child> child;
  ~Ended() {
    if (child && !child->try_wait()) {
      child->kill(SIGKILL);
      (void)child->wait();
    }
  }
};

// The Post events of finished turns, as the daemon sends them to the tray
// app's kind of client, counted on a connection of the test's own.
class PostWatch {
 public:
  bool open() {
    Result<client::Connection> conn = client::Connection::open(proto::ClientKind::MenuBar);
    if (!conn) return false;
    conn_.emplace(std::move(*conn));
    reader_ = std::thread([this] {
      for (;;) {
        Result<std::optional<proto::ServerMsg>> frame = conn_->read();
        if (!frame || !*frame) return;
        if (const auto* post = (*frame)->get_if<proto::ServerMsg::Post>())
          if (post->kind == proto::NoticeKind::Done) ++done_;
      }
    });
    return true;
  }
  ~PostWatch() {
    if (conn_) ::shutdown(conn_->fd(), SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
  }
  int done() const { return done_.load(); }

 private:
  std::optional<client::Connection> conn_;
  std::thread reader_;
  std::atomic<int> done_{0};
};

class SoundsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Claude Code asks before it runs a command that deletes.
    agent.user_home.write(".claude/settings.json", R"({"permissions":{"defaultMode":"default"}})");
    std::string why;
    if (!agent.start(why)) GTEST_SKIP() << why;
  }

  void settings(Json values) {
    values["recent_projects"] = {agent.project.string()};
    agent.home.write("settings.json", values.dump());
  }

  // Sessions named `names`, each on a turn its model holds until release():
  // all of them working.
  void start_held(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      agent.model.on("sail " + name, {ModelStep{.text = "Sailing on.", .hold = true}});
      ASSERT_EQ(0, agent.start_session(name, "sail " + name).code) << agent.report(name);
    }
    for (const std::string& name : names)
      ASSERT_TRUE(RealAgent::reaches(name, "Working")) << agent.report(name);
  }

  static std::vector<Json> sounds(const App& app) { return menubar_test::json_lines(app.dump() / "sounds.jsonl"); }

  RealAgent agent{Cli::Claude};
};

// Two agents at work give the sea its −5 dB; the daemon killed, the island
// empties and the sea fades out with the agents it followed.
TEST_F(SoundsLive, TheSeaFollowsTwoWorkingAgentsAndFadesOutWhenTheDaemonDies) {
  settings({{"ambient", true}, {"notifications", false}});
  App app({}, Json{{"desktop", kDesktop}}.dump());
  ASSERT_TRUE(app.started());
  start_held({"north", "south"});

  const float two = std::pow(10.f, -5.f / 20.f);
  auto at_two = [&] {
    for (const Json& l : sounds(app))
      if (l["sound"] == "sea" && l["loop"] == true && l["event"] != "stop" &&
          l["volume"].get<float>() == two)
        return true;
    return false;
  };
  ASSERT_TRUE(wait_until(at_two, kPatience)) << dump_all(sounds(app)) << app.err();
  auto two_dots = [&] {
    const std::vector<Json> all = menubar_test::json_lines(app.dump() / "island.jsonl");
    return !all.empty() && all.back()["view"].value("view", "") == "Dots" && all.back()["view"]["dots"].size() == 2;
  };
  ASSERT_TRUE(wait_until(two_dots, kPatience)) << dump_all(menubar_test::json_lines(app.dump() / "island.jsonl"));
  const std::size_t before = sounds(app).size();

  // The app starts a daemon again while agents live, through the home's
  // link to it: without the link the daemon stays gone.
  std::error_code ec;
  fs::remove(agent.home.path() / "bin" / "voro", ec);
  ASSERT_EQ(0, ::kill(agent.daemon->launcher().pid(), SIGKILL));
  auto empty = [&] {
    const std::vector<Json> all = menubar_test::json_lines(app.dump() / "island.jsonl");
    if (all.empty()) return false;
    const Json& view = all.back()["view"];
    return view.value("view", "") == "Rest" || view.value("view", "") == "Hidden";
  };
  EXPECT_TRUE(wait_until(empty, kPatience)) << menubar_test::json_lines(app.dump() / "island.jsonl").back().dump();
  // The fade down: lower and lower, then the loop stops.
  auto stopped = [&] {
    const std::vector<Json> all = sounds(app);
    return all.size() > before && all.back()["sound"] == "sea" && all.back()["event"] == "stop";
  };
  ASSERT_TRUE(wait_until(stopped, kPatience)) << dump_all(sounds(app)) << app.err()
                                               << dump_all(menubar_test::json_lines(app.dump() / "island.jsonl"));
  const std::vector<Json> all = sounds(app);
  float last = two;
  std::size_t lower = 0;
  for (std::size_t i = before; i + 1 < all.size(); ++i) {
    if (all[i]["sound"] != "sea") continue;
    const float v = all[i]["volume"].get<float>();
    EXPECT_LE(v, last) << dump_all(all);
    lower += v < last;
    last = v;
  }
  EXPECT_GT(lower, 2u) << "a fade, not a cut: " << dump_all(all);
}

// Three agents that finish together ring one chord of three notes. The
// app's clock stands still, so the chord's window stays open however far
// apart the three finishes reach the app on a loaded machine; it closes
// when the test moves the clock on.
TEST_F(SoundsLive, ThreeAgentsFinishingTogetherRingOneChordOfThreeNotes) {
  settings({{"notifications", false}});
  App app({}, Json{{"clock", "manual"}, {"now_ms", 1'767'000'000'000ull}, {"desktop", kDesktop}}.dump());
  ASSERT_TRUE(app.started());
  start_held({"east", "west", "aft"});
  PostWatch posts;
  ASSERT_TRUE(posts.open()) << "no connection as the tray app";

  agent.model.release();
  ASSERT_TRUE(wait_until([&] { return posts.done() >= 3; }, kPatience)) << agent.report("east");
  // A session made after the three notices is told to the app after them:
  // once the menu shows it, and one more pass is over, the app has heard
  // all three.
  auto marker = agent.daemon->create(test_support::shell_request("marker", agent.project));
  ASSERT_TRUE(marker) << marker.error().text();
  ASSERT_TRUE(app.menu_shows([](const Json& menu) { return menu.dump().find("marker") != std::string::npos; }))
      << app.menu().dump();
  ASSERT_EQ(app.send("advance 0"), "ok");
  auto chords = [&] {
    std::vector<Json> out;
    for (const Json& l : sounds(app))
      if (l["sound"].get<std::string>().starts_with("arpejo-")) out.push_back(l);
    return out;
  };
  EXPECT_TRUE(chords().empty()) << "the window is still open: " << dump_all(sounds(app));

  ASSERT_EQ(app.send("advance 300"), "ok");
  ASSERT_TRUE(wait_until([&] { return !chords().empty(); }, kPatience)) << dump_all(sounds(app)) << app.err();
  const std::vector<Json> rung = chords();
  ASSERT_EQ(rung.size(), 1u) << dump_all(sounds(app));
  // Claude's marimba three times, spread over the board from left to right
  // (the notes in the order the turns ended).
  std::vector<std::string> notes;
  std::string key = rung[0]["sound"].get<std::string>().substr(7);
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::size_t comma = key.find(',', at);
    notes.push_back(key.substr(at, comma == std::string::npos ? comma : comma - at));
    at = comma == std::string::npos ? comma : comma + 1;
  }
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{"Marimba:-0.6", "Marimba:0.0", "Marimba:0.6"})) << rung[0].dump();
  EXPECT_EQ(rung[0]["event"], "play");
  EXPECT_EQ(rung[0]["loop"], false);
  // No note of the three sounded on its own.
  for (const Json& l : sounds(app)) EXPECT_FALSE(l["sound"].get<std::string>().starts_with("Arrived-")) << l.dump();
}

// The same three finishes on the desktop: the app's own sound server
// output, heard through the null sink's monitor.
TEST_F(SoundsLive, UnderGtkTheAgentsChordIsHeardOnTheSoundServer) {
  test_support::XDesktop desktop;
  if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
  test_support::TempDir dir{"voro-sounds-live"};
  test_support::SoundServer server{dir.path()};
  Result<void> up = server.start();
  ASSERT_TRUE(up) << up.error().text();

  const fs::path recorded = dir.path() / "monitor.raw";
  UniqueFd out(::open(recorded.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_GE(out.get(), 0);
  runner::SpawnOptions into;
  into.out_fd = out.get();
  Ended parec;
  Result<runner::Child> recording =
      runner::spawn({"parec",
                     {"--device=" + server.sink() + ".monitor", "--format=s16le", "--rate=48000", "--channels=2",
                      "--raw", "--latency-msec=20"},
                     std::nullopt, server.client_env()},
                    into);
  ASSERT_TRUE(recording) << recording.error().text();
  parec.child.emplace(std::move(*recording));

  settings({{"notifications", false}});
  runner::Env env = desktop.full_env();
  std::erase_if(env, [](const auto& pair) {
    return pair.first.starts_with("VORO_MENUBAR_") || pair.first == "PULSE_SERVER" || pair.first == "PULSE_SINK";
  });
  env.emplace_back("PULSE_SERVER", server.address());
  env.emplace_back("PULSE_SINK", server.sink());
  env.emplace_back("NO_AT_BRIDGE", "1");
  const fs::path err = dir.path() / "app.err";
  UniqueFd err_fd(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  runner::SpawnOptions quiet;
  quiet.err_fd = err_fd.get();
  quiet.out_fd = err_fd.get();
  Ended app;
  Result<runner::Child> started = runner::spawn({VORO_MENUBAR, {}, std::nullopt, env}, quiet);
  ASSERT_TRUE(started) << started.error().text();
  app.child.emplace(std::move(*started));

  start_held({"east", "west", "aft"});
  // Agents at work sound nothing while the sea is off.
  EXPECT_LT(test_support::peak_dbfs(read_file(recorded)), -40.0) << read_file(err);
  agent.model.release();
  EXPECT_TRUE(wait_until([&] { return test_support::peak_dbfs(read_file(recorded)) > -40.0; }, kPatience))
      << "loudest: " << test_support::peak_dbfs(read_file(recorded)) << " dBFS\n" << read_file(err) << agent.report("east");
}

// A notice of a question: the sound file it names in the home was damaged.
// One line says so, the file is written again and played, and the
// notification asks the server to add no sound of its own.
TEST_F(SoundsLive, ADamagedNoticeSoundIsWrittenAgainAndPlayedBesideASilentNotification) {
  notify_test::NotifyBus bus;
  ASSERT_EQ(bus.failure(), "");
  ASSERT_EQ(bus.start_mock(), "");
  settings({{"notifications", true}, {"sounds", true}});
  const std::string damaged = "RIFF, and then nothing a player can read";
  agent.home.write("sounds/voro-precisa-sino-c.wav", damaged);
  App app({}, Json{{"desktop", kDesktop}, {"notifications", bus.address()}}.dump());
  ASSERT_TRUE(app.started());

  agent.model.on("clean the build",
                 {ModelStep{.tool = "Bash", .arguments = R"({"command":"rm -rf build","description":"Remove the build"})"},
                  ModelStep{.text = "Cleaned."}});
  ASSERT_EQ(0, agent.start_session("cleaner", "clean the build").code);
  auto played = [&] {
    for (const Json& l : sounds(app))
      if (l["sound"] == "voro-precisa-sino-c" && l["event"] == "play") return true;
    return false;
  };
  ASSERT_TRUE(wait_until(played, kPatience)) << dump_all(sounds(app)) << app.err() << agent.report("cleaner");

  const std::string said = app.err();
  const std::string line = "voro-precisa-sino-c.wav is not a sound it can play; set aside as ";
  const std::size_t at = said.find(line);
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "one line only: " << said;

  const fs::path folder = agent.home.path() / "sounds";
  EXPECT_TRUE(sounds::decode_wav(read_file(folder / "voro-precisa-sino-c.wav"))) << "written again";
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("voro-precisa-sino-c.wav.bad-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), damaged);

  auto silent_notice = [&] {
    for (const notify_test::Notified& n : bus.notified())
      if (n.summary == "cleaner" && n.hints.value("suppress-sound", false) && !n.hints.contains("sound-name"))
        return true;
    return false;
  };
  EXPECT_TRUE(wait_until(silent_notice, kPatience)) << bus.notified().size() << app.err();
}

}  // namespace
