/*
 * Checks that a job stage reads from its exact name, and that any other name gets an error listing
 * the accepted ones.
 */
#include "core/image/job.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageJobStage, NamesReadExactly) {
  struct Case {
    const char* name;
    std::optional<image::JobStage> stage;
  };
  const Case cases[] = {{"Generating", image::JobStage::Generating},
                        {"Asking", image::JobStage::Asking},
                        {"Writing", image::JobStage::Writing},
                        {"Done", image::JobStage::Done},
                        {"done", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<image::JobStage> read = image::stage_named(c.name);
    // An empty stage marks a name that must be refused.
    if (c.stage) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(*c.stage, *read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(std::string::npos, read.error().text().find("expected one of `Generating`, `Asking`, `Writing`, `Done`"))
          << read.error().text();
    }
  }
  // Pins the number behind Done, so a stage inserted before it fails here even while all four
  // names still read.
  EXPECT_EQ(3u, static_cast<unsigned>(*image::stage_named("Done")));
}

}  // namespace
