/*
 * Drives the island through present() and tick() and checks what comes out: the JSON records its
 * dump surface writes to a temporary folder, the layer tree with its animations, and the ZONE that
 * pointer handling reads. A present compares the new view and place with what is shown and becomes
 * an entrance, an update, a change, an exit or nothing. Follow-up work such as removing old
 * content or hiding the window waits for a deadline that tick() carries out. Time stands still
 * unless a test moves `t`, so deadlines can be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "menubar/island/controller/dump_surface.h"
#include "menubar/island/controller/events.h"
#include "menubar/island/controller/island.h"
#include "menubar/island/controller/record.h"
#include "menubar/island/draw/layer.h"
#include "menubar/island/layout/layout.h"
#include "menubar/island/layout/pango_measure.h"
#include "tests/support/temp_home.h"

namespace island {
namespace {

using json = nlohmann::json;
using model::Card;
using model::CardBody;
using model::Dot;
using model::Row;
using model::View;
using std::chrono::milliseconds;

// The last byte carries n, so the same n names the same session in a card, a dot and a row, and
// different n give different sessions.
proto::SessionId id_of(std::uint8_t n) {
  proto::SessionId id;
  id.bytes[0] = 0x5e;
  id.bytes[15] = n;
  return id;
}

std::vector<Dot> dots(std::size_t n = 2) {
  std::vector<Dot> out;
  for (std::size_t i = 0; i < n; ++i) {
    Dot d;
    d.id = id_of(static_cast<std::uint8_t>(i + 1));
    d.color = {244, 119, 63};
    out.push_back(d);
  }
  return out;
}

// Two cards made with different ids and no outcome differ in nothing else, which lets a test swap
// the subject while the layout stays the same.
Card card(std::uint8_t id, std::optional<std::string> outcome = std::nullopt) {
  Card c;
  c.title = "Claude · voro";
  c.ago = "now";
  c.dots = dots();
  c.body.value = CardBody::Permission{"Run a command", "rm -rf build", risk::Risk::Destructive};
  c.id = id_of(id);
  c.outcome = std::move(outcome);
  c.agent = proto::AgentKind::Claude;
  return c;
}

std::vector<Row> rows() {
  Row a;
  a.id = id_of(1);
  a.agent = proto::AgentKind::Claude;
  a.title = "voro · fix the login test";
  a.detail = "Bash: rm -rf build";
  a.approve = true;
  a.attention = true;
  Row b;
  b.id = id_of(2);
  b.agent = proto::AgentKind::Codex;
  b.title = "site · pricing";
  b.busy = true;
  return {a, b};
}

// The view holds two dots whatever the total is, so two totals differ in the count alone.
View dots_view(std::uint32_t total, bool attention = false) {
  return View{View::Dots{dots(2), 0, total, attention}};
}

// A screen with a camera housing 200 × 32 at the top centre of a 1512-wide screen.
const Place HOUSING{.flat = false, .room = true, .width = 200, .height = 32, .center_x = 756, .top = 982};
// A flat screen has no housing, hence the zero width and height; the island hangs from the point
// (960, 1055).
const Place FLAT{.flat = true, .room = true, .width = 0, .height = 0, .center_x = 960, .top = 1055};

std::vector<json> lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// The island reads `t` through a lambda that captures the fixture, so adding to `t` is all it
// takes to move its clock. The island is declared last and is therefore destroyed before the clock
// and the folder it uses.
struct Presenting : ::testing::Test {
  test_support::TempDir dir{"island-present"};
  Instant t = Instant{} + std::chrono::hours(1);
  std::unique_ptr<Island> island;

  Presenting() {
    ZONE = {};
    auto surface = DumpSurface::open(dir.path(), [] { return Point{}; });
    EXPECT_TRUE(surface) << surface.error().text();
    island = std::make_unique<Island>(std::move(*surface), [this] { return t; });
    // The tests pass this same measurer to layout::layout, so their expected sizes match the
    // island's own. It has to be in place before the first present.
    island->kit.measurer = layout::pango_measure();
  }

  // The file also holds window lines such as the hide record, which are dropped here. It is read
  // from the start on each call, so the result covers everything since the fixture was built.
  std::vector<json> records() {
    std::vector<json> out;
    for (json& line : lines(dir.read("island.jsonl")))
      if (line.contains("present")) out.push_back(std::move(line));
    return out;
  }
};

TEST_F(Presenting, EachViewKindHangsFromTheHousingWithItsLayoutLayersAndLabel) {
  // Hidden is left out, since presenting it is an exit and not a view to lay out.
  const std::vector<View> views = {
      View{View::Rest{}},
      dots_view(2, true),
      View{card(1)},
      View{View::Arrived{{id_of(3)}, {proto::AgentKind::Claude}, "Claude joined voro"}},
      View{View::Asked{"Codex · site", "Which branch?", id_of(2), proto::AgentKind::Codex}},
      View{View::List{rows(), std::string("Alt+Space"), 0, 1}},
      View{View::Drop{rows(), 2}},
      View{View::Voice{"Replying to Claude · voro", "Fix the login test", std::nullopt, 0}},
      View{View::Access{"Voro needs the microphone", "Allow the microphone."}},
      View{View::Recording{"0:07", "Recording the screen", std::string("Esc"), false}},
      View{View::Look{"Screen look sent", "Claude · voro", "Recording · 0:12"}},
      View{View::Note{"Sent to Claude", true}},
  };
  for (std::size_t i = 0; i < views.size(); ++i) {
    const View& view = views[i];
    SCOPED_TRACE(model::name(view));
    island->present(view, HOUSING, false, false);
    const std::optional<layout::Layout> laid = layout::layout(view, HOUSING, island->kit.measurer);
    ASSERT_TRUE(laid);
    // The panel leaves 44 points below the island but is never lower than 440: a layout 80 high
    // gives 440, one 500 high gives 544. Its width is fixed at 584, so an island 200 wide starts
    // at (584 - 200) / 2 = 192.
    const double C = std::max(laid->height + 44, 440.0);
    const double left = (584 - laid->width) / 2;

    const std::vector<json> seen = records();
    ASSERT_EQ(seen.size(), i + 1);
    const json& r = seen.back();
    // The first view enters. After that the kind depends on whether two neighbours in the list
    // have the same subject.
    EXPECT_EQ(r["present"], i == 0 ? "entrance" : same_subject(views[i - 1], view) ? "update" : "change");
    EXPECT_EQ(r["view"]["view"], model::name(view));
    EXPECT_EQ(r["layout"]["width"], laid->width);
    EXPECT_EQ(r["layout"]["height"], laid->height);
    EXPECT_EQ(r["label"], describe(view));
    // Screen y runs up, so the origin is the bottom edge: with C at 440 the frame is (464, 542,
    // 584, 440), and its top stays at 982 whatever the height.
    EXPECT_EQ(r["frame"], json::array({756 - 292, 982 - C, 584, C}));
    EXPECT_EQ(r["visible"], true);
    const auto& layers = r["layers"];
    auto has = [&](const char* path) { return std::find(layers.begin(), layers.end(), path) != layers.end(); };
    if (i == 0) {
      EXPECT_TRUE(has("root/body/fill")) << layers;
    }
    // Every change brings a new content layer.
    EXPECT_TRUE(has("root/body/holder/content")) << layers;

    EXPECT_EQ(ZONE.panel, (Zone::Box{756 - 292, 982 - C, 584, C}));
    // The area is in window points with y running down from the top edge, so an island that hangs
    // from the top has y 0.
    EXPECT_EQ(ZONE.area, (Zone::Box{left, 0, laid->width, laid->height}));
    ASSERT_TRUE(island->content);
    EXPECT_EQ(island->content->parent(), island->scene.holder.get());
    EXPECT_EQ(island->canvas, (draw::Size{584, C}));
    EXPECT_TRUE(island->shown && island->shown->view == view);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "island.png"));
}

TEST_F(Presenting, TheSameViewAtTheSamePlaceChangesNoLayer) {
  island->present(View{card(1)}, HOUSING, false, false);
  // With the clock moved on, a present that did restart something would not go unnoticed for
  // having the same begin time.
  t += milliseconds(50);
  const auto before = layer_states(*island->root);
  const std::size_t written = records().size();
  // The address is compared later, because content rebuilt from the same view would look the same.
  const draw::Layer* content = island->content.get();
  island->present(View{card(1)}, HOUSING, false, false);
  EXPECT_EQ(changed_layers(before, layer_states(*island->root)), std::vector<std::string>{});
  EXPECT_EQ(records().size(), written);
  EXPECT_EQ(island->content.get(), content);

  // Another place is a new entrance even for the same view.
  Place moved = HOUSING;
  moved.center_x += 300;
  island->present(View{card(1)}, moved, false, false);
  EXPECT_EQ(records().back()["present"], "entrance");
}

TEST_F(Presenting, AFirstEntranceGrowsOutOfTheHousingAndDropsTheContentIn) {
  island->present(View{card(1)}, HOUSING, false, false);
  const draw::Animation* grow = island->scene.fill->animation("path");
  ASSERT_TRUE(grow);
  EXPECT_EQ(grow->kind, draw::Animation::Kind::Spring);
  EXPECT_DOUBLE_EQ(grow->spring.stiffness, 330);
  EXPECT_DOUBLE_EQ(grow->spring.damping, 27);
  ASSERT_TRUE(grow->from_path);
  // It starts from the closed shape: the housing's own width, centred.
  double min_x = 1e9, max_x = -1e9;
  for (const auto& step : grow->from_path->steps())
    if (step.op != draw::Path::Op::Close) {
      min_x = std::min(min_x, step.p[step.op == draw::Path::Op::Curve ? 4 : 0]);
      max_x = std::max(max_x, step.p[step.op == draw::Path::Op::Curve ? 4 : 0]);
    }
  EXPECT_NEAR(max_x - min_x, 200, 1e-6);
  EXPECT_NEAR((min_x + max_x) / 2, 292, 1e-6);
  // Mask and shadow have to grow along with the fill, or the content would be clipped and shaded
  // by another outline.
  EXPECT_TRUE(island->scene.mask->animation("path"));
  EXPECT_TRUE(island->scene.shadow->animation("shadowPath"));
  ASSERT_FALSE(island->content->sublayers().empty());
  for (const draw::LayerRef& layer : island->content->sublayers()) {
    EXPECT_TRUE(layer->animation("in"));
    EXPECT_TRUE(layer->animation("drop"));
  }
  ASSERT_TRUE(island->unblur_at);
  // The blur timer is the one thing pending after an entrance, so it is also the next deadline.
  EXPECT_EQ(*island->unblur_at, t + milliseconds(600));
  EXPECT_EQ(island->next_deadline(), t + milliseconds(600));
}

TEST_F(Presenting, UnderReducedMotionNothingSpringsAndTheRootFadesIn) {
  island->present(View{card(1)}, HOUSING, true, false);
  EXPECT_FALSE(island->scene.fill->animation("path"));
  EXPECT_TRUE(island->root->animation("in"));
  EXPECT_TRUE(island->content->animation("in"));
  // The layers inside must not fall into place either; the content fades as a whole.
  for (const draw::LayerRef& layer : island->content->sublayers()) EXPECT_FALSE(layer->animation("drop"));
  EXPECT_FALSE(island->unblur_at);
}

TEST_F(Presenting, AnOldContentLeavesAfterItsFadeAndTheNextCardSlidesIn) {
  island->present(View{card(1)}, HOUSING, false, false);
  // This reference keeps the old content alive, so that its parent can still be checked after the
  // island has let go of it.
  draw::LayerRef first = island->content;
  t += milliseconds(20);
  island->present(View{card(2)}, HOUSING, false, false);
  ASSERT_EQ(island->leaving.size(), 1u);
  EXPECT_EQ(island->leaving[0].first, first);
  // The 180 ms count from the second present, not from the first.
  EXPECT_EQ(island->leaving[0].second, t + milliseconds(180));
  EXPECT_TRUE(island->content->animation("next"));
  EXPECT_EQ(first->parent(), island->scene.holder.get());

  // One millisecond short of the deadline the old content is still attached; the tick at exactly
  // 180 ms removes it.
  t += milliseconds(179);
  island->tick();
  EXPECT_EQ(first->parent(), island->scene.holder.get());
  t += milliseconds(1);
  island->tick();
  EXPECT_EQ(first->parent(), nullptr);
  EXPECT_TRUE(island->leaving.empty());
}

TEST_F(Presenting, TheCountRollsInFromTheSideItsTotalMovedTo) {
  struct Case {
    std::uint32_t from, to;
    double start;
  };
  // A rising total rolls in from +9 and a falling one from -9, each ending at its own place.
  for (const Case c : {Case{3, 4, 9}, Case{4, 3, -9}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    island->present(dots_view(c.from), HOUSING, false, false);
    t += milliseconds(10);
    island->present(dots_view(c.to), HOUSING, false, false);
    draw::LayerRef count = draw::sublayer(*island->content, "count");
    ASSERT_TRUE(count);
    const draw::Animation* roll = count->animation("roll");
    ASSERT_TRUE(roll);
    ASSERT_TRUE(roll->from);
    EXPECT_DOUBLE_EQ((*roll->from)[0], c.start);
    // Hiding between the cases makes the next one begin with a fresh entrance. The 400 ms are more
    // than the 350 ms of the exit, so the tick finishes it.
    island->present(View{View::Hidden{}}, std::nullopt, false, false);
    t += milliseconds(400);
    island->tick();
  }
}

TEST_F(Presenting, AnExitShrinksIntoTheHousingAndEndsAtItsDeadlineUnlessTakenBack) {
  island->present(View{card(1)}, HOUSING, false, false);
  t += milliseconds(100);
  island->present(View{View::Hidden{}}, HOUSING, false, false);
  EXPECT_EQ(records().back()["present"], "exit");
  EXPECT_EQ(island->hide_at, t + milliseconds(350));
  // The zone is emptied as soon as the exit starts, so pointer events no longer find the island
  // while it shrinks. `shown` stays set until the exit ends.
  EXPECT_EQ(ZONE, Zone{});
  EXPECT_EQ(island->content->model.opacity, 0);
  EXPECT_TRUE(island->shown);
  // A second exit does nothing more.
  const std::size_t written = records().size();
  // The first exit keeps its deadline. Restarting it here would let repeated Hidden views put off
  // the end.
  island->present(View{View::Hidden{}}, std::nullopt, false, false);
  EXPECT_EQ(records().size(), written);
  EXPECT_EQ(island->hide_at, t + milliseconds(350));

  // A real view before the deadline takes the exit back: a new entrance.
  t += milliseconds(100);
  island->present(View{card(1)}, HOUSING, false, false);
  // The pending hide must be dropped, or a later tick would close the window on the new card.
  EXPECT_FALSE(island->hide_at);
  EXPECT_EQ(records().back()["present"], "entrance");
  EXPECT_TRUE(island->scene.fill->animation("path"));

  island->present(View{View::Hidden{}}, HOUSING, false, false);
  const Instant end = *island->hide_at;
  // The window stays up until the deadline itself, and the tick that reaches it clears the shown
  // view and the content.
  t = end - milliseconds(1);
  island->tick();
  EXPECT_TRUE(island->surface->visible());
  t = end;
  island->tick();
  EXPECT_FALSE(island->surface->visible());
  EXPECT_FALSE(island->shown);
  EXPECT_FALSE(island->content);
  // The next entrance starts from a fully opaque root.
  EXPECT_EQ(island->root->model.opacity, 1);
  const std::vector<json> all = lines(dir.read("island.jsonl"));
  EXPECT_EQ(all.back(), (json{{"window", "hide"}}));
}

TEST_F(Presenting, OnAFlatScreenTheIslandFadesAsItShrinksToASmallPill) {
  island->present(View{card(1)}, FLAT, false, false);
  island->display();
  // Long enough for the entrance to be over, so the animations seen below belong to the exit.
  t += milliseconds(800);
  island->display();
  island->present(View{View::Hidden{}}, std::nullopt, false, false);
  EXPECT_TRUE(island->root->animation("out"));
  EXPECT_EQ(island->root->model.opacity, 0);
  ASSERT_TRUE(island->scene.fill->shape);
  double min_x = 1e9, max_x = -1e9;
  // The model's path is already the final pill, 120 wide. Moves and lines are enough to measure
  // it, and both keep their x at index 0.
  for (const auto& step : island->scene.fill->shape->path.steps())
    if (step.op == draw::Path::Op::Line || step.op == draw::Path::Op::Move) {
      min_x = std::min(min_x, step.p[0]);
      max_x = std::max(max_x, step.p[0]);
    }
  EXPECT_NEAR(max_x - min_x, 120, 1e-6);
}

TEST_F(Presenting, NextDeadlineIsTheEarliestTimerAndATickBeforeItChangesNothing) {
  EXPECT_FALSE(island->next_deadline());
  // Counted from the entrance, the exit starts at 10 ms and ends at 360 ms, while the unblur is
  // due at 600 ms.
  const Instant entrance = t;
  island->present(View{card(1)}, HOUSING, false, false);
  t += milliseconds(10);
  island->present(View{View::Hidden{}}, HOUSING, false, false);
  // The exit (350 ms) comes before the unblur (600 ms from the entrance).
  EXPECT_EQ(island->next_deadline(), t + milliseconds(350));
  const auto before = layer_states(*island->root);
  // Nothing is due yet, so a tick that comes early must leave the layers alone.
  island->tick();
  EXPECT_EQ(changed_layers(before, layer_states(*island->root)), std::vector<std::string>{});
  t += milliseconds(350);
  island->tick();
  EXPECT_FALSE(island->hide_at);
  EXPECT_FALSE(island->shown);
  // The end of the exit leaves the later timer pending.
  EXPECT_EQ(island->next_deadline(), entrance + milliseconds(600));
  t = entrance + milliseconds(600);
  // The unblur timer outlives the island it was set for, and this tick clears it although nothing
  // is shown any more.
  island->tick();
  EXPECT_FALSE(island->next_deadline());
}

}  // namespace
}  // namespace island
