/*
 * Builds the fixed set of island views that the gallery lays out, draws and writes to disk. Small
 * builders make session ids, dots, rows and cards, and samples() wraps their results in views,
 * adding the remaining texts in place. The pieces tell one story: a session number stands for the
 * same session wherever it appears, so a dot, a row and a card with equal numbers have to agree.
 * Nothing here reads a clock or outside state, and ages such as "2m" are plain text, so repeated
 * calls build the same samples.
 */
#include "tests/support/island-gallery/views.h"

namespace gallery {
namespace {

using island::model::Card;
using island::model::CardBody;
using island::model::Dot;
using island::model::Row;
using island::model::View;
using proto::AgentKind;

// Puts n in the last byte, so different numbers give different ids; dot(1, ...), row(1, ...) and
// permission() all meet on id_of(1).
proto::SessionId id_of(std::uint8_t n) {
  proto::SessionId id;
  id.bytes[0] = 0x5e;
  id.bytes[15] = n;
  return id;
}

Dot dot(std::uint8_t n, AgentKind agent, std::array<std::uint8_t, 3> colour, bool attention = false,
        std::optional<float> progress = std::nullopt) {
  Dot d;
  d.id = id_of(n);
  d.agent = agent;
  d.color = colour;
  d.attention = attention;
  d.progress = progress;
  return d;
}

std::vector<Dot> dots() {
  // Session 2's 0.4 matches the 2 of 5 steps its row carries in rows() (2 / 5 = 0.4); change the
  // two together.
  return {dot(1, AgentKind::Claude, {244, 119, 63}, true), dot(2, AgentKind::Codex, {127, 203, 176}, false, 0.4f)};
}

Row row(std::uint8_t n, AgentKind agent, std::string title, std::optional<std::string> detail,
        std::optional<std::string> time) {
  Row r;
  r.id = id_of(n);
  r.agent = agent;
  r.title = std::move(title);
  r.detail = std::move(detail);
  r.time = std::move(time);
  return r;
}

std::vector<Row> rows() {
  Row asking = row(1, AgentKind::Claude, "voro · fix the login test", "Bash: rm -rf build", "2m");
  asking.approve = true;
  asking.attention = true;
  Row working = row(2, AgentKind::Codex, "site · new pricing page", "Editing src/pricing.tsx", "5m");
  working.busy = true;
  working.stop = true;
  // The row takes the pair of counts, where the dot for this session takes the fraction.
  working.progress = std::pair<std::uint32_t, std::uint32_t>{2, 5};
  Row idle = row(3, AgentKind::Shell, "shell · ~/src", std::nullopt, "1h");
  return {asking, working, idle};
}

Card permission() {
  Card c;
  c.title = "Claude · voro";
  c.ago = "now";
  c.dots = dots();
  c.body.value = CardBody::Permission{"Run a command", "rm -rf build", risk::Risk::Destructive};
  // First of two, with waiting() as the second; the total equals the number of dots.
  c.index = 1;
  c.total = 2;
  c.id = id_of(1);
  c.keys = true;
  c.agent = AgentKind::Claude;
  return c;
}

Card waiting() {
  Card c;
  c.title = "Codex · site";
  c.ago = "3m";
  c.dots = dots();
  c.body.value = CardBody::Waiting{"Done: the pricing page builds. Should I open a pull request?"};
  c.index = 2;
  c.total = 2;
  c.id = id_of(2);
  c.agent = AgentKind::Codex;
  return c;
}

}  // namespace

std::vector<Sample> samples() {
  std::vector<Sample> out;
  out.push_back({"hidden", View{View::Hidden{}}});
  out.push_back({"rest", View{View::Rest{}}});
  out.push_back({"dots", View{View::Dots{dots(), 0, 2, true}}});
  out.push_back({"card", View{permission()}});
  out.push_back({"card-waiting", View{waiting()}});
  out.push_back({"arrived", View{View::Arrived{{id_of(3)}, {AgentKind::Claude}, "Claude joined voro"}}});
  out.push_back({"asked", View{View::Asked{"Codex · site", "Which branch should the page go on?", id_of(2),
                                           AgentKind::Codex}}});
  out.push_back({"list", View{View::List{rows(), std::string("⌥Space"), 0, 1}}});
  out.push_back({"list-empty", View{View::List{{}, std::string("⌥Space"), 0, 0}}});
  out.push_back({"drop", View{View::Drop{rows(), 2}}});
  out.push_back({"voice", View{View::Voice{"Replying to Claude · voro", "Fix the login test and run it again",
                                                       "Terminal · ~/src/voro", 0}}});
  out.push_back({"access", View{View::Access{"Voro needs the microphone",
                                             "Allow the microphone so that you can talk to your agents."}}});
  out.push_back({"recording", View{View::Recording{"0:07", "Recording the screen", std::string("Esc"), false}}});
  out.push_back({"look", View{View::Look{"Screen look sent", "Claude · voro", "Recording · 0:12"}}});
  out.push_back({"note", View{View::Note{"Sent to Claude", true}}});
  return out;
}

}  // namespace gallery
