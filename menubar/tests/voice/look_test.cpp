// The look and capture shortcuts: what a press starts, what each helper line
// does to the island, and what a capture or a look's task sends where.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/attach/attach.h"
#include "core/look/look.h"
#include "core/unique_fd.h"
#include "menubar/island/model/island.h"
#include "menubar/presence/look.h"

namespace {

namespace fs = std::filesystem;
using island::model::Island;
using island::model::Look;
using island::model::Peek;
using Json = nlohmann::ordered_json;
using presence::Delivery;
using presence::Looks;
using presence::Press;

// Times here are milliseconds passed in by hand, so a deadline can be compared exactly: a note
// raised at kNow is expected to carry kNow + 1800.
constexpr island::model::Time kNow = 1'700'000'000'000;

// A report line that parses. It names no folder, so the folder must come from the recording handed
// over earlier, or from the test itself in LookTask.
const char kReport[] =
    R"({"t":"report","title":"Login breaks","steps":["open the login"],"transcript":"the login breaks","duration":4})";

// A recorder input the test reads back.
struct Recorder {
  UniqueFd read_end;
  mac::cmd::Recording recording;
  // Builds a non-blocking pipe: the write end goes into the recording, the read end stays here.
  // Without O_NONBLOCK, written() would hang whenever nothing had been sent.
  Recorder() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    read_end.reset(fds[0]);
    recording.input = std::make_shared<UniqueFd>(fds[1]);
    recording.folder = "/work/shop";
  }
  // Reads once and consumes what it returns, so a second call shows just what was written since.
  // An empty pipe (read gives -1) and a closed one (0) both come back as an empty string.
  std::string written() {
    char buf[256];
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
  }
};

// The id literal has to be a valid session id, because the parse result is dereferenced unchecked.
// The project matches the folder that Recorder uses, so routing by folder can find this session.
proto::SessionInfo codex_session() {
  proto::SessionInfo s;
  s.id = *proto::SessionId::parse("0b6e2c1a-7f3d-4a55-9c1e-2d4f6a8b0c11");
  s.agent.kind = proto::AgentKind::Codex;
  s.name = "billing";
  s.project = s.cwd = "/work/shop";
  s.status = proto::Status::Working;
  return s;
}

TEST(LookKey, ASecondPressStopsTheRecording) {
  Island model;
  Looks looks;
  Recorder recorder;
  EXPECT_EQ(looks.look_key(model, true, true), Press::Start);
  looks.recorder_started(std::move(recorder.recording));
  // Before the recorder says it records, another press starts nothing.
  EXPECT_EQ(looks.look_key(model, true, true), Press::Nothing);
  // The press made before the recording state arrived was dropped, not queued: no stop line is
  // waiting in the pipe.
  EXPECT_EQ(recorder.written(), "");
  (void)looks.look_line(model, Json::parse(R"({"t":"state","state":"recording"})"), kNow);
  ASSERT_TRUE(model.look && std::holds_alternative<Look::Recording>(model.look->value));
  // The stop goes out as a side effect: look_key writes the line to the recording's input itself
  // and returns Nothing, since the caller has nothing to start.
  EXPECT_EQ(looks.look_key(model, true, true), Press::Nothing);
  EXPECT_EQ(recorder.written(), "{\"t\":\"stop\"}\n");
}

// The first flag stands for access and the second for the helper. Missing access gives Card, and
// asking twice shows that the answer is not limited to one time, unlike the prompted set used by
// sync_tap.
TEST(LookKey, WithoutAccessTheCardEachTimeAndWithoutHelperNothing) {
  Island model;
  Looks looks;
  EXPECT_EQ(looks.look_key(model, false, true), Press::Card);
  EXPECT_EQ(looks.look_key(model, false, true), Press::Card);
  EXPECT_EQ(looks.look_key(model, true, false), Press::Nothing);
  EXPECT_EQ(looks.capture_key(false, true), Press::Card);
  EXPECT_EQ(looks.capture_key(false, true), Press::Card);
  EXPECT_EQ(looks.capture_key(true, false), Press::Nothing);
  // Presses that end in Card or Nothing must not mark a capture as running, or the next valid
  // press would be swallowed as a second one.
  EXPECT_FALSE(looks.capturing());
}

// Walks one look through its whole life: recording, partial text, level, processing, report, end
// of the recorder, cancel. The recorder is handed over first because the report needs its folder.
TEST(LookLines, AReadyReportOutlivesTheRecordersEnd) {
  Island model;
  Looks looks;
  Recorder recorder;
  looks.recorder_started(std::move(recorder.recording));
  (void)looks.look_line(model, Json::parse(R"({"t":"state","state":"recording"})"), kNow);
  (void)looks.look_line(model, Json::parse(R"({"t":"partial","text":"  the login breaks "})"), kNow + 100);
  EXPECT_EQ(std::get<Look::Recording>(model.look->value).text, "the login breaks");
  // With both numbers present, "v" wins over "in": 0.3 is returned, not 0.8.
  EXPECT_EQ(looks.look_line(model, Json::parse(R"({"t":"level","v":0.3,"in":0.8})"), kNow).level, 0.3);
  (void)looks.look_line(model, Json::parse(R"({"t":"state","state":"processing"})"), kNow + 200);
  (void)looks.look_line(model, Json::parse(kReport), kNow + 300);
  ASSERT_TRUE(model.look && std::holds_alternative<Look::Ready>(model.look->value));
  const auto& ready = std::get<Look::Ready>(model.look->value);
  // The folder was set by Recorder and kept by Looks until the report arrived; the report line has
  // none.
  EXPECT_EQ(ready.folder, "/work/shop");
  EXPECT_EQ(ready.report->title, "Login breaks");
  // Pressing the shortcut while the report is ready does nothing.
  EXPECT_EQ(looks.look_key(model, true, true), Press::Nothing);

  (void)looks.look_line(model, Json::parse(R"({"t":"end"})"), kNow + 400);
  // The end line finishes the recording but leaves a ready report on the island, so the user can
  // still act on it. It takes the cancel line below to remove it.
  EXPECT_FALSE(looks.recording());
  EXPECT_TRUE(model.look && std::holds_alternative<Look::Ready>(model.look->value));
  (void)looks.look_line(model, Json::parse(R"({"t":"cancel"})"), kNow + 500);
  EXPECT_FALSE(model.look);
}

// The counterpart of the ready case: a look still processing has nothing to offer once the helper
// ends, so it is taken off the island. The state line alone is enough to create that look, with no
// recorder handed over.
TEST(LookLines, EndClearsALookThatIsNotReady) {
  Island model;
  Looks looks;
  (void)looks.look_line(model, Json::parse(R"({"t":"state","state":"processing"})"), kNow);
  ASSERT_TRUE(model.look);
  (void)looks.look_line(model, Json::parse(R"({"t":"end"})"), kNow + 1);
  EXPECT_FALSE(model.look);
}

// Two separate reasons to drop a report. First a valid one arrives with no recording, so there is
// no folder for it; then a recording exists but the title is a number instead of a string.
TEST(LookLines, AReportWithoutTargetOrThatDoesNotParseIsDropped) {
  Island model;
  Looks looks;
  (void)looks.look_line(model, Json::parse(kReport), kNow);
  EXPECT_FALSE(model.look);
  Recorder recorder;
  looks.recorder_started(std::move(recorder.recording));
  (void)looks.look_line(model, Json::parse(R"({"t":"report","title":7,"transcript":"x"})"), kNow);
  EXPECT_FALSE(model.look);
}

TEST(LookLines, StatesAndErrors) {
  using P = privacy::Permission;
  // Each line leads either to a permission card, returned in the outcome, or to a note, left in
  // the model. The unused one is nullopt, so the test also fails if both appear.
  struct Case {
    const char* line;
    std::optional<P> card;
    std::optional<std::string> note;
  } cases[] = {
      {R"({"t":"state","state":"denied"})", P::ScreenRecording, std::nullopt},
      {R"({"t":"state","state":"undetermined"})", P::Microphone, std::nullopt},
      {R"({"t":"state","state":"unsupported"})", std::nullopt, "Look at this needs macOS 15 or newer"},
      {R"({"t":"error","message":"x"})", std::nullopt, "The recording did not work"},
  };
  for (const Case& c : cases) {
    Island model;
    Looks looks;
    EXPECT_EQ(looks.look_line(model, Json::parse(c.line), kNow).card, c.card) << c.line;
    // A missing peek and a peek of another kind both end as a null pointer, which the next line
    // compares as "no note".
    const auto* note = model.peek ? std::get_if<Peek::Note>(&model.peek->value) : nullptr;
    EXPECT_EQ(note ? std::optional(note->text) : std::nullopt, c.note) << c.line;
  }
}

// Unlike a look, a capture counts as running from the moment capture_key returns Start, with no
// handover in between. The end line is what frees the key again.
TEST(CaptureKey, ASecondPressWhileACaptureRunsDoesNothing) {
  Island model;
  Looks looks;
  EXPECT_EQ(looks.capture_key(true, true), Press::Start);
  EXPECT_EQ(looks.capture_key(true, true), Press::Nothing);
  (void)looks.capture_line(model, Json::parse(R"({"t":"end"})"), kNow);
  EXPECT_EQ(looks.capture_key(true, true), Press::Start);
}

TEST(CaptureLines, Banners) {
  struct Case {
    const char* line;
    const char* text;
    bool check;
  } cases[] = {{R"({"t":"error"})", "The capture did not work", false}, {R"({"t":"copied"})", "Capture copied", true}};
  for (const Case& c : cases) {
    Island model;
    Looks looks;
    (void)looks.capture_line(model, Json::parse(c.line), kNow);
    ASSERT_TRUE(model.peek) << c.line;
    // Compares the whole note, so the text, the moment kNow + 1800 and the check flag must all
    // match. The flag is true for the copied capture and false for the failed one.
    EXPECT_EQ(std::get<Peek::Note>(model.peek->value), (Peek::Note{c.text, kNow + 1800, c.check}));
  }
  Island model;
  Looks looks;
  EXPECT_EQ(looks.capture_line(model, Json::parse(R"({"t":"state","state":"denied"})"), kNow).card,
            privacy::Permission::ScreenRecording);
}

TEST(CaptureDelivery, EachTarget) {
  const proto::SessionInfo codex = codex_session();
  const std::vector<proto::SessionInfo> sessions = {codex};
  const fs::path shot = "/tmp/shot.png";
  // A null comment leaves the key out of the line altogether, while a blank string sends it with
  // spaces. Both have to be treated as no comment.
  auto capture = [&](const char* comment, std::string target) {
    Json line = {{"t", "capture"}, {"path", shot.string()}, {"target", target}};
    if (comment) line["comment"] = comment;
    return presence::capture_delivery(line, sessions);
  };
  // A new quick task: the comment as it is (empty) and the picture.
  EXPECT_EQ(capture(nullptr, "nova"), (Delivery{Delivery::Quick{"", {shot}}}));
  EXPECT_EQ(capture("  see the button  ", "nova"), (Delivery{Delivery::Quick{"see the button", {shot}}}));
  // A session: the fixed text when there is no comment, as its agent reads pictures.
  const route::Destination to{route::Destination::Session{codex.id}};
  // The target is a prefix plus the session id. The two spaces trim to nothing, so the fixed text
  // is used, and the attachment is written for Codex because that is the agent of the session
  // found.
  EXPECT_EQ(capture("  ", "agente:" + codex.id.text()),
            (Delivery{Delivery::Send{to, attach::with(proto::AgentKind::Codex, "Look at this capture.", {shot}, std::nullopt),
                                     "Capture sent · " + route::label(to, sessions)}}));
  // The Orchestrator reads it as Claude does.
  const route::Destination orq{route::Destination::Orchestrator{"/work/shop"}};
  // What follows "orq:" is taken as the Orchestrator's folder.
  auto sent = capture("the header", "orq:/work/shop");
  ASSERT_TRUE(sent);
  EXPECT_EQ(std::get<Delivery::Send>(sent->what).to, orq);
  EXPECT_EQ(std::get<Delivery::Send>(sent->what).text,
            attach::with(proto::AgentKind::Claude, "the header", {shot}, std::nullopt));
  // This target yields a draft, not a send: the result holds the text alone, with no destination
  // and no note.
  EXPECT_EQ(capture(nullptr, "voro"),
            (Delivery{Delivery::Draft{attach::with(proto::AgentKind::Claude, "Look at this capture.", {shot}, std::nullopt)}}));
  // Unknown and empty targets give nullopt, so a caller gets nothing to deliver instead of a
  // default destination.
  EXPECT_EQ(capture("x", "elsewhere"), std::nullopt);
  EXPECT_EQ(capture("x", ""), std::nullopt);
}

TEST(LookTask, SendAndDraft) {
  const std::vector<proto::SessionInfo> sessions = {codex_session()};
  auto report = std::make_shared<const look::Report>(*look::Report::parse(kReport));
  Delivery sent = presence::send_look({report, "/work/shop", nullptr}, sessions);
  const auto& send = std::get<Delivery::Send>(sent.what);
  // The expected destination is worked out by the router from the transcript and the folder, so
  // this test checks that send_look agrees with it, not which destination the router picks.
  const route::Destination to = route::route(report->transcript, sessions, "/work/shop").second;
  EXPECT_EQ(send.to, to);
  // The prompt is written in the Claude form even though the only session in the list is a Codex
  // one. The draft below must produce the same text.
  EXPECT_EQ(send.text, report->prompt(proto::AgentKind::Claude, ""));
  EXPECT_EQ(send.note, "Task sent · " + route::label(to, sessions));
  EXPECT_EQ(presence::draft_look({report, nullptr}), report->prompt(proto::AgentKind::Claude, ""));
}

}  // namespace
