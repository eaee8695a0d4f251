// island-gallery: draws the island's views and the mascot's moods and hats
// into a folder, a PNG and a JSON file each, for looking at by eye and for
// tests that read them back.
//
//   island-gallery --out <dir>
//
// Views: every sample of views.h laid out on a screen with a camera housing
// (1512 × 982, inset 32, free areas 660 and 660) and on a flat one, texts
// measured and set in DejaVu. "<place>-<view>.png" is the island on its
// canvas hanging from the housing (or the menu bar), the mascot on its
// perch; "<place>-<view>.json" the layout. A view the place does not show
// (Hidden; the bare housing and the dots on a flat screen) gets its JSON
// with a null layout and no picture.
// Mascot: "mascot-<mood>.png/json" for each of the ten moods, and
// "mascot-hat-<hat>.png/json" for each hat, "mascot-spray-<spray>.png/json"
// for each one-off particle spray just after its burst (the steady "zzz" is
// in the asleep mood's picture).
// "index.json" lists every file written with its size; each is also printed
// on its own line. Exits 1 naming the file it could not write.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "menubar/island/draw/animator.h"
#include "menubar/island/draw/items.h"
#include "menubar/island/draw/kit.h"
#include "menubar/island/draw/render.h"
#include "menubar/island/layout/layout.h"
#include "menubar/island/layout/pango_measure.h"
#include "menubar/island/mascot/mascot.h"
#include "menubar/island/model/place.h"
#include "tests/support/island-gallery/views.h"

namespace {

namespace fs = std::filesystem;
namespace draw = island::draw;
namespace mascot = island::mascot;
using nlohmann::ordered_json;

constexpr double kScale = 2;  // pixels a point, as on the housing screen
constexpr double kMedia = 1000;  // the gallery's fixed media time

// What was written, for index.json.
struct Written {
  std::string file;
  int width = 0, height = 0;  // pixels; 0 for JSON
};

class Gallery {
 public:
  explicit Gallery(fs::path out) : out_(std::move(out)) {}

  bool json(const std::string& name, const ordered_json& body) {
    const fs::path file = out_ / name;
    const fs::path part = out_ / (name + ".part");
    {
      std::ofstream f(part, std::ios::binary | std::ios::trunc);
      f << body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
      if (!f.flush()) return fail(file, "could not write");
    }
    std::error_code ec;
    fs::rename(part, file, ec);
    if (ec) return fail(file, ec.message());
    return note({name, 0, 0});
  }

  // `at`: a media time to draw the presentation of; none for model values.
  bool png(const std::string& name, const draw::Layer& root, draw::Size canvas, std::optional<double> at = {}) {
    const fs::path file = out_ / name;
    if (Status s = draw::write_png(root, canvas, kScale, file, at); !s) return fail(file, s.error().text());
    return note({name, static_cast<int>(std::lround(canvas.width * kScale)),
                 static_cast<int>(std::lround(canvas.height * kScale))});
  }

  bool index() {
    ordered_json files = ordered_json::array();
    for (const Written& w : written_) {
      ordered_json f{{"file", w.file}};
      if (w.width > 0) f["width"] = w.width, f["height"] = w.height;
      files.push_back(f);
    }
    return json("index.json", ordered_json{{"files", files}});
  }

 private:
  bool note(Written w) {
    std::printf("%s\n", (out_ / w.file).c_str());
    written_.push_back(std::move(w));
    return true;
  }
  static bool fail(const fs::path& file, const std::string& why) {
    std::fprintf(stderr, "island-gallery: %s: %s\n", file.c_str(), why.c_str());
    return false;
  }

  fs::path out_;
  std::vector<Written> written_;
};

struct Site {
  const char* name;
  island::Screen screen;
};

// The 14-inch screen with its camera housing, and the same screen flat (a
// 24-point menu bar, no housing), at 2 pixels a point.
std::vector<Site> sites() {
  return {{"housing", island::Screen{{0, 0, 1512, 982}, {0, 0, 1512, 950}, 32, 660, 660, 2}},
          {"flat", island::Screen{{0, 0, 1512, 982}, {0, 0, 1512, 958}, 0, 0, 0, 2}}};
}

draw::LayerRef box(draw::Box frame, draw::Colour colour, double radius = 0) {
  draw::LayerRef l = draw::Layer::make();
  l->set_frame(frame);
  l->background = colour;
  l->model.corner_radius = radius;
  return l;
}

// Seats the figure with its centre at (x, y) of its parent, `size` points
// across, shown.
void seat(mascot::Mascot& m, double x, double y, double size) {
  m.at = mascot::Mascot::At{x, y, size / 100};
  m.root->model.position = {x, y};
  draw::set_key(*m.root, "transform.scale.x", size / 100);
  draw::set_key(*m.root, "transform.scale.y", size / 100);
  m.root->model.opacity = 1;
  for (const draw::LayerRef& e : {m.burst, m.steady}) {
    e->emitter->position = {x, y};
    e->emitter->scale = std::clamp(size / 100 / 0.68, 0.45, 1.0);
    // Long enough ago that a steady stream has filled in.
    e->emitter->begin_time = kMedia - 6;
  }
}

void add_figure(draw::Layer& parent, mascot::Mascot& m) {
  parent.add_sublayer(m.root);
  parent.add_sublayer(m.burst);
  parent.add_sublayer(m.steady);
}

// The island of `layout` hanging from the top of its canvas: the desktop's
// menu bar with the housing behind it, the black outline, the items and the
// mascot on its perch.
draw::LayerRef island_picture(draw::Kit& kit, const island::layout::Layout& layout, const island::Place& place,
                              const island::layout::Canvas& canvas) {
  const double w = canvas.width, h = canvas.height;
  draw::LayerRef root = box({0, 0, w, h}, {0.17, 0.19, 0.23, 1});
  const double bar = place.flat ? 0 : place.height;
  if (bar > 0) {
    root->add_sublayer(box({0, h - bar, w, bar}, {0.32, 0.34, 0.38, 1}));
    root->add_sublayer(box({(w - place.width) / 2, h - bar, place.width, bar}, draw::Colour::black(1)));
  }
  draw::LayerRef shape = draw::Layer::make("island");
  shape->set_frame({0, 0, w, h});
  shape->shape.emplace();
  const auto outline = island::layout::outline(layout.width, layout.height, layout.radius);
  shape->shape->path = draw::path({outline.begin(), outline.end()}, canvas.left, h);
  shape->shape->fill = draw::Colour::black(1);
  root->add_sublayer(shape);
  draw::Content content = draw::content_layer(kit, layout, false, canvas.left, h, w);
  root->add_sublayer(content.layer);
  return root;
}

bool draw_views(Gallery& g, draw::Kit& kit) {
  const island::layout::Measure measure = island::layout::pango_measure();
  for (const Site& site : sites()) {
    const island::Place place = island::place_on(site.screen);
    for (const gallery::Sample& sample : gallery::samples()) {
      const std::string stem = std::string(site.name) + "-" + sample.file;
      const std::optional<island::layout::Layout> laid = island::layout::layout(sample.view, place, measure);
      ordered_json body{{"view", island::model::name(sample.view)},
                        {"place", site.name},
                        {"describe", island::describe(sample.view)},
                        {"layout", laid ? island::layout::to_json(*laid) : ordered_json()}};
      if (!g.json(stem + ".json", body)) return false;
      if (!laid) continue;
      const island::layout::Canvas canvas = island::layout::canvas_for(*laid);
      draw::LayerRef root = island_picture(kit, *laid, place, canvas);
      if (laid->perch) {
        const island::layout::Rect& r = laid->perch->rect;
        mascot::Mascot m = mascot::Mascot::create(kit, 2);
        m.large = laid->perch->large;
        seat(m, canvas.left + r.x + r.w / 2, canvas.height - r.y - r.h / 2, r.w);
        m.wear(static_cast<mascot::Mood>(laid->perch->pose), false);
        add_figure(*root, m);
      }
      if (!g.png(stem + ".png", *root, {canvas.width, canvas.height})) return false;
    }
  }
  return true;
}

ordered_json face_json(const mascot::Face& f) {
  static const char* mouths[] = {"None", "Smile", "Grin", "O", "Wavy", "Flat"};
  static const char* eyes[] = {"Open", "Joy", "Rest", "Squeeze", "Spiral"};
  return ordered_json{{"mouth", mouths[static_cast<int>(f.mouth.kind)]},
                      {"eye_scale", {f.eye_scale.first, f.eye_scale.second}},
                      {"eye_shift", {f.eye_shift.first, f.eye_shift.second}},
                      {"cheeks", f.cheeks},
                      {"glow", f.glow},
                      {"eyes", {eyes[static_cast<int>(f.eyes[0])], eyes[static_cast<int>(f.eyes[1])]}},
                      {"drop", f.drop},
                      {"badge", f.badge},
                      {"stars", f.stars},
                      {"zzz", f.zzz},
                      {"blink", f.blink},
                      {"drift", f.drift}};
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The figure alone on the island's black, 120 points across.
bool draw_mascot(Gallery& g, draw::Kit& kit) {
  constexpr double kSide = 180;
  auto picture = [&](mascot::Mood mood, std::optional<mascot::Hat> hat, const std::string& stem,
                     ordered_json body) {
    draw::LayerRef root = box({0, 0, kSide, kSide}, draw::Colour::black(1));
    mascot::Mascot m = mascot::Mascot::create(kit, 2);
    m.large = true;
    seat(m, kSide / 2, kSide / 2 - 6, 120);
    m.put_on(hat);
    // Worn with motion, so that the asleep figure breathes out its zzz;
    // the picture shows the model values, where every move has settled.
    m.wear(mood, true);
    add_figure(*root, m);
    return g.json(stem + ".json", body) && g.png(stem + ".png", *root, {kSide, kSide});
  };
  for (std::size_t i = 0; i < mascot::kMoods; ++i) {
    const auto mood = static_cast<mascot::Mood>(i);
    const std::string name = mascot::name(mood);
    if (!picture(mood, std::nullopt, "mascot-" + lower(name),
                 ordered_json{{"mood", name}, {"face", face_json(mascot::face_of(mood))}}))
      return false;
  }
  const std::pair<mascot::Hat, const char*> hats[] = {{mascot::Hat::Witch, "Witch"},
                                                      {mascot::Hat::Santa, "Santa"},
                                                      {mascot::Hat::Party, "Party"},
                                                      {mascot::Hat::Nightcap, "Nightcap"}};
  for (const auto& [hat, name] : hats) {
    const mascot::Mood mood = hat == mascot::Hat::Nightcap ? mascot::Mood::Asleep : mascot::Mood::Happy;
    if (!picture(mood, hat, "mascot-hat-" + lower(name),
                 ordered_json{{"hat", name}, {"mood", mascot::name(mood)}, {"parts", mascot::parts(hat).size()}}))
      return false;
  }
  return true;
}

// Each one-off particle spray a moment after it bursts from the figure: the burst
// emitter given the recipe's cells at a design point, giving birth for the
// burst's length, drawn at its presentation 0.35 s later.
bool draw_sprays(Gallery& g, draw::Kit& kit) {
  constexpr double kSide = 180, kAfter = 0.35;
  struct Burst {
    const char* name;
    std::vector<draw::EmitterCell> mascot::Sprays::*cells;
    double x, y, duration;
  };
  const Burst bursts[] = {{"confetti", &mascot::Sprays::confetti, 50, 30, 0.16},
                          {"hearts", &mascot::Sprays::hearts, 62, 24, 0.1},
                          {"sparkles", &mascot::Sprays::sparkles, 50, 40, 0.12}};
  for (const Burst& b : bursts) {
    draw::LayerRef root = box({0, 0, kSide, kSide}, draw::Colour::black(1));
    mascot::Mascot m = mascot::Mascot::create(kit, 2);
    seat(m, kSide / 2, kSide / 2 - 6, 120);
    m.wear(mascot::Mood::Happy, false);
    const mascot::Mascot::At at = *m.at;
    draw::Emitter& e = *m.burst->emitter;
    e.cells = m.sprays.*b.cells;
    e.position = {at.x + (b.x - 50) * at.scale, at.y + (50 - b.y) * at.scale};
    e.begin_time = kMedia;
    m.burst->add("burst", draw::tween("birthRate", 1, 1, b.duration, 0));
    add_figure(*root, m);
    const std::string stem = std::string("mascot-spray-") + b.name;
    if (!g.json(stem + ".json", ordered_json{{"spray", b.name}, {"cells", e.cells.size()}, {"at", kAfter}}) ||
        !g.png(stem + ".png", *root, {kSide, kSide}, kMedia + kAfter))
      return false;
  }
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: island-gallery --out <dir>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--out") != 0) return usage();
  const fs::path out = argv[2];
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "island-gallery: %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  // A fixed clock: the same gallery every run.
  draw::Animator animator([] { return kMedia; });
  draw::Kit kit(kScale);
  Gallery g(out);
  if (!draw_views(g, kit) || !draw_mascot(g, kit) || !draw_sprays(g, kit) || !g.index()) return 1;
  return 0;
}
