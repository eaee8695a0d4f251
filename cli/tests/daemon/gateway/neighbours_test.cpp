// The small JSON forms other features share with the gateway: how memory
// deliveries and route marks read and write.
#include "cli/daemon/gateway/neighbours.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/proto/codec.h"
#include "core/proto/memory.h"

namespace {

using Json = nlohmann::ordered_json;

// Two spellings are read: the bare name, or an object whose one key is the name and whose value is
// null. Case counts, and a second key or another value is refused.
TEST(Delivery, ReadsANameOrAOneKeyObjectOfNull) {
  struct Case {
    const char* text;
    // Empty means that the text must be refused.
    std::optional<memory::Delivery> read;
  };
  const Case cases[] = {
      {R"("Recall")", memory::Delivery::Recall},
      {R"( { "Instructions" : null } )", memory::Delivery::Instructions},
      {R"("Session")", memory::Delivery::Session},
      {R"("recall")", std::nullopt},
      {R"({"Prompt": true})", std::nullopt},
      {R"({"Prompt": null, "Recall": null})", std::nullopt},
      {R"(3)", std::nullopt},
      {R"(["Recall"])", std::nullopt},
      {R"({"Prompt": null)", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<memory::Delivery> got = proto::from_json_text<memory::Delivery>(c.text);
    // A failed read is turned into an empty optional, so one comparison serves both kinds of case.
    EXPECT_EQ(got ? std::optional<memory::Delivery>(*got) : std::nullopt, c.read) << c.text;
  }
  Result<memory::Delivery> lower = proto::from_json_text<memory::Delivery>(R"("recall")");
  ASSERT_FALSE(lower);
  // The message repeats the word it was given and lists the four accepted names.
  for (const char* name : {"recall", "Recall", "Prompt", "Session", "Instructions"}) {
    EXPECT_NE(lower.error().text().find(name), std::string::npos) << lower.error().text();
  }
  // Of the two forms that can be read, the bare name is the one written.
  EXPECT_EQ(*proto::to_json_text(memory::Delivery::Prompt, json::Layout::Compact), R"("Prompt")");
}

TEST(RouteMark, IsAPairOfTheStateAndTheNoteOrNull) {
  EXPECT_EQ(json::dump(departures::mark_to_json({proto::StepState::Doing, "halfway"}), json::Layout::Compact),
            R"(["Doing","halfway"])");
  // A missing note is written as null and not left out, so the list has two places either way.
  EXPECT_EQ(json::dump(departures::mark_to_json({proto::StepState::Blocked, std::nullopt}), json::Layout::Compact),
            R"(["Blocked",null])");
}

}  // namespace
