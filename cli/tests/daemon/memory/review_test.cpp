// The decisions a review or a "why" question gets: across projects, best
// first, without pending or stale ones, superseded ones marked.
#include "cli/daemon/memory/review.h"

#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/state.h"
#include "core/memory/decisions.h"
#include "tests/support/temp_home.h"

namespace {

TEST(WhyQuestion, OnlyQuestionsThatAskWhy) {
  EXPECT_TRUE(memory::why_question("Why did the build stop?"));
  EXPECT_TRUE(memory::why_question("  POR QUÉ falló"));
  EXPECT_TRUE(memory::why_question("Porque o deploy parou?"));
  EXPECT_TRUE(memory::why_question("why"));
  EXPECT_FALSE(memory::why_question("Whyever not"));
  EXPECT_FALSE(memory::why_question("Which agent changed the page?"));
}

TEST(RecallForReview, DecisionsOfSeveralProjectsBestFirst) {
  test_support::TempHome home;
  test_support::TempDir a{"voro-a"};
  test_support::TempDir b{"voro-b"};
  vorod::DaemonState state;
  memory::forget_cache();
  auto add = [&](const test_support::TempDir& project, const std::string& text, memory::Status status,
                 memory::Kind kind = memory::Kind::Decision) {
    memory::Memory m;
    m.text = text;
    m.kind = kind;
    m.origin.by = memory::Author::You{};
    m.seen = 1;
    m.status = std::move(status);
    memory::update(state, project.path(), m);
  };
  add(a, "Use postgres for the database of the api tests", memory::Status::Active{});
  add(a, "Use sqlite for the database", memory::Status::Pending{});
  add(b, "Keep the database migrations in one folder", memory::Status::Superseded{std::nullopt, 5});
  add(b, "The database is postgres 16", memory::Status::Active{}, memory::Kind::Fact);
  add(b, "Run the database on a tmpfs", memory::Status::Stale{"gone", 5});

  const std::vector<std::string> lines =
      memory::recall_for_review(state, {a.path(), b.path()}, "why the postgres database of the api tests", 5);
  ASSERT_EQ(2U, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("Use postgres for the database of the api tests")) << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find("migrations")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" (superseded)")) << lines[1];
  EXPECT_EQ(1U, memory::recall_for_review(state, {a.path(), b.path()}, "database", 1).size());
  memory::forget_cache();
}

}  // namespace
