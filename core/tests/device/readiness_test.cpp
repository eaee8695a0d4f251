// The readiness readers: the simulator list, versions, percentages, AVD
// names, the xcodebuild word, the AXe places, and the records' text form.
#include "core/device/readiness.h"

#include <gtest/gtest.h>

namespace {

using device::AndroidReadiness;
using device::Helper;
using device::IosReadiness;

// Parts between the dots compare as numbers from the left, so 18.2 is older than 18.10. When the
// shared parts are equal, the longer version wins even if the extra part is zero or empty, as with
// "18.2.0" and "1.".
TEST(Readiness, CompareVersions) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // A part that is not wholly a number counts as 0, so "12abc" is 0 and not 12. So does one too
  // big for 32 bits: 4294967296 is 2^32 and reads as 0, while 4294967295 still beats 1.
  const Case cases[] = {
      {"18.2", "18.10", -1}, {"18.2", "18.2.0", -1}, {"18.2", "18.2", 0}, {"", "0", 0},   {"1.", "1", 1},
      {"+3", "3", 0},        {"abc", "0", 0},        {"12abc", "0", 0},   {"4294967296", "0", 0},
      {"4294967295", "1", 1}, {"10.1", "9.9", 1},
  };
  for (const Case& c : cases) {
    const int got = readiness::compare_versions(c.a, c.b);
    EXPECT_EQ(c.sign, (got > 0) - (got < 0)) << c.a << " vs " << c.b;
  }
}

// Leading v letters are dropped, and the rest of the word must be numbers with a dot in it. "7"
// and "42" have no dot and are passed over, and "x1.2" starts with another letter.
TEST(Readiness, VersionWord) {
  EXPECT_EQ("1.8.0", readiness::version_in("AXe vvv1.8.0 (build 4)").value_or("-"));
  EXPECT_EQ("2.1", readiness::version_in("tool 7 2.1").value_or("-"));
  EXPECT_FALSE(readiness::version_in("version 42"));
  EXPECT_FALSE(readiness::version_in("axe-1.8.0 x1.2"));
  EXPECT_FALSE(readiness::version_in(""));
}

// The last percentage in the line wins. Its fraction is cut off, not rounded (42.7 gives 42), and
// the number is held within 0 to 100, so -3 gives 0 and 250 gives 100.
TEST(Readiness, DownloadPercent) {
  struct Case {
    const char* line;
    std::optional<int> percent;
  };
  const Case cases[] = {
      {"Downloading iOS 18.2: 42.7% (3 GB of 8 GB)", 42}, {"done (100.0%", 100}, {"at 12.5% then 13.0%", 13},
      {"at -3%", 0},  {"at 250%", 100},  {"at many%", std::nullopt}, {"no percent here", std::nullopt}, {"%", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::uint8_t> got = readiness::download_percent(c.line);
    EXPECT_EQ(c.percent.has_value(), got.has_value()) << c.line;
    if (got && c.percent) EXPECT_EQ(*c.percent, *got) << c.line;
  }
}

TEST(Readiness, AvdNames) {
  // Lines are trimmed, which also removes the \r, and a line with a space left inside it is
  // dropped, be it a log line or "My Phone". The extra parentheses keep the macro from splitting
  // the list at its comma.
  EXPECT_EQ((std::vector<std::string>{"Pixel_8", "Tablet"}),
            readiness::avd_names("INFO    | Storing crashdata\n\n  Pixel_8  \r\nMy Phone\nTablet\n"));
  EXPECT_TRUE(readiness::avd_names("").empty());
}

TEST(Readiness, XcodebuildWord) {
  EXPECT_EQ("/Applications/Xcode.app/Contents/Developer/usr/bin/xcodebuild",
            readiness::xcodebuild_text(std::filesystem::path("/Applications/Xcode.app/Contents/Developer")));
  // A path with a space or a quote is wrapped in single quotes for the shell. The quote inside it
  // becomes '\'', which closes the quoting, adds an escaped quote and opens it again.
  EXPECT_EQ("'/Applications/My Xcode'\\''s.app/usr/bin/xcodebuild'",
            readiness::xcodebuild_text(std::filesystem::path("/Applications/My Xcode's.app")));
  EXPECT_EQ("/usr/bin/xcodebuild", readiness::xcodebuild_text(std::nullopt));
}

TEST(Readiness, AxePlaces) {
  const std::vector<std::filesystem::path> usual = {"/opt/homebrew/bin/axe", "/usr/local/bin/axe"};
  // The order is the order of preference: the caller's own path, trimmed, then the versioned copy
  // under the home directory, then the usual places. A missing or blank path adds no entry, which
  // leaves 1 + 2 = 3.
  EXPECT_EQ((std::vector<std::filesystem::path>{"/x/axe", "/h/tools/axe/1.8.0/axe", usual[0], usual[1]}),
            readiness::axe_candidates(" /x/axe ", "/h", usual));
  EXPECT_EQ(3u, readiness::axe_candidates(std::nullopt, "/h", usual).size());
  EXPECT_EQ(3u, readiness::axe_candidates("  ", "/h", usual).size());
}

TEST(Readiness, SimListRefusals) {
  const std::filesystem::path dev = "/Applications/Xcode.app/Contents/Developer";
  struct Case {
    const char* name;
    std::optional<int> code;
    const char* out;
    const char* err;
    IosReadiness want;
  };
  // The license text is recognised in stdout too, and its command is built from the developer
  // directory. Otherwise the detail is the first line that is not blank, trimmed, from stderr
  // before stdout, with a fixed sentence when both are blank. A missing exit code counts as a
  // failure.
  const Case cases[] = {
      {"license in stdout", 69, "You have not agreed to the Xcode license agreements, run it", "",
       IosReadiness::License{"sudo " + dev.string() + "/usr/bin/xcodebuild -license accept"}},
      {"both blank", 1, " \n", "\n\n", IosReadiness::Broken{"simctl did not respond"}},
      {"indented stderr", 1, "out line", "\n  \n    CoreSimulator is out of date  \n",
       IosReadiness::Broken{"CoreSimulator is out of date"}},
      {"stdout only", std::nullopt, "\n  killed  \n", "", IosReadiness::Broken{"killed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = readiness::read_sim_list(dev, c.code, c.out, c.err);
    ASSERT_TRUE(std::holds_alternative<IosReadiness>(got));
    EXPECT_EQ(proto::debug_text(c.want), proto::debug_text(std::get<IosReadiness>(got)));
  }
  // Exit code 0 is not enough, since the output must also parse. Only the start of the detail is
  // fixed here, and the parser's own words may follow.
  auto bad = readiness::read_sim_list(dev, 0, "{not json", "");
  ASSERT_TRUE(std::holds_alternative<IosReadiness>(bad));
  const auto* broken = std::get<IosReadiness>(bad).get_if<IosReadiness::Broken>();
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->detail.starts_with("simctl replied with something unreadable: ")) << broken->detail;
}

constexpr const char* kList = R"({
  "devicetypes": [{"identifier": "t.pro", "name": "iPhone 16 Pro", "bundlePath": "/b/pro", "productFamily": "iPhone"},
                  {"identifier": 7}],
  "runtimes": [
    {"identifier": "r.18-10", "name": "iOS 18.10", "version": "18.10", "platform": "iOS", "isAvailable": true,
     "supportedDeviceTypes": [{"identifier": "t.pro"}, {"name": "no id"}]},
    {"identifier": "r.18-2", "name": "iOS 18.2", "version": "18.2", "platform": "iOS", "isAvailable": true},
    {"identifier": "r.19", "name": "iOS 19", "version": "19.0", "platform": "ios", "isAvailable": true},
    {"identifier": "r.20", "name": "iOS 20", "version": "20.0", "platform": "iOS"}],
  "devices": {"zeta": [{"udid": "U1", "name": "a", "state": "Booted", "deviceTypeIdentifier": "t.pro"}],
              "alpha": [{"udid": "U2", "isAvailable": false}], "empty": {}}
})";

TEST(Readiness, SimListReadInOrder) {
  auto got = readiness::read_sim_list(std::nullopt, 0, kList, "");
  ASSERT_TRUE(std::holds_alternative<readiness::SimList>(got));
  const readiness::SimList& list = std::get<readiness::SimList>(got);
  ASSERT_EQ(2u, list.device_types.size());
  // The identifier 7 is not a string, so it reads as empty, but the entry stays in the list and
  // keeps its position.
  EXPECT_EQ("", list.device_types[1].identifier);
  EXPECT_EQ("/b/pro", list.device_types[0].bundle_path);
  ASSERT_EQ(4u, list.runtimes.size());
  EXPECT_EQ((std::vector<std::string>{"t.pro", ""}), list.runtimes[0].supported_device_types);
  EXPECT_FALSE(list.runtimes[3].available);  // no "isAvailable": unavailable
  // The devices of all runtimes go into one flat list, so the "empty" runtime leaves no trace in
  // it.
  ASSERT_EQ(2u, list.devices.size());
  EXPECT_EQ("zeta", list.devices[0].runtime);  // the text's order, not the keys'
  EXPECT_TRUE(list.devices[0].available);      // no "isAvailable": available
  EXPECT_FALSE(list.devices[1].available);
  // 18.10 beats 18.2; "ios" in other case and an unavailable 20 never count.
  EXPECT_EQ("r.18-10", readiness::latest_ios_runtime(list).value().identifier);
  // This runtime has the right platform and the highest version, so being unavailable is the one
  // thing that rules it out.
  readiness::SimList only_off;
  only_off.runtimes.push_back(list.runtimes[3]);
  EXPECT_FALSE(readiness::latest_ios_runtime(only_off));
  // Valid JSON that is not an object gives an empty list, not an error.
  EXPECT_TRUE(readiness::parse_sim_json("[1, 2]").value().runtimes.empty());
}

// A state that needs no action has no text, and neither does a default-made value. Where only the
// opening words are compared, the rest of the sentence can change freely.
TEST(Readiness, AgentTexts) {
  EXPECT_FALSE(readiness::agent_text(IosReadiness{IosReadiness::Ready{"16.2"}}));
  EXPECT_FALSE(readiness::agent_text(IosReadiness{}));
  EXPECT_EQ("The simulator did not respond: no runtime service.",
            readiness::agent_text(IosReadiness{IosReadiness::Broken{"no runtime service"}}).value_or(""));
  EXPECT_TRUE(readiness::agent_text(IosReadiness{IosReadiness::NoXcode{}}).value_or("").starts_with("This computer does not have Xcode"));
  EXPECT_TRUE(readiness::agent_text(AndroidReadiness{AndroidReadiness::NoAvd{}}).value_or("").starts_with("An Android"));
  EXPECT_FALSE(readiness::agent_text(AndroidReadiness{AndroidReadiness::Ready{{"Pixel_8"}}}));
}

TEST(Readiness, TextForms) {
  EXPECT_EQ("Ready { xcode: \"16.2\" }", proto::debug_text(IosReadiness{IosReadiness::Ready{"16.2"}}));
  EXPECT_EQ("NoXcode", proto::debug_text(IosReadiness{IosReadiness::NoXcode{}}));
  EXPECT_EQ("NoRuntime { downloading: Some(42) }", proto::debug_text(IosReadiness{IosReadiness::NoRuntime{42}}));
  EXPECT_EQ("Ready { avds: [\"Pixel_8\", \"Tab\"] }",
            proto::debug_text(AndroidReadiness{AndroidReadiness::Ready{{"Pixel_8", "Tab"}}}));
  // Quotes and line breaks inside a value are escaped, so the text form stays on one line.
  EXPECT_EQ("Failed(\"the \\\"x\\\"\\n\")", proto::debug_text(Helper{Helper::Failed{"the \"x\"\n"}}));
  EXPECT_EQ("Ready { version: \"1.8.0\" }", proto::debug_text(Helper{Helper::Ready{"1.8.0"}}));
}

}  // namespace
