// The device tools' entry: only a session's own agent gets past it, whatever
// the call holds; and the reply's forms.
#include <gtest/gtest.h>

#include "cli/daemon/devices/tools/call.h"
#include "core/base64.h"

namespace {

using Json = nlohmann::ordered_json;

// Runs 5 callers × 12 tools × 4 argument forms, 240 calls in all, and expects the same refusal
// each time. An agent caller without a session id is turned away just like the user or a peer.
TEST(device_tools_entry, OnlyAnAgentOfASessionGetsPastTheCallerCheck) {
  const caller::Caller callers[] = {caller::Caller::user(), caller::Caller::daemon(), caller::Caller::unknown(),
                                    caller::Caller::agent(std::nullopt), caller::Caller::peer(true, 1)};
  const char* names[] = {"voro_device_open",  "voro_device_run",        "voro_device_snapshot", "voro_device_tap",
                         "voro_device_fill",  "voro_device_swipe",      "voro_device_press",    "voro_device_screenshot",
                         "voro_device_logs",  "voro_device_set",        "voro_device_handoff",  "voro_device_zoom"};
  // An empty object, a value that is not an object, fields of the wrong type and a withdrawal: if
  // arguments were read before the caller, some of these would get another answer.
  const Json arguments[] = {Json::object(), Json::array(), Json{{"platform", 5}, {"fields", "x"}},
                            Json{{"_withdraw", true}, {"_id", "q1"}}};
  // No daemon is reached: the check comes before anything else is read.
  const vorod::StateHandle none;
  for (const caller::Caller& who : callers) {
    for (const char* name : names) {
      for (const Json& args : arguments) {
        const Json result = device::call_tool(none, who, name, args, 0);
        EXPECT_EQ(result["content"][0]["text"], "The Voro device only works inside a Voro agent.") << name << args;
        EXPECT_EQ(result["isError"], true) << name;
      }
    }
  }
}

TEST(device_tools_entry, AMalformedCallOfAnAgentIsAnsweredBeforeTheDevice) {
  const vorod::StateHandle none;
  // A default session id is enough to pass the caller check. The state is null, so the refusal has
  // to come from the arguments alone, before any session or device is looked up.
  const caller::Caller agent = caller::Caller::agent(proto::SessionId{});
  const Json refused = device::call_tool(none, agent, "voro_device_open", Json{{"platform", "windows"}}, 0);
  EXPECT_EQ(refused["content"][0]["text"], "platform \"windows\" does not exist; use ios or android");
  EXPECT_EQ(refused["isError"], true);
}

// The second argument of tool_result says that the user touched the device; it is true in all
// three calls, so only the kind of result makes the difference.
TEST(device_tools_entry, TheTouchWarningLeadsTextAndImageButNeverAnError) {
  using R = device::DeviceToolResult;
  const std::string warning =
      "the user touched the device since your last action; read the screen again before continuing\n";
  const Json text = device::tool_result(R{R::Kind::Text, "tapped 1,2", {}}, true);
  EXPECT_EQ(text["content"][0]["text"], warning + "tapped 1,2");
  // A text result has no isError key at all, rather than one set to false.
  EXPECT_FALSE(text.contains("isError"));
  const Json error = device::tool_result(R{R::Kind::Error, "the device is gone", {}}, true);
  EXPECT_EQ(error["content"][0]["text"], "the device is gone");
  EXPECT_EQ(error["isError"], true);
  // An image result has two content items: the text with the warning in front, then the picture's
  // bytes as base64.
  const Json image = device::tool_result(R{R::Kind::Image, "screen of Pixel", std::string("\xFF\xD8\xFF\xD9", 4)}, true);
  EXPECT_EQ(image["content"][0]["text"], warning + "screen of Pixel");
  EXPECT_EQ(image["content"][1]["type"], "image");
  EXPECT_EQ(image["content"][1]["mimeType"], "image/jpeg");
  EXPECT_EQ(image["content"][1]["data"], base64::encode(std::string("\xFF\xD8\xFF\xD9", 4)));
}

}  // namespace
