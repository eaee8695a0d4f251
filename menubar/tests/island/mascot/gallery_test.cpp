// island-gallery run into a temporary folder: every file its index lists is
// there, every picture has the size listed, and a few pixels show that the
// island and the mascot were drawn where and as they should be.
#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cairo.h>

#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One picture read back; pixels in top-left pixel coordinates.
class Png {
 public:
  explicit Png(const fs::path& file) : surface_(cairo_image_surface_create_from_png(file.c_str())) {}
  ~Png() { cairo_surface_destroy(surface_); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;

  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  struct Rgb {
    int r, g, b;
  };
  Rgb at(double x, double y) const {
    const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    const auto* row = cairo_image_surface_get_data(surface_) + py * cairo_image_surface_get_stride(surface_);
    const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[px];
    return {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
  }

 private:
  cairo_surface_t* surface_;
};

bool dark(Png::Rgb c) { return c.r < 40 && c.g < 40 && c.b < 40; }
bool cream(Png::Rgb c) { return c.r > 235 && c.g > 230 && c.b > 215; }

json read_json(const fs::path& file) {
  std::ifstream f(file);
  return json::parse(f, nullptr, false);
}

class GalleryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("island-gallery");
    runner::Command c;
    c.program = VORO_ISLAND_GALLERY;
    c.args = {"--out", (dir_->path() / "isl").string()};
    c.timeout = std::chrono::minutes(5);
    auto done = runner::run(c);
    ASSERT_TRUE(done) << done.error().text();
    ASSERT_EQ(0, done->code.value_or(-1)) << done->err;
    out_ = dir_->path() / "isl";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static test_support::TempDir* dir_;
  static fs::path out_;
};
test_support::TempDir* GalleryTest::dir_ = nullptr;
fs::path GalleryTest::out_;

TEST_F(GalleryTest, WritesEveryFileItListsAtItsSize) {
  const json index = read_json(out_ / "index.json");
  ASSERT_TRUE(index.is_object());
  std::set<std::string> listed;
  for (const json& f : index["files"]) {
    const std::string name = f["file"];
    SCOPED_TRACE(name);
    listed.insert(name);
    ASSERT_TRUE(fs::is_regular_file(out_ / name));
    if (name.ends_with(".png")) {
      Png png(out_ / name);
      ASSERT_TRUE(png.ok());
      EXPECT_EQ(f["width"].get<int>(), png.width());
      EXPECT_EQ(f["height"].get<int>(), png.height());
    } else {
      EXPECT_FALSE(read_json(out_ / name).is_discarded());
    }
  }
  // Every view on both screens has its layout; every one shown there its picture.
  const char* views[] = {"hidden", "rest", "dots", "card", "card-waiting", "arrived", "asked",
                         "list", "list-empty", "drop", "voice", "access", "recording", "look", "note"};
  for (const char* place : {"housing", "flat"})
    for (const char* view : views) {
      const std::string stem = std::string(place) + "-" + view;
      EXPECT_TRUE(listed.count(stem + ".json")) << stem;
      const bool shown = std::string(view) != "hidden" &&
                         !(std::string(place) == "flat" && (std::string(view) == "rest" || std::string(view) == "dots"));
      EXPECT_EQ(shown, listed.count(stem + ".png") == 1) << stem;
    }
  for (const char* mood : {"idle", "busy", "alert", "happy", "surprised", "worried", "asleep", "giggly", "wink", "dizzy"})
    EXPECT_TRUE(listed.count(std::string("mascot-") + mood + ".png")) << mood;
  for (const char* hat : {"witch", "santa", "party", "nightcap"})
    EXPECT_TRUE(listed.count(std::string("mascot-hat-") + hat + ".png")) << hat;
  for (const char* spray : {"confetti", "hearts", "sparkles"})
    EXPECT_TRUE(listed.count(std::string("mascot-spray-") + spray + ".png")) << spray;
}

TEST_F(GalleryTest, TheCardHangsFromTheHousingWithAllowAndDeny) {
  const json card = read_json(out_ / "housing-card.json")["layout"];
  std::set<std::string> labels;
  for (const json& item : card["items"])
    if (item["kind"] == "Button") labels.insert(item["label"].get<std::string>());
  EXPECT_TRUE(labels.count("Allow") && labels.count("Deny"));

  Png png(out_ / "housing-card.png");
  ASSERT_TRUE(png.ok());
  const double s = 2;  // pixels a point
  const double left = card["canvas"]["left"], width = card["width"], height = card["height"];
  // Black inside the body, beside the content; the desktop outside the
  // body's inset edge and below the island.
  EXPECT_TRUE(dark(png.at((left + 10) * s, height / 2 * s)));
  EXPECT_FALSE(dark(png.at((left + 3) * s, (height - 3) * s)));
  EXPECT_FALSE(dark(png.at((left + width / 2) * s, (height + 8) * s)));
}

TEST_F(GalleryTest, EachMoodShowsItsFace) {
  // The figure is seated 120 points across, its centre at (90, 84) of a
  // 180-point square (y up): design point (x, y) → pixel.
  auto pixel = [](double x, double y) {
    return std::pair{(90 + (x - 50) * 1.2) * 2, (180 - (84 + (50 - y) * 1.2)) * 2};
  };
  struct Case {
    const char* mood;
    double x, y;
    const char* want;  // "dark", "cream" or "blush"
  };
  const Case cases[] = {
      {"idle", 42, 43, "dark"},       // the open eye
      {"asleep", 42, 43, "cream"},    // closed: the eye is a thin curve below
      {"idle", 50, 55.7, "cream"},    // no mouth
      {"surprised", 50, 55.7, "dark"},  // the round mouth
      {"idle", 50, 66, "cream"},      // the hull's bowl
      {"giggly", 35.5, 53.5, "blush"},
      {"idle", 35.5, 53.5, "cream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mood) + " at " + std::to_string(c.x) + ", " + std::to_string(c.y));
    Png png(out_ / (std::string("mascot-") + c.mood + ".png"));
    ASSERT_TRUE(png.ok());
    const auto [px, py] = pixel(c.x, c.y);
    const Png::Rgb got = png.at(px, py);
    if (std::string(c.want) == "dark") EXPECT_TRUE(dark(got)) << got.r << " " << got.g << " " << got.b;
    else if (std::string(c.want) == "cream") EXPECT_TRUE(cream(got)) << got.r << " " << got.g << " " << got.b;
    else EXPECT_GT(got.r - got.g, 30) << got.r << " " << got.g << " " << got.b;
  }
}

TEST_F(GalleryTest, HeartsRiseAboveTheRoof) {
  // The hearts burst from beside the roof and float up: some of their red
  // shows above the figure, where nothing else is drawn.
  Png png(out_ / "mascot-spray-hearts.png");
  ASSERT_TRUE(png.ok());
  int red = 0;
  for (int y = 0; y < 110; ++y)
    for (int x = 0; x < png.width(); ++x) {
      const Png::Rgb c = png.at(x, y);
      red += c.r > 150 && c.r - c.g > 60 && c.r - c.b > 60;
    }
  EXPECT_GT(red, 10);
}

TEST(Gallery, AFolderItCannotMakeFailsNamingIt) {
  test_support::TempDir dir("island-gallery");
  const fs::path file = dir.write("taken", "a file, not a folder");
  runner::Command c;
  c.program = VORO_ISLAND_GALLERY;
  c.args = {"--out", (file / "isl").string()};
  c.timeout = std::chrono::minutes(1);
  auto done = runner::run(c);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(1, done->code.value_or(-1));
  EXPECT_NE(std::string::npos, done->err.find("island-gallery: " + (file / "isl").string() + ": ")) << done->err;
  EXPECT_TRUE(done->out.empty());
}

}  // namespace
