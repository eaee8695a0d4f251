/*
 * Checks the playback of a terminal recording at three levels: the rules for one pause and one
 * line, a whole file played into a recording sink, and the replay and export commands run through
 * the built program. In the middle level Played stands in for the terminal and the clock, noting
 * writes and pauses in order, so those tests wait for nothing. The command tests put a
 * session.cast where the program looks for it and let a fake daemon supply the session and its
 * history; the replay there really sleeps.
 */
#include "cli/replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/unique_fd.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Has to be a well-formed session identifier, since SetUp dereferences the result of parsing it.
// It also names the folder that holds the recording.
const char* const kId = "3f2a0000-0000-4000-8000-000000000001";
// Moves the cursor to the top left, then erases the screen. It is sent together with the first
// output, not as a write of its own.
const std::string kClear = "\x1b[H\x1b[2J";
// Resets the colours first, in case the recording stopped in the middle of a coloured text, then
// puts the marker on a new line in dim type.
const std::string kEnd = "\x1b[0m\r\n\x1b[2m[end of recording]\x1b[0m\n";

// What a replay did, in order: "w:<text>" for a write, "p:<ms>" for a pause.
struct Played {
  std::vector<std::string> steps;
  nanoseconds paused{0};
  // The functions keep a pointer to this object, so it must outlive the sink and stay where it is.
  cli::ReplaySink sink() {
    return {.write =
                [this](std::string_view text) {
                  steps.push_back("w:" + std::string(text));
                  return Status{};
                },
            .pause =
                [this](nanoseconds pause) {
                  paused += pause;
                  // Whole milliseconds, with the rest cut off; the exact sum is kept in paused.
                  steps.push_back("p:" + std::to_string(pause.count() / 1'000'000));
                }};
  }
};

// Opens the file and plays it into the given record. The path is passed along with the descriptor
// because error messages name it.
Status play(const std::filesystem::path& file, double speed, Played& played) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error("cannot open " + file.string());
  return cli::play_recording(fd.get(), file, speed, played.sink());
}

// A recording with a 30 s pause between two outputs, and input, resize and
// marker events and a damaged line in between.
const std::string kRecording =
    "{\"version\": 2, \"width\": 80, \"height\": 24}\n"
    "[0.0, \"o\", \"$ make\\r\\n\"]\n"
    "[0.2, \"i\", \"typed\"]\n"
    "[0.4, \"r\", \"100x30\"]\n"
    "not json at all\n"
    "[30, \"o\", \"built\"]\r\n"
    "[30.001, \"o\", \" ok\"]\n";

TEST(ReplayPause, ScalesCapsAndDropsTinyPauses) {
  struct Case {
    const char* name;
    double t, last, speed;
    nanoseconds want;
  };
  // The gap is divided by the speed and only then capped at 1 s: 30 s at speed 2 is 15 s, so still
  // 1 s. Speeds below 0.1 count as 0.1, so 0.05 s becomes 0.5 s. Anything up to and including 2 ms
  // is dropped. A NaN speed needs its own row because every ordered comparison with NaN is false,
  // and a plain "less than 0.1" test would let it through.
  const Case cases[] = {
      {"at speed 1", 0.5, 0.0, 1, 500ms},
      {"speed 2 halves it", 0.5, 0.0, 2, 250ms},
      {"30 s becomes 1 s", 30.0, 0.0, 1, 1s},
      {"30 s at speed 2 is still 1 s", 30.0, 0.0, 2, 1s},
      {"1.5 ms is not slept", 1.0015, 1.0, 1, 0ns},
      {"2 ms exactly is not slept", 0.002, 0.0, 1, 0ns},
      {"an earlier time has no pause", 3.0, 5.0, 1, 0ns},
      {"speed 0 plays at 0.1", 0.05, 0.0, 0, 500ms},
      {"a speed below 0.1 plays at 0.1", 0.05, 0.0, 0.01, 500ms},
      {"a speed that is not a number plays at 0.1", 0.05, 0.0, std::nan(""), 500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want.count(), cli::replay_pause(c.t, c.last, c.speed).count());
  }
}

TEST(CastOutput, OnlyOutputEventsWithATextPlay) {
  struct Case {
    const char* line;
    bool plays;
    double t;
    const char* data;
  };
  // An event plays only if it is an array with a number, exactly "o" in small letters, and a
  // string. Fields after the third are ignored and an empty text still counts. Broken JSON and an
  // empty line are simply not output, not errors.
  const Case cases[] = {
      {R"([1.25, "o", "hi"])", true, 1.25, "hi"},
      {R"([3, "o", ""])", true, 3, ""},
      {R"([1, "o", "a", "extra"])", true, 1, "a"},
      {R"([1, "i", "typed"])", false, 0, ""},
      {R"([1, "r", "80x24"])", false, 0, ""},
      {R"([1, "m", "marker"])", false, 0, ""},
      {R"([1, "O", "hi"])", false, 0, ""},
      {R"(["1", "o", "hi"])", false, 0, ""},
      {R"([1, "o", 5])", false, 0, ""},
      {R"([1, "o"])", false, 0, ""},
      {R"({"t": 1, "o": "hi"})", false, 0, ""},
      {R"([1, "o", "cut)", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<cli::CastOutput> got = cli::cast_output(c.line);
    ASSERT_EQ(c.plays, got.has_value());
    // In the rows that do not play, t and data are only fillers and must not be compared.
    if (!got) continue;
    EXPECT_EQ(c.t, got->t);
    EXPECT_EQ(c.data, got->data);
  }
}

TEST(PlayRecording, SkipsWhatIsNotOutputAndCapsTheLongPause) {
  test_support::TempDir dir;
  Played played;
  ASSERT_TRUE(play(dir.write("session.cast", kRecording), 2, played));
  // The 30 s pause is the only one slept, for 1 s; the 1 ms one is not.
  const std::vector<std::string> want = {"w:" + kClear + "$ make\r\n", "p:1000", "w:built ok" + kEnd};
  EXPECT_EQ(want, played.steps);
  EXPECT_EQ(nanoseconds(1s).count(), played.paused.count());
}

TEST(PlayRecording, AHeaderAloneClearsAndEndsAtOnce) {
  test_support::TempDir dir;
  // A header with a line end, one without, and an empty file: none of them is an error, and each
  // gives a single write.
  for (const char* text : {"{\"version\": 2}\n", "{\"version\": 2}", ""}) {
    SCOPED_TRACE(text);
    Played played;
    ASSERT_TRUE(play(dir.write("session.cast", text), 1, played));
    EXPECT_EQ(std::vector<std::string>{"w:" + kClear + kEnd}, played.steps);
  }
}

TEST(PlayRecording, ALastLineWithoutLineEndStillPlays) {
  test_support::TempDir dir;
  Played played;
  // The last line has no line end, so what remains at the end of the file must be handled as a
  // line too. The gap of 1 ms is too short to sleep, hence one write with "ab".
  ASSERT_TRUE(play(dir.write("session.cast", "{}\n[0, \"o\", \"a\"]\n[0.001, \"o\", \"b\"]"), 1, played));
  EXPECT_EQ(std::vector<std::string>{"w:" + kClear + "ab" + kEnd}, played.steps);
}

TEST(PlayRecording, LinesLongerThanTheBufferArriveWhole) {
  test_support::TempDir dir;
  // A line this long has to be put together before it is parsed: a piece of it is not valid JSON
  // and would be skipped like a damaged line.
  const std::string long_text(20'000, 'x');
  Played played;
  ASSERT_TRUE(play(dir.write("session.cast", "{}\n[0, \"o\", \"" + long_text + "\"]\n"), 1, played));
  EXPECT_EQ(std::vector<std::string>{"w:" + kClear + long_text + kEnd}, played.steps);
}

TEST(PlayRecording, ALineThatIsNotUtf8EndsItWithoutTheEndMarker) {
  test_support::TempDir dir;
  const auto file = dir.write("session.cast", "{}\n[0, \"o\", \"a\"]\n[1, \"o\", \"b\"]\n[2, \"o\", \"\xff\"]\n");
  Played played;
  Status got = play(file, 1, played);
  ASSERT_FALSE(got);
  EXPECT_EQ(file.string() + ":4: not valid UTF-8", got.error().text());
  // What came before the damaged line was shown; the marker never is.
  const std::vector<std::string> want = {"w:" + kClear + "a", "p:1000"};
  EXPECT_EQ(want, played.steps);
}

TEST(PlayRecording, AFailedWriteEndsIt) {
  test_support::TempDir dir;
  const auto file = dir.write("session.cast", kRecording);
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  // Stays at zero because the write before the long pause already fails, and nothing may be slept
  // after that.
  int pauses = 0;
  const cli::ReplaySink broken{.write = [](std::string_view) -> Status { return Error("disk full"); },
                               .pause = [&](nanoseconds) { ++pauses; }};
  Status got = cli::play_recording(fd.get(), file, 1, broken);
  ASSERT_FALSE(got);
  EXPECT_EQ("disk full", got.error().text());
  EXPECT_EQ(0, pauses);
}

// --- the commands, through the program ------------------------------------------

class RecordingCommands : public testing::Test {
 protected:
  // The daemon knows one session, named "api", so the commands can be given the name instead of
  // the identifier. The history answer is for export, which asks for it.
  void SetUp() override {
    daemon_.sessions({test_support::session_record(kId, "api", proto::Status::Idle)});
    daemon_.on<proto::ClientMsg::History>(
        {proto::ServerMsg::History{*proto::SessionId::parse(kId), {{5, proto::ActivityKind::Note{"a"}}}}});
  }
  std::filesystem::path cast() const { return paths::session_dir(kId) / "session.cast"; }
  // Creates the session's folder as well as the file. Tests that skip this call have neither,
  // which gives the "No such file" errors below.
  void record(const std::string& text) const {
    std::filesystem::create_directories(cast().parent_path());
    std::ofstream(cast(), std::ios::binary) << text;
  }

  // Declared before the daemon, so the home is set up first and taken down last.
  test_support::TempHome home_;
  test_support::FakeDaemon daemon_;
};

TEST_F(RecordingCommands, ReplayPlaysTheOutputAndEndsWithTheMarker) {
  record(kRecording);
  voro_run::Ran ran = voro_run::run({"replay", "api", "--speed", "2"});
  ASSERT_EQ(0, ran.code) << ran.err;
  // The same text as in the sink test, with the separate writes run together. The one long pause
  // is really slept here, so this test takes about a second.
  EXPECT_EQ(kClear + "$ make\r\nbuilt ok" + kEnd, ran.out);
  EXPECT_EQ("", ran.err);
}

TEST_F(RecordingCommands, ReplayWithoutARecordingSaysWhere) {
  voro_run::Ran ran = voro_run::run({"replay", "api"});
  EXPECT_EQ(1, ran.code);
  EXPECT_EQ("", ran.out);
  EXPECT_EQ("voro: no recording at " + cast().string() + ": No such file or directory\n", ran.err);
}

TEST_F(RecordingCommands, ExportWritesThePageAndPrintsItsPath) {
  record(kRecording);
  test_support::TempDir out;
  // The relative --out is resolved against the folder the program runs in, and the path is printed
  // as it was given.
  voro_run::Ran ran = voro_run::run_in(out.path(), {"export", "api", "--out", "page.html"});
  ASSERT_EQ(0, ran.code) << ran.err;
  EXPECT_EQ("page.html\n", ran.out);
  const std::string page = out.read("page.html");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 80);
  EXPECT_NE(std::string::npos, page.find("built")) << "the recording is on the page";
  // One export asks the daemon for the history exactly once.
  ASSERT_EQ(1u, daemon_.requests_of<proto::ClientMsg::History>().size());
}

TEST_F(RecordingCommands, ExportGoesToDownloadsWhenNoPlaceIsNamed) {
  record(kRecording);
  test_support::TempDir user("voro-user");
  std::filesystem::create_directories(user.path() / "Downloads");
  // The Downloads folder is looked up under HOME, so HOME points to a folder made for this test
  // before the program starts.
  test_support::ScopedEnv home_env("HOME", user.path().string());
  voro_run::Ran ran = voro_run::run({"export", "api"});
  ASSERT_EQ(0, ran.code) << ran.err;
  ASSERT_TRUE(ran.out.ends_with(".html\n")) << ran.out;
  // Drops the line end to get the bare path; the check above has made sure there is one.
  const std::filesystem::path page = ran.out.substr(0, ran.out.size() - 1);
  EXPECT_EQ(user.path() / "Downloads", page.parent_path());
  EXPECT_TRUE(page.filename().string().starts_with("api-")) << page;
  EXPECT_TRUE(std::filesystem::is_regular_file(page));
}

TEST_F(RecordingCommands, ExportWithoutARecordingWritesNothing) {
  test_support::TempDir out;
  voro_run::Ran ran = voro_run::run_in(out.path(), {"export", "api", "--out", "page.html"});
  EXPECT_EQ(1, ran.code);
  EXPECT_EQ("", ran.out);
  EXPECT_EQ("voro: this agent has no recording (No such file or directory)\n", ran.err);
  // A failed export must not leave an empty or half-written page behind.
  EXPECT_FALSE(std::filesystem::exists(out.path() / "page.html"));
}

}  // namespace
