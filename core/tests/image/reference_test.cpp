/*
 * Checks which files can be sent along as reference images, each as a JSON part holding a base64
 * data URL. The first bytes decide the type, not the file name. Whatever does not fit gives an
 * empty optional and not an error, so one bad reference is simply left out.
 */
#include "core/image/reference.h"

#include <string>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::ordered_json;

const std::string kPng("\x89PNG\r\n\x1a\n", 8);

TEST(ImageReference, PartsOnlyForThePngAndJpegSignatures) {
  struct Case {
    std::string bytes;
    const char* type;  // nullptr: no part
  };
  const Case cases[] = {
      {kPng, "image/png"},
      {kPng.substr(0, 7), nullptr},  // the signature needs all eight bytes
      {kPng + "rest", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"\xff\xd8", nullptr},
      {"GIF89a....", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<Json> part = image::data_url_part(c.bytes);
    if (!c.type) {
      // The bytes are not printable text, so a failure shows them as base64.
      EXPECT_FALSE(part) << base64::encode(c.bytes);
      continue;
    }
    ASSERT_TRUE(part) << base64::encode(c.bytes);
    EXPECT_EQ(part->dump(), Json({{"type", "image_url"},
                                  {"image_url", {{"url", std::string("data:") + c.type + ";base64," +
                                                             base64::encode(c.bytes)}}}})
                                .dump());
  }
}

TEST(ImageReference, FilesThatCannotGoAreDroppedAndTheLimitIsInclusive) {
  test_support::TempDir dir("voro-reference");
  // The signature plus the padding comes to exactly kReferenceMaxBytes, which passes; the single
  // "x" added below takes the next file over the limit.
  const std::string at_limit = kPng + std::string(image::kReferenceMaxBytes - kPng.size(), '\0');
  const auto exact = dir.write("exact.png", at_limit);
  const auto over = dir.write("over.png", at_limit + "x");
  const auto text = dir.write("notes.png", "not a picture");
  std::filesystem::create_directories(dir.path() / "folder.png");

  EXPECT_TRUE(image::reference_image(Json(exact.string())));
  EXPECT_FALSE(image::reference_image(Json(over.string())));
  EXPECT_FALSE(image::reference_image(Json(text.string())));
  EXPECT_FALSE(image::reference_image(Json((dir.path() / "folder.png").string())));
  EXPECT_FALSE(image::reference_image(Json((dir.path() / "missing.png").string())));
  EXPECT_FALSE(image::reference_image(Json(7)));
  // The path inside is a good one, but the argument must be a text itself, not an array holding
  // one.
  EXPECT_FALSE(image::reference_image(Json::array({exact.string()})));
}

}  // namespace
