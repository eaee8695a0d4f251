// SVG previews and the picture cache, with the drawing helper absent as it
// is on Linux.
#include "cli/daemon/show/previews.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/digest.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

TEST(SvgPreviews, EverySvgGetsItsPngPathAndOnlyMissingOnesAreDrawn) {
  test_support::TempDir base("voro-images");
  base.write("a.svg", "<svg/>");
  base.write("icons/c.svg", "<svg/>");
  // This is text, not a picture, so drawing it again would visibly change it.
  base.write("icons/c.png", "drawn before");
  testing::internal::CaptureStderr();
  const std::vector<show::Preview> previews =
      show::draw_svg_previews(base.path(), {"a.svg", "b.png", "icons/c.svg", "gone.svg"});
  const std::string log = testing::internal::GetCapturedStderr();

  // The path is given whether or not drawing worked: a.svg could not be drawn and gone.svg does
  // not even exist, yet both name their PNG. A file that is no SVG gets none.
  EXPECT_EQ(previews, (std::vector<show::Preview>{{"a.svg", "a.png"},
                                                  {"b.png", std::nullopt},
                                                  {"icons/c.svg", "icons/c.png"},
                                                  {"gone.svg", "gone.png"}}));
  EXPECT_NE(log.find("images: could not draw a.svg: voro-ai, which draws the diagrams, is not installed"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("images: could not draw gone.svg: "), std::string::npos) << log;
  // An SVG whose PNG is already there is not tried at all, so it leaves no line in the log.
  EXPECT_EQ(log.find("icons/c.svg"), std::string::npos) << log;
  EXPECT_EQ(base.read("icons/c.png"), "drawn before");
}

TEST(CachedImage, FindsThePngThenTheJpgOfTheKeysDigest) {
  test_support::TempDir cache("voro-cache");
  // Cached files are named by the SHA-256 of the key in hex plus an extension.
  const std::string digest = digest::sha256_hex("https://example.test/icon");
  EXPECT_EQ(show::cached_image(cache.path(), "https://example.test/icon"), std::nullopt);
  fs::create_directories(cache.path() / (digest + ".png"));  // a folder is no picture
  cache.write(digest + ".jpg", "jpeg");
  EXPECT_EQ(show::cached_image(cache.path(), "https://example.test/icon"), cache.path() / (digest + ".jpg"));
  // The folder has to go before a file can take its name. From then on both pictures exist and the
  // PNG wins.
  fs::remove(cache.path() / (digest + ".png"));
  cache.write(digest + ".png", "png");
  EXPECT_EQ(show::cached_image(cache.path(), "https://example.test/icon"), cache.path() / (digest + ".png"));
  EXPECT_EQ(show::cached_image(cache.path(), "other"), std::nullopt);
}

}  // namespace
