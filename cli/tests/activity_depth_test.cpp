// What `voro log` shows of a session the daemon adopts: its activity.jsonl
// as the daemon loads it, where a line that does not read is skipped.
#include <gtest/gtest.h>

#include "cli/daemon/session/session_adopt.h"
#include "tests/support/temp_home.h"

namespace {

TEST(ActivityDepth, APromptWithoutItsTypistShowsAndALineTooDeepIsSkipped) {
  test_support::TempHome home;
  const proto::SessionId id = *proto::SessionId::parse("01234567-89ab-cdef-fedc-ba9876543210");
  const int arrays = 128 - 3;  // the entry, "kind" and the Note's fields make the rest
  home.write("sessions/" + id.text() + "/activity.jsonl",
             std::string(R"({"at":1,"kind":{"Prompt":["hi"]}})") + "\n" +
                 R"({"at":2,"kind":{"Note":{"text":"x","extra":)" + std::string(arrays, '[') +
                 std::string(arrays, ']') + "}}}\n" + R"({"at":3,"kind":{"Note":["kept"]}})" + "\n");
  const std::vector<proto::ActivityEntry> entries = vorod::load_activity(id);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, proto::ActivityKind(proto::ActivityKind::Prompt{"hi", std::nullopt}));
  EXPECT_EQ(entries[1].at, 3u);
}

}  // namespace
