/*
 * Turns layout items into layers and checks their frames, model values and animations, and in
 * places the painted pixels. Items are laid out from the top left with y downward, while layers
 * count y upward from the bottom, so many expected numbers are a flip against the height passed
 * in. A kit supplies the text measure and the image cache that the item layers draw on. The
 * control tests go on from there: a layer must have been displayed once before lighting it can
 * continue from what is on screen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/companion/brand.h"
#include "core/proto/session_parts.h"
#include "menubar/island/draw/animator.h"
#include "menubar/island/draw/items.h"
#include "menubar/island/draw/kit.h"
#include "menubar/island/draw/render.h"
#include "menubar/tests/island/draw/pixels.h"

namespace island::draw {
namespace {

using layout::Item;
using layout::Rect;
using testing::pixel;

// Every layer of a tree, the root first.
void walk(const Layer& layer, const std::function<void(const Layer&)>& visit) {
  // Parents come before their children. Sublayers alone are followed, so a layer used as a mask is
  // not visited.
  visit(layer);
  for (const LayerRef& child : layer.sublayers()) walk(*child, visit);
}

// A fixed metric: 5 points a byte in Body, 4 in Caption.
Kit fixed_kit() {
  // Two pixels a point, which is why a 16-point tile is expected to be 32 pixels wide further
  // down.
  Kit kit(2.0);
  kit.measurer = [](std::string_view text, layout::Font font) {
    // Counts bytes, not characters, and so keeps widths independent of the fonts installed on the
    // machine.
    return static_cast<double>(text.size()) * (font == layout::Font::Caption ? 4 : 5);
  };
  return kit;
}

TEST(BrandTile, EveryAgentHasATileInBothFormsAndNothingElseHasOne) {
  const char* ids[] = {"amp", "grok", "muse", "codex", "claude", "cursor", "opencode", "antigravity"};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    const auto dark = brand::tile(id, true), light = brand::tile(id, false);
    ASSERT_TRUE(dark && light);
    EXPECT_NE(*dark, *light);
    // Drawn by librsvg: the dark form is a dark square, the light one light,
    // each with its initial in the other tone at the middle.
    for (bool is_dark : {true, false}) {
      // Rasterised 64 pixels wide, so the sample at (6, 32) lies near the left edge at mid-height,
      // clear of the initial.
      ImageRef img = rasterise_svg(is_dark ? *dark : *light, 64);
      ASSERT_TRUE(img);
      const auto ground = pixel(*img, 6, 32);
      EXPECT_EQ(ground.a, 255);
      EXPECT_EQ(ground.r < 128, is_dark);
      // Counts pixels of the opposite tone in the middle 32 × 32. More than 40 of those 1024 have
      // to be the initial, which an empty square would fail.
      int ink = 0;
      for (int y = 16; y < 48; ++y)
        for (int x = 16; x < 48; ++x) ink += (pixel(*img, x, y).r < 128) != is_dark;
      EXPECT_GT(ink, 40);
    }
  }
  // The lookup is exact: a capital letter or a trailing space finds nothing, and neither does an
  // empty id.
  for (const char* other : {"shell", "custom", "Claude", "", "claude "}) EXPECT_FALSE(brand::tile(other, true)) << other;
}

TEST(Kit, SymbolsAreTintedRasterisedAtTheScaleAndCachedByNameTagAndSize) {
  Kit kit(2.0);
  ImageRef plus = kit.symbol("plus", "Primary", ink(layout::Ink::Primary), 14);
  ASSERT_TRUE(plus);
  // 14 points at two pixels each.
  EXPECT_EQ(plus->width, 28);
  EXPECT_EQ(kit.cached("plus-Primary-14"), plus);
  // Asking again must return the cached image, not draw another.
  EXPECT_EQ(kit.symbol("plus", "Primary", ink(layout::Ink::Primary), 14), plus);
  // The centre of the cross takes the ink.
  const auto centre = pixel(*plus, 14, 14);
  EXPECT_GT(centre.a, 200);
  EXPECT_NEAR(centre.r, 240, 2);  // 0.94 of white over the black template
  // The key holds the tag but not the colour itself, so two inks need two tags or the second would
  // get the first one's picture.
  ImageRef amber = kit.symbol("plus", "Amber", ink(layout::Ink::Amber), 12.5);
  ASSERT_TRUE(amber);
  EXPECT_TRUE(kit.cached("plus-Amber-12.5"));
  EXPECT_LT(pixel(*amber, 12, 12).b, 40);
  EXPECT_EQ(kit.cache_size(), 2u);
  EXPECT_FALSE(kit.symbol("no.such.symbol", "Primary", ink(layout::Ink::Primary), 14));
  // A symbol that does not exist leaves no entry behind.
  EXPECT_EQ(kit.cache_size(), 2u);
}

TEST(Kit, LayoutPathsAreFlippedIntoLayerCoordinates) {
  const std::vector<layout::PathOp> ops = {{layout::PathOp::MoveTo{1, 2}},
                                           {layout::PathOp::CurveTo{3, 4, 5, 6, 7, 8}},
                                           {layout::PathOp::Close{}}};
  // Adds 10 to x and takes y from 100, so (1, 2) becomes (11, 98). Control points are flipped like
  // end points: the second control's y of 6 gives 94 and the end's 8 gives 92.
  const Path p = path(ops, 10, 100);
  ASSERT_EQ(p.steps().size(), 3u);
  EXPECT_EQ(p.steps()[0].p[0], 11);
  EXPECT_EQ(p.steps()[0].p[1], 98);
  EXPECT_EQ(p.steps()[1].p[3], 94);
  EXPECT_EQ(p.steps()[1].p[5], 92);
  EXPECT_EQ(p.steps()[2].op, Path::Op::Close);
  EXPECT_TRUE(path(std::span<const layout::PathOp>(), 0, 0).empty());
  // Whole sizes lose their decimals, the form the cache keys above have: 14 beside 12.5.
  EXPECT_EQ(shortest(14.0), "14");
  EXPECT_EQ(shortest(12.5), "12.5");
}

TEST(ItemLayers, ABoxLandsAtTheFlippedFrame) {
  Kit kit = fixed_kit();
  LayerRef l = item_layer(kit, Item{Item::Chip{Rect{10, 4, 30, 20}}}, true, 100, 200);
  // x is 100 + 10. The bottom edge is what counts for y: 200 - 4 - 20 = 176.
  EXPECT_EQ(l->frame(), (Box{110, 176, 30, 20}));
}

TEST(ItemLayers, AHoverItemGivesItsInnermostItemsLayer) {
  Kit kit = fixed_kit();
  Item button{Item::Button{"Open", std::nullopt, Rect{0, 0, 60, 28}, false, false}};
  // Neither wrapper adds a layer of its own: the frame and the sheen found below are the button's,
  // at y = 100 - 28.
  Item twice{Item::Hover(Item{Item::Hover(button, 1, true)}, 2, false)};
  LayerRef l = item_layer(kit, twice, true, 0, 100);
  EXPECT_EQ(l->frame(), (Box{0, 72, 60, 28}));
  EXPECT_TRUE(sublayer(*l, "sheen"));
}

TEST(ItemLayers, AButtonPlacesItsLabelAndKeyHint) {
  Kit kit;
  // Fixed widths of 40 for the label and 20 for the hint make the placing below a matter of plain
  // arithmetic.
  kit.measurer = [](std::string_view text, layout::Font font) { return font == layout::Font::Body ? 40.0 : 20.0; };
  LayerRef l = item_layer(kit, Item{Item::Button{"Allow", std::string("⌘Y"), Rect{0, 0, 120, 28}, true, false}}, true, 0, 28);
  std::vector<Box> texts;
  for (const LayerRef& child : l->sublayers())
    if (child->text) texts.push_back(child->frame());
  ASSERT_EQ(texts.size(), 2u);
  // Label, a gap of 6 and hint make 40 + 6 + 20 = 66, centred in 120 from x = 27. The hint follows
  // at 27 + 40 + 6 = 73. Both boxes are a little wider than the measured text.
  EXPECT_EQ(texts[0], (Box{27, 6, 42, 16}));
  EXPECT_EQ(texts[1], (Box{73, 7, 26, 15}));
  EXPECT_DOUBLE_EQ(l->background.a, 0.95);
  // Half the height of 28, which makes the button a pill.
  EXPECT_DOUBLE_EQ(l->model.corner_radius, 14);
  // A primary button glows: its sheen is white and it has a shadow to fade in.
  EXPECT_DOUBLE_EQ(sublayer(*l, "sheen")->background.a, 1.0);
  EXPECT_DOUBLE_EQ(l->model.shadow_radius, 9);
}

TEST(ItemLayers, RingsFollowTheirSizeAndState) {
  Kit kit = fixed_kit();
  struct Case {
    const char* name;
    Item::Ring ring;
    std::size_t rings;
    double line_width, radius, last_end;
  };
  // The stroke stays inside the item: the radius is (16 - 1.6) / 2 = 7.2, or (28 - 2) / 2 = 13.
  // One ring is the bare track, two are track and arc. Progress is clamped, so 1.7 draws a full
  // arc and -0.2 an arc of no length. An alert overrides both progress and spinning and leaves a
  // single ring.
  const Case cases[] = {
      {"16 pt track", {std::nullopt, Rect{0, 0, 16, 16}, false, false}, 1, 1.6, 7.2, 1},
      {"28 pt track", {std::nullopt, Rect{0, 0, 28, 28}, false, false}, 1, 2.0, 13, 1},
      {"progress past the end", {1.7f, Rect{0, 0, 16, 16}, false, false}, 2, 1.6, 7.2, 1},
      {"progress below zero", {-0.2f, Rect{0, 0, 16, 16}, false, false}, 2, 1.6, 7.2, 0},
      {"spinning", {std::nullopt, Rect{0, 0, 16, 16}, true, false}, 2, 1.6, 7.2, 0.3},
      {"alert wins", {0.5f, Rect{0, 0, 16, 16}, true, true}, 1, 1.6, 7.2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerRef l = item_layer(kit, Item{c.ring}, true, 0, 16);
    ASSERT_EQ(l->sublayers().size(), c.rings);
    // The last layer is the arc where there is one, and otherwise the single ring.
    const Layer& last = *l->sublayers().back();
    EXPECT_DOUBLE_EQ(last.model.line_width, c.line_width);
    EXPECT_DOUBLE_EQ(last.model.stroke_end, c.last_end);
    // The arc starts at the top: (s/2, s/2 + radius).
    const Path::Step& first = last.shape->path.steps().front();
    EXPECT_NEAR(first.p[0], c.ring.rect.w / 2, 1e-9);
    // In the ring's own coordinates y is upward, so a 16-point ring starts at (8, 15.2).
    EXPECT_NEAR(first.p[1] - c.ring.rect.w / 2, c.radius, 1e-9);
    if (c.ring.alert) {
      EXPECT_EQ(last.shape->stroke, (Colour{1.0, 159 / 255.0, 10 / 255.0, 1.0}));
      EXPECT_TRUE(last.animation("breathe"));
    }
  }
}

TEST(ItemLayers, WithoutMotionNoItemLoopsOrEntersAndTheCheckIsComplete) {
  Kit kit = fixed_kit();
  const std::vector<Item> items = {
      Item{Item::Ring{std::nullopt, Rect{0, 0, 16, 16}, false, true}},
      Item{Item::Ring{std::nullopt, Rect{0, 0, 16, 16}, true, false}},
      Item{Item::Check{Rect{0, 0, 18, 18}}},
      Item{Item::Dashed{Rect{0, 0, 200, 80}}},
  };
  std::size_t moving = 0;
  for (const Item& item : items) {
    // The same items are built with motion as well, and their animations counted, so that the
    // empty lists on the next line mean something.
    walk(*item_layer(kit, item, true, 0, 100), [&](const Layer& l) { moving += l.animations().size(); });
    walk(*item_layer(kit, item, false, 0, 100), [&](const Layer& l) { EXPECT_TRUE(l.animations().empty()); });
  }
  LayerRef check = item_layer(kit, items[2], false, 0, 100);
  // Without an animation to draw the tick or pop the badge, the model values themselves must
  // already be the finished state.
  EXPECT_DOUBLE_EQ(check->sublayers()[1]->model.stroke_end, 1);
  EXPECT_DOUBLE_EQ((*check->sublayers()[0]->key("transform.scale"))[0], 1);
  EXPECT_EQ(moving, 5u);  // breathe, spin, draw and pop, march
}

TEST(ItemLayers, AgentTilesComeFromTheKitsCacheAndKindsWithoutATileShowTheMark) {
  Kit kit = fixed_kit();
  LayerRef claude = item_layer(kit, Item{Item::Agent{Rect{10, 10, 16, 16}, proto::AgentKind::Claude, true}}, true, 0, 100);
  // The backing reaches 2 points past the item on each side: x is 10 - 2, y is 100 - 10 - 16 - 2 =
  // 72, and the size grows from 16 to 20.
  EXPECT_EQ(claude->frame(), (Box{8, 72, 20, 20}));
  ASSERT_EQ(claude->sublayers().size(), 2u);  // backing, then tile
  EXPECT_DOUBLE_EQ(claude->sublayers()[0]->model.corner_radius, 4 + 1.5);
  const ImageRef tile = claude->sublayers()[1]->contents;
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->width, 32);
  EXPECT_EQ(kit.cached("logo-Claude-16"), tile);
  // The backing is not part of the cache key, so a tile without one shares the image.
  LayerRef again = item_layer(kit, Item{Item::Agent{Rect{0, 0, 16, 16}, proto::AgentKind::Claude, false}}, true, 0, 100);
  EXPECT_EQ(again->sublayers().back()->contents, tile);

  // A shell has no brand tile: the mark in its brand colour (#5c5b66).
  LayerRef shell = item_layer(kit, Item{Item::Agent{Rect{0, 0, 16, 16}, proto::AgentKind::Shell, false}}, true, 0, 100);
  const ImageRef mark = shell->sublayers().back()->contents;
  ASSERT_TRUE(mark);
  EXPECT_TRUE(kit.cached("logo-Shell-16"));
  int coloured = 0;
  for (int y = 0; y < mark->height; ++y)
    for (int x = 0; x < mark->width; ++x) {
      const auto p = pixel(*mark, x, y);
      // Only fully opaque pixels can be compared exactly; along smoothed edges the coverage
      // varies.
      coloured += p.a == 255 && p.r == 0x5c && p.g == 0x5b && p.b == 0x66;
    }
  EXPECT_GT(coloured, 100);
}

TEST(Controls, LightingAndPressingSetTheirTargetsAndContinueFromTheScreen) {
  double t = 10;
  Animator animator([&] { return t; });
  Kit kit = fixed_kit();
  struct Case {
    const char* name;
    bool primary, lit, pressed;
    double scale, sheen, glow;
  };
  // Pressed wins over lit for the scale, 0.94 against 1.045. A plain control answers through its
  // sheen and a primary one through its shadow, so in each row at least one of the two stays at 0.
  const Case cases[] = {
      {"plain lit", false, true, false, 1.045, 1, 0},       {"plain pressed", false, true, true, 0.94, 1, 0},
      {"plain at rest", false, false, false, 1.0, 0, 0},   {"primary lit", true, true, false, 1.045, 0, 0.32},
      {"primary lit and pressed", true, true, true, 0.94, 0, 0.32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Item item{Item::Button{"Go", std::nullopt, Rect{0, 0, 60, 28}, c.primary, false}};
    Control control{item_layer(kit, item, true, 0, 28), Rect{0, 0, 60, 28}, c.primary};
    // Puts the control on screen first, so that there is a presented scale of 1.0 for the spring
    // to start from.
    animator.display(*control.layer);
    light_control(control, c.lit, c.pressed, true);
    const Layer& l = *control.layer;
    const LayerRef s = sublayer(l, "sheen");
    EXPECT_DOUBLE_EQ((*l.key("transform.scale"))[0], c.scale);
    EXPECT_DOUBLE_EQ(s->model.opacity, c.sheen);
    EXPECT_DOUBLE_EQ(l.model.shadow_opacity, c.glow);
    ASSERT_TRUE(l.animation("scale"));
    // A press uses the stiffer spring; lighting and returning to rest share the other.
    EXPECT_EQ(l.animation("scale")->spring.stiffness, c.pressed ? 600 : 520);
    EXPECT_EQ(l.animation("scale")->from, Value(1.0));  // what was on screen
    EXPECT_EQ(s->animation("opacity") != nullptr, !c.primary);
    // Halfway through, a second change starts from what is on screen then.
    t += 0.05;
    // Read before the second change, because that call replaces the running spring and with it the
    // value on screen.
    const double shown = *presented(l, "transform.scale");
    light_control(control, false, false, true);
    EXPECT_DOUBLE_EQ((*l.animation("scale")->from)[0], shown);
    t += 5;
  }
}

TEST(Controls, HoverGroupsShowTheirRowsLayers) {
  struct Case {
    bool hovering;
    std::size_t row;
    std::vector<double> opacities;  // of the layers below, in order
  };
  // The names are read as hover, row, and whether the layer belongs to the hovered state. A row of
  // x matches none, +2 counts as row 2, and a name without the third part is no hover layer.
  const char* names[] = {"hover-0-true", "hover-0-false", "hover-2-true", "hover-x-true", "hover-+2-false", "hover-3", "other"};
  // A true layer shows while its own row is hovered, a false layer at all other times. With row 2
  // hovered, the false layer of row 0 therefore stays visible.
  const Case cases[] = {
      {false, 0, {0, 1, 0, 0, 1, 0.5, 0.5}},
      {true, 2, {0, 1, 1, 0, 0, 0.5, 0.5}},
      {true, 0, {1, 0, 0, 0, 1, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hovering << " " << c.row);
    LayerRef root = Layer::make();
    for (const char* n : names) {
      LayerRef l = Layer::make(n);
      // A value that hover_groups does not set by itself, so 0.5 afterwards marks a layer it left
      // alone.
      l->model.opacity = 0.5;
      root->add_sublayer(l);
    }
    hover_groups(*root, c.hovering, c.row, false);
    for (std::size_t i = 0; i < c.opacities.size(); ++i)
      EXPECT_DOUBLE_EQ(root->sublayers()[i]->model.opacity, c.opacities[i]) << names[i];
  }
}

TEST(Controls, AContentLayerGroupsHoverItemsAndListsItsControls) {
  Kit kit = fixed_kit();
  layout::Layout layout;
  layout.width = 300;
  layout.height = 60;
  layout.items.push_back(Item{Item::Text{"Title", Rect{10, 10, 100, 18}, layout::Align::Left, layout::Font::Heading,
                                         layout::Ink::Primary}});
  layout.items.push_back(Item{Item::Hover(Item{Item::Symbol{"arrow.up.forward", Rect{200, 10, 26, 26}, layout::Ink::Primary}}, 0, true)});
  layout.items.push_back(Item{Item::Hover(Item{Item::Text{"2 min ago", Rect{200, 10, 60, 16}, layout::Align::Right,
                                                          layout::Font::Caption, layout::Ink::Faint}},
                                          0, false)});
  // Belongs to the same row and state as the arrow, so it joins that group even though a layer of
  // the other state stands between them.
  layout.items.push_back(Item{Item::Hover(Item{Item::Symbol{"stop.fill", Rect{170, 10, 26, 26}, layout::Ink::Primary}}, 0, true)});
  layout.items.push_back(Item{Item::Button{"Allow", std::nullopt, Rect{10, 30, 80, 28}, true, false}});
  // The left margin centres the layout: (584 - 300) / 2 = 142. The 80 is the canvas height that y
  // is flipped against.
  const Content content = content_layer(kit, layout, true, 142, 80, 584);
  // Title, the hovered group with both symbols, the resting group and the button.
  ASSERT_EQ(content.layer->sublayers().size(), 4u);
  EXPECT_EQ(content.layer->sublayers()[1]->name, "hover-0-true");
  EXPECT_DOUBLE_EQ(content.layer->sublayers()[1]->model.opacity, 0);
  EXPECT_EQ(content.layer->sublayers()[1]->sublayers().size(), 2u);
  EXPECT_EQ(content.layer->sublayers()[2]->name, "hover-0-false");
  EXPECT_DOUBLE_EQ(content.layer->sublayers()[2]->model.opacity, 1);
  ASSERT_EQ(content.controls.size(), 3u);
  EXPECT_TRUE(content.controls[2].glow);
  // Control rectangles stay in the layout's own coordinates, without the margin of 142 or the
  // flip, and follow the order of the items.
  EXPECT_EQ(content.controls[0].rect, (Rect{200, 10, 26, 26}));

  // Painted: the primary button's white pill sits where the layout put it.
  LayerRef canvas = Layer::make();
  canvas->set_frame({0, 0, 584, 80});
  canvas->background = Colour::black(1);
  canvas->add_sublayer(content.layer);
  const Image img = paint_image(*canvas, {584, 80}, 1);
  // Halfway along the button but 3 pixels below its top edge, so the label is not hit.
  EXPECT_GT(pixel(img, 142 + 10 + 40, 30 + 3).r, 230);
  int label = 0;  // the label's black inside the pill
  for (int y = 30 + 8; y < 30 + 20; ++y)
    for (int x = 142 + 10 + 20; x < 142 + 10 + 60; ++x) label += pixel(img, x, y).r < 100;
  EXPECT_GT(label, 10);
  EXPECT_EQ(pixel(img, 142 + 200 + 13, 10 + 13).r, 0);    // the hover symbol is hidden
}

}  // namespace
}  // namespace island::draw
