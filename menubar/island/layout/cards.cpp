// menubar/island/layout/cards.cpp: the fixed-width cards that open below the
// housing for one subject: a question card, an agent's question, the note
// before a permission request, the screen look's report and recording, and
// voice input.
#include <optional>
#include <string>

#include "core/proto/session_parts.h"
#include "menubar/app/text.h"
#include "menubar/island/layout/recipes.h"

namespace island::layout::recipe {
namespace {

// Turns one view record into a Layout that hangs below the housing, or starts at the top edge on a
// flat place. Each recipe calls card_frame first for the width, sets the height, appends items
// with their hit regions, and closes with whole and take. The order matters because whole copies
// width and height into its region as they stand at that moment. Rows sit at fixed offsets, so a
// row that moves or grows needs the height sum changed with it.
struct Frame {
  double w;      // W: 396 flat, 424 on a housing
  double inner;  // the text column, x = 26 to W - 26
};

// The height stays for the caller to set, since it depends on the rows. The inner width takes 26
// off each side: 396 - 52 = 344 flat, 424 - 52 = 372 on a housing.
Frame card_frame(Builder& b, const Place& place) {
  b.width = place.flat ? 396 : 424;
  b.radius = 24;
  b.lifted = true;
  return Frame{b.width, b.width - 52};
}

// A button whose right edge is 26 pt from the island's.
Rect right_button(Builder& b, const Frame& f, std::string_view label, std::optional<std::string_view> key, bool primary,
                  bool hot, double y, const Measure& measure) {
  // The width has to be known before the button is placed, so it is measured here and again inside
  // Builder::button. A 68 pt button on a flat card starts at 396 - 26 - 68 = 302.
  const double x = f.w - 26 - button_width(label, key, measure);
  return b.button(label, key, primary, hot, x, y, measure);
}

void add_hit(Builder& b, Rect rect, Hit hit) { b.hits.push_back(HitRegion{rect, std::move(hit)}); }

// While the card has no outcome the pose depends on how many cards there are; once it has one,
// only on whether it ended as done.
std::uint8_t card_pose(const model::Card& card) {
  if (!card.outcome) return card.total >= 3 ? 5 : 2;
  return card.done ? 3 : 0;
}

// The housing band of a card: its session dots left of the housing and the
// mascot at the right.
void card_band(Builder& b, const model::Card& card, const Place& place) {
  double x = 26;
  for (std::size_t i = 0; i < card.dots.size() && i < 3; ++i) {
    const model::Dot& dot = card.dots[i];
    // A dot that wants attention is larger and drawn hollow. Both sizes are centred in the band:
    // in a band 32 high, a size of 8 gives y = 12.
    const double size = dot.attention ? 8 : 5;
    const double y = (place.height - size) / 2;
    b.items.push_back(
        Item{Item::Spot{Rect{x, y, size, size}, dot.color[0], dot.color[1], dot.color[2], dot.attention}});
    // The region reaches 4 pt past the dot on each side while dots stand 4 pt apart, so
    // neighbouring regions overlap. A 5 pt dot at 26 covers 22 to 35, and the next one, at 35,
    // starts its region at 31.
    add_hit(b, Rect{x - 4, y - 4, size + 8, size + 8}, Hit{Hit::Open{dot.id}});
    x += size + 4;
  }
  // The x is subtracted in this order, so that it rounds as the mascot's does.
  b.perch = Perch{Rect{b.width - 8 - 18 - 9 - 12.499999999999998, place.height / 2 - 12.249999999999998,
                       24.999999999999996, 24.999999999999996},
                  card_pose(card), false};
}

}  // namespace

// Must stay the same sum as in Builder::button, or right-aligned buttons miss their margin. A
// label of 40 with a key of 30 gives 40 + 36 + 28 = 104.
double button_width(std::string_view label, std::optional<std::string_view> key, const Measure& measure) {
  const double kw = key ? measure(*key, Font::Caption) + 6 : 0;
  return measure(label, Font::Body) + kw + 28;
}

Layout card(const model::Card& card, const Place& place, const Measure& measure) {
  Builder b;
  const Frame f = card_frame(b, place);
  const double top = place.flat ? 14 : place.height + 14;
  // The optional parts must match the rows added below: 20 for the warning, 18 for the counter.
  // Flat with both: 14 + 108 + 20 + 18 = 160; the buttons then span 104 to 132 and the counter
  // starts at 160 - 26 = 134.
  b.height = top + 22 + 30 + 12 + 28 + 16 + (card.confirm ? 20 : 0) + (card.total >= 2 ? 18 : 0);
  if (!place.flat) card_band(b, card, place);

  // The model always knows the card's agent (Custom for a session it lost).
  b.items.push_back(Item{Item::Agent{Rect{26, top + 1, 18, 18}, card.agent, false}});
  // Text starts 10 pt after the 18 pt agent icon. The column left for it is 344 - 28 = 316 flat
  // and 372 - 28 = 344 on a housing.
  const double tx = 54;
  const double tcol = f.inner - (tx - 26);

  // The age is measured first and the title gets the rest, less a gap of 8. With an age of 30 on a
  // flat card, aw is 34 and the title gets 316 - 34 - 8 = 274. If nothing is left, Builder::text
  // makes the width 0.
  const double aw = measure(card.ago, Font::Caption) + 4;
  b.text(Rect{tx, top, tcol - aw - 8, 20}, card.title, Font::Title, Ink::Primary, Align::Left);
  b.text(Rect{f.w - 26 - aw, top + 3, aw, 16}, card.ago, Font::Caption, Ink::Faint, Align::Right);

  // Null unless the body is a permission request. The warning text, the risk check and the Deny
  // and Allow pair below all depend on it.
  const auto* command = std::get_if<model::CardBody::Permission>(&card.body.value);
  if (const auto* waiting = std::get_if<model::CardBody::Waiting>(&card.body.value)) {
    b.text(Rect{tx, top + 31, f.w - 26 - tx, 18}, waiting->text, Font::Body, Ink::Secondary, Align::Left);
  } else if (command) {
    // The cap keeps a long lead inside the column, and a NaN measure falls back to the full column
    // width.
    const double cw = smaller(measure(command->lead, Font::Body), tcol);
    b.text(Rect{tx, top + 31, cw + 2, 18}, command->lead, Font::Body, Ink::Secondary, Align::Left);
    if (command->code) {
      const double dx = tx + cw + 8;
      const double space = f.w - 26 - dx;
      // The code is left out when 40 pt or less remain. On a flat card a lead of 200 leaves 370 -
      // 262 = 108 and the chip is drawn; a lead of 270 leaves 38 and it is not.
      if (space > 40) {
        // The 16 is 8 pt of padding on each side of the code; a long command is held to the space
        // up to the right margin.
        const double chip = smaller(measure(*command->code, Font::Mono) + 16, space);
        b.items.push_back(Item{Item::Chip{Rect{dx, top + 28, chip, 22}}});
        b.text(Rect{dx + 8, top + 31, chip - 16, 18}, *command->code, Font::Mono, Ink::Primary, Align::Left);
      }
    }
  }

  double y = top + 58;
  if (card.confirm) {
    // A card can ask for confirmation without a permission body, so the pointer is tested before
    // the risk is read; such a card gets the general wording.
    const bool destructive = command && command->risk == risk::Risk::Destructive;
    b.text(Rect{tx, y, f.w - 26 - tx, 16},
           mac::tr(destructive ? "This command can delete things. Confirm with a click."
                               : "There is no telling everything this does. Confirm with a click."),
           Font::Caption, Ink::Amber, Align::Left);
    // The same 20 that the height sum adds for the warning.
    y += 20;
  }
  y += 12;

  // The outcome line takes the place of the buttons, so a settled card offers no answer any more.
  if (!card.outcome) {
    if (card.id && command) {
      // The focus has three states: none lights neither button, false lights Deny, true lights
      // Allow.
      const bool deny_hot = card.focus && !*card.focus;
      const bool allow_hot = card.focus && *card.focus;
      const std::optional<std::string_view> deny_key =
          card.keys ? std::optional<std::string_view>("⌃⌥⌫") : std::nullopt;
      // The Allow shortcut is shown only for a command rated Safe, while Deny shows its own at
      // every risk.
      const std::optional<std::string_view> allow_key =
          card.keys && command->risk == risk::Risk::Safe ? std::optional<std::string_view>("⌃⌥↵") : std::nullopt;
      const Rect deny = b.button(mac::tr("Deny"), deny_key, false, deny_hot, 26, y, measure);
      add_hit(b, deny, Hit{Hit::Answer{false, *card.id}});
      const Rect allow = right_button(b, f, mac::tr("Allow"), allow_key, true, allow_hot, y, measure);
      add_hit(b, allow, Hit{Hit::Answer{true, *card.id}});
    } else if (card.id) {
      // A card with an id but no permission request can only be opened. Without an id there is no
      // button at all.
      const Rect open = right_button(b, f, mac::tr("Open"), std::nullopt, true, false, y, measure);
      add_hit(b, open, Hit{Hit::Open{*card.id}});
    }
  } else {
    // The cap reserves 26 pt for the check mark and its gap, so the pair still fits the column.
    const double qw = smaller(measure(*card.outcome, Font::Heading), f.inner - 26);
    // Centres the 18 pt line in the 28 pt button row: (28 - 18) / 2 = 5.
    y += 5;
    // Centres check and text together in the column. Flat, done, with a text of 100: (344 - 100 -
    // 26) / 2 + 26 = 135, and the text starts at 161.
    const double x = (f.inner - qw - (card.done ? 26 : 0)) / 2 + 26;
    double text_x = x;
    if (card.done) {
      b.items.push_back(Item{Item::Check{Rect{x, y, 18, 18}}});
      text_x = x + 26;
    }
    b.text(Rect{text_x, y, qw + 2, 18}, *card.outcome, Font::Heading, card.done ? Ink::Green : Ink::Secondary,
           Align::Left);
  }

  if (card.total >= 2)
    b.text(Rect{26, b.height - 26, f.inner, 14},
           mac::tr("%{index} of %{total}", {{"index", card.index}, {"total", card.total}}), Font::Caption, Ink::Faint,
           Align::Right);
  // Pressing the title opens the session, also on cards that show Deny and Allow or an outcome.
  if (card.id) add_hit(b, Rect{tx, top, tcol, 20}, Hit{Hit::Open{*card.id}});
  b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

Layout asked(const View::Asked& view, const Place& place, const Measure& measure) {
  Builder b;
  const Frame f = card_frame(b, place);
  const double top = place.flat ? 14 : place.height + 14;
  // The buttons span top + 72 to top + 100, which leaves 16 pt below them.
  b.height = top + 116;
  b.items.push_back(Item{Item::Agent{Rect{26, top + 1, 18, 18}, view.agent, false}});
  b.text(Rect{54, top, f.w - 80, 20}, view.title, Font::Title, Ink::Primary, Align::Left);
  // 34 high: two lines fit.
  b.text(Rect{54, top + 26, f.w - 80, 34}, view.text, Font::Body, Ink::Secondary, Align::Left);
  const double y = top + 72;
  add_hit(b, b.button(mac::tr("Hold to reply"), std::nullopt, false, false, 26, y, measure), Hit{Hit::Reply{view.id}});
  add_hit(b, right_button(b, f, mac::tr("Open"), std::nullopt, true, false, y, measure), Hit{Hit::Open{view.id}});
  b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

Layout access(const View::Access& view, const Place& place, const Measure& measure) {
  Builder b;
  const Frame f = card_frame(b, place);
  const double top = place.flat ? 16 : place.height + 16;
  // The text box ends at top + 74, the buttons span top + 86 to top + 114, and 16 pt remain below.
  b.height = top + 130;
  b.text(Rect{26, top, f.inner, 20}, view.title, Font::Title, Ink::Primary, Align::Left);
  b.text(Rect{26, top + 24, f.inner, 50}, view.text, Font::Body, Ink::Secondary, Align::Left);
  const double y = top + 86;
  add_hit(b, b.button(mac::tr("Not now"), std::nullopt, false, false, 26, y, measure), Hit{Hit::Access{false}});
  add_hit(b, right_button(b, f, mac::tr("Continue"), std::nullopt, true, false, y, measure), Hit{Hit::Access{true}});
  b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

Layout look(const View::Look& view, const Place& place, const Measure& measure) {
  Builder b;
  const Frame f = card_frame(b, place);
  const double top = place.flat ? 16 : place.height + 16;
  b.height = top + 100;
  b.text(Rect{26, top, f.inner, 20}, view.headline, Font::Title, Ink::Primary, Align::Left);
  b.text(Rect{26, top + 24, f.inner, 16}, view.to + " · " + view.media, Font::Body, Ink::Secondary, Align::Left);
  const double y = top + 56;
  add_hit(b, b.button(mac::tr("Discard"), std::nullopt, false, false, 26, y, measure), Hit{Hit::Look{3}});
  // Placed before the review button, whose x is counted back from this one's left edge. With Send
  // at 300 and a review button 150 wide, rx = 300 - 8 - 150 = 142.
  const Rect send = right_button(b, f, mac::tr("Send"), std::nullopt, true, false, y, measure);
  add_hit(b, send, Hit{Hit::Look{1}});
  // "Review in Voro" ends 8 pt before "Send".
  const std::string review = mac::tr("Review in Voro");
  const double rx = send.x - 8 - button_width(review, std::nullopt, measure);
  add_hit(b, b.button(review, std::nullopt, false, false, rx, y, measure), Hit{Hit::Look{2}});
  b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

Layout recording(const View::Recording& view, const Place& place, const Measure& measure) {
  Builder b;
  const Frame f = card_frame(b, place);
  const double base = place.flat ? 0 : place.height;
  // The 28 pt button row with 10 pt above and below.
  b.height = base + 48;
  const double y = base + 10;
  if (view.processing) {
    const std::string text = mac::tr("Putting the task together…");
    const double tw = measure(text, Font::Heading);
    // Centres the ring and the text as one group, 16 for the ring and 10 for the gap. A text of
    // 200 on a flat card gives (344 - 200 - 26) / 2 + 26 = 85.
    const double x = (f.inner - tw - 26) / 2 + 26;
    b.items.push_back(Item{Item::Ring{std::nullopt, Rect{x, y + 5, 16, 16}, true, false}});
    b.text(Rect{x + 26, y + 4, tw + 2, 18}, text, Font::Heading, Ink::Primary, Align::Left);
  } else {
    b.items.push_back(Item{Item::Spot{Rect{27, y + 10, 8, 8}, 255, 69, 58, false}});
    b.text(Rect{42, y + 4, 42, 18}, view.clock, Font::Mono, Ink::Primary, Align::Left);
    const std::string label = view.key ? mac::tr("Stop %{key}", {{"key", *view.key}}) : mac::tr("Stop");
    // Measured ahead of the button because the text beside it must end 10 pt before the button's
    // left edge.
    const double bw = button_width(label, std::nullopt, measure);
    if (!view.text.empty())
      b.text(Rect{88, y + 4, f.inner - 62 - bw - 10, 18}, view.text, Font::Body, Ink::Secondary, Align::Right);
    else
      b.items.push_back(Item{Item::Bars{Rect{88, y + 4, 64, 20}}});
    add_hit(b, b.button(label, std::nullopt, false, false, f.w - 26 - bw, y, measure), Hit{Hit::Look{0}});
  }
  b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

Layout voice(const View::Voice& view, const Place& place, const Measure& measure) {
  Builder b;
  const Frame f = card_frame(b, place);
  const double base = place.flat ? 0 : place.height;
  const bool listening = view.phase == 0;
  // The hint adds a row only while listening, since the other phases do not draw it.
  b.height = base + 44 + (listening && view.hint ? 18 : 0);
  const double y = base + 12;
  if (listening) {
    b.items.push_back(Item{Item::Bars{Rect{26, y, 64, 20}}});
    const std::string release = mac::tr("release to send");
    const double hw = measure(release, Font::Caption);
    const double tw = measure(view.title, Font::Heading);
    const double avail = f.inner - 76;
    // The release note gives way so that the title need not be cut. On a flat card avail is 268;
    // with a note of 90 the title may be up to 166 wide. A NaN measure fails the comparison and
    // also drops the note.
    const bool fits = avail >= hw + tw + 12;
    b.text(Rect{102, y + 1, fits ? avail - 12 - hw : avail, 18}, view.title, Font::Heading, Ink::Primary, Align::Left);
    if (fits) b.text(Rect{f.w - 26 - hw, y + 3, hw, 16}, release, Font::Caption, Ink::Faint, Align::Right);
    if (view.hint) b.text(Rect{102, y + 21, avail, 16}, *view.hint, Font::Caption, Ink::Secondary, Align::Left);
  } else if (view.phase == 1) {
    // Until some text has arrived, a placeholder fills the row.
    const std::string text = view.text.empty() ? mac::tr("Hearing the end…") : view.text;
    b.text(Rect{26, y + 1, f.inner - 84, 18}, text, Font::Body, Ink::Primary, Align::Left);
    b.text(Rect{f.w - 106, y + 3, 80, 16}, mac::tr("Esc cancels"), Font::Caption, Ink::Faint, Align::Right);
  } else {
    // Every phase other than 0 and 1 ends up here and shows the title with a check mark.
    const double tw = smaller(measure(view.title, Font::Heading), f.inner - 26);
    const double x = (f.inner - tw - 26) / 2 + 26;
    b.items.push_back(Item{Item::Check{Rect{x, y + 1, 18, 18}}});
    b.text(Rect{x + 26, y + 1, tw + 2, 18}, view.title, Font::Heading, Ink::Green, Align::Left);
  }
  b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

}  // namespace island::layout::recipe
