// The duplicate-work detector's passes over sessions made in memory: which
// pairs become notices, which are never compared, the limits on notices, and
// the questions to a quick model that stands on 127.0.0.1.
#include <gtest/gtest.h>

#include "cli/daemon/ai/local.h"
#include "cli/daemon/ai/quick.h"
#include "cli/daemon/double/double.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/tests/daemon/double/sessions.h"
#include "core/i18n.h"
#include "tests/support/fake_model.h"
#include "tests/support/wait.h"

namespace {

namespace dup = vorod::duplicates;
using test_double::Board;
using test_support::FakeModel;
using test_support::ScopedEnv;

// A fixed time in milliseconds. Each pass is told its time, so the tests can step over minutes
// without waiting.
constexpr std::uint64_t kNow = 50'000'000;
constexpr const char* kLoginEn = "fix the login bug: the password field clears";
constexpr const char* kLoginPt = "corrija o bug do login: o campo de senha apaga";
// Alike only through synonyms: no word of one stands in the other.
constexpr const char* kDarkEn = "add a dark mode toggle to the header";
// Wording this far apart leaves the pair doubtful: the detector neither reports it nor drops it on
// its own, but needs a verdict.
constexpr const char* kDarkPt = "implemente modo escuro no rodape e pagina";

// Appends to the activity under the session's lock, which the temporary holds until the end of the
// statement. This changes the text that the next pass compares.
void add_prompt(vorod::Session& s, std::uint64_t at, const std::string& text) {
  s.lock()->activity.push_back({at, proto::ActivityKind::Prompt{text, std::nullopt}});
}

class Detector : public ::testing::Test {
 protected:
  Board board;
  // Without a cloud key a doubtful pair cannot be asked about. The test that does need a model
  // sets its own key over this one.
  ScopedEnv no_key{"OPENROUTER_API_KEY", std::nullopt};
  dup::DetectorState st;
};

TEST_F(Detector, TwoAgentsAskedTheSameInTwoLanguagesGiveOneCard) {
  vorod::Session& a = board.add("A", board.project, {{kNow - 100, kLoginEn}});
  vorod::Session& b = board.add("B", board.project, {{kNow - 50, kLoginPt}});
  dup::pass(board.state, st, kNow);
  const std::vector<intel::Suggestion> cards = dup::suggestions();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].title, "A and B seem to be solving the same problem");
  EXPECT_EQ(cards[0].key, dup::pair_key(a.id(), b.id()));
  // The key is the same for both orders, so a pair cannot get two notices depending on which agent
  // is visited first.
  EXPECT_EQ(cards[0].key, dup::pair_key(b.id(), a.id()));
  EXPECT_EQ(cards[0].source, intel::Source::Double);
  EXPECT_EQ(cards[0].owner, a.id()) << "equal turns: the older agent keeps the work";
  EXPECT_EQ(cards[0].other, b.id());
  EXPECT_EQ(cards[0].detail, std::string("A: ") + kLoginEn + " · B: " + kLoginPt);
  EXPECT_EQ(cards[0].first_at, kNow);
  // A pair that is clearly alike skips the question queue, so it is reported even where no model
  // is set up.
  EXPECT_TRUE(st.queue.empty()) << "reported without asking";

  // The title speaks the user's language.
  i18n::set_thread_override(i18n::Lang::PtBr);
  Board pt;
  dup::DetectorState pt_state;
  pt.add("A", pt.project, {{kNow - 100, kLoginEn}});
  pt.add("B", pt.project, {{kNow - 50, kLoginPt}});
  dup::pass(pt.state, pt_state, kNow);
  ASSERT_EQ(pt_state.notices.size(), 1u);
  EXPECT_EQ(pt_state.notices[0].card.title, "A e B parecem estar resolvendo o mesmo problema");
  // The override belongs to the thread and not to the test, so it is set back before the English
  // board is passed over again.
  i18n::set_thread_override(i18n::Lang::En);
  dup::pass(board.state, st, kNow + 1);

  // More turns make B the one that keeps the work of a new pair.
  vorod::Session& c = board.add("C", board.project, {{kNow - 10, kLoginEn}});
  // B and A keep their fewer turns, so in a pair with C the number of turns outweighs A's greater
  // age.
  c.lock()->info.turns = 4;
  dup::pass(board.state, st, kNow + 3000);
  // Three agents make three pairs: the one already reported, AC and BC.
  ASSERT_EQ(dup::suggestions().size(), 3u);
  for (const intel::Suggestion& card : dup::suggestions()) {
    if (card.key == dup::pair_key(a.id(), c.id())) {
      EXPECT_EQ(card.owner, c.id());
    }
  }
}

TEST_F(Detector, PairsThatBelongTogetherAreNeverCompared) {
  struct Case {
    const char* name;
    // Changes the two sessions before the pass. Their prompts are identical, so the relation is
    // the only thing that can prevent a notice.
    std::function<void(vorod::Session&, vorod::Session&)> relate;
  };
  const Case cases[] = {
      {"other project", [&](vorod::Session&, vorod::Session& b) { b.lock()->info.project = board.folder.path() / "blog"; }},
      {"parent", [](vorod::Session& a, vorod::Session& b) { b.lock()->info.parent = a.id(); }},
      {"reviewer", [](vorod::Session& a, vorod::Session& b) { a.lock()->info.review_of = b.id(); }},
      {"one group", [](vorod::Session& a, vorod::Session& b) {
         // The group id has to be the same on both sides; it is the shared group that rules the
         // pair out.
         a.lock()->info.group = proto::Group{"g1", proto::GroupKind::Compare};
         b.lock()->info.group = proto::Group{"g1", proto::GroupKind::Compare};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new board and detector for each case keep one relation or notice from affecting the next.
    Board local;
    dup::DetectorState fresh;
    vorod::Session& a = local.add("A", local.project, {{kNow, kLoginEn}});
    vorod::Session& b = local.add("B", local.project, {{kNow, kLoginEn}});
    c.relate(a, b);
    dup::pass(local.state, fresh, kNow);
    EXPECT_TRUE(fresh.notices.empty());
  }
}

TEST_F(Detector, AtMostThreeNoticesAProjectAndAnAnsweredOneStaysAway) {
  std::vector<vorod::Session*> agents;
  for (const char* name : {"A", "B", "C"}) agents.push_back(&board.add(name, board.project, {{kNow, kLoginEn}}));
  dup::pass(board.state, st, kNow);
  // The three pairs of A, B and C fill the project's limit exactly.
  ASSERT_EQ(st.notices.size(), 3u);
  vorod::Session& d = board.add("D", board.project, {{kNow, kLoginEn}});
  // D would add three more pairs, making six, but standing notices are not pushed out by new ones.
  dup::pass(board.state, st, kNow + 3000);
  EXPECT_EQ(st.notices.size(), 3u) << "a fourth pair waits";
  for (const dup::DuplicateNotice& n : st.notices) {
    // D joined last and would be the second agent of its pairs, so checking this side is enough.
    EXPECT_NE(n.second, d.id());
    EXPECT_EQ(n.card.last_at, kNow + 3000) << "standing notices are refreshed";
  }

  // The user put one aside: it goes, and D's pair takes its place.
  const std::string aside = st.notices[0].card.key;
  signals::set_until(aside, 0);
  add_prompt(d, kNow + 4000, "the password field clears when the login fails");
  dup::pass(board.state, st, kNow + 6000);
  // Still three: the freed place was filled, and not by the pair that was put aside.
  ASSERT_EQ(st.notices.size(), 3u);
  for (const dup::DuplicateNotice& n : st.notices) EXPECT_NE(n.card.key, aside);

  // Notices age out 30 minutes after their last report.
  dup::pass(board.state, st, kNow + 6000 + dup::kNoticeLifeMs + 1);
  EXPECT_TRUE(st.notices.empty());
  EXPECT_TRUE(dup::suggestions().empty());
}

TEST_F(Detector, AFewTermsNeverMakeANoticeAndTakeBackOne) {
  vorod::Session& a = board.add("A", board.project, {{kNow, kLoginEn}});
  board.add("B", board.project, {{kNow, kLoginEn}});
  dup::pass(board.state, st, kNow);
  ASSERT_EQ(st.notices.size(), 1u);
  // Its newest prompts now hold two terms only.
  a.lock()->activity.clear();
  // Queued messages are part of the compared text as well. Of the three words here the number does
  // not count as a term, which leaves two, too few to compare.
  a.lock()->info.queue = {"login 2026 password"};
  dup::pass(board.state, st, kNow + 3000);
  EXPECT_TRUE(st.notices.empty());
}

TEST_F(Detector, WithoutAnyModelDoubtfulPairsAreAnsweredNoAtOnce) {
  board.add("A", board.project, {{kNow, kDarkEn}});
  board.add("B", board.project, {{kNow, kDarkPt}});
  // A check of the setup: with a model at hand the pairs would be queued and the expectations
  // below would not hold.
  ASSERT_FALSE(ai::quick_model_available());
  // A full verdict cache is emptied before the next verdict goes in.
  for (int i = 0; i < 256; ++i) st.verdicts[{"double:x:" + std::to_string(i), 1}] = true;
  dup::pass(board.state, st, kNow);
  EXPECT_TRUE(st.notices.empty());
  EXPECT_TRUE(st.queue.empty());
  EXPECT_FALSE(st.in_flight);
  ASSERT_EQ(st.verdicts.size(), 1u);
  EXPECT_FALSE(st.verdicts.begin()->second);
}

TEST_F(Detector, ADoubtfulPairAsksTheModelAtMostOnceAMinute) {
  FakeModel model;
  ScopedEnv base{"VORO_OPENROUTER_BASE", model.base()};
  // Replaces the fixture's unset key for the length of this test, so that a quick model counts as
  // available.
  ScopedEnv key{"OPENROUTER_API_KEY", std::string("sk-or-test")};
  model.reply_with("NO");
  vorod::Session& a = board.add("A", board.project, {{kNow, kDarkEn}});
  vorod::Session& b = board.add("B", board.project, {{kNow, kDarkPt}});
  // The question names them in the daemon's session order.
  const bool a_first = a.id() < b.id();
  // The newlines are written as a backslash and an n because the text is searched for inside a
  // JSON request body, where they are escaped.
  const std::string asked = std::string("Agent 1:\\n") + (a_first ? kDarkEn : kDarkPt) + "\\n\\nAgent 2:\\n" +
                            (a_first ? kDarkPt : kDarkEn);
  // Repeats the pass at one fixed time until the answer is in. An answer is taken up only by a
  // pass, so waiting without passes would not clear in_flight.
  auto settle = [&](std::uint64_t at) {
    return test_support::wait_until([&] {
      dup::pass(board.state, st, at);
      return !st.in_flight;
    }, std::chrono::seconds(20));
  };

  // This pass only sends the question. It returns with in_flight set and does not wait for the
  // model.
  dup::pass(board.state, st, kNow);
  ASSERT_TRUE(st.in_flight);
  ASSERT_TRUE(settle(kNow + 1));
  ASSERT_EQ(model.requests().size(), 1u);
  const std::string& body = model.requests()[0].body;
  EXPECT_NE(body.find("You compare what two coding agents are doing in the same project."), std::string::npos) << body;
  EXPECT_NE(body.find(asked), std::string::npos) << body;
  EXPECT_TRUE(st.notices.empty());

  // A's text changes: a new question, held back until a minute has passed.
  add_prompt(a, kNow + 100, "add a dark mode toggle to the header bar");
  model.reply_with("Yes, the same feature.");
  // Half a minute after the first question the new one is queued but not sent.
  dup::pass(board.state, st, kNow + 30'000);
  EXPECT_EQ(st.queue.size(), 1u);
  EXPECT_FALSE(st.in_flight);
  // One millisecond short of the minute: still a single request. The pass at exactly 60'000 ms
  // sends it.
  dup::pass(board.state, st, kNow + 59'999);
  EXPECT_EQ(model.requests().size(), 1u);
  dup::pass(board.state, st, kNow + 60'000);
  ASSERT_TRUE(st.in_flight);
  ASSERT_TRUE(settle(kNow + 60'001));
  EXPECT_EQ(model.requests().size(), 2u);
  ASSERT_EQ(st.notices.size(), 1u) << "a yes reports the pair in the pass that hears it";

  // An unchanged pair is never asked again.
  for (std::uint64_t t = kNow + 200'000; t < kNow + 400'000; t += 60'000) dup::pass(board.state, st, t);
  EXPECT_EQ(model.requests().size(), 2u);

  // A no about the changed pair takes its notice back at the next pass that
  // weighs texts again.
  add_prompt(b, kNow + 300'000, "implemente modo escuro no rodape e na pagina");
  model.reply_with("no");
  // More than a minute has gone by since the last question, so the changed text is asked about at
  // once.
  dup::pass(board.state, st, kNow + 400'000);
  ASSERT_TRUE(st.in_flight);
  ASSERT_TRUE(settle(kNow + 400'001));
  EXPECT_EQ(model.requests().size(), 3u);
  // C gives the next pass a reason to weigh texts again. It has its own project, so it cannot form
  // a pair with A or B.
  board.add("C", board.folder.path() / "blog", {{kNow + 400'000, kLoginEn}});
  dup::pass(board.state, st, kNow + 400'002);
  EXPECT_TRUE(st.notices.empty());
}

// Case, punctuation and Markdown stars around the word are ignored, and the Portuguese words count
// too. "maybe yes" is unclear because its first word decides, and so is "sí", which is neither
// English nor Portuguese.
TEST(DuplicateVerdict, OnlyAYesOrANoAsTheFirstWordCounts) {
  struct Case {
    const char* answer;
    dup::Verdict verdict;
  };
  const Case cases[] = {
      {"YES", dup::Verdict::Yes},        {"yes, both fix the login", dup::Verdict::Yes},
      {"Sim.", dup::Verdict::Yes},       {"**Yes**", dup::Verdict::Yes},
      {"no", dup::Verdict::No},          {"Não", dup::Verdict::No},
      {"NO.", dup::Verdict::No},         {"sí", dup::Verdict::Unclear},
      {"", dup::Verdict::Unclear},       {"maybe yes", dup::Verdict::Unclear},
      {"   ", dup::Verdict::Unclear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(dup::read_verdict(c.answer), c.verdict);
  }
}

TEST(DuplicateQuestion, LongTextsAreCutAndNoModelGivesUnclear) {
  // An empty home keeps the settings of the person running the tests from enabling a model.
  test_support::TempHome home;
  ScopedEnv no_key{"OPENROUTER_API_KEY", std::nullopt};
  dup::DuplicateQuestion q{"double:a:b", std::string(5000, 'a'), std::string(5000, 'b'), 7, {}, {}};
  // Each text is cut on its own: 1499 characters and the ellipsis make 1500, so a long first text
  // cannot crowd out the second.
  const std::string text = dup::question_text(q);
  EXPECT_EQ(text, "Agent 1:\n" + std::string(1499, 'a') + "…\n\nAgent 2:\n" + std::string(1499, 'b') + "…");

  Result<std::string> none = ai::ask_quick_model(ai::Feature::Preflight, "s", "u", 10, [](std::string_view) { return true; });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no model in the cloud");
}

TEST(DuplicateQuestion, TheMacsAnswerCountsOnlyWhenItIsAYesOrANo) {
  test_support::TempHome home;
  home.write("settings.json", R"({"local_ai": true})");
  FakeModel model;
  ScopedEnv base{"VORO_OPENROUTER_BASE", model.base()};
  ScopedEnv key{"OPENROUTER_API_KEY", std::string("sk-or-test")};
  model.reply_with("YES");
  // The helper captures this by reference, so the test can change the local answer between calls
  // without installing a new helper.
  std::string mac_says;
  ai::use_helper([&](const std::vector<std::string>& args, const std::string&,
                     std::chrono::milliseconds) -> Result<std::string> {
    // The helper is first asked whether it is available. Other calls get the answer as one line of
    // JSON, the form in which the helper replies.
    if (args[1] == "status") return std::string("{\"status\":\"available\"}\n");
    return "{\"t\":\"llm\",\"text\":\"" + mac_says + "\"}\n";
  });
  // The caller decides what a usable answer is. This is the check that sends the request on to the
  // cloud when the local text is no verdict.
  auto accept = [](std::string_view text) { return dup::read_verdict(text) != dup::Verdict::Unclear; };
  // Shaped like a secret key and put into the prompt, to see whether it leaves the machine.
  const std::string token = "ghp_" + std::string(36, 'b') + "X9";

  mac_says = "No.";
  Result<std::string> local = ai::ask_quick_model(ai::Feature::Preflight, "s", "u " + token, 10, accept);
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_EQ(*local, "No.");
  // A usable local answer ends the matter, so nothing was sent to the cloud.
  EXPECT_TRUE(model.requests().empty());

  // Neither yes nor no: the cloud is asked instead, with the key masked.
  mac_says = "I think they might be";
  Result<std::string> cloud = ai::ask_quick_model(ai::Feature::Preflight, "s", "u " + token, 10, accept);
  ASSERT_TRUE(cloud) << cloud.error().text();
  EXPECT_EQ(*cloud, "YES");
  ASSERT_EQ(model.requests().size(), 1u);
  // The key must not appear anywhere in the body of the request that went out.
  EXPECT_EQ(model.requests()[0].body.find(token), std::string::npos) << model.requests()[0].body;
  // The helper holds references to locals of this test and is installed outside it, so it has to
  // be removed before they go out of scope.
  ai::use_helper(nullptr);
}

}  // namespace
