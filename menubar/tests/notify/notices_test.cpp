// What the app's notifications carry and what each answer of the user
// becomes: the questions' actions, the firings' and approvals' buttons, and
// the response table that turns a click, a button or a written reply into a
// command for the main loop.
#include "menubar/notify/notices.h"

#include <gtest/gtest.h>

#include "menubar/app/menu.h"

namespace {

using notify::Note;
using notify::Response;

// Builds a question with the given number of options, labelled from "Choice 0"; the two empty
// values leave each option's other fields unset, the icon among them.
ask::Question question(std::size_t choices) {
  ask::Question q;
  q.id = "q1";
  q.text = "Ship it?";
  for (std::size_t i = 0; i < choices; ++i) q.options.push_back({"Choice " + std::to_string(i), std::nullopt, std::nullopt});
  return q;
}

TEST(NotifyNotes, AQuestionOffersItsFirstFourChoicesAndAWrittenReply) {
  // Six options exceed the four that fit, so the last two are dropped from the buttons and the
  // body gains a line saying there are more. An icon is put in front of its label, as for "opt:1".
  ask::Question six = question(6);
  six.options[1].icon = "🚀";
  const Note note = notify::question_note(six, "heron", true);
  EXPECT_EQ(note.rid, "ask:q1");
  EXPECT_EQ(note.title, "heron");
  EXPECT_EQ(note.subtitle, "Question");
  EXPECT_EQ(note.body, "Ship it?\nMore options in Voro");
  EXPECT_EQ(note.actions, (std::vector<std::pair<std::string, std::string>>{
                              {"opt:0", "Choice 0"}, {"opt:1", "🚀 Choice 1"}, {"opt:2", "Choice 2"}, {"opt:3", "Choice 3"}}));
  EXPECT_EQ(note.reply, "Reply by writing…");
  EXPECT_EQ(note.sound, "message-new-instant");
  EXPECT_FALSE(note.suppress_sound);
  EXPECT_TRUE(note.stays);

  // Without options the written reply is the only answer, so its label is the shorter "Reply". The
  // final false turns the sound off.
  const Note open = notify::question_note(question(0), "Voro", false);
  EXPECT_TRUE(open.actions.empty());
  EXPECT_EQ(open.reply, "Reply");
  EXPECT_EQ(open.sound, std::nullopt);
  // Questions' sounds off: no sound of the server's either.
  EXPECT_TRUE(open.suppress_sound);
}

TEST(NotifyNotes, FiringsAndKeepAwakeNoticesKeepTheirOwnIdentifiers) {
  EXPECT_EQ(notify::firing_note("f7", "Rule", "body", true, 5).rid, "firing:f7");
  // Without an id the last argument supplies the identifier: 1234 gives "firing:1234". A bare
  // "firing:" would be shared by all such firings, and each would replace the one before.
  EXPECT_EQ(notify::firing_note("", "Rule", "body", false, 1234).rid, "firing:1234");
  // The fourth argument decides whether the firing asks something; only then does it get the two
  // buttons.
  EXPECT_EQ(notify::firing_note("f7", "Rule", "body", true, 5).actions,
            (std::vector<std::pair<std::string, std::string>>{{"do", "Do it"}, {"skip", "Not now"}}));
  EXPECT_TRUE(notify::firing_note("f7", "Rule", "body", false, 5).actions.empty());
  // The identifier is the same whatever the text, so a newer keep-awake notice replaces the one on
  // screen.
  EXPECT_EQ(notify::awake_note("a", "b").rid, notify::awake_note("c", "d").rid);
  EXPECT_EQ(notify::awake_note("a", "b").rid, "awake");
}

TEST(NotifyNotes, ASessionNoticeHasTheApprovalButtonsOnlyWhenItCanTakeThem) {
  const proto::SessionId session = *proto::SessionId::parse("0f6c2b9e-3a41-4c8e-9d2f-7b1a5e4c3d21");
  // A session's notice uses the bare session id as its rid, with no prefix, and respond reads the
  // session back from it. The fifth argument says whether the approval buttons are offered.
  const Note asks = notify::session_note(session, "heron", "Needs you", "Run the tests?", true, "bell");
  EXPECT_EQ(asks.rid, "0f6c2b9e-3a41-4c8e-9d2f-7b1a5e4c3d21");
  EXPECT_EQ(asks.actions, (std::vector<std::pair<std::string, std::string>>{{"allow", "Allow"}, {"deny", "Deny"}}));
  EXPECT_EQ(asks.sound, "bell");
  EXPECT_FALSE(asks.suppress_sound);
  // The notice whose sound the app plays itself.
  const Note done = notify::session_note(session, "heron", "Done", "", false, std::nullopt);
  EXPECT_TRUE(done.actions.empty());
  EXPECT_TRUE(done.suppress_sound);
}

TEST(NotifyNotes, TheBodyIsCutAndEscapedOnlyForAServerThatReadsMarkup) {
  Note note;
  note.subtitle = "Question";
  // The 300 filler characters push the body past its limit, so the plain text must end in an
  // ellipsis. The special characters stand at the start, where the cut cannot reach them.
  note.body = "a <b> & c " + std::string(300, 'x');
  const std::string plain = notify::body_text(note, false);
  EXPECT_TRUE(plain.starts_with("Question\na <b> & c xx")) << plain;
  EXPECT_TRUE(plain.ends_with("x…")) << plain;
  // The first 30 characters end just after the first x: 9 for "Question" and its line break, 20
  // for the escaped "a <b> & c " and 1 for the x.
  EXPECT_EQ(notify::body_text(note, true).substr(0, 30), "Question\na &lt;b&gt; &amp; c x");
}

TEST(NotifyNotes, OnlyTheBooleanFalseTurnsPostingAndSoundsOff) {
  using J = nlohmann::ordered_json;
  // A missing key, the string "false" and even settings that are an array all leave posting on, so
  // the type has to be checked before the value is used.
  EXPECT_TRUE(notify::posts(J::object()));
  EXPECT_TRUE(notify::posts(J::parse(R"({"notifications": "false"})")));
  EXPECT_TRUE(notify::posts(J::parse("[1]")));
  EXPECT_FALSE(notify::posts(J::parse(R"({"notifications": false})")));
  EXPECT_TRUE(notify::sounds(J::parse(R"({"sounds": "false"})")));
  EXPECT_FALSE(notify::sounds(J::parse(R"({"sounds": false})")));
}

TEST(NotifyRespond, OptionIndexes) {
  // After "opt:" one plus sign is allowed, then digits to the very end; a minus, a second plus,
  // trailing letters or no digits give no index. 18446744073709551615 is the largest 64-bit value
  // and is accepted; one more overflows and gives none rather than wrapping to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"opt:0", 0},        {"opt:+2", 2},   {"opt:-1", std::nullopt}, {"opt:", std::nullopt},
      {"opt:2x", std::nullopt}, {"opt:++2", std::nullopt}, {"opt:+", std::nullopt},
      {"opt:18446744073709551615", 18446744073709551615ull}, {"opt:18446744073709551616", std::nullopt},
      {"default", std::nullopt}, {"op:1", std::nullopt}};
  for (const auto& [action, want] : cases) EXPECT_EQ(notify::option_index(action), want) << action;
}

TEST(NotifyRespond, EachResponseBecomesItsCommand) {
  const proto::SessionId session = *proto::SessionId::parse("0f6c2b9e-3a41-4c8e-9d2f-7b1a5e4c3d21");
  // The open questions of the shared state: q1 asked by the session, q2 by nobody.
  auto find = [&](const std::string& qid) -> std::optional<std::optional<proto::SessionId>> {
    // The nested optional tells three cases apart: an open question with a session, an open
    // question without one (outer value set, inner empty), and a question that is not open (outer
    // empty).
    if (qid == "q1") return std::optional(session);
    if (qid == "q2") return std::optional<proto::SessionId>();
    return std::nullopt;
  };
  struct Case {
    Response response;
    std::string want;
  };
  // Flattens a command into a string so that different command types fit one table. A dash marks
  // an absent value and quotes surround text, which keeps an empty reply ('') distinct from no
  // reply (-).
  auto describe = [](const mac::Cmd& c) -> std::string {
    if (auto* a = std::get_if<mac::cmd::Answer>(&c))
      return "answer " + a->question + " " + (a->choice ? std::to_string(*a->choice) : "-") + " " +
             (a->text ? "'" + *a->text + "'" : "-");
    if (auto* o = std::get_if<mac::cmd::OpenApp>(&c)) return "open " + (o->session ? o->session->text() : "-");
    if (auto* f = std::get_if<mac::cmd::FiringAnswer>(&c)) return "firing " + f->id + (f->yes ? " yes" : " no");
    if (auto* p = std::get_if<mac::cmd::Pick>(&c)) return "pick " + std::to_string(p->tag);
    if (auto* a = std::get_if<mac::cmd::Approve>(&c)) return std::string(a->allow ? "allow " : "deny ") + a->session.text();
    return "other";
  };
  const std::string s = session.text();
  // An answer needs a valid option index or a reply text, and an empty text still counts. Anything
  // else on a question, such as "opt:2x" or "write" without text, falls back to opening the app at
  // the session that asked, or at none when the question has no session or is no longer open. For
  // a firing, a plain click picks the routine tag instead of answering.
  const std::vector<Case> cases = {
      {{"ask:q1", "opt:1", std::nullopt}, "answer q1 1 -"},
      {{"ask:q1", "opt:+2", std::nullopt}, "answer q1 2 -"},
      {{"ask:q1", "write", "later"}, "answer q1 - 'later'"},
      {{"ask:q1", "write", ""}, "answer q1 - ''"},
      {{"ask:q1", "write", std::nullopt}, "open " + s},
      {{"ask:q1", "opt:-1", std::nullopt}, "open " + s},
      {{"ask:q1", "opt:2x", std::nullopt}, "open " + s},
      {{"ask:q1", "default", std::nullopt}, "open " + s},
      {{"ask:q2", "default", std::nullopt}, "open -"},
      {{"ask:gone", "default", std::nullopt}, "open -"},
      {{"firing:f1", "do", std::nullopt}, "firing f1 yes"},
      {{"firing:f1", "skip", std::nullopt}, "firing f1 no"},
      {{"firing:f1", "default", std::nullopt}, "pick " + std::to_string(mac::tag::kRoutine)},
      {{s, "allow", std::nullopt}, "allow " + s},
      {{s, "deny", std::nullopt}, "deny " + s},
      {{s, "default", std::nullopt}, "open " + s},
      {{"awake", "default", std::nullopt}, "open -"},
  };
  // The rid and action are printed on failure, since the cases have no names of their own.
  for (const Case& c : cases)
    EXPECT_EQ(describe(notify::respond(c.response, find)), c.want) << c.response.rid << " " << c.response.action;
}

}  // namespace
