// An agent drives its own Android emulator through the device tools: the
// stand-in emulator's screens move on with every input command, so each
// reply can be checked against what the tools read, sent and saw.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/devices/phone_fixture.h"
#include "core/pixels/pixels.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;

// Android pixels for a box given in points at the fake's density (420 dpi:
// 2.625 pixels per point).
std::string px(int x1, int y1, int x2, int y2) {
  // Adding 0.5 before the cut to int rounds to the nearest pixel, as long as the value is not
  // negative: 370 points are 971.25 and give 971, 444 points are 1165.5 and give 1166.
  auto p = [](int v) { return std::to_string(int(v * 2.625 + 0.5)); };
  return "[" + p(x1) + "," + p(y1) + "][" + p(x2) + "," + p(y2) + "]";
}

// The attributes go into the XML as they stand, so the caller quotes and escapes them. The node
// closes itself and can hold no children; the two containers in `screen()` are therefore written
// out by hand.
std::string node(const std::string& cls, const std::string& attrs, int x1, int y1, int x2, int y2) {
  return "<node class=\"" + cls + "\" " + attrs + " bounds=\"" + px(x1, y1, x2, y2) + "\"/>";
}

// Step 0: the sign-in screen; 1 to 3: welcome with the password field and
// items 1 to 10; from 4 on the list shows ten items further per step.
std::string screen(int step) {
  // The root node stays open here and is closed by the return line, so whatever is appended in
  // between becomes its child.
  std::string xml = "<?xml version='1.0' ?><hierarchy rotation=\"0\"><node class=\"android.widget.FrameLayout\" "
                    "bounds=\"" + px(0, 0, 411, 914) + "\">";
  if (step == 0) {
    // In pixels this box is [105,1008][971,1166], with its centre at 538,1087: the place the tap
    // test expects. Moving the button means changing that number, and the size of the cut
    // screenshot too.
    xml += node("android.widget.Button", "text=\"Sign in\" clickable=\"true\"", 40, 384, 370, 444);
    xml += node("android.widget.TextView", "text=\"Hello\"", 40, 100, 370, 140);
  } else {
    xml += node("android.widget.TextView", "text=\"Welcome\"", 40, 60, 370, 100);
    // The text is empty, so the hint is the one thing that can name this field when a test fills
    // "Password".
    xml += node("android.widget.EditText", "hint=\"Password\" password=\"true\" text=\"\" clickable=\"true\"", 40, 110,
                370, 160);
    // Step 4 starts at item 11, step 5 at 21 and step 6 at 31, which makes step 6 the first to
    // show "Item 40".
    const int first = step <= 3 ? 1 : (step - 3) * 10 + 1;
    xml += "<node class=\"androidx.recyclerview.widget.RecyclerView\" scrollable=\"true\" bounds=\"" +
           px(0, 200, 411, 900) + "\">";
    // Rows are 70 points apart and 50 high. The last one covers 840 to 890 and so still lies
    // inside the list, which ends at 900.
    for (int i = 0; i < 10; ++i) {
      const int y = 200 + i * 70;
      xml += node("android.widget.TextView", "text=\"Item " + std::to_string(first + i) + "\"", 20, y + 10, 390, y + 60);
    }
    xml += "</node>";
  }
  return xml + "</node></hierarchy>";
}

class device_tools_android : public phone_test::PhoneDaemon {
 protected:
  device_tools_android() : PhoneDaemon(true) { test_support::become_terminal_user(); }

  // One device tool called from inside the agent's session: the result.
  nlohmann::json tool(const std::string& name, const nlohmann::json& arguments) {
    // The command learns from this variable which session is calling. The guard lives until the
    // function returns and so covers the run below.
    test_support::ScopedEnv marker("VORO_SESSION_ID", agent_);
    const nlohmann::json request{{"name", name}, {"arguments", arguments}};
    voro_run::Ran ran = voro_run::run_with_input({"mcp-call"}, request.dump());
    nlohmann::json result = nlohmann::json::parse(ran.out, nullptr, false);
    // Output that is not JSON is wrapped in the shape of a normal reply, so `text()` still works
    // and the failed expectation prints what the command really wrote, errors included.
    if (result.is_discarded()) return nlohmann::json{{"content", {{{"text", "unreadable: " + ran.out + ran.err}}}}};
    return result;
  }
  // Gives the first text of the reply whether or not the call failed; a test that cares about
  // `isError` uses `tool()`. A reply without that text makes `get` throw, which fails the test.
  std::string text(const std::string& name, const nlohmann::json& arguments) {
    return tool(name, arguments)["content"][0]["text"].get<std::string>();
  }
  // What reached the device, in the order of the log. Other programs log their arguments there
  // too, so entries count only when they are the pair "adb-device" and a command.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& argv : mac_.argv_log())
      if (argv.size() == 2 && argv[0] == "adb-device") out.push_back(argv[1]);
    return out;
  }
  std::size_t count(const std::string& prefix) const {
    // Kept in a variable because `commands()` builds a new vector on every call, and both
    // iterators must come from the same one.
    const std::vector<std::string> all = commands();
    return std::size_t(std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }
  // A path the reply wrote with "~" for the daemon's home.
  fs::path saved(const std::string& reply) const {
    // The reply must contain this phrase. The path starts right behind it and runs to the end of
    // that line, or to the end of the reply if no line break follows.
    const std::string key = " saved to ";
    std::string path = reply.substr(reply.find(key) + key.size());
    path = path.substr(0, path.find('\n'));
    // Both characters of "~/" are dropped: with the slash left on, the right side would be an
    // absolute path and would replace the home instead of being joined to it.
    if (path.starts_with("~/")) return mac_.home() / path.substr(2);
    return path;
  }

  // A handoff call left waiting for the user, in a process of its own:
  // `finish()` gives its result once the question is over.
  class Waiting {
   public:
    // The call blocks until the question is over, so it cannot run through `tool()` in the test's
    // own thread. A forked child runs it with files as its input and output, while the test goes
    // on to answer the question.
    Waiting(const fs::path& dir, const std::string& agent, const nlohmann::json& arguments) : out_(dir / "out.json") {
      const fs::path request = dir / "request.json";
      // The temporary stream is closed at the end of this statement, before the fork, so the child
      // finds the whole request in the file.
      std::ofstream(request) << nlohmann::json{{"name", "voro_device_handoff"}, {"arguments", arguments}}.dump();
      pid_ = ::fork();
      // The child replaces itself with the real program. Should that fail, `_exit` ends it at
      // once, so that no second copy of the test program carries on from here.
      if (pid_ == 0) {
        const int in = ::open(request.c_str(), O_RDONLY);
        const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::setenv("VORO_SESSION_ID", agent.c_str(), 1);
        ::execl(VORO_BINARY, VORO_BINARY, "mcp-call", static_cast<char*>(nullptr));
        ::_exit(127);
      }
    }
    // A failed ASSERT leaves the test before `finish()`; the child is then killed and reaped here.
    ~Waiting() {
      // After `finish()` the pid is -1, and it is also -1 after a failed fork. Passing that to
      // `kill` would signal every process the user may signal, hence the check.
      if (pid_ <= 0) return;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // Two copies would hold the same pid, and the second would signal and wait for a process
    // already reaped.
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    // Waits without a time limit, so the question must have been answered or withdrawn first. The
    // output is read after the child has ended and is therefore complete; if it is not JSON, the
    // result is a discarded value.
    nlohmann::json finish() {
      if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return nlohmann::json::parse(phone_test::slurp(out_), nullptr, false);
    }

   private:
    fs::path out_;
    pid_t pid_ = -1;
  };
  // The question is raised from another process, some time after `Waiting` was built. Tests wait
  // for it here before they answer or withdraw it.
  bool asked(const std::string& reason) {
    return test_support::wait_until([&] { return voro_run::run({"questions"}).out.find(reason) != std::string::npos; });
  }

  // Set by each test from `new_session()`, once the daemon runs.
  std::string agent_;
};

// One walk through the numbered screens. The tap leaves the sign-in screen, the scrolls go from
// screen 3 to screen 6, and the crash is set for 7, so it meets the touch that follows. An extra
// input command anywhere on the way would shift every later step.
TEST_F(device_tools_android, ReadTapFillScrollCrashAndLogs) {
  nlohmann::json screens = nlohmann::json::array();
  for (int step = 0; step < 12; ++step) screens.push_back(screen(step));
  nlohmann::json knobs{{"screens", screens}, {"crash_at", 7}, {"shot_width", 1080}, {"shot_height", 2400}};
  mac_.set("android", knobs.dump());
  start_daemon();
  agent_ = new_session("Droid");

  // Refused before any command reaches the device.
  const nlohmann::json bad = tool("voro_device_open", {{"platform", "android"}, {"app", "x;rm -rf /"}});
  EXPECT_EQ(bad["content"][0]["text"], "app \"x;rm -rf /\" is not a bundle id or package name");
  EXPECT_EQ(bad["isError"], true);
  // The reply alone would not prove it: the log must also show that nothing was sent.
  EXPECT_TRUE(commands().empty());

  const std::string opened = text("voro_device_open", {{"platform", "android"}, {"app", "com.example.shop"}});
  ASSERT_NE(opened.find("opened shop (com.example.shop)"), std::string::npos) << opened << log();

  const std::string snap = text("voro_device_snapshot", nlohmann::json::object());
  // The size is given in points: 1080 by 2400 pixels over 2.625 are 411.4 by 914.3.
  EXPECT_NE(snap.find(" \u00b7 411\u00d7914 pt"), std::string::npos) << snap;
  // The elements come after the line that ends in this bracket. Searching from there keeps a match
  // in the heading from passing for one in the list.
  const std::size_t fence = snap.find("\u27e7\n");
  ASSERT_NE(fence, std::string::npos) << snap;
  EXPECT_NE(snap.find("@d1 button \"Sign in\"", fence), std::string::npos) << snap;

  // The tap lands once, in device pixels: the button's centre.
  const std::string tapped = text("voro_device_tap", {{"target", "sign in"}});
  // The target was written in lower case and still finds "Sign in".
  EXPECT_TRUE(tapped.starts_with("tapped button \"Sign in\" @d1\nwhat changed on screen")) << tapped;
  EXPECT_EQ(count("shell:input tap "), 1u);
  // The count above covers every tap and this one just the expected place. Both being 1 means
  // there was one tap, and it went there.
  EXPECT_EQ(count("shell:input tap 538 1087"), 1u) << testing::PrintToString(commands());

  // A password never shows: neither in the reply nor in the daemon's log.
  const std::string secret = "hunter2-in-the-field";
  // The value of "fields" is an array with a single object, which is what the nested braces build.
  const std::string filled =
      text("voro_device_fill", {{"fields", {{{"target", "Password"}, {"value", secret}}}}});
  EXPECT_TRUE(filled.starts_with("filled password field \"Password\" (hidden)")) << filled;
  EXPECT_EQ(filled.find(secret), std::string::npos);
  EXPECT_EQ(log().find(secret), std::string::npos);

  const nlohmann::json scrolled = tool("voro_device_swipe", {{"direction", "down"}, {"until", "Item 40"}});
  const std::string scroll_text = scrolled["content"][0]["text"];
  EXPECT_TRUE(scroll_text.starts_with("appeared: ")) << scroll_text;
  EXPECT_NE(scroll_text.find("\"Item 40\" @d"), std::string::npos) << scroll_text;
  // From screen 3 the lists begin at items 11, 21 and 31, and the third holds items 31 to 40.
  // Other numbers in `screen()` would change this count.
  EXPECT_NE(scroll_text.find("(3 scrolls)"), std::string::npos) << scroll_text;

  // The next touch makes the app crash: reported once, then in the logs.
  const std::string crashed = text("voro_device_tap", {{"target", "200,300"}});
  EXPECT_NE(crashed.find("crashed: java.lang.IllegalStateException"), std::string::npos) << crashed;
  EXPECT_NE(crashed.find("the app closed on its own \u00b7 voro_device_logs"), std::string::npos) << crashed;
  const std::string logs = text("voro_device_logs", nlohmann::json::object());
  // The search includes the bracket and the line break, so the crash must be the first thing in
  // the logs' content, with a count of one.
  EXPECT_NE(logs.find("\u27e7\ncrashed 1\u00d7 \u00b7 java.lang.IllegalStateException"), std::string::npos) << logs;
}

// Three ways a handoff can end: the user gives the device back, declines, or the agent withdraws
// the question. Each block uses its own `_id`, so an answer cannot reach an earlier question.
TEST_F(device_tools_android, HandoffAsksTheUserAndReportsWhatChanged) {
  mac_.set("android", nlohmann::json{{"screens", {screen(0)}}}.dump());
  start_daemon();
  agent_ = new_session("Droid");
  // Without an app the call opens just the device; the handoffs below need it open.
  ASSERT_NE(text("voro_device_open", {{"platform", "android"}}).find("this agent's "), std::string::npos) << log();

  {
    // Declared before `call`, so it is destroyed after it: the child has ended before its folder
    // goes.
    test_support::TempDir dir("voro-handoff");
    Waiting call(dir.path(), agent_, {{"reason", "sign in with the test account"}, {"_id", "hand1"}});
    ASSERT_TRUE(asked("sign in with the test account")) << log();
    ASSERT_EQ(voro_run::run({"questions", "answer", "hand1", "1"}).code, 0);
    const nlohmann::json back = call.finish();
    EXPECT_EQ(back["content"][0]["text"], "the user gave the device back") << back.dump();
  }
  {
    test_support::TempDir dir("voro-handoff");
    Waiting call(dir.path(), agent_, {{"reason", "pay with a card"}, {"_id", "hand2"}});
    ASSERT_TRUE(asked("pay with a card"));
    // Choice 2 declines, where choice 1 above gave the device back. The call ends normally either
    // way, with the decision in its text.
    ASSERT_EQ(voro_run::run({"questions", "answer", "hand2", "2"}).code, 0);
    EXPECT_EQ(call.finish()["content"][0]["text"], "the user did not take the device now");
  }
  {
    test_support::TempDir dir("voro-handoff");
    Waiting call(dir.path(), agent_, {{"reason", "scan the code"}, {"_id", "hand3"}});
    ASSERT_TRUE(asked("scan the code"));
    // The withdrawal is a second call with the same `_id`, made while the first still waits.
    const nlohmann::json withdrawn = tool("voro_device_handoff", {{"_withdraw", true}, {"_id", "hand3"}});
    // `value` supplies false when the reply has no "isError" key, so both forms of success pass.
    EXPECT_NE(withdrawn.value("isError", false), true) << withdrawn.dump();
    // Nobody answered, yet the waiting call must return by itself; otherwise `finish()` would
    // block here.
    const nlohmann::json ended = call.finish();
    EXPECT_EQ(ended["isError"], true) << ended.dump();
    EXPECT_EQ(voro_run::run({"questions"}).out.find("scan the code"), std::string::npos);
  }
}

TEST_F(device_tools_android, SetAndScreenshots) {
  nlohmann::json knobs{{"screens", {screen(0)}}, {"shot_width", 1080}, {"shot_height", 2400}};
  mac_.set("android", knobs.dump());
  start_daemon();
  agent_ = new_session("Droid");
  ASSERT_NE(text("voro_device_open", {{"platform", "android"}}).find("this agent's "), std::string::npos) << log();

  EXPECT_EQ(text("voro_device_set", {{"appearance", "dark"}}), "dark");
  EXPECT_EQ(count("shell:cmd uimode night yes"), 1u);
  const nlohmann::json language = tool("voro_device_set", {{"locale", "pt-BR"}});
  EXPECT_EQ(language["content"][0]["text"], "the language only changes on iPhone for now");
  EXPECT_EQ(language["isError"], true);
  // The form is checked before the platform: on the same emulator "pt-BR" is told about iPhone,
  // while this one is told about its spelling.
  EXPECT_EQ(text("voro_device_set", {{"locale", "pt;BR"}}), "locale must look like pt-BR");

  // One pixel per point, in the day folder; a second in the same second
  // never replaces the first.
  const nlohmann::json first = tool("voro_device_screenshot", nlohmann::json::object());
  const nlohmann::json second = tool("voro_device_screenshot", nlohmann::json::object());
  const std::string first_text = first["content"][0]["text"];
  ASSERT_TRUE(first_text.starts_with("screen of ")) << first_text;
  // The 1080 by 2400 pixels of the capture are reduced by 2.625 to the screen's size in points.
  EXPECT_NE(first_text.find("(411\u00d7914)"), std::string::npos) << first_text;
  EXPECT_EQ(first["content"][1]["mimeType"], "image/jpeg");
  // Content 0 is the text that names the file, content 1 the picture itself.
  const fs::path a = saved(first_text), b = saved(second["content"][0]["text"]);
  ASSERT_TRUE(fs::exists(a)) << a;
  ASSERT_TRUE(fs::exists(b)) << b;
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.filename().string().starts_with("Android-")) << a;
  EXPECT_EQ(a.extension(), ".jpg");
  // The two calls may fall into different seconds, and then the names differ anyway. The "-2" is
  // expected only when the second name builds on the first.
  if (b.stem().string().starts_with(a.stem().string())) EXPECT_EQ(b.stem().string(), a.stem().string() + "-2");
  // Measured from the saved file, so a reply that merely claims the right size would not pass.
  EXPECT_EQ(pixels::jpeg_size(phone_test::slurp(a)), (pixels::Size{411, 914}));

  // Cut to an element of the last snapshot.
  ASSERT_NE(text("voro_device_snapshot", nlohmann::json::object()).find("@d1 button"), std::string::npos);
  const std::string cut = text("voro_device_screenshot", {{"target", "@d1"}});
  // The button runs from 40 to 370 and from 384 to 444 points, which makes 330 by 60.
  EXPECT_EQ(pixels::jpeg_size(phone_test::slurp(saved(cut))), (pixels::Size{330, 60})) << cut;
  // The snapshot gave out no such number, so the call is refused rather than answered with the
  // whole screen.
  EXPECT_EQ(text("voro_device_screenshot", {{"target", "@d9"}}), "@d9 is not from a snapshot of this device");

  // Turned off meanwhile: the next call turns it back on and says so first.
  ASSERT_EQ(press({agent_, "turn-off"}).code, 0);
  ASSERT_TRUE(test_support::wait_until([&] { return mac_.emulators().empty(); }));
  // By now the emulator's process is gone, so this call cannot be served by one that is still
  // shutting down.
  const std::string again = text("voro_device_snapshot", nlohmann::json::object());
  EXPECT_TRUE(std::regex_search(again, std::regex("^turned .+ back on in [0-9]+ s \\(it was off to save memory\\)\n")))
      << again;
}

}  // namespace

namespace {

// The user's hands on the agent's emulator through the live view: a press
// and release is one tap in device pixels, two texts sent together are
// typed in one go, Enter and back are key events, and input to an agent
// without a device reaches nothing.
TEST_F(device_tools_android, TheLiveViewsInputReachesTheDevice) {
  nlohmann::json knobs{{"screens", nlohmann::json::array({screen(0)})}, {"shot_width", 1080}, {"shot_height", 2400}};
  mac_.set("android", knobs.dump());
  start_daemon();
  agent_ = new_session("Droid");
  const std::string opened = text("voro_device_open", {{"platform", "android"}, {"app", "com.example.shop"}});
  ASSERT_NE(opened.find("opened shop (com.example.shop)"), std::string::npos) << opened << log();

  // An exit code of 0 says that the client handed the input over, not that a device got it: the
  // input of the agent without a device ends with 0 as well. That is why `seen` looks at the
  // device's own log.
  auto send_to = [&](const std::string& agent, std::vector<std::string> args) {
    args.insert(args.begin(), {"live-input", agent});
    voro_run::Ran ran = voro_run::dev(args);
    EXPECT_EQ(ran.code, 0) << ran.err;
  };
  auto send = [&](std::vector<std::string> args) { send_to(agent_, std::move(args)); };
  // Input arrives some time after the client has returned, so this polls. It wants exactly one
  // match, which makes it unfit for a command sent twice.
  auto seen = [&](const std::string& command) {
    return test_support::wait_until([&] { return count(command) == 1; }, test_support::kPatience);
  };
  send({"pointer", "press", "100", "200"});
  send({"pointer", "release", "100", "200"});
  EXPECT_TRUE(seen("shell:input tap 263 525")) << testing::PrintToString(commands());
  send({"text", "oi ", "mundo"});
  // 100 and 200 points became 263 and 525 pixels above. In Android's `input text` a space is
  // written "%s", so both parts arrive as one word.
  EXPECT_TRUE(seen("shell:input text 'oi%smundo'")) << testing::PrintToString(commands());
  send({"key", "Enter"});
  EXPECT_TRUE(seen("shell:input keyevent KEYCODE_ENTER")) << testing::PrintToString(commands());
  send({"back"});
  EXPECT_TRUE(seen("shell:input keyevent KEYCODE_BACK")) << testing::PrintToString(commands());
  // Checked after Enter and back have arrived, so a second text command sent before them would be
  // in the log by now.
  EXPECT_EQ(count("shell:input text "), 1u);

  // Another agent has no device: its input is dropped, and nothing else moves.
  const std::string other = new_session("Other");
  // Taken once every earlier command has been seen, so nothing still on its way can disturb the
  // comparison.
  const std::size_t before = commands().size();
  send_to(other, {"pointer", "press", "10", "10"});
  send_to(other, {"pointer", "release", "10", "10"});
  send_to(other, {"key", "Enter"});
  // A marker from the agent that has a device. It is sent last, so its arrival shows that the
  // inputs before it have had their turn, without a fixed sleep.
  send({"back"});
  // The first back is still in the log, so the marker is the second one.
  EXPECT_TRUE(test_support::wait_until([&] { return count("shell:input keyevent KEYCODE_BACK") == 2; },
                                       test_support::kPatience));
  // The one new command is the marker itself.
  EXPECT_EQ(commands().size(), before + 1) << testing::PrintToString(commands());
}

}  // namespace
