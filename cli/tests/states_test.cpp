/*
 * Checks how state names typed by a user become statuses, and how statuses become labels in the
 * user's language. Single names go through parse_name and lists through parse_states, both
 * reporting failure as an error text that quotes the bad name. The label test switches a
 * per-thread language and ends by setting English.
 */
#include "cli/states.h"

#include <gtest/gtest.h>

#include "core/i18n.h"

namespace {

using proto::Status;

TEST(States, ReadsTheNamesOfWaitUntil) {
  struct Case {
    const char* name;
    std::optional<Status> want;
  };
  // Matching is exact: "Idle" and " idle" are unknown although "idle" is accepted, and several
  // spellings may share one status.
  const Case cases[] = {
      {"starting", Status::Starting}, {"working", Status::Working}, {"needs-input", Status::NeedsInput},
      {"waiting", Status::NeedsInput}, {"input", Status::NeedsInput}, {"idle", Status::Idle},
      {"done", Status::Idle}, {"exited", Status::Exited}, {"exit", Status::Exited},
      {"lost", Status::Lost}, {"Idle", std::nullopt}, {"", std::nullopt}, {" idle", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Status> got = states::parse_name(c.name);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*c.want, *got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(std::string("unknown state: ") + c.name, got.error().text());
    }
  }
}

TEST(States, ReportsTheFirstUnknownName) {
  // "Idle" comes before "nope", so it alone is reported.
  auto got = states::parse_states({"done", "Idle", "nope"});
  ASSERT_FALSE(got);
  EXPECT_EQ("unknown state: Idle", got.error().text());
  auto same = states::parse_states({"done", "waiting"});
  ASSERT_TRUE(same);
  EXPECT_EQ((std::vector<Status>{Status::Idle, Status::NeedsInput}), *same);
}

TEST(States, LabelsFollowTheLanguage) {
  EXPECT_EQ("Needs you", states::label(Status::NeedsInput));
  EXPECT_EQ("Waiting", states::label(Status::Idle));
  EXPECT_EQ("Interrupted", states::label(Status::Lost));
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ("Finalizado", states::label(Status::Exited));
  i18n::set_thread_override(i18n::Lang::PtBr);
  EXPECT_EQ("Precisa de você", states::label(Status::NeedsInput));
  // Leaves English behind for later tests on this thread.
  i18n::set_thread_override(i18n::Lang::En);
}

}  // namespace
