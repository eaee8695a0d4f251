#include "core/plugin/manifest.h"

#include <string>

#include <gtest/gtest.h>

#include "core/proto/codec.h"
#include "core/proto/operation.h"
#include "core/proto/plugin.h"
#include "core/proto/queue.h"

namespace {

TEST(PluginPlace, TextForm) {
  for (plugin::Place place : {plugin::Place::Inspector, plugin::Place::Fleet}) {
    auto back = plugin::read_place(plugin::place_text(place));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, place);
  }
  EXPECT_EQ(plugin::place_text(plugin::Place::Fleet), "fleet");
  for (const char* text : {"Inspector", "fleet ", "", "sidebar"}) {
    auto place = plugin::read_place(text);
    ASSERT_FALSE(place) << text;
    EXPECT_EQ(place.error().text(), "unknown variant `" + std::string(text) + "`, expected `inspector` or `fleet`");
  }
}

TEST(OperationStepAction, DebugText) {
  using operation::StepAction;
  EXPECT_EQ(proto::debug_text(StepAction{StepAction::Run{"make \"all\""}}), R"(Run { command: "make \"all\"" })");
  EXPECT_EQ(proto::debug_text(StepAction{StepAction::Agent{"fix it", std::nullopt}}), R"(Agent { prompt: "fix it", cli: None })");
  EXPECT_EQ(proto::debug_text(StepAction{StepAction::Agent{"p", "codex"}}), R"(Agent { prompt: "p", cli: Some("codex") })");
  EXPECT_EQ(proto::debug_text(proto::ScheduleTarget::Orchestrator), "Orchestrator");
}

}  // namespace
