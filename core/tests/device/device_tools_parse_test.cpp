// The device tools' argument reading: every case answers either the exact
// refusal or the fields it read.
#include <gtest/gtest.h>

#include <variant>

#include "core/device/tools/call.h"

namespace {

using device::tools::DeviceToolAction;
using device::tools::Json;
using device::tools::parse_call;
namespace t = device::tools;

// What a call reads to: the refusal, or the action.
std::string refusal(const char* tool, const char* args) {
  Result<DeviceToolAction> got = parse_call(tool, Json::parse(args));
  // An accepted call gives empty text. No refusal case expects that, so a call accepted by mistake
  // fails its comparison.
  return got ? "" : got.error().text();
}

// Reads a call that should succeed as the action T. On a refusal or another action it records a
// failure and returns a default T, so the test goes on, and later mismatches on that value may
// just follow from the first failure.
template <typename T>
T read(const char* tool, const char* args) {
  Result<DeviceToolAction> got = parse_call(tool, Json::parse(args));
  // The streamed part is evaluated only when the expectation fails, so error() is not touched on a
  // successful result.
  EXPECT_TRUE(got) << tool << " " << args << ": " << got.error().text();
  if (!got || !std::holds_alternative<T>(*got)) {
    ADD_FAILURE() << tool << " " << args << " read as another tool";
    return T{};
  }
  return std::get<T>(*got);
}

// Compares whole sentences, so a change of wording in the parser has to be made here too. Unknown
// platforms, directions and buttons are quoted back in lower case, while appearance and text_size
// are quoted as they were written.
TEST(device_tools_parse, RefusalsAreTheExactSentences) {
  struct Case {
    const char* tool;
    const char* args;
    const char* text;
  };
  // Blank, null or wrongly typed arguments mostly read as absent: a target of spaces is
  // "required", and push "hi" with clipboard 3 leaves nothing to change. A location must be one
  // string with exactly two numbers. In the permissions case "Allow" is accepted for the camera,
  // so the sentence names photos.
  const Case cases[] = {
      {"voro_device_zoom", "{}", "voro_device_zoom does not exist"},
      {"voro_device_", "{}", "voro_device_ does not exist"},
      {"voro_device_open", R"({"platform":"Windows"})", "platform \"windows\" does not exist; use ios or android"},
      {"voro_device_tap", "{}", "target is required: @dN, visible text, id:xyz or x,y"},
      {"voro_device_tap", R"({"target":"   "})", "target is required: @dN, visible text, id:xyz or x,y"},
      {"voro_device_fill", "{}", "fields is required: [{target, value}]"},
      {"voro_device_fill", R"({"fields":[]})", "fields is required: [{target, value}]"},
      {"voro_device_fill", R"({"fields":{"target":"@d1","value":"x"}})", "fields is required: [{target, value}]"},
      {"voro_device_fill", R"({"fields":[{"value":"x"}]})", "each field needs target"},
      {"voro_device_fill", R"({"fields":[{"target":"@d1"}]})", "each field needs value"},
      {"voro_device_fill", R"({"fields":[{"target":"@d1","value":null}]})", "each field needs value"},
      {"voro_device_swipe", "{}", "say direction, or from and to"},
      {"voro_device_swipe", R"({"from":"1,2"})", "say direction, or from and to"},
      {"voro_device_swipe", R"({"direction":"Sideways"})",
       "direction \"sideways\" does not exist; use up, down, left, right or back"},
      {"voro_device_swipe", R"({"from":"1;2","to":"3,4"})", "from must be x,y in points"},
      {"voro_device_swipe", R"({"direction":"up","within":"Sign in"})", "within must be a @dN ref from a snapshot"},
      {"voro_device_press", "{}", "say keys or button"},
      {"voro_device_press", R"({"button":"Volume"})",
       "button \"volume\" does not exist; use home, lock, siri, back or app_switch"},
      {"voro_device_snapshot", R"({"scope":"12,30"})", "scope must be a @dN ref from a snapshot"},
      {"voro_device_screenshot", R"({"target":"id:logo"})", "target must be a @dN ref from a snapshot"},
      {"voro_device_set", "{}",
       "nothing to change: say appearance, text_size, locale, location, permissions, push, clipboard or reset"},
      {"voro_device_set", R"({"permissions":{}})",
       "nothing to change: say appearance, text_size, locale, location, permissions, push, clipboard or reset"},
      {"voro_device_set", R"({"push":"hi","clipboard":3})",
       "nothing to change: say appearance, text_size, locale, location, permissions, push, clipboard or reset"},
      {"voro_device_set", R"({"appearance":"Dark"})", "appearance \"Dark\" does not exist; use light or dark"},
      {"voro_device_set", R"({"text_size":"huge"})",
       "text_size \"huge\" does not exist; use default, large or accessibility"},
      {"voro_device_set", R"({"location":"48.85"})", "location must be lat,lon"},
      {"voro_device_set", R"({"location":48.85})", "location must be lat,lon"},
      {"voro_device_set", R"({"location":"48.85,2.35,10"})", "location must be lat,lon"},
      {"voro_device_set", R"({"location":"north,2.35"})", "location must be lat,lon"},
      {"voro_device_set", R"({"permissions":{"camera":"Allow","photos":1}})",
       "permissions.photos must be grant, deny or reset"},
      {"voro_device_handoff", "{}", "reason is required: what the user needs to do"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, refusal(c.tool, c.args)) << c.tool << " " << c.args;
}

TEST(device_tools_parse, SnapshotWaitAndItsTimeout) {
  struct Case {
    const char* args;
    // nullopt means the snapshot is taken without waiting for anything, as when the text is blank.
    std::optional<t::SnapshotWait> wait;
  };
  // A whole, non-negative timeout is held between 100 and 60000 ms: 0 becomes 100 and 120000
  // becomes 60000. A fraction, a negative number, a number written as a float such as 2500.0, or a
  // string gives the default of 5000. In a list of texts, empty entries and non-strings are
  // dropped and the rest trimmed.
  const Case cases[] = {
      {R"({"text":"  "})", std::nullopt},
      {R"({"text":"Welcome","timeout_ms":0})", t::SnapshotWait{{"Welcome"}, {}, 100}},
      {R"({"text":"Welcome","timeout_ms":120000})", t::SnapshotWait{{"Welcome"}, {}, 60000}},
      {R"({"text":"Welcome","timeout_ms":1500})", t::SnapshotWait{{"Welcome"}, {}, 1500}},
      {R"({"gone":"Loading","timeout_ms":2500.5})", t::SnapshotWait{{}, "Loading", 5000}},
      {R"({"gone":"Loading","timeout_ms":2500.0})", t::SnapshotWait{{}, "Loading", 5000}},
      {R"({"gone":"Loading","timeout_ms":-1})", t::SnapshotWait{{}, "Loading", 5000}},
      {R"({"gone":"Loading","timeout_ms":5e3})", t::SnapshotWait{{}, "Loading", 5000}},
      {R"({"gone":"Loading","timeout_ms":"2500"})", t::SnapshotWait{{}, "Loading", 5000}},
      {R"({"text":["a","",3," b "]})", t::SnapshotWait{{"a", "b"}, {}, 5000}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.wait, read<t::Snapshot>("voro_device_snapshot", c.args).wait) << c.args;
  // The name works without its "voro_device_" prefix too, and the string "true" counts as a switch
  // turned on.
  const t::Snapshot scoped = read<t::Snapshot>("snapshot", R"({"scope":"@d4","find":" Pay ","all":"true"})");
  EXPECT_EQ(scoped.scope, 4U);
  EXPECT_EQ(scoped.find, "Pay");
  EXPECT_TRUE(scoped.all);
}

TEST(device_tools_parse, FieldsTargetsAndSwitches) {
  // A long press is capped at 10 seconds, so 30 becomes 10. Zero and negative lengths below mean
  // no long press at all, while 0.5 is kept as it is.
  const t::Tap held = read<t::Tap>("voro_device_tap", R"({"target":"@d3","long":30,"double":"True"})");
  EXPECT_EQ(held.target, tree::Target(tree::Ref{3}));
  EXPECT_EQ(held.long_s, 10.0F);
  EXPECT_FALSE(held.double_tap);  // only the exact text "true" counts
  EXPECT_EQ(read<t::Tap>("voro_device_tap", R"({"target":"sign in","long":0})").long_s, std::nullopt);
  EXPECT_EQ(read<t::Tap>("voro_device_tap", R"({"target":"sign in","long":-2})").long_s, std::nullopt);
  EXPECT_EQ(read<t::Tap>("voro_device_tap", R"({"target":"sign in","long":0.5})").long_s, 0.5F);
  // Two numbers with a comma read as a point, even with a space after the comma, and not as
  // visible text.
  EXPECT_EQ(read<t::Tap>("voro_device_tap", R"({"target":"120, 300"})").target, tree::Target(tree::Point{120, 300}));

  // Values are typed text, so their outer spaces are kept, unlike those around an app id. Booleans
  // and numbers are turned into their text.
  const t::Fill fill = read<t::Fill>(
      "voro_device_fill", R"({"fields":[{"target":"@d2","value":" secret "},{"target":"id:remember","value":false},
                          {"target":"Age","value":42}],"submit":true})");
  ASSERT_EQ(fill.fields.size(), 3U);
  EXPECT_EQ(fill.fields[0].second, " secret ");
  EXPECT_EQ(fill.fields[1].second, "false");
  EXPECT_EQ(fill.fields[2].second, "42");
  EXPECT_TRUE(fill.submit);
  // Left out of the arguments, so this pins the default.
  EXPECT_FALSE(fill.clear);

  // "iPhone" is accepted as another name for ios, in mixed case.
  const t::Open open = read<t::Open>("voro_device_open", R"({"platform":"iPhone","app":" com.example.shop ","fresh":true})");
  EXPECT_EQ(open.platform, device::Platform::Ios);
  EXPECT_EQ(open.app, "com.example.shop");
  EXPECT_TRUE(open.fresh);
  // A run without a configuration builds Debug.
  EXPECT_EQ(read<t::Run>("voro_device_run", "{}").configuration, "Debug");
  EXPECT_EQ(read<t::Press>("voro_device_press", R"({"button":"HOME"})").button, t::Button::Home);
  // The direction is matched in any case, and within keeps just the number of the ref.
  const t::Swipe swipe = read<t::Swipe>("voro_device_swipe", R"({"direction":"Down","until":"Item 40","within":"@d9"})");
  EXPECT_EQ(swipe.direction, t::Direction::Down);
  EXPECT_EQ(swipe.within, 9U);
  EXPECT_EQ(swipe.until, "Item 40");
  // The parsed flag separates the two words: "action" sets it and "launch" sets it to false.
  EXPECT_EQ(read<t::Logs>("voro_device_logs", R"({"since":"action"})").since_action, true);
  EXPECT_EQ(read<t::Logs>("voro_device_logs", R"({"since":"launch"})").since_action, false);
}

TEST(device_tools_parse, SetReadsEachChange) {
  EXPECT_TRUE(read<t::Set>("voro_device_set", R"({"reset":true})").reset);
  // An empty string is a change of its own here, not a missing argument, so it must not end in the
  // "nothing to change" refusal.
  EXPECT_EQ(read<t::Set>("voro_device_set", R"({"clipboard":""})").clipboard, "");
  // "Allow" and "REVOKE" show that other words for grant and deny are taken, in any case.
  const t::Set set = read<t::Set>(
      "voro_device_set", R"({"location":"48.85, 2.35","permissions":{"camera":"Allow","photos":"REVOKE","mic":"reset"},
                         "push":{"aps":{"alert":"hi"}},"appearance":"dark","text_size":"accessibility"})");
  EXPECT_EQ(set.location, (std::pair<double, double>{48.85, 2.35}));
  // The order counts in this comparison and follows the call. Reading the keys sorted would put
  // mic before photos and fail.
  const std::vector<std::pair<std::string, t::Permit>> permits = {
      {"camera", t::Permit::Grant}, {"photos", t::Permit::Deny}, {"mic", t::Permit::Reset}};
  EXPECT_EQ(set.permissions, permits);
  // The payload is kept as the JSON object it came as, nested parts included.
  EXPECT_EQ(set.push, Json::parse(R"({"aps":{"alert":"hi"}})"));
  EXPECT_EQ(set.appearance, t::Appearance::Dark);
  EXPECT_EQ(set.text_size, t::TextSize::Accessibility);
}

}  // namespace
