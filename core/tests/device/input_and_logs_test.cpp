// Keys and text for the platforms, crash reports, log groups and the device tool catalogue.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/device/crash/crash.h"
#include "core/device/gesture/keys.h"
#include "core/device/tools/catalogue.h"

namespace {

using namespace device::crash;

// The key table turns each parse result into one string, so accepted chords and refusals are
// checked by the same comparison. The direct calls after the loop then cover the HID codes, the
// Android key names and the splitting of text for adb.
TEST(DeviceKeys, ChordsCodesAndChunks) {
  struct Case {
    std::string text;
    std::string want;  // "mods:key …" or the error
  };
  // Whitespace separates chords and a plus joins modifiers to the key. Modifier names match in
  // either case, and "CMD+Z" keeps its capital Z in the result. Named keys must be spelled
  // exactly, so "cmd+enter" is refused where "Enter" passes. In "ctrl+" nothing follows the plus,
  // so "ctrl" itself is taken as the key and reported as unknown. The numbers are HID usages in
  // decimal: 224 is 0xE0 (left Control), 225 is 0xE1 (left Shift) and 227 is 0xE3 (left Meta).
  const std::vector<Case> cases = {
      {"cmd+shift+z", "227,225:z"},
      {"CMD+Z", "227:Z"},
      {"ctrl+c Enter", "224:c 0:Enter"},
      {"ctrl+", "key \"ctrl\" does not exist; use Enter, Tab, Escape, Backspace, arrows or a letter"},
      {"+", "empty key"},
      {"hyper+a", "modifier \"hyper\" does not exist; use Meta, Control, Shift or Alt"},
      {"cmd+enter", "key \"enter\" does not exist; use Enter, Tab, Escape, Backspace, arrows or a letter"},
      {"shift+!", "key \"!\" does not exist; use Enter, Tab, Escape, Backspace, arrows or a letter"},
  };
  for (const Case& c : cases) {
    Result<std::vector<gesture::KeyCombo>> got = gesture::parse_keys(c.text);
    std::string text;
    if (!got) {
      // A refusal goes into the same string as a success, so a case that should fail but parses
      // shows up as a plain mismatch.
      text = got.error().text();
    } else {
      for (const gesture::KeyCombo& k : *got) {
        if (!text.empty()) text += ' ';
        std::string mods;
        // The modifier is an 8-bit integer, and to_string prints it as a number. Appending it
        // directly would add a raw character. The comma goes in front of every modifier but the
        // first, which gives "227,225" for cmd+shift.
        for (std::uint8_t m : k.modifiers) mods += (mods.empty() ? "" : ",") + std::to_string(m);
        // A chord without modifiers is written with a 0 in front, so "ctrl+c Enter" becomes "224:c
        // 0:Enter".
        text += (mods.empty() ? "0" : mods) + ":" + k.key;
      }
    }
    EXPECT_EQ(c.want, text) << c.text;
  }
  // A letter has one physical key, so both cases share a usage. A capital has to get its Shift
  // from the modifier list.
  EXPECT_EQ(gesture::hid_usage("z"), gesture::hid_usage("Z"));
  EXPECT_EQ(std::optional<std::uint8_t>(0x4F), gesture::hid_usage("ArrowRight"));
  EXPECT_EQ(std::optional<std::uint8_t>(0x28), gesture::hid_usage("Enter"));
  // Characters outside ASCII, function keys and misspelled names give no usage, so the caller has
  // to handle an empty result.
  EXPECT_FALSE(gesture::hid_usage("é"));
  EXPECT_FALSE(gesture::hid_usage("F1"));
  EXPECT_FALSE(gesture::hid_usage("enter"));
  // Android names are built from the upper-case character, so "q" gives KEYCODE_Q. "Home" and the
  // empty string give none.
  EXPECT_EQ("KEYCODE_7", gesture::android_keycode("7").value_or(""));
  EXPECT_EQ("KEYCODE_Q", gesture::android_keycode("q").value_or(""));
  EXPECT_EQ("KEYCODE_ENTER", gesture::android_keycode("Enter").value_or(""));
  EXPECT_FALSE(gesture::android_keycode("Home"));
  EXPECT_FALSE(gesture::android_keycode(""));
  using Chunks = std::vector<std::string>;
  // The adb shell command "input text" reads %s as a space, so a real space is sent in that form.
  EXPECT_EQ(Chunks{"hi%sthere"}, gesture::adb_text_chunks("hi there"));
  // A literal "%s" in the text would be typed as a space. Cutting between the percent sign and the
  // s keeps the pair out of any single chunk.
  EXPECT_EQ((Chunks{"100%", "sure"}), gesture::adb_text_chunks("100%sure"));
  EXPECT_EQ((Chunks{"oi%s", "mundo"}).size(), 2u);
  // Empty text is a success with zero chunks, unlike "café", which gives no value at all because
  // of its non-ASCII letter.
  EXPECT_EQ(Chunks{}, gesture::adb_text_chunks(""));
  EXPECT_FALSE(gesture::adb_text_chunks("café"));
  // Text that adb_text_chunks can't carry is what needs pasting: "hello" can be typed, while the
  // accent in "olá" makes the first member true.
  EXPECT_FALSE(gesture::needs_paste("hello").first);
  EXPECT_TRUE(gesture::needs_paste("olá").first);
  // 0xE7 and 0xE4 are the right-hand Meta and Control. They get the same names as the left-hand
  // codes that parse_keys produces.
  EXPECT_EQ("cmd", gesture::modifier_name(0xE7).value_or(""));
  EXPECT_EQ("ctrl", gesture::modifier_name(0xE4).value_or(""));
}

TEST(DeviceCrash, IpsReports) {
  // Thirty comma-joined frames push the thread well past the number of frames a report keeps.
  // Their image index 5 lies outside the two-entry usedImages list below, so none of them can be
  // given an image name.
  const std::string frames30 = [] {
    std::string f;
    for (int i = 0; i < 30; ++i) f += std::string(i ? "," : "") + R"({"imageIndex":5,"imageOffset":)" + std::to_string(i) + "}";
    return f;
  }();
  // The faulting thread is past the list: the triggered one is used.
  const std::string ips = "{\"app_name\":\"Shop\"}\n{\"exception\":{\"type\":\"EXC_BAD_ACCESS\",\"signal\":\"SIGSEGV\"},"
                          "\"asi\":{\"libsystem_c.dylib\":[\"\",\"abort() called\"]},"
                          "\"usedImages\":[{\"name\":\"Shop\"},{}],\"faultingThread\":2,"
                          "\"threads\":[{\"frames\":[]},{\"triggered\":true,\"frames\":["
                          "{\"symbol\":\"foo(int) + 12\",\"sourceFile\":\"/Users/x/App/ContentView.swift\",\"sourceLine\":42},"
                          "{\"symbol\":\"(anonymous)\",\"sourceLine\":4.5,\"sourceFile\":\"a.swift\"},"
                          "{\"imageIndex\":1,\"imageOffset\":77}," +
                          frames30 + "]}]}";
  std::optional<CrashReport> r = parse_crash_report(ips);
  ASSERT_TRUE(r);
  // The kind joins the exception type and the signal, with the signal in parentheses.
  EXPECT_EQ("EXC_BAD_ACCESS (SIGSEGV)", r->kind);
  // The first "asi" string is empty and is passed over, so the reason is the first one with text.
  EXPECT_EQ("abort() called", r->reason.value_or(""));
  // The thread holds 3 + 30 = 33 frames and the report keeps the first 8.
  ASSERT_EQ(8u, r->frames.size());
  // The argument list and the offset are cut from "foo(int) + 12", and the source path is reduced
  // to its file name.
  EXPECT_EQ("foo · ContentView.swift:42", r->frames[0]);
  // This symbol begins with a parenthesis, so cutting there would leave nothing and the name stays
  // whole. Its line number 4.5 isn't an integer, so the location is dropped although a file is
  // given.
  EXPECT_EQ("(anonymous)", r->frames[1]);
  // Image 1 exists but has no name, and image 5 on the next line doesn't exist. Both print as a
  // question mark with the offset.
  EXPECT_EQ("? + 77", r->frames[2]);
  EXPECT_EQ("? + 0", r->frames[3]);
  // The headline leaves out the signal and takes only the location from the frame.
  EXPECT_EQ("EXC_BAD_ACCESS at ContentView.swift:42", crash_headline(*r));
  // No triggered thread, no report; a signal alone falls back to the termination.
  EXPECT_FALSE(parse_crash_report("h\n{\"faultingThread\":2,\"threads\":[{},{}]}"));
  // An .ips report is a JSON header line followed by a JSON body, so text without a line feed has
  // no body to read.
  EXPECT_FALSE(parse_crash_report("{\"no\":\"line feed\"}"));
  // This report has no faultingThread and no triggered flag, yet its one thread is accepted. Only
  // an index that points past the list makes the parser look for a triggered thread.
  EXPECT_EQ("Namespace SIGNAL", parse_crash_report("h\n{\"exception\":{\"signal\":\"SIGABRT\"},\"termination\":"
                                                   "{\"indicator\":\"Namespace SIGNAL\"},\"threads\":[{}]}")
                                    ->kind);
  // A frame is held to 70 characters: 69 of the 100 are kept and the ellipsis takes the last
  // place.
  EXPECT_EQ(std::string(69, 'x') + "…",
            parse_crash_report("h\n{\"threads\":[{\"frames\":[{\"symbol\":\"" + std::string(100, 'x') + "\"}]}]}")->frames[0]);
}

// Two crashes of the same process, a minute apart, with different exceptions, so a test can tell
// which one was read. The second one has a carriage return after its header, a "Caused by" line
// between frames and a native frame without a file.
const char* kAndroidLog =
    "12-16 10:04:55.120  1234  1234 E AndroidRuntime: FATAL EXCEPTION: main\n"
    "12-16 10:04:55.120  1234  1234 E AndroidRuntime: Process: com.app, PID: 1234\n"
    "12-16 10:04:55.120  1234  1234 E AndroidRuntime: java.lang.RuntimeException: first\n"
    "12-16 10:05:55.120  1234  1234 E AndroidRuntime: FATAL EXCEPTION: main\r\n"
    "12-16 10:05:55.120  1234  1234 E AndroidRuntime: Process: com.app, PID: 1234\n"
    "12-16 10:05:55.121  1234  1234 E AndroidRuntime: java.lang.IllegalStateException: not attached\n"
    "12-16 10:05:55.121  1234  1234 E AndroidRuntime: \tat com.example.app.MainActivity.onCreate(MainActivity.kt:42)\n"
    "12-16 10:05:55.121  1234  1234 E AndroidRuntime: Caused by: x.Y: z\n"
    "12-16 10:05:55.121  1234  1234 E AndroidRuntime: \tat java.lang.Thread.run(Thread.java:1012)\n"
    "12-16 10:05:55.121  1234  1234 E AndroidRuntime: \tat dalvik.system.NativeStart.main(Native Method)\n";

TEST(DeviceCrash, AndroidFatalException) {
  // The later crash is the one reported: "first" from 10:04 is passed over for the exception
  // logged at 10:05.
  std::optional<CrashReport> r = parse_android_crash(kAndroidLog);
  ASSERT_TRUE(r);
  EXPECT_EQ("java.lang.IllegalStateException", r->kind);
  EXPECT_EQ("not attached", r->reason.value_or(""));
  // Each frame loses its package but keeps class and method. The frames after "Caused by" join the
  // same list while that line itself is left out. "Native Method" is not a file and line, so the
  // last frame has no location.
  EXPECT_EQ((std::vector<std::string>{"MainActivity.onCreate · MainActivity.kt:42", "Thread.run · Thread.java:1012",
                                      "NativeStart.main"}),
            r->frames);
  // The reason and the frames are indented by two spaces under the count and kind, and the block
  // ends without a line feed.
  EXPECT_EQ("crashed 1× · java.lang.IllegalStateException\n  not attached\n  MainActivity.onCreate · MainActivity.kt:42\n"
            "  Thread.run · Thread.java:1012\n  NativeStart.main",
            render_crash(*r));
  // This line uses logcat's brief layout, without a date in front, so there is no prefix to strip
  // and it comes back unchanged.
  EXPECT_EQ("E/AndroidRuntime( 1234): FATAL EXCEPTION: main",
            strip_logcat_prefix("E/AndroidRuntime( 1234): FATAL EXCEPTION: main"));
  // A crash header and a process line without an exception after them make no report.
  EXPECT_FALSE(parse_android_crash("FATAL EXCEPTION: main\nProcess: x\n\n"));
}

TEST(DeviceLogs, LinesGroupsAndBudgets) {
  // Of the seven lines, four are kept. The buffer divider, the line whose tag has no colon and the
  // brief-layout line are dropped. An error with only blanks after its tag is kept with empty
  // text.
  const LogLines cat = parse_logcat(
      "--------- beginning of main\n"
      "12-16 10:00:00.000  1 2 W Net: slow\n"
      "12-16 10:00:01.000  1 2 W no colon here\n"
      "12-16 10:00:02.000  1 2 E Net:   \n"
      "E/AndroidRuntime( 1234): FATAL EXCEPTION: main\n"
      "12-16 10:00:03.000  1 2 E Net: Request timeout after 30s\n"
      "12-16 10:00:04.000  1 2 E Net: Request timeout after 30s\n");
  ASSERT_EQ(4u, cat.size());
  EXPECT_EQ("12-16 10:00:00.000", cat[0].time);
  EXPECT_EQ("", cat[1].text);
  // The filter ignores case, so "TIMEOUT" finds both timeout lines, which have equal text and
  // become one group with a count of 2.
  EXPECT_EQ(std::vector<std::string>{"error 2× · Request timeout after 30s"}, group_errors(cat, false, std::string("TIMEOUT")));
  // The flag adds warnings, listed after the errors. The error with empty text forms no group.
  EXPECT_EQ((std::vector<std::string>{"error 2× · Request timeout after 30s", "warning 1× · slow"}), group_errors(cat, true, {}));
  // Errors later than the mark are counted, even the one with empty text: 10:00:02, 10:00:03 and
  // 10:00:04 make 3. The second member is the newest time, ready to be the next mark.
  EXPECT_EQ((std::pair<std::uint32_t, std::string>{3, "12-16 10:00:04.000"}), count_new_errors(cat, "12-16 10:00:01"));
  // The comparison is strict. With the newest time as the mark nothing is counted twice, and the
  // mark stays where it was.
  EXPECT_EQ((std::pair<std::uint32_t, std::string>{0, "12-16 10:00:04.000"}), count_new_errors(cat, "12-16 10:00:04.000"));

  // Short and long level names are both read, while the column header and the Activity line are
  // dropped. A line counts as system if its subsystem begins with com.apple or the library in
  // parentheses differs from the process. The subsystem is cut from the text, but the library name
  // stays in it.
  const LogLines ios = parse_ios_log(
      "Timestamp               Ty Process[PID:TID]\n"
      "2025-01-01 10:00:00.000 E  MyApp[12:34] [com.apple.UIKit:Scene] scene failed\n"
      "2025-01-01 10:00:00.100 W  MyApp[12:34] (MyApp) own warning\n"
      "2025-01-01 10:00:00.200 E  MyApp[12:34] (UIKitCore) kit error\n"
      "2025-01-01 10:00:00.300 Activity MyApp[12:34] skipped\n"
      "2025-01-01 10:00:00.400 Error MyApp[12:34] [com.myapp:net] app error\n");
  ASSERT_EQ(4u, ios.size());
  EXPECT_TRUE(ios[0].system);
  EXPECT_EQ("scene failed", ios[0].text);
  EXPECT_FALSE(ios[1].system);
  EXPECT_EQ("(MyApp) own warning", ios[1].text);
  EXPECT_TRUE(ios[2].system);
  EXPECT_FALSE(ios[3].system);
  // App errors first, then system errors, then warnings.
  EXPECT_EQ((std::vector<std::string>{"error 1× · app error", "error 1× · scene failed", "error 1× · (UIKitCore) kit error",
                                      "warning 1× · (MyApp) own warning"}),
            group_errors(ios, true, {}));
  EXPECT_EQ("nothing wrong in the log since the app opened", render_logs(std::nullopt, {}));
  // Of these 50 groups 11 are left to the closing note, so 39 are shown and the answer has 40
  // lines.
  std::vector<std::string> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back("error 1× · e" + std::to_string(i));
  const std::string answer = render_logs(std::nullopt, fifty);
  EXPECT_TRUE(answer.ends_with("\n… +11 groups (use filter)"));
}

TEST(DeviceLogs, LogcatWordsOfEveryShape) {
  struct Case {
    std::string line;
    std::string time, text;  // none kept when time is empty
  };
  const std::vector<Case> cases = {
      {"12-16 10:00:00.000  1  2 E Tag: plain", "12-16 10:00:00.000", "plain"},
      // The time is the date and the clock with one space, whatever stood between.
      {"12-16  10:00:00.000 1 2 E Tag: two spaces", "12-16 10:00:00.000", "two spaces"},
      {"12-16\t10:00:00.000 1 2 E Tag: a tab", "12-16 10:00:00.000", "a tab"},
      {"12-16\u00A010:00:00.000 1 2 E Tag: a wide space", "12-16 10:00:00.000", "a wide space"},
      // Words longer than eight bytes, with a control or a wide character inside.
      {"2026-12-16\x01x 10:00:00.000000 1 2 E Tag: a control", "2026-12-16\x01x 10:00:00.000000", "a control"},
      {"2026-12-16\u00E9 10:00:00.000 1 2 W Tag:  \u2003wide trimmed\u2003 ", "2026-12-16\u00E9 10:00:00.000",
       "wide trimmed"},
      // A word before the level ending in a colon: the text starts after it.
      {"12-16 10:00:00.000 1: 2 E Tag: early", "12-16 10:00:00.000", "2 E Tag: early"},
      {"12-16 10:00:00.000 1 2 EE Tag: level", "", ""},
      {"12-16 10:00:00.000 1 2 E Tag:no space", "", ""},
      {"12-16 10:00:00.000 1 2", "", ""},
  };
  for (const Case& c : cases) {
    const LogLines lines = parse_logcat(c.line + "\n");
    if (c.time.empty()) {
      EXPECT_TRUE(lines.empty()) << c.line;
      continue;
    }
    // This stops the test before lines[0] is read from an empty list.
    ASSERT_EQ(1u, lines.size()) << c.line;
    EXPECT_EQ(c.time, lines[0].time) << c.line;
    EXPECT_EQ(c.text, lines[0].text) << c.line;
  }
  // The lines outlive the text they were read from.
  std::optional<LogLines> kept;
  {
    std::string text = "12-16 10:00:00.000 1 2 E Tag: gone with the text\n";
    kept = parse_logcat(text);
    // The source is overwritten before it goes out of scope. If the parsed lines merely pointed
    // into it, the check below would see x characters and would not depend on what freed memory
    // happens to hold.
    text.assign(text.size(), 'x');
  }
  ASSERT_EQ(1u, kept->size());
  EXPECT_EQ("gone with the text", (*kept)[0].text);
}

TEST(DeviceLogs, HugeLogcatAnswersWithinBudgetAndKeepsTheCrash) {
  std::string log;
  // The remainder by 5000 gives 5000 different texts, ten times each. That is far more groups than
  // an answer can hold, so the budget has to cut.
  for (int i = 0; i < 50000; ++i) {
    log += "12-16 10:00:00.000  1 2 E Tag: failure number " + std::to_string(i % 5000) + " with some detail\n";
  }
  // The crash comes after all the noise, so it is found only if the whole log is searched.
  log += kAndroidLog;
  const std::optional<CrashReport> crash = parse_android_crash(log);
  ASSERT_TRUE(crash);
  const std::string answer = render_logs(crash, group_errors(parse_logcat(log), false, {}));
  const std::string block = render_crash(*crash);
  EXPECT_TRUE(answer.starts_with(block + "\n"));
  // The answer has no line feed at its end, so the number of lines is one more than the number of
  // line feeds.
  const std::size_t lines = static_cast<std::size_t>(std::count(answer.begin(), answer.end(), '\n')) + 1;
  // The extra line leaves room for the note that counts the groups left out.
  EXPECT_LE(lines, kLogLines + 1);
  const std::size_t last = answer.rfind('\n');
  // The position of the last line feed plus one is the size of everything before the note, so the
  // note itself isn't charged to the byte budget.
  EXPECT_LE(last + 1, kLogBytes);
  EXPECT_TRUE(answer.substr(last + 1).starts_with("… +"));
}

TEST(DeviceCatalogue, ElevenToolsInOrderWithThreeMembers) {
  const std::vector<nlohmann::ordered_json> tools = device::device_tool_definitions();
  const std::vector<std::string> names = {"open", "run", "snapshot", "tap", "fill", "swipe",
                                          "press", "screenshot", "logs", "set", "handoff"};
  ASSERT_EQ(names.size(), tools.size());
  // The definitions are ordered JSON, which keeps members as they were inserted. Checking the
  // first and last keys therefore pins the order that clients receive.
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const nlohmann::ordered_json& t = tools[i];
    ASSERT_EQ(3u, t.size());
    EXPECT_EQ("name", t.begin().key());
    EXPECT_EQ("voro_device_" + names[i], t["name"]);
    EXPECT_EQ("inputSchema", (--t.end()).key());
    // The other eight tools can be called without arguments, and their schema leaves "required"
    // out instead of listing nothing.
    const bool required = names[i] == "tap" || names[i] == "fill" || names[i] == "handoff";
    EXPECT_EQ(required, t["inputSchema"].contains("required")) << names[i];
  }
  // Comparing the dumped text also fixes the order of the properties, which comparing single
  // values would miss.
  EXPECT_EQ(R"({"type":"object","properties":{"target":{"type":"string","description":"@dN, visible text, id:xyz or x,y in points"},"long":{"type":"number","description":"hold, in seconds"},"double":{"type":"boolean"}},"required":["target"]})",
            tools[3]["inputSchema"].dump());
}

}  // namespace

namespace {

TEST(DeviceCatalogue, OfferedOnlyInAMobileProjectWithAToolchain) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time apart, and the removal on the next line clears
  // what an earlier process with the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("voro-devtools-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "app/android/app");
  fs::create_directories(root / "plain");
  fs::create_directories(root / "sdk/platform-tools");
  std::ofstream(root / "app/android/app/build.gradle") << "plugins { id 'com.android.application' }\n";
  std::ofstream(root / "app/android/settings.gradle") << "include ':app'\n";
  // Opening the stream is enough to create the file. This adb is empty and not executable, so the
  // toolchain check rests on its presence.
  std::ofstream(root / "sdk/platform-tools/adb") << "";
  device::ToolchainSeen seen;
  // No Xcode is reported, whatever is installed on the machine, so the Android SDK alone decides
  // the outcome.
  seen.find_xcode = [](const std::optional<std::string>&) { return std::optional<std::filesystem::path>(); };
  seen.home = root / "home";
  // ANDROID_HOME points to a missing folder, so the SDK is found only if the search goes on to
  // ANDROID_SDK_ROOT.
  const std::map<std::string, std::string> env = {{"ANDROID_HOME", (root / "nothing").string()},
                                                  {"ANDROID_SDK_ROOT", (root / "sdk").string()}};
  EXPECT_EQ(11u, device::tool_list(env, root / "app", seen).size());
  EXPECT_TRUE(device::tool_list(env, root / "plain", seen).empty());
  // The project is still a mobile one, but without the variables and with a home folder that
  // doesn't exist there is no SDK to find.
  EXPECT_TRUE(device::tool_list({}, root / "app", seen).empty());
  // A cached check that found nothing wins over the file system.
  seen.cached_found = false;
  EXPECT_TRUE(device::tool_list(env, root / "app", seen).empty());
  fs::remove_all(root);
}

}  // namespace
