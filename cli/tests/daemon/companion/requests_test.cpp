// The phone's requests: which daemon requests each one becomes, how its keys
// are read, the live view's input, keep-awake times, and the web push
// requests that end with the push store.
#include "cli/daemon/companion/requests.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/companion/session.h"
#include "cli/daemon/push/store.h"
#include "core/companion/frames.h"
#include "core/proto/client_msg.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::ordered_json;
using proto::ClientMsg;
using In = proto::LiveInput;

// Hands JSON requests to companion::dispatch and compares the daemon messages it returns, as debug
// text, with the expected ones. Most tests are tables in which an empty list means that nothing
// goes to the daemon. Live input and keep-awake times are also checked through their own
// functions, live_input and awake_change, without a session. The push requests return no message,
// so their tests look at the push state, the stored file, the log or the phone's socket instead.
// That push state is shared by the whole process and has to be reset around each test.
constexpr const char* kA = "0f6b2c3e-8d1a-4b5c-9e7f-1a2b3c4d5e6f";
constexpr const char* kB = "7e0a9b8c-6d5e-4f3a-8b2c-1d0e9f8a7b6c";
// A valid subscription, as the phone's browser gives it.
constexpr const char* kKey = "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
constexpr const char* kAuth = "BTBZMqHH6r4Tts7J_aSIgg";

// Dereferences the parse without a check, so the text must be a valid id. Rows that test bad ids
// put the raw text in the JSON instead.
proto::SessionId sid(const char* text) { return *proto::SessionId::parse(text); }

wire::Bytes bytes(std::string_view s) { return wire::Bytes(s.begin(), s.end()); }

// Lists of messages are compared as strings, so a failure prints what differed. Two messages count
// as equal when debug_text writes them alike.
std::vector<std::string> texts(const std::vector<ClientMsg>& msgs) {
  std::vector<std::string> out;
  for (const ClientMsg& m : msgs) out.push_back(proto::debug_text(m));
  return out;
}

// Gives each test a temporary home, an empty push state and a session that dispatch can be called
// on directly, with no daemon running.
class PhoneRequests : public ::testing::Test {
 protected:
  // Push state outlives a test: a foreground mark or an endpoint reported gone would change what
  // the next test sees. It is cleared before as well, in case an earlier test outside this fixture
  // left something.
  void SetUp() override { push::reset_for_tests(); }
  void TearDown() override { push::reset_for_tests(); }

  // dispatch returns the daemon messages rather than sending them, which is what lets the tests
  // compare them. Effects on the push state or on the phone's link happen during the call.
  std::vector<ClientMsg> run(const Json& message) { return companion::dispatch(session, message); }

  // Declared ahead of the session, so it is set up first and goes last. The push store's file lies
  // under this home.
  test_support::TempHome home;
  // Starts with no link to the phone; a test that expects a frame sets session.phone first. The
  // text is the name under which the store keeps this phone's subscription.
  companion::PhoneSession session{nullptr, "phone-endpoint", 7};
};

// All rows run in order on one session. An empty list covers both a request that is refused and
// one, such as `visible`, that is acted on without telling the daemon anything.
TEST_F(PhoneRequests, EachRequestBecomesItsDaemonRequests) {
  struct Case {
    Json message;
    // The messages in the order dispatch must return them; a different order fails, as the lists
    // are compared element by element.
    std::vector<ClientMsg> sent;
  };
  const proto::SessionId a = sid(kA);
  const proto::SessionId b = sid(kB);
  // Sizes are cut to their low 16 bits before the limits are checked: 65616 is 65536 + 80 and
  // attaches with 80 columns, 65556 gives 20, which resize accepts, and 65536 + 19 gives 19, which
  // it refuses. A count that is negative or given as text reads as 0, while 24.0 reads as 24. The
  // acknowledged sequence number keeps 32 bits, so 4294967297 becomes 1. The live view's size is
  // capped instead: 4000 by 9000 becomes 1080 by 2400.
  const std::vector<Case> cases = {
      // Not requests at all.
      {Json::object(), {}},
      {{{"t", 5}}, {}},
      {{{"t", "nonsense"}, {"id", kA}}, {}},
      {Json::array({"list"}), {}},
      // Without keys.
      {{{"t", "list"}}, {ClientMsg::ListSessions{}}},
      {{{"t", "here"}}, {ClientMsg::Ping{}}},
      {{{"t", "clis"}}, {ClientMsg::ListAgents{}}},
      {{{"t", "stats"}}, {ClientMsg::GetStats{}}},
      {{{"t", "artifacts_login"}},
       {ClientMsg::ArtifactCall{companion::kPhoneArtifactRequest, artifact::ArtifactCall::SignIn{}}}},
      {{{"t", "visible"}, {"on", true}}, {}},
      // A session id: UUID text in either case, or nothing is sent.
      {{{"t", "read"}, {"id", kA}}, {ClientMsg::MarkRead{a}}},
      {{{"t", "read"}, {"id", "0F6B2C3E-8D1A-4B5C-9E7F-1A2B3C4D5E6F"}}, {ClientMsg::MarkRead{a}}},
      {{{"t", "read"}, {"id", "0f6b2c3e"}}, {}},
      {{{"t", "read"}, {"id", 12}}, {}},
      {{{"t", "read"}}, {}},
      {{{"t", "detach"}, {"id", kA}}, {ClientMsg::Detach{a}}},
      {{{"t", "restart"}, {"id", kA}}, {ClientMsg::Restart{a}}},
      // "on" of chat is true unless it is the flag false.
      {{{"t", "chat"}, {"id", kA}}, {ClientMsg::GetChat{a, true}}},
      {{{"t", "chat"}, {"id", kA}, {"on", false}}, {ClientMsg::GetChat{a, false}}},
      {{{"t", "chat"}, {"id", kA}, {"on", "no"}}, {ClientMsg::GetChat{a, true}}},
      // Sizes are counts cut to 16 bits; attach takes any, resize at least 20 by 5.
      {{{"t", "attach"}, {"id", kA}}, {ClientMsg::Attach{a, 0, 0}}},
      {{{"t", "attach"}, {"id", kA}, {"cols", 80}, {"rows", 24}}, {ClientMsg::Attach{a, 80, 24}}},
      {{{"t", "attach"}, {"id", kA}, {"cols", 65616}, {"rows", -3}}, {ClientMsg::Attach{a, 80, 0}}},
      {{{"t", "attach"}, {"id", kA}, {"cols", "80"}, {"rows", 24.0}}, {ClientMsg::Attach{a, 0, 24}}},
      {{{"t", "resize"}, {"id", kA}, {"cols", 19}, {"rows", 40}}, {}},
      {{{"t", "resize"}, {"id", kA}, {"cols", 65556}, {"rows", 40}}, {ClientMsg::Resize{a, 20, 40}}},
      {{{"t", "resize"}, {"id", kA}, {"cols", 20}, {"rows", 5}}, {ClientMsg::Resize{a, 20, 5}}},
      {{{"t", "resize"}, {"id", kA}, {"cols", 80}, {"rows", 4}}, {}},
      {{{"t", "resize"}, {"id", kA}, {"cols", 80}}, {}},
      {{{"t", "resize"}, {"id", kA}, {"cols", 80.5}, {"rows", 24}}, {}},
      {{{"t", "resize"}, {"id", kA}, {"cols", 65536 + 19}, {"rows", 24}}, {}},
      // Terminal input and keys.
      {{{"t", "input"}, {"id", kA}, {"data", "echo hi\r"}}, {ClientMsg::Input{a, bytes("echo hi\r")}}},
      {{{"t", "input"}, {"id", kA}, {"data", ""}}, {ClientMsg::Input{a, {}}}},
      {{{"t", "input"}, {"id", kA}}, {}},
      {{{"t", "input"}, {"id", kA}, {"data", 5}}, {}},
      {{{"t", "key"}, {"id", kA}, {"key", "enter"}}, {ClientMsg::Input{a, bytes("\r")}}},
      {{{"t", "key"}, {"id", kA}, {"key", "Enter"}}, {}},
      {{{"t", "key"}, {"id", kA}, {"key", "y"}}, {ClientMsg::Input{a, bytes("y")}}},
      {{{"t", "key"}, {"id", kA}, {"key", "shift-tab"}}, {ClientMsg::Input{a, bytes("\x1b[Z")}}},
      {{{"t", "key"}, {"id", kA}, {"key", "ctrl-c"}}, {ClientMsg::Input{a, bytes("\x03")}}},
      {{{"t", "key"}, {"id", kA}, {"key", "backspace"}}, {ClientMsg::Input{a, bytes("\x7f")}}},
      {{{"t", "key"}, {"id", kA}, {"key", "left"}}, {ClientMsg::Input{a, bytes("\x1b[D")}}},
      {{{"t", "key"}, {"id", kA}, {"key", "f1"}}, {}},
      {{{"t", "key"}, {"id", kA}, {"key", " enter"}}, {}},
      // Several sessions at once: invalid ids are skipped, the text is sent untrimmed.
      {{{"t", "say"}, {"ids", Json::array()}, {"text", "hi"}}, {}},
      {{{"t", "say"}, {"ids", {kA}}, {"text", " \t\n"}}, {}},
      {{{"t", "say"}, {"ids", {"x", 3}}, {"text", "hi"}}, {}},
      {{{"t", "say"}, {"ids", {kB, "x", 3, kA}}, {"text", " hi "}}, {ClientMsg::SendText{{b, a}, " hi "}}},
      {{{"t", "say"}, {"ids", kA}, {"text", "hi"}}, {}},
      {{{"t", "queue"}, {"id", kA}, {"queue", {"one", 2, "three"}}}, {ClientMsg::SetQueue{a, {"one", "three"}}}},
      {{{"t", "queue"}, {"id", kA}}, {ClientMsg::SetQueue{a, {}}}},
      {{{"t", "answer"}, {"id", kA}}, {ClientMsg::AnswerPermission{a, false}}},
      {{{"t", "answer"}, {"id", kA}, {"allow", true}}, {ClientMsg::AnswerPermission{a, true}}},
      {{{"t", "answer"}, {"id", kA}, {"allow", 1}}, {ClientMsg::AnswerPermission{a, false}}},
      // Questions: the reply's parts are each optional.
      {{{"t", "reply"}, {"choice", 1}}, {}},
      {{{"t", "reply"}, {"q", "q7"}}, {ClientMsg::AnswerQuestion{"q7", ask::Reply{}}}},
      {{{"t", "reply"}, {"q", "q7"}, {"choice", 2}}, {ClientMsg::AnswerQuestion{"q7", ask::Reply{2, std::nullopt}}}},
      {{{"t", "reply"}, {"q", "q7"}, {"choice", -1}, {"text", "maybe"}},
       {ClientMsg::AnswerQuestion{"q7", ask::Reply{std::nullopt, "maybe"}}}},
      // Keep-awake by mode: exact names only; anything else falls back to "temp".
      {{{"t", "awake"}, {"mode", "Always"}, {"temp", "end"}},
       {ClientMsg::SetAwake{proto::AwakeChange::Mode{proto::AwakeMode::Always}}}},
      {{{"t", "awake"}, {"mode", "Never"}}, {ClientMsg::SetAwake{proto::AwakeChange::Mode{proto::AwakeMode::Never}}}},
      {{{"t", "awake"}, {"mode", "always"}, {"temp", "end"}},
       {ClientMsg::SetAwake{proto::AwakeChange::Temp{std::nullopt}}}},
      {{{"t", "awake"}, {"mode", "always"}}, {}},
      {{{"t", "awake"}, {"temp", "2h"}}, {}},
      // The live view of an agent's browser.
      {{{"t", "live-watch"}, {"id", kA}, {"w", 4000}, {"h", 9000}},
       {ClientMsg::LiveOpen{proto::LiveTarget::Browser{a}, false, 1080, 2400}}},
      {{{"t", "live-watch"}, {"id", kA}, {"on", true}, {"w", 390}, {"h", 844}},
       {ClientMsg::LiveOpen{proto::LiveTarget::Browser{a}, true, 390, 844}}},
      {{{"t", "live-watch"}, {"id", kA}, {"on", true}}, {ClientMsg::LiveOpen{proto::LiveTarget::Browser{a}, true, 0, 0}}},
      {{{"t", "live-ack"}, {"id", kA}}, {}},
      {{{"t", "live-ack"}, {"id", kA}, {"seq", 4294967297ULL}}, {ClientMsg::LiveAck{proto::LiveTarget::Browser{a}, 1}}},
      {{{"t", "live-input"}, {"id", kA}}, {}},
      {{{"t", "live-input"}, {"id", kA}, {"input", {{"k", "take"}}}},
       {ClientMsg::LiveInput{proto::LiveTarget::Browser{a}, In::TakeOver{}}}},
      {{{"t", "live-input"}, {"id", "nope"}, {"input", {{"k", "take"}}}}, {}},
      {{{"t", "live-input"}, {"id", kA}, {"input", {{"k", "key"}, {"key", "Escape"}}}}, {}},
      // The orchestrator of a project.
      {{{"t", "orchestrator"}, {"project", "/home/u/app"}}, {ClientMsg::GetOrchestrator{"/home/u/app"}}},
      {{{"t", "orchestrator"}}, {}},
      {{{"t", "orchestrator-say"}, {"project", "/home/u/app"}, {"text", " go on "}},
       {ClientMsg::TellOrchestrator{"/home/u/app", " go on "}}},
      {{{"t", "orchestrator-say"}, {"project", "/home/u/app"}, {"text", "  "}}, {}},
      {{{"t", "orchestrator-say"}, {"text", "go"}}, {}},
  };
  for (const Case& c : cases) {
    // Names the request in a failure, since the two lists alone do not tell which row they belong
    // to, above all when one is empty.
    SCOPED_TRACE(c.message.dump());
    EXPECT_EQ(texts(c.sent), texts(run(c.message)));
  }
}

// One request from the phone becomes three messages for the same target, all at the tapped point:
// the pointer moves there, presses and releases.
TEST_F(PhoneRequests, ATapIsThreePointerEventsInOneRequestEach) {
  const std::vector<ClientMsg> sent =
      run({{"t", "live-input"}, {"id", kA}, {"input", {{"k", "tap"}, {"x", 10}, {"y", 20.5}}}});
  const proto::LiveTarget target = proto::LiveTarget::Browser{sid(kA)};
  // The order is part of the check, so a release ahead of its press fails. The position is passed
  // on as given: 20.5 is not rounded.
  const std::vector<ClientMsg> expected = {
      ClientMsg::LiveInput{target, In::Mouse{proto::MouseKind::Moved, 10, 20.5, proto::MouseButton::None, 0, 1, 0}},
      ClientMsg::LiveInput{target, In::Mouse{proto::MouseKind::Pressed, 10, 20.5, proto::MouseButton::Left, 1, 1, 0}},
      ClientMsg::LiveInput{target, In::Mouse{proto::MouseKind::Released, 10, 20.5, proto::MouseButton::Left, 0, 1, 0}},
  };
  EXPECT_EQ(texts(expected), texts(sent));
}

// Calls live_input on the input object alone. What it does not understand gives no events, and
// dispatch then sends nothing, as the row with Escape in the request table shows.
TEST(PhoneLiveInput, EachInputGivesItsEvents) {
  struct Case {
    Json input;
    std::vector<In> events;
  };
  // A number that is missing or given as text reads as 0 and does not void the event: a scroll
  // with "40" for `dy` is still a wheel event, but with no movement, and a bare tap lands at 0, 0.
  // A key gives two events, down and then up. A note is trimmed at both ends, and one made of
  // blanks alone equals no note.
  const std::vector<Case> cases = {
      {{{"k", "scroll"}, {"x", 1}, {"y", 2}, {"dx", -3.5}, {"dy", 40}}, {In::Wheel{1, 2, -3.5, 40, 0}}},
      {{{"k", "scroll"}, {"dy", "40"}}, {In::Wheel{0, 0, 0, 0, 0}}},
      {{{"k", "tap"}}, {In::Mouse{proto::MouseKind::Moved, 0, 0, proto::MouseButton::None, 0, 1, 0},
                        In::Mouse{proto::MouseKind::Pressed, 0, 0, proto::MouseButton::Left, 1, 1, 0},
                        In::Mouse{proto::MouseKind::Released, 0, 0, proto::MouseButton::Left, 0, 1, 0}}},
      {{{"k", "text"}, {"text", "héllo"}}, {In::Text{"héllo"}}},
      {{{"k", "text"}, {"text", ""}}, {}},
      {{{"k", "text"}}, {}},
      {{{"k", "key"}, {"key", "Enter"}},
       {In::Key{true, "Enter", "Enter", 13, 0, {}}, In::Key{false, "Enter", "Enter", 13, 0, {}}}},
      {{{"k", "key"}, {"key", "Tab"}}, {In::Key{true, "Tab", "Tab", 9, 0, {}}, In::Key{false, "Tab", "Tab", 9, 0, {}}}},
      {{{"k", "key"}, {"key", "Backspace"}},
       {In::Key{true, "Backspace", "Backspace", 8, 0, {}}, In::Key{false, "Backspace", "Backspace", 8, 0, {}}}},
      // Only those three names, exactly: parse_key alone would take "enter" too.
      {{{"k", "key"}, {"key", "enter"}}, {}},
      {{{"k", "key"}, {"key", "ArrowLeft"}}, {}},
      {{{"k", "take"}}, {In::TakeOver{}}},
      {{{"k", "stay"}}, {In::Stay{}}},
      {{{"k", "give_back"}, {"note", "  signed in \n"}}, {In::GiveBack{"signed in", std::nullopt}}},
      {{{"k", "give_back"}, {"note", " \t "}}, {In::GiveBack{}}},
      {{{"k", "give_back"}}, {In::GiveBack{}}},
      {{{"k", "unseal"}, {"origin", "https://bank.example"}}, {In::Unseal{"https://bank.example"}}},
      {{{"k", "unseal"}}, {}},
      {{{"k", "navigate"}, {"url", "https://x.example"}}, {}},
      {{{"x", 1}}, {}},
      {Json("tap"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    std::vector<std::string> want;
    // The same comparison as texts(), written out here because that helper takes ClientMsg and
    // these are live events.
    for (const In& e : c.events) want.push_back(proto::debug_text(e));
    std::vector<std::string> got;
    for (const In& e : companion::live_input(c.input)) got.push_back(proto::debug_text(e));
    EXPECT_EQ(want, got);
  }
}

// The current time is an argument of awake_change, so the rows can fix the clock. 1h and 3h are
// added to it, but 8h means the next eight o'clock in the morning, not eight hours.
TEST(PhoneAwake, TemporaryHoldsEndAtTheirTimes) {
  const std::uint64_t base = 1'767'000'000'000;  // a December day
  // local_at takes a day offset and the minutes since local midnight: 9 * 60 + 30 is 570, half
  // past nine. Building the times this way keeps the rows true in every time zone.
  const std::uint64_t half_past_nine = times::local_at(base, 0, 9 * 60 + 30);
  const std::uint64_t seven = times::local_at(base, 0, 7 * 60);
  struct Case {
    Json message;
    std::uint64_t now;
    // In milliseconds, like `now`. Each row has to set it, because the loop dereferences it
    // without asking.
    std::optional<std::uint64_t> ends;
  };
  // At half past nine today's eight o'clock is over, so 8h ends on day 1, tomorrow; at seven it is
  // still to come, so it ends on day 0. The lower-case "always" is no mode name, so in that row
  // `temp` decides.
  const std::vector<Case> cases = {
      {{{"temp", "1h"}}, half_past_nine, half_past_nine + 3'600'000},
      {{{"mode", "always"}, {"temp", "1h"}}, half_past_nine, half_past_nine + 3'600'000},
      {{{"temp", "3h"}}, half_past_nine, half_past_nine + 10'800'000},
      {{{"temp", "8h"}}, half_past_nine, times::local_at(base, 1, 8 * 60)},
      {{{"temp", "8h"}}, seven, times::local_at(base, 0, 8 * 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump());
    std::optional<proto::AwakeChange> change = companion::awake_change(c.message, c.now);
    ASSERT_TRUE(change);
    const auto* temp = change->get_if<proto::AwakeChange::Temp>();
    // A temporary hold may have no end time, as `temp` "end" gives in the request table, so both
    // layers are checked before the end is read.
    ASSERT_TRUE(temp && temp->end);
    const auto* at = temp->end->get_if<proto::AwakeEnd::At>();
    ASSERT_TRUE(at);
    EXPECT_EQ(*c.ends, at->ms);
  }
  // `temp` has to be text: the number 1 is not taken for an hour. Neither this nor an empty
  // message gives a change, and dispatch sends nothing for such a request.
  EXPECT_FALSE(companion::awake_change({{"temp", 1}}, half_past_nine));
  EXPECT_FALSE(companion::awake_change(Json::object(), half_past_nine));
}

TEST_F(PhoneRequests, ASessionIsCreatedForAnAgentInAnAbsoluteFolder) {
  // Starts from a valid request and lays the row's keys over it, so a row holds just what it
  // changes: `cli` and `cwd` replace the defaults, other keys are added.
  const auto create = [&](Json extra) {
    Json m = {{"t", "create"}, {"cli", "Claude"}, {"cwd", "/home/u/app"}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    return run(m);
  };
  // Builds the one message a valid request must give. No row sends a size, so 100 columns by 30
  // rows is what dispatch fills in by itself.
  const auto request = [](proto::AgentKind kind, std::vector<std::string> args, std::optional<std::string> prompt) {
    proto::CreateRequest r;
    r.agent.kind = kind;
    r.agent.args = std::move(args);
    r.cwd = "/home/u/app";
    r.prompt = std::move(prompt);
    r.cols = 100;
    r.rows = 30;
    return std::vector<ClientMsg>{ClientMsg::CreateSession{std::move(r)}};
  };
  struct Case {
    Json extra;
    std::vector<ClientMsg> sent;
  };
  // The model and the effort are checked apart, so a bad one loses its own flag and leaves the
  // other. A prompt keeps its outer spaces, but a blank one counts as none. Agent names must match
  // exactly: "claude" is refused, and so are Shell and Custom, while "Gemini" makes an Antigravity
  // session. A folder that does not start at the root, or is empty, stops the whole request.
  const std::vector<Case> cases = {
      {Json::object(), request(proto::AgentKind::Claude, {}, std::nullopt)},
      {{{"model", "opus"}, {"effort", "high"}, {"prompt", " fix it "}},
       request(proto::AgentKind::Claude, {"--model", "opus", "--effort", "high"}, " fix it ")},
      // An unknown model is dropped, the session still made; so is an unknown effort.
      {{{"model", "no-such-model"}, {"effort", "high"}},
       request(proto::AgentKind::Claude, {"--effort", "high"}, std::nullopt)},
      {{{"model", "opus"}, {"effort", "ludicrous"}, {"prompt", "  "}},
       request(proto::AgentKind::Claude, {"--model", "opus"}, std::nullopt)},
      {{{"model", ""}, {"effort", 3}}, request(proto::AgentKind::Claude, {}, std::nullopt)},
      {{{"cli", "Gemini"}}, request(proto::AgentKind::Antigravity, {}, std::nullopt)},
      {{{"cli", "Shell"}}, {}},
      {{{"cli", "Custom"}}, {}},
      {{{"cli", "claude"}}, {}},
      {{{"cli", 0}}, {}},
      {{{"cwd", "home/u/app"}}, {}},
      {{{"cwd", ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    EXPECT_EQ(texts(c.sent), texts(create(c.extra)));
  }
}

// Being in front is push state and not the daemon's concern: `here` also returns a ping, whereas
// `visible` changes the state and returns nothing.
TEST_F(PhoneRequests, HereHoldsPushesBackForNinetySecondsAndVisibleOffEndsIt) {
  // The hold starts at an unknown moment between `before` and `after`. One millisecond short of
  // the full time after `before` it must still stand, and the full time after `after` it must be
  // over, however slowly the call ran.
  const std::uint64_t before = times::now_ms();
  EXPECT_EQ(texts({ClientMsg::Ping{}}), texts(run({{"t", "here"}})));
  const std::uint64_t after = times::now_ms();
  EXPECT_TRUE(push::any_in_foreground(before + push::kForegroundMs - 1));
  EXPECT_FALSE(push::any_in_foreground(after + push::kForegroundMs));

  EXPECT_TRUE(run({{"t", "visible"}, {"on", "yes"}}).empty());  // anything but true is off
  EXPECT_FALSE(push::any_in_foreground(times::now_ms()));
  // Turning it on needs no `here` first: the state was off just before this call.
  EXPECT_TRUE(run({{"t", "visible"}, {"on", true}}).empty());
  EXPECT_TRUE(push::any_in_foreground(times::now_ms()));
}

// Storing happens inside dispatch, so nothing goes to the daemon and the file can be looked at as
// soon as the call returns.
TEST_F(PhoneRequests, APushSubscriptionIsStoredPrivatelyUnderThePhone) {
  const Json sub = {{"t", "push-sub"}, {"endpoint", "https://push.example/a"}, {"p256dh", kKey}, {"auth", kAuth}};
  EXPECT_TRUE(run(sub).empty());
  const std::filesystem::path file = push::store_path();
  EXPECT_EQ(home.path() / "net" / "push.json", file);
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  // st_mode also carries the file type, which the mask removes. What is left must be read and
  // write for the owner and nothing for anyone else.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const auto stored = push::subscriptions();
  ASSERT_EQ(1u, stored.size());
  // The key is the session's own name for the phone, not the push address, which is part of the
  // stored value.
  EXPECT_EQ("phone-endpoint", stored[0].first);
  EXPECT_EQ("https://push.example/a", stored[0].second.endpoint);
}

TEST_F(PhoneRequests, ABadSubscriptionIsLoggedAndStoresNothing) {
  ::testing::internal::CaptureStderr();
  // Differs from the stored example in its scheme alone, http in place of https, so that is what
  // gets it refused.
  EXPECT_TRUE(run({{"t", "push-sub"}, {"endpoint", "http://push.example/a"}, {"p256dh", kKey}, {"auth", kAuth}}).empty());
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Searched from the closing bracket on, so what the log puts ahead of it on the line does not
  // matter.
  EXPECT_NE(std::string::npos, log.find("] phone: the phone sent an invalid notification subscription\n")) << log;
  EXPECT_TRUE(push::subscriptions().empty());
  // The refusal comes before any writing: not even an empty store is left behind.
  EXPECT_FALSE(std::filesystem::exists(push::store_path()));
}

// A phone that subscribes again with an endpoint already known to be gone is answered on its own
// link, and the endpoint is not stored again.
TEST_F(PhoneRequests, AnEndpointReportedGoneIsToldToThePhone) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  UniqueFd phone_side(pair[1]);
  // The link owns pair[0] from here on; the test keeps pair[1] and reads from it what the phone
  // would get.
  session.phone = std::make_shared<companion::PhoneLink>(UniqueFd(pair[0]));
  // Must come before the request, because the subscription is checked against the endpoints
  // reported so far.
  push::apply_gone({"https://push.example/old"});

  EXPECT_TRUE(
      run({{"t", "push-sub"}, {"endpoint", "https://push.example/old"}, {"p256dh", kKey}, {"auth", kAuth}}).empty());
  session.phone.reset();  // closes the daemon's side: the read below ends after the frames sent
  Result<std::optional<companion::Frame>> frame = companion::read_frame(phone_side.get());
  // Two things can go wrong here: the read can fail with an error, or the connection can end
  // without a frame. The message tells which.
  ASSERT_TRUE(frame && *frame) << (frame ? "no frame" : frame.error().text());
  EXPECT_EQ(0, (*frame)->kind);
  EXPECT_EQ(R"({"t":"push-gone"})", std::string((*frame)->payload.begin(), (*frame)->payload.end()));
  EXPECT_TRUE(push::subscriptions().empty());
}

}  // namespace
