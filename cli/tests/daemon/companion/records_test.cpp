// The phone's records of what the daemon sends: which messages the phone
// follows, each record's keys in order, the session record, the live page
// and the JSON forms of a chat item and a spin.
#include "cli/daemon/companion/records.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/proto/server_msg.h"
#include "tests/support/lang.h"
#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::ordered_json;
using proto::ServerMsg;

// Builds the daemon's messages and states in memory and checks the JSON that the companion
// functions make of them; no socket or running daemon takes part. record_text sends a message
// through event_json, while the session, live page and frame tests also call their own builders
// directly. The JSON type keeps keys in insertion order, so comparing dumped text or key lists
// checks the order as well as the values. Where the wording depends on the language, a test can
// fix it with in_lang around the call. The one session id here is used throughout, so expected
// texts can be spliced together from it.
constexpr const char* kA = "0f6b2c3e-8d1a-4b5c-9e7f-1a2b3c4d5e6f";

// The parse result is dereferenced unchecked, which holds as long as kA stays a well-formed id.
proto::SessionId sid() { return *proto::SessionId::parse(kA); }

wire::Bytes bytes(std::string_view s) { return wire::Bytes(s.begin(), s.end()); }

// A message without a record gives "none", which has no JSON quotes or braces and so cannot be
// mistaken for a dumped record. The parameter is a copy, so moving from it leaves the caller's
// message whole for the failure trace.
std::string record_text(ServerMsg m) {
  std::optional<Json> r = companion::event_json(std::move(m));
  return r ? r->dump() : "none";
}

// The fixed time 5 appears in no expected record: the show and artifact records leave the entry's
// time out.
proto::ActivityEntry entry(proto::ActivityKind kind) { return proto::ActivityEntry{5, std::move(kind)}; }

// Covers which messages become records and which are dropped. Activity passes for cards, visual
// audits and artifacts, but not for a start or a prompt. A sign-in reply passes under request
// number 1 and gives nothing under 2, and a plain Done gives nothing even under 1.
TEST(PhoneRecords, EachFollowedMessageGivesItsRecordAndTheRestNothing) {
  using K = proto::ActivityKind;
  // The quotes are already part of `id`, so it is spliced into the raw strings as a complete JSON
  // value.
  const std::string id = std::string("\"") + kA + "\"";
  struct Case {
    ServerMsg message;
    std::string record;
  };
  // Terminal bytes travel as standard base64 with padding, since they need not be valid UTF-8:
  // "hi\r\n" becomes "aGkNCg==", and the escape sequence ending in 0xff becomes "G1tI/w==". Empty
  // output still gives a record, with empty data. Notices about no session in particular, from the
  // awake state or a routine, carry no "id" key.
  const std::vector<Case> cases = {
      {ServerMsg::Removed{sid()}, R"({"t":"removed","id":)" + id + "}"},
      {ServerMsg::Created{sid()}, R"({"t":"created","id":)" + id + "}"},
      {ServerMsg::Output{sid(), bytes("hi\r\n")}, R"({"t":"output","id":)" + id + R"(,"data":"aGkNCg=="})"},
      {ServerMsg::Output{sid(), {}}, R"({"t":"output","id":)" + id + R"(,"data":""})"},
      {ServerMsg::Snapshot{sid(), 80, 24, bytes("\x1b[H\xff"), true},
       R"({"t":"snapshot","id":)" + id + R"(,"cols":80,"rows":24,"live":true,"data":"G1tI/w=="})"},
      {ServerMsg::Resized{sid(), 100, 30}, R"({"t":"resized","id":)" + id + R"(,"cols":100,"rows":30})"},
      {ServerMsg::Notice{sid(), proto::NoticeKind::CheckFailed, "Check failed", "tests: 2 failed"},
       R"({"t":"notice","id":)" + id + R"(,"kind":"CheckFailed","title":"Check failed","body":"tests: 2 failed"})"},
      {ServerMsg::Notice{sid(), proto::NoticeKind::NeedsInput, "a", "b"},
       R"({"t":"notice","id":)" + id + R"(,"kind":"NeedsInput","title":"a","body":"b"})"},
      {ServerMsg::AwakeNotice{"Awake", "until 14:30"}, R"({"t":"notice","title":"Awake","body":"until 14:30"})"},
      {ServerMsg::Firing{"r1", "Routine", "Tests ran.", false}, R"({"t":"notice","title":"Routine","body":"Tests ran."})"},
      {ServerMsg::Error{"no such session"}, R"({"t":"error","message":"no such session"})"},
      {ServerMsg::Activity{sid(), entry(K::Show{"card-1", "Layout"})},
       R"({"t":"show","id":)" + id + R"(,"card":"card-1","title":"Layout"})"},
      {ServerMsg::Activity{sid(), entry(K::VisualAudit{"card-2", "Audit", 3, 9})},
       R"({"t":"show","id":)" + id + R"(,"card":"card-2","title":"Audit"})"},
      {ServerMsg::Activity{sid(), entry(K::Artifact{"a1b2c3d4e5f6g7h8i9j0kl", "Report", 4, "https://x.example/a"})},
       R"({"t":"artifact","id":)" + id +
           R"(,"artifact":"a1b2c3d4e5f6g7h8i9j0kl","title":"Report","version":4,"url":"https://x.example/a"})"},
      {ServerMsg::Activity{sid(), entry(K::Started{"claude"})}, "none"},
      {ServerMsg::Activity{sid(), entry(K::Prompt{"hi"})}, "none"},
      {ServerMsg::ArtifactResult{1, proto::Outcome<artifact::ArtifactReply>::failure("not signed in")},
       R"({"t":"artifacts_login","error":"not signed in"})"},
      {ServerMsg::ArtifactResult{1, proto::Outcome<artifact::ArtifactReply>::success(
                                        artifact::ArtifactReply::SignIn{"c0de", "https://api.example"})},
       R"({"t":"artifacts_login","code":"c0de","api":"https://api.example"})"},
      {ServerMsg::ArtifactResult{2, proto::Outcome<artifact::ArtifactReply>::success(
                                        artifact::ArtifactReply::SignIn{"c0de", "https://api.example"})},
       "none"},
      {ServerMsg::ArtifactResult{1, proto::Outcome<artifact::ArtifactReply>::success(artifact::ArtifactReply::Done{})},
       "none"},
      {ServerMsg::Pong{}, "none"},
      {proto::Welcome{}, "none"},
      {ServerMsg::Clipboard{"x"}, "none"},
      {ServerMsg::LiveFrame{proto::LiveTarget::Browser{sid()}, 1, bytes("jpeg"), 10, 10, 10, 10}, "none"},
      {ServerMsg::LiveState{proto::LiveTarget::Device{sid()}, proto::LiveState{}}, "none"},
      {ServerMsg::LiveState{proto::LiveTarget::Duel{sid()}, proto::LiveState{}}, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(proto::debug_text(c.message));
    EXPECT_EQ(c.record, test_support::in_lang(i18n::Lang::En, [&] { return record_text(c.message); }));
  }
}

// The last field of the message marks a firing that wants an answer. It adds a sentence to the
// body; with false, as in the table above, the body passes unchanged.
TEST(PhoneRecords, AFiringThatAsksSaysWhereToAnswerInTheUsersLanguage) {
  const ServerMsg firing = ServerMsg::Firing{"r1", "Deploy?", "Ship the build.", true};
  const std::string en = test_support::in_lang(i18n::Lang::En, [&] { return record_text(firing); });
  // The device word follows the system the test is built for, so the expected text is put together
  // the same way.
  EXPECT_EQ(R"({"t":"notice","title":"Deploy?","body":"Ship the build. Answer on the )" +
                std::string(i18n::kThisOs == i18n::Os::MacOs ? "Mac" : "computer") + R"(."})",
            en);
  const std::string es = test_support::in_lang(i18n::Lang::Es, [&] { return record_text(firing); });
  // The Spanish text is compared only up to the device word, which keeps the check independent of
  // the system.
  EXPECT_NE(std::string::npos, es.find("Ship the build. Responde en el ")) << es;
}

// These records wrap a form that is built elsewhere. The expected value comes from the same
// builder, so this test pins the wrapping and leaves the form itself to the tests further down.
TEST(PhoneRecords, SessionsChatQuestionsAndStatsCarryTheirRecordsForms) {
  proto::SessionInfo s;
  s.id = sid();
  s.cwd = "/srv/app";
  s.project = "/srv/app";
  // The same session is given twice and both entries must come out: the list is not reduced to
  // distinct ids.
  const std::string list = record_text(ServerMsg::Sessions{{s, s}});
  const Json sessions = Json::parse(list);
  EXPECT_EQ("sessions", sessions["t"]);
  ASSERT_EQ(2u, sessions["list"].size());
  EXPECT_EQ(companion::session_json(s), sessions["list"][0]);
  // An empty list is still a record, so the phone can learn that there are no sessions.
  EXPECT_EQ(R"({"t":"sessions","list":[]})", record_text(ServerMsg::Sessions{}));
  const Json changed = Json::parse(record_text(ServerMsg::Changed{s}));
  EXPECT_EQ((std::vector<std::string>{"t", "s"}), (std::vector<std::string>{changed.begin().key(), std::next(changed.begin()).key()}));
  EXPECT_EQ(companion::session_json(s), changed["s"]);

  // The item's kind is written as an object with a single key, the name of the kind, holding that
  // kind's fields.
  chat::ChatItem item{"k1", 42, chat::ChatKind::User{"hello", 0}};
  EXPECT_EQ(R"({"t":"chat","id":")" + std::string(kA) +
                R"(","items":[{"key":"k1","at":42,"kind":{"User":{"text":"hello","images":0}}}],"reset":true})",
            record_text(ServerMsg::Chat{sid(), {item}, true}));

  ask::Question q;
  q.id = "q1";
  q.text = "Which?";
  Json q_form;
  ASSERT_TRUE(proto::to_json(q, q_form).ok());
  const Json questions = Json::parse(record_text(ServerMsg::Questions{{q}}));
  EXPECT_EQ("questions", questions["t"]);
  EXPECT_EQ(Json::array({q_form}), questions["list"]);

  machines::MachineStats stats;
  Json stats_form;
  ASSERT_TRUE(proto::to_json(stats, stats_form).ok());
  // Objects of this JSON type compare as ordered lists of pairs, so "t" must come before "stats"
  // for the two to be equal.
  EXPECT_EQ((Json{{"t", "stats"}, {"stats", stats_form}}), Json::parse(record_text(ServerMsg::Stats{stats})));
}

// Of 250 messages the record keeps the last 100, m150 to m249, still oldest first. With 30 it
// keeps them all, and with none the list is present and empty.
TEST(PhoneRecords, AnOrchestratorShowsItsNewestHundredMessages) {
  for (std::size_t n : {250u, 30u, 0u}) {
    SCOPED_TRACE(n);
    proto::OrchestratorState state;
    for (std::size_t i = 0; i < n; ++i) {
      state.messages.push_back(
          proto::ChatMessage{i, i % 2 ? proto::Speaker::User : proto::Speaker::Orchestrator, "m" + std::to_string(i)});
    }
    state.plan.push_back(proto::PlanStep{"Write tests", proto::StepState::Doing, sid()});
    state.thinking_since = 77;
    const Json r = Json::parse(record_text(ServerMsg::Orchestrator{"/srv/app", state}));
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ((std::vector<std::string>{"t", "project", "messages", "plan", "thinking_since", "last_error"}), keys);
    EXPECT_EQ("/srv/app", r["project"]);
    const std::size_t shown = std::min<std::size_t>(n, 100);
    ASSERT_EQ(shown, r["messages"].size());
    // With no messages, n - 1 and shown - 1 would wrap around to huge unsigned values.
    if (shown) {
      EXPECT_EQ("m" + std::to_string(n - shown), r["messages"][0]["text"]);
      EXPECT_EQ("m" + std::to_string(n - 1), r["messages"][shown - 1]["text"]);
    }
    // A step's state is written in lower case, and the session working on it goes under "agent".
    EXPECT_EQ(R"([{"title":"Write tests","state":"doing","agent":")" + std::string(kA) + R"("}])", r["plan"].dump());
    EXPECT_EQ(77, r["thinking_since"]);
    // An absent error is written as null; the key itself stays, as the key list above requires.
    EXPECT_TRUE(r["last_error"].is_null());
  }
}

// The remaining kinds keep the order of the message, Codex before Claude, and are not sorted.
TEST(PhoneRecords, TheCliListLeavesOutTheShellAndACustomCommand) {
  test_support::TempHome home;
  const Json r = Json::parse(record_text(ServerMsg::Agents{{proto::AgentKind::Codex, proto::AgentKind::Shell,
                                                            proto::AgentKind::Custom, proto::AgentKind::Claude}}));
  EXPECT_EQ("clis", r["t"]);
  ASSERT_EQ(2u, r["list"].size());
  EXPECT_EQ("Codex", r["list"][0]["kind"]);
  EXPECT_EQ("Claude", r["list"][1]["kind"]);
  EXPECT_EQ("Claude Code", r["list"][1]["label"]);
  EXPECT_TRUE(r["list"][1]["models"][0]["value"].is_null());  // the CLI's own default first
}

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// The phone's record is the session's usual form with six keys appended. The inputs are untidy on
// purpose of the derived keys: the padded name is trimmed to "fixer", the project path's closing
// slash does not empty its last part "app", and a directory under the home is shortened to
// "~/src/app".
TEST(PhoneSessionRecord, TheFormOfTheSessionWithThePhonesKeysAfterIt) {
  proto::SessionInfo s;
  s.id = sid();
  s.agent.kind = proto::AgentKind::Claude;
  s.name = "  fixer ";
  s.cwd = paths::home_dir() / "src" / "app";
  s.project = "/srv/projects/app/";
  Json form;
  ASSERT_TRUE(proto::to_json(s, form).ok());

  const Json r = companion::session_json(s);
  // The expected keys start from the form itself, so a field added to the session is followed here
  // without an edit; a further key for the phone has to be added to the list below, in its place.
  std::vector<std::string> want = keys_of(form);
  for (const char* k : {"display", "project_name", "agent_label", "color", "brand", "cwd_short"}) want.push_back(k);
  EXPECT_EQ(want, keys_of(r));  // "group" stays where the form has it
  EXPECT_TRUE(r["group"].is_null());
  EXPECT_EQ("fixer", r["display"]);
  EXPECT_EQ("app", r["project_name"]);
  EXPECT_EQ("Claude Code", r["agent_label"]);
  EXPECT_EQ("#d97757", r["color"]);
  EXPECT_EQ("claude", r["brand"]);
  EXPECT_EQ("~/src/app", r["cwd_short"]);
  EXPECT_TRUE(r["spin"].is_null());
  EXPECT_TRUE(r["permission"].is_null());
  // The other fields must pass through unchanged. "group" is left out because the phone's record
  // writes it in its own way: null without a group, a word such as "compare" with one.
  for (auto it = form.begin(); it != form.end(); ++it) {
    if (it.key() == "group") continue;
    EXPECT_EQ(it.value(), r[it.key()]) << it.key();
  }
}

TEST(PhoneSessionRecord, KindsGroupsAndAPendingPermission) {
  struct Case {
    proto::AgentKind kind;
    std::string label;
    std::string color;
    // A Json and not a string, because the custom command and the shell have a null brand.
    Json brand;
  };
  const std::vector<Case> cases = {
      {proto::AgentKind::Custom, "Command", "#6fc2a8", nullptr},
      {proto::AgentKind::Shell, "Terminal", "#5c5b66", nullptr},
      {proto::AgentKind::Codex, "Codex", "#9ca3f6", "codex"},
      {proto::AgentKind::Cursor, "Cursor", "#f54e00", "cursor"},
      {proto::AgentKind::Muse, "Muse Code", "#0064e0", "muse"},
  };
  for (const Case& c : cases) {
    proto::SessionInfo s;
    s.agent.kind = c.kind;
    const Json r = companion::session_json(s);
    EXPECT_EQ(c.label, r["agent_label"]);
    // With nothing else to show, the display name falls back to the agent's label.
    EXPECT_EQ(c.label, r["display"]);  // no name, title or prompt
    EXPECT_EQ(c.color, r["color"]);
    EXPECT_EQ(c.brand, r["brand"]);
  }

  proto::SessionInfo s;
  s.group = proto::Group{};
  s.status = proto::Status::NeedsInput;
  // The three answers to whether the restore point can undo the request, each with the sentence
  // the phone shows for it.
  const struct {
    permission::Undo undo;
    const char* label;
  } undos[] = {{permission::Undo::Nothing, "Changes no files"},
               {permission::Undo::Restore, "Can be undone with the restore point"},
               {permission::Undo::No, "The restore point does not undo this"}};
  for (const auto& u : undos) {
    // A fresh request each round, so nothing carries over from the previous answer.
    s.permission = permission::Request{};
    s.permission->sentence = "Delete build/";
    s.permission->undo = u.undo;
    const std::string text = test_support::in_lang(i18n::Lang::En, [&] { return companion::session_json(s).dump(); });
    const Json r = Json::parse(text);
    EXPECT_EQ("compare", r["group"]);
    const std::vector<std::string> keys = keys_of(r["permission"]);
    ASSERT_FALSE(keys.empty());
    // The label follows the request's own keys, as the phone's keys follow the session's.
    EXPECT_EQ("undo_label", keys.back());
    EXPECT_EQ(u.label, r["permission"]["undo_label"]);
    EXPECT_EQ("Delete build/", r["permission"]["sentence"]);
  }
}

// The missing command is written as null and not left out, so the record has the same nine keys
// with or without it.
TEST(PhoneSessionRecord, ASpinIsWrittenWithEveryKeyInOrder) {
  proto::SessionInfo s;
  s.spin = intel::Spin{"k", intel::SpinRule::Fixes, 9, "editing", std::nullopt, "sig", "E1", 4, 2};
  EXPECT_EQ(
      R"({"key":"k","rule":"Fixes","since":9,"what":"editing","command":null,"signature":"sig","error":"E1","repeats":4,"edits":2})",
      companion::session_json(s)["spin"].dump());
  s.spin->command = "make";
  s.spin->rule = intel::SpinRule::Check;
  EXPECT_EQ("make", companion::session_json(s)["spin"]["command"]);
  EXPECT_EQ("Check", companion::session_json(s)["spin"]["rule"]);
}

// Goes from a state without tabs to a full one, changing the same object step by step, so later
// checks build on the earlier settings.
TEST(PhoneLiveRecord, ThePageItsTabAndWhoHoldsIt) {
  proto::LiveState state;
  state.phase = proto::LivePhase::Live;
  state.width = 390;
  state.height = 844;
  state.busy = true;
  // A live phase alone is not a page: without tabs "page" is false and the address and title are
  // empty, while size and busy are still reported.
  EXPECT_EQ(R"({"t":"live-state","id":")" + std::string(kA) +
                R"(","page":false,"phase":"Live","url":"","title":"","w":390,"h":844,"busy":true,"control":null,)"
                R"("handoff":null,"held":null,"sealed":null,"action":null,"pointer":null})",
            companion::live_json(sid(), state).dump());

  state.tabs = {{1, "https://a.example/", "A"}, {2, "https://b.example/", "B"}};
  // Tabs exist, so "page" turns true, but the active id matches neither 1 nor 2 and the address
  // and title stay empty. The tab is looked up by id, not by position.
  state.active = 3;  // no such tab
  Json r = companion::live_json(sid(), state);
  EXPECT_EQ(true, r["page"]);
  EXPECT_EQ("", r["url"]);
  EXPECT_EQ("", r["title"]);
  state.active = 2;
  r = companion::live_json(sid(), state);
  EXPECT_EQ("https://b.example/", r["url"]);
  EXPECT_EQ("B", r["title"]);

  // The two tabs are still there, so it is the phase that makes "page" false here. The phases in
  // the next loop, even a crashed or closed one, leave it true.
  for (proto::LivePhase phase : {proto::LivePhase::Empty, proto::LivePhase::Missing}) {
    state.phase = phase;
    EXPECT_EQ(false, companion::live_json(sid(), state)["page"]);
  }
  for (proto::LivePhase phase : {proto::LivePhase::Starting, proto::LivePhase::Parked, proto::LivePhase::Crashed,
                                 proto::LivePhase::Closed}) {
    state.phase = phase;
    EXPECT_EQ(true, companion::live_json(sid(), state)["page"]);
  }

  // Of the person's control the record keeps whether it came from the phone, whether it is waiting
  // and when it returns. The 5 and "bank" do not show up in the expected text below.
  state.control = proto::Control::Person{proto::ControlFrom::Phone, 5, true, 900, {"bank"}};
  state.held = "signing in";
  state.action = proto::LiveNote{7, "Clicking Save", std::nullopt};
  // JSON has no infinity, so the third number of the pointer's rectangle comes out as null and the
  // other three keep their places.
  const float inf = std::numeric_limits<float>::infinity();
  state.pointer = proto::LivePointer{8, 10.5f, 20, {1, 2, inf, 4}, proto::PointerKind::Type, "Search"};
  r = companion::live_json(sid(), state);
  EXPECT_EQ(R"({"phone":true,"waiting":true,"returns_at":900})", r["control"].dump());
  EXPECT_EQ("signing in", r["held"]);
  // The note's empty third field is left out, unlike the nulls that stand for missing values at
  // the top level.
  EXPECT_EQ(R"({"seq":7,"text":"Clicking Save"})", r["action"].dump());
  EXPECT_EQ(R"({"seq":8,"x":10.5,"y":20.0,"rect":[1.0,2.0,null,4.0],"kind":"Type","label":"Search"})",
            r["pointer"].dump());
  // Control taken from the Mac gives "phone" false, and no return time gives null.
  state.control = proto::Control::Person{proto::ControlFrom::Mac, 5, false, std::nullopt, {}};
  EXPECT_EQ(R"({"phone":false,"waiting":false,"returns_at":null})",
            companion::live_json(sid(), state)["control"].dump());

  // Through the relay: only the agent's browser gives the record.
  EXPECT_EQ(companion::live_json(sid(), state).dump(),
            record_text(ServerMsg::LiveState{proto::LiveTarget::Browser{sid()}, state}));
}

TEST(PhoneLiveRecord, TheFrameHeaderAndRectangles) {
  // The sequence number and pixel size are whole numbers, while "cw" and "ch" are floating point,
  // so 390 is written as 390.0.
  EXPECT_EQ(R"({"k":"frame","id":")" + std::string(kA) + R"(","seq":12,"w":780,"h":1688,"cw":390.0,"ch":844.5})",
            companion::frame_header(sid(), 12, 780, 1688, 390, 844.5f).dump());
  // Values that are not finite become null, so the array still has four entries. The finite ones,
  // 0.5 and -3, are exact in binary; a value like 0.1f would print with extra digits once widened
  // to double.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ("[null,0.5,null,-3.0]",
            companion::rect_json({nan, 0.5f, -std::numeric_limits<float>::infinity(), -3}).dump());
}

TEST(PhoneAwakeRecord, TheStateInTheUsersWordsAndWhetherWorkWasLetGo) {
  awake::AwakeState state;
  state.mode = proto::AwakeMode::Always;
  state.holding = true;
  const Json r = Json::parse(test_support::in_lang(i18n::Lang::En, [&] { return record_text(ServerMsg::Awake{state}); }));
  EXPECT_EQ((std::vector<std::string>{"t", "holding", "mode", "title", "headline", "context", "consequence",
                                      "temp_label", "released", "power", "asleep"}),
            keys_of(r));
  EXPECT_EQ("awake", r["t"]);
  EXPECT_EQ(true, r["holding"]);
  EXPECT_EQ("Always", r["mode"]);
  // The wording is left open here: the title and headline need only be strings.
  EXPECT_TRUE(r["title"].is_string());
  EXPECT_TRUE(r["headline"].is_string());

  using R = awake::Reason;
  struct Case {
    bool released;
    std::vector<R> why;
    bool shown;
  };
  // "released" tells the phone that actual work was let go. It takes both a released state and a
  // reason that stands for work: a queue, an orchestrator, a hold or a running session. Temp,
  // Phone and Always do not count, alone or together, but Temp beside a queue of 3 does not hide
  // the queue.
  const std::vector<Case> cases = {
      {false, {R::Work{1, 0, 0, {}}}, false},
      {true, {}, false},
      {true, {R::Temp{}, R::Phone{}, R::Always{}}, false},
      {true, {R::Temp{}, R::Queue{3}}, true},
      {true, {R::Orchestrator{"/p", 2}}, true},
      {true, {R::Hold{"build", proto::AwakeEnd::QueueEmpty{}}}, true},
      {true, {R::Work{1, 0, 0, {}}}, true},
  };
  for (const Case& c : cases) {
    awake::AwakeState s;
    // The state is released when this field is set; without it the work in the first row is still
    // being held, so the answer is false.
    if (c.released) s.released = awake::Released::OnBattery{};
    s.why = c.why;
    EXPECT_EQ(c.shown, Json::parse(record_text(ServerMsg::Awake{s}))["released"]) << proto::debug_text(s);
  }
}

}  // namespace
