/*
 * Checks that images::stage_named reads the four stage names exactly and refuses others with an
 * error that lists them.
 */
#include "core/images/job_stage.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageJobStage, NamesReadExactly) {
  struct Case {
    const char* name;
    std::optional<images::JobStage> stage;
  };
  // Case matters, so "done" fails where "Done" reads, and an empty name does not fall back to the
  // first stage.
  const Case cases[] = {{"Generating", images::JobStage::Generating},
                        {"Asking", images::JobStage::Asking},
                        {"Writing", images::JobStage::Writing},
                        {"Done", images::JobStage::Done},
                        {"done", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<images::JobStage> read = images::stage_named(c.name);
    if (c.stage) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(*c.stage, *read);
    } else {
      ASSERT_FALSE(read);
      // Only this part of the message is fixed; text around it may change.
      EXPECT_NE(std::string::npos, read.error().text().find("expected one of `Generating`, `Asking`, `Writing`, `Done`"))
          << read.error().text();
    }
  }
  // Holds Done at 3, which reordering the stages would change.
  EXPECT_EQ(3u, static_cast<unsigned>(*images::stage_named("Done")));
}

}  // namespace
