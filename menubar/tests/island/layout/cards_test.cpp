// The cards: a question card in its states, an agent's question, the note
// before a permission request, a screen look and its recording, voice input.
#include <gtest/gtest.h>

#include "menubar/tests/island/layout/fixture.h"

namespace island_layout_test {
namespace {

using island::model::Card;
using island::model::CardBody;
using risk::Risk;

// The shared starting point: two sessions, of which sid(1) is alerting and is also the card's own.
// Index, total, outcome, focus and confirm keep their defaults, and each test changes just the
// fields it is about. The risk defaults to Unknown, so tests of key hints pass their own.
Card command_card(Risk risk = Risk::Unknown, std::optional<std::string> code = std::string("rm -rf build")) {
  return Card{.title = "Claude Code · voro",
              .ago = "2m",
              .dots = {{true, sid(1), AgentKind::Claude, {255, 159, 10}, std::nullopt},
                       {false, sid(2), AgentKind::Codex, {156, 163, 246}, std::nullopt}},
              .body = CardBody{CardBody::Permission{"Bash", std::move(code), risk}},
              .id = sid(1),
              .keys = true,
              .agent = AgentKind::Claude};
}

// Places the card on a housing unless told otherwise, which the tests that read the perch depend
// on.
Layout lay_card(const Card& c, const Place& place = housing_place()) { return lay(View{c}, place); }

// Dots and mascot are centred on y = 16, half the housing's height: the ring is at 12 + 4 and the
// small dot at 13.5 + 2.5. Each dot's hit is its rect grown by 4 on every side.
TEST(IslandLayoutCard, OnAHousingTheBandHoldsTheDotsAndTheMascot) {
  const Layout l = lay_card(command_card());
  EXPECT_EQ(424, l.width);
  EXPECT_EQ(24, l.radius);
  EXPECT_TRUE(l.lifted);
  // The content starts 14 below the housing, at 46; the tests that follow write this number out.
  const double top = 32 + 14;
  EXPECT_EQ(top + 108, l.height);
  // The alerting dot is an 8 pt ring, the next a 5 pt dot 4 pt after it.
  const auto spots = all<Item::Spot>(l);
  ASSERT_EQ(2u, spots.size());
  EXPECT_EQ((Item::Spot{{26, 12, 8, 8}, 255, 159, 10, true}), spots[0]);
  EXPECT_EQ((Item::Spot{{38, 13.5, 5, 5}, 156, 163, 246, false}), spots[1]);
  EXPECT_EQ((HitRegion{{22, 8, 16, 16}, Hit{Hit::Open{sid(1)}}}), l.hits[0]);
  EXPECT_EQ((HitRegion{{34, 9.5, 13, 13}, Hit{Hit::Open{sid(2)}}}), l.hits[1]);
  ASSERT_TRUE(l.perch);
  // The mascot's centre is at 424 - 35 = 389, mirroring the header, where it is 35 from the left
  // edge.
  EXPECT_EQ((Perch{{424 - 8 - 18 - 9 - 12.499999999999998, 16 - 12.249999999999998, 24.999999999999996,
                    24.999999999999996},
                   2, false}),
            *l.perch);
  // The first text row.
  // tcol = 372 - 28; the age "2m" is 14 wide.
  EXPECT_EQ((Rect{54, top, 344 - 14 - 8, 20}), text_of(l, "Claude Code · voro")->rect);
}

// Without a housing the island is 28 narrower and the content starts at 14, not 46. The 108 below
// that start stays the same.
TEST(IslandLayoutCard, OnAFlatPlaceThereAreNoDotsAndNoPerch) {
  const Layout l = lay_card(command_card(), flat_place());
  EXPECT_EQ(396, l.width);
  EXPECT_TRUE(all<Item::Spot>(l).empty());
  EXPECT_FALSE(l.perch);
  EXPECT_EQ(14, text_of(l, "Claude Code · voro")->rect.y);
  EXPECT_EQ(14 + 108, l.height);
}

// An outcome overrides the queue: the allowed case still has a total of 3 but gets pose 3, not the
// 5 of three open questions. Without an outcome, one and two questions share pose 2.
TEST(IslandLayoutCard, MascotPoseFollowsTheQueueAndTheOutcome) {
  struct Case {
    const char* name;
    std::uint32_t total;
    std::optional<std::string> outcome;
    bool done;
    std::uint8_t pose;
  };
  const Case cases[] = {
      {"one question", 1, std::nullopt, false, 2},
      {"two questions", 2, std::nullopt, false, 2},
      {"three questions", 3, std::nullopt, false, 5},
      {"allowed", 3, "Allowed", true, 3},
      {"denied", 1, "Denied", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card = command_card();
    card.total = c.total;
    card.outcome = c.outcome;
    card.done = c.done;
    EXPECT_EQ(c.pose, lay_card(card).perch->pose);
  }
}

TEST(IslandLayoutCard, AnIndexLineOnlyForTwoOrMoreQuestions) {
  Card one = command_card();
  Card two = command_card();
  two.index = 2;
  two.total = 2;
  const Layout a = lay_card(one);
  const Layout b = lay_card(two);
  // The line adds 18 to the bottom and moves nothing above it: 154 becomes 172, with the line at
  // 146 to 160.
  EXPECT_EQ(a.height + 18, b.height);
  EXPECT_FALSE(text_of(a, "1 of 1"));
  const auto line = text_of(b, "2 of 2");
  ASSERT_TRUE(line);
  EXPECT_EQ((Rect{26, b.height - 26, 372, 14}), line->rect);
  EXPECT_EQ(Align::Right, line->align);
}

// The detail is 12 characters, so uncut its chip is 84 + 16 = 100 wide. The limit is strict: a
// command 296 wide leaves 40 and no chip, while 295 leaves 41 and a chip of that width, with 41 -
// 16 = 25 for the text.
TEST(IslandLayoutCard, TheCommandsDetailChipNeedsMoreThan40Points) {
  // tx 54, W 424: dx = 54 + cw + 8 and space = 424 - 26 - dx = 336 - cw.
  struct Case {
    const char* name;
    double cw;  // the command line's width
    bool chip;
    double chip_w;
  };
  const Case cases[] = {
      {"room to spare: the detail's own width", 60, true, 7 * 12 + 16},
      {"exactly 40 left: none", 296, false, 0},
      {"41 left: a chip cut to the room", 295, true, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the command's own line gets the case's width; other texts keep the fixed measure, so
    // the rest of the card stays put.
    const Measure measure = [&](std::string_view text, Font font) {
      return text == "Bash" && font == Font::Body ? c.cw : fixed(text, font);
    };
    const Layout l = lay(View{command_card()}, housing_place(), measure);
    const auto chips = all<Item::Chip>(l);
    ASSERT_EQ(c.chip ? 1u : 0u, chips.size());
    const auto detail = text_of(l, "rm -rf build");
    // The detail text goes together with its chip and is not drawn bare.
    EXPECT_EQ(c.chip, detail.has_value());
    EXPECT_EQ((Rect{54, 46 + 31, c.cw + 2, 18}), text_of(l, "Bash")->rect);
    if (c.chip) {
      const double dx = 54 + c.cw + 8;
      EXPECT_EQ((Rect{dx, 46 + 28, c.chip_w, 22}), chips[0].rect);
      EXPECT_EQ((Rect{dx + 8, 46 + 31, c.chip_w - 16, 18}), detail->rect);
      EXPECT_EQ(Font::Mono, detail->font);
    }
  }
}

// A destructive command loses the key hint on Allow but keeps it on Deny, so refusing by key stays
// possible. Focus has three states: false lights Deny, true lights Allow and none lights neither.
// The confirm flag adds the amber note, worded by risk.
TEST(IslandLayoutCard, AnswerButtonsKeyHintsFocusAndTheRiskNote) {
  struct Case {
    const char* name;
    Risk risk;
    bool keys, confirm;
    std::optional<bool> focus;
    std::optional<std::string> deny_key, allow_key;
    bool deny_hot, allow_hot;
    std::optional<std::string> note;
  };
  const std::string del = "This command can delete things. Confirm with a click.";
  const std::string unknown = "There is no telling everything this does. Confirm with a click.";
  const Case cases[] = {
      {"safe with keys: both hints", Risk::Safe, true, false, std::nullopt, "⌃⌥⌫", "⌃⌥↵", false, false, std::nullopt},
      {"destructive with keys: no hint on Allow", Risk::Destructive, true, false, std::nullopt, "⌃⌥⌫", std::nullopt,
       false, false, std::nullopt},
      {"destructive, confirm: the delete warning", Risk::Destructive, true, true, std::nullopt, "⌃⌥⌫", std::nullopt,
       false, false, del},
      {"unknown, confirm: the other warning", Risk::Unknown, false, true, std::nullopt, std::nullopt, std::nullopt,
       false, false, unknown},
      {"deny in flight", Risk::Safe, false, false, false, std::nullopt, std::nullopt, true, false, std::nullopt},
      {"allow in flight", Risk::Safe, false, false, true, std::nullopt, std::nullopt, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card = command_card(c.risk);
    card.keys = c.keys;
    card.confirm = c.confirm;
    card.focus = c.focus;
    const Layout l = lay_card(card);
    const double top = 46;
    // The buttons move down by the note's 20: y is 46 + 58 + 12 = 116 without it and 136 with it.
    // The height grows by the same 20, which keeps the space under the buttons constant.
    const double y = top + 58 + (c.confirm ? 20 : 0) + 12;
    EXPECT_EQ(top + 108 + (c.confirm ? 20 : 0), l.height);

    const auto deny = button_of(l, "Deny");
    const auto allow = button_of(l, "Allow");
    ASSERT_TRUE(deny && allow);
    EXPECT_EQ(c.deny_key, deny->key);
    EXPECT_EQ(c.allow_key, allow->key);
    EXPECT_EQ(c.deny_hot, deny->hot);
    EXPECT_EQ(c.allow_hot, allow->hot);
    EXPECT_FALSE(deny->primary);
    EXPECT_TRUE(allow->primary);
    EXPECT_EQ(26, deny->rect.x);
    EXPECT_EQ(y, deny->rect.y);
    // The right edge is checked and not x, because a key hint changes the width and Allow grows to
    // the left.
    EXPECT_EQ(424 - 26, allow->rect.x + allow->rect.w) << "right-aligned";

    // Deny, Allow, the title line, then the whole island.
    const std::size_t n = l.hits.size();
    // The indexes count from the end because the hits of the dots come first. With fewer than four
    // hits the unsigned n - 4 would wrap round, so this has to stop the test.
    ASSERT_GE(n, 4u);
    EXPECT_EQ((HitRegion{deny->rect, Hit{Hit::Answer{false, sid(1)}}}), l.hits[n - 4]);
    EXPECT_EQ((HitRegion{allow->rect, Hit{Hit::Answer{true, sid(1)}}}), l.hits[n - 3]);
    EXPECT_EQ((HitRegion{{54, top, 344, 20}, Hit{Hit::Open{sid(1)}}}), l.hits[n - 2]);
    // The region of the whole island comes last; a search from the front meets the narrower ones
    // before it.
    EXPECT_EQ((HitRegion{{0, 0, 424, l.height}, Hit{Hit::Island{}}}), l.hits[n - 1]);

    if (c.note) {
      const auto note = text_of(l, *c.note);
      ASSERT_TRUE(note);
      EXPECT_EQ((Rect{54, top + 58, 424 - 26 - 54, 16}), note->rect);
      EXPECT_EQ(Ink::Amber, note->ink);
    }
  }
}

// An empty focus must not be read as false, which would light Deny.
TEST(IslandLayoutCard, TheFocusNoneLightsNeitherButton) {
  Card card = command_card(Risk::Safe);
  card.focus = std::nullopt;
  const Layout l = lay_card(card);
  EXPECT_FALSE(button_of(l, "Deny")->hot);
  EXPECT_FALSE(button_of(l, "Allow")->hot);
}

TEST(IslandLayoutCard, AWaitingCardOffersOpen) {
  Card card = command_card();
  card.body = CardBody{CardBody::Waiting{"Which branch should I use?"}};
  card.keys = false;
  const Layout l = lay_card(card);
  EXPECT_FALSE(button_of(l, "Deny"));
  const auto open = button_of(l, "Open");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->primary);
  // With keys off the button is just its label and padding, 4 * 6 + 28 = 52, so it starts at 424 -
  // 26 - 52 = 346.
  EXPECT_EQ((Rect{424 - 26 - (24 + 28), 46 + 70, 24 + 28, 28}), open->rect);
  // The question gets the whole column of 344, unlike a command line, which is only as wide as its
  // text plus 2 to leave room for the chip.
  EXPECT_EQ((Rect{54, 46 + 31, 424 - 26 - 54, 18}), text_of(l, "Which branch should I use?")->rect);
}

// The answer buttons and the title line need the card's id and vanish without it. The dots carry
// session ids of their own and still open them.
TEST(IslandLayoutCard, WithoutASessionOnlyTheDotsAndTheIslandAreHits) {
  Card card = command_card();
  card.id = std::nullopt;
  const Layout l = lay_card(card);
  EXPECT_TRUE(all<Item::Button>(l).empty());
  ASSERT_EQ(3u, l.hits.size());
  EXPECT_EQ(Hit{Hit::Open{sid(1)}}, l.hits[0].hit);
  EXPECT_EQ(Hit{Hit::Open{sid(2)}}, l.hits[1].hit);
  EXPECT_EQ(Hit{Hit::Island{}}, l.hits[2].hit);
}

// The mark, when there is one, and the text are centred as one group. "Allowed" is 49 wide, so the
// group starts at (372 - 49 - 26) / 2 + 26 = 174.5 and the text 26 further on. Without a mark the
// text starts the group.
TEST(IslandLayoutCard, AnAnsweredCardShowsItsOutcomeInsteadOfButtons) {
  struct Case {
    const char* name;
    std::string outcome;
    bool done;
  };
  const Case cases[] = {{"allowed", "Allowed", true}, {"elsewhere", "Already answered in the terminal", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card = command_card();
    card.outcome = c.outcome;
    card.done = c.done;
    const Layout l = lay_card(card);
    EXPECT_TRUE(all<Item::Button>(l).empty());
    const double qw = 7.0 * static_cast<double>(utf8::count(c.outcome));
    const double x = (372 - qw - (c.done ? 26 : 0)) / 2 + 26;
    // 70 is where the button row starts, and 5 centres an 18 high line in its 28.
    const double y = 46 + 70 + 5;
    const auto line = text_of(l, c.outcome);
    ASSERT_TRUE(line);
    EXPECT_EQ((Rect{c.done ? x + 26 : x, y, qw + 2, 18}), line->rect);
    EXPECT_EQ(c.done ? Ink::Green : Ink::Secondary, line->ink);
    EXPECT_EQ(c.done ? 1u : 0u, all<Item::Check>(l).size());
  }
}

// Three views with different top margins: the asked card starts 14 below the housing, the screen
// look 16 below it, and the access note at 16 on a flat place.
TEST(IslandLayoutCards, AskedAccessAndLookButtons) {
  const Place place = housing_place();
  const Layout asked = lay(View{View::Asked{"Claude Code · voro", "Which one?", sid(4), AgentKind::Claude}}, place);
  EXPECT_EQ(46 + 116, asked.height);
  EXPECT_EQ((Rect{54, 46 + 26, 424 - 80, 34}), text_of(asked, "Which one?")->rect) << "two lines fit";
  const auto reply = button_of(asked, "Hold to reply");
  ASSERT_TRUE(reply);
  EXPECT_EQ((Rect{26, 46 + 72, 6 * 13 + 28, 28}), reply->rect);
  ASSERT_EQ(3u, asked.hits.size());
  EXPECT_EQ(Hit{Hit::Reply{sid(4)}}, asked.hits[0].hit);
  EXPECT_EQ(Hit{Hit::Open{sid(4)}}, asked.hits[1].hit);
  // 398 is the right edge of the content, 424 - 26.
  EXPECT_EQ(398, asked.hits[1].rect.x + asked.hits[1].rect.w);

  const Layout access = lay(View{View::Access{"Talk to Voro", "To hear you…"}}, flat_place());
  EXPECT_EQ(16 + 130, access.height);
  EXPECT_EQ(16 + 86, button_of(access, "Not now")->rect.y);
  // Two buttons and the island; the refusal comes first.
  ASSERT_EQ(3u, access.hits.size());
  EXPECT_EQ(Hit{Hit::Access{false}}, access.hits[0].hit);
  EXPECT_EQ(Hit{Hit::Access{true}}, access.hits[1].hit);

  const Layout look = lay(View{View::Look{"Fix the header", "To voro", "3 frames · video of 0:12"}}, place);
  EXPECT_EQ(48 + 100, look.height);
  // The target and the summary are joined into one line with a middle dot.
  EXPECT_TRUE(text_of(look, "To voro · 3 frames · video of 0:12"));
  const auto send = button_of(look, "Send");
  const auto review = button_of(look, "Review in Voro");
  ASSERT_TRUE(send && review);
  EXPECT_EQ(send->rect.x - 8, review->rect.x + review->rect.w) << "Review ends 8 pt before Send";
  ASSERT_EQ(4u, look.hits.size());
  // The hits run 3, 1, 2, so a position in the list does not give the Look number. Review's 2 is
  // tied to its button by the rect below.
  EXPECT_EQ(Hit{Hit::Look{3}}, look.hits[0].hit);
  EXPECT_EQ(Hit{Hit::Look{1}}, look.hits[1].hit);
  EXPECT_EQ(Hit{Hit::Look{2}}, look.hits[2].hit);
  EXPECT_EQ(review->rect, look.hits[2].rect);
}

TEST(IslandLayoutRecording, RecordingAndProcessing) {
  struct Case {
    const char* name;
    View::Recording view;
    bool bars;
    std::string stop;
  };
  const Case cases[] = {
      {"an empty note: the bars take its place", {"0:07", "", std::nullopt, false}, true, "Stop"},
      {"a note and a stop key", {"0:07", "the login form", "⌃⌥L", false}, false, "Stop ⌃⌥L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout l = lay(View{c.view}, housing_place());
    EXPECT_EQ(32 + 48, l.height);
    const double y = 42;
    // at() throws on an empty list and so fails the test, where an index would read out of bounds.
    EXPECT_EQ((Item::Spot{{27, y + 10, 8, 8}, 255, 69, 58, false}), all<Item::Spot>(l).at(0));
    // The clock's box is 42 wide though "0:07" measures only 28, so what follows starts at 88
    // whatever the digits.
    EXPECT_EQ((Rect{42, y + 4, 42, 18}), text_of(l, "0:07")->rect);
    // The stop key is part of the label here, not a separate hint, and is measured with it: "Stop
    // ⌃⌥L" is 8 characters, so the button is 48 + 28 = 76 wide. The note then gets 372 - 62 - 76 -
    // 10 = 224 and ends 10 before the button.
    const double bw = 6.0 * static_cast<double>(utf8::count(c.stop)) + 28;
    const auto stop = button_of(l, c.stop);
    ASSERT_TRUE(stop);
    EXPECT_EQ((Rect{424 - 26 - bw, y, bw, 28}), stop->rect);
    EXPECT_EQ(c.bars ? 1u : 0u, all<Item::Bars>(l).size());
    if (c.bars) {
      EXPECT_EQ((Rect{88, y + 4, 64, 20}), all<Item::Bars>(l)[0].rect);
    }
    else EXPECT_EQ((Rect{88, y + 4, 372 - 62 - bw - 10, 18}), text_of(l, c.view.text)->rect);
    EXPECT_EQ((HitRegion{stop->rect, Hit{Hit::Look{0}}}), l.hits.at(0));
  }

  // While processing there is no stop button, so a single hit is left. On a flat place the content
  // is 344 wide, and ring and text are centred together from (344 - 182 - 26) / 2 + 26 = 94.
  const Layout busy = lay(View{View::Recording{"", "", std::nullopt, true}}, flat_place());
  EXPECT_TRUE(all<Item::Button>(busy).empty());
  const auto rings = all<Item::Ring>(busy);
  ASSERT_EQ(1u, rings.size());
  EXPECT_TRUE(rings[0].spinning);
  const double tw = 7.0 * 26;  // "Putting the task together…"
  const double x = (344 - tw - 26) / 2 + 26;
  EXPECT_EQ((Rect{x, 15, 16, 16}), rings[0].rect);
  EXPECT_EQ((Rect{x + 26, 14, tw + 2, 18}), text_of(busy, "Putting the task together…")->rect);
  EXPECT_EQ(1u, busy.hits.size());
}

// The last field of the voice view picks the state: 0 listens, 1 waits for the final words and 2
// reports the result.
TEST(IslandLayoutVoice, ListeningFinishingAndSent) {
  const Place place = housing_place();
  const double y = 32 + 12;
  // avail = 372 - 76 = 296; "release to send" is 75 wide.
  struct Case {
    const char* name;
    std::size_t title;
    // The context line under the title, not the "release to send" text, which the release field
    // stands for.
    std::optional<std::string> hint;
    double title_w;
    bool release;
    double height;
  };
  // The title may take 296 - 12 - 75 = 209 beside the release text. 29 characters need 203 and
  // fit; 30 need 210, so the text is dropped and the title gets all 296. The context line has a
  // row of its own, adding 18 to the height without touching these widths.
  const Case cases[] = {
      {"room for the hint to release", 10, std::nullopt, 296 - 12 - 75, true, 76},
      {"29 characters still leave room", 29, std::nullopt, 296 - 12 - 75, true, 76},
      {"a long title hides it", 30, std::nullopt, 296, false, 76},
      {"the front app's context adds a line", 10, std::string("Safari · a page"), 296 - 12 - 75, true, 94},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string title(c.title, 't');
    const Layout l = lay(View{View::Voice{title, "", c.hint, 0}}, place);
    EXPECT_EQ(c.height, l.height);
    EXPECT_EQ((Rect{26, y, 64, 20}), all<Item::Bars>(l).at(0).rect);
    EXPECT_EQ((Rect{102, y + 1, c.title_w, 18}), text_of(l, title)->rect);
    const auto release = text_of(l, "release to send");
    EXPECT_EQ(c.release, release.has_value());
    if (release) {
      EXPECT_EQ((Rect{424 - 26 - 75, y + 3, 75, 16}), release->rect);
    }
    if (c.hint) {
      EXPECT_EQ((Rect{102, y + 21, 296, 16}), text_of(l, *c.hint)->rect);
    }
  }

  const Layout finishing = lay(View{View::Voice{"To voro", "", std::nullopt, 1}}, place);
  // The text starts at 26 because no bars stand before it here. It ends at 314, 4 before the
  // cancel text.
  EXPECT_EQ((Rect{26, y + 1, 372 - 84, 18}), text_of(finishing, "Hearing the end…")->rect);
  EXPECT_EQ((Rect{424 - 106, y + 3, 80, 16}), text_of(finishing, "Esc cancels")->rect);

  const Layout sent = lay(View{View::Voice{"Sent to voro", "fix it", std::nullopt, 2}}, place);
  const double tw = 7.0 * 12;
  // Centred like the outcome of an answered card: (372 - 84 - 26) / 2 + 26 = 157 for the mark and
  // 183 for the text.
  const double x = (372 - tw - 26) / 2 + 26;
  EXPECT_EQ((Item::Check{{x, y + 1, 18, 18}}), all<Item::Check>(sent).at(0));
  const auto line = text_of(sent, "Sent to voro");
  EXPECT_EQ((Rect{x + 26, y + 1, tw + 2, 18}), line->rect);
  EXPECT_EQ(Ink::Green, line->ink);
}

}  // namespace
}  // namespace island_layout_test
