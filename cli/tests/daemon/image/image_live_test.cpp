// voro_image as an agent calls it: a real daemon, a session whose program
// runs `voro mcp-call`, a stand-in generator on 127.0.0.1 answering PNGs,
// the user's answers through the daemon, and the desktop helper writing the
// project's icon files.
#include <png.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/ids.h"
#include "tests/support/http_server.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace image_live {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;
using test_support::kPatience;

// Makes one shell word. Inside single quotes only the quote itself is special, so each one closes
// the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A missing file reads as empty, which shows later as a JSON error or a size of 0 by 0.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A real 64 × 64 PNG of one colour.
std::string solid_png(std::uint8_t red) {
  // Zeroed first, as libpng's simplified interface requires, with the version set before any call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = 64;
  img.height = 64;
  img.format = PNG_FORMAT_RGBA;
  // Four bytes a pixel: 64 × 64 × 4 = 16384.
  std::vector<std::uint8_t> pixels(64 * 64 * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = red;
    pixels[i + 1] = 90;
    pixels[i + 2] = 40;
    pixels[i + 3] = 255;
  }
  // Written twice: with a null buffer the first call only reports the size needed, the second
  // fills a buffer of that size. The resize then keeps just the bytes written.
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// Reads the size from the header without decoding the picture. The 8 byte signature and the first
// chunk's length and type, 4 bytes each, put the width at 16 and the height at 20.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
  const std::string bytes = slurp(file);
  // The height ends at byte 23, so 24 bytes are the least that can be read.
  if (bytes.size() < 24) return {0, 0};
  auto be = [&](std::size_t at) {
    // Big-endian: 00 00 00 80 gives 128. The inner cast to an unsigned byte stops a value such as
    // 0x80 from being extended with its sign.
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  return {be(16), be(20)};
}

// The stand-in generator: every request is answered with two PNGs, or with
// the status its script holds next; it can hold its answers back until the
// test lets them go.
class Generator {
 public:
  Generator()
      : server_([this](const HttpServer::Request&) {
          std::unique_lock<std::mutex> lock(mu_);
          // Waiting gives mu_ up, so release can take it. The request is already on the server's
          // record by then, which lets a test wait for it while its answer is held.
          released_.wait(lock, [&] { return !held_; });
          if (!statuses_.empty()) {
            const int status = statuses_.front();
            statuses_.erase(statuses_.begin());
            // A 200 in the script falls through to the pictures.
            if (status != 200) return HttpServer::json(R"({"error":{"message":"token expired"}})", status);
          }
          // Two pictures whatever number was asked for, so tests ask for two. Their reds, 200 and
          // 20, make them different files.
          Json body{{"data", Json::array({{{"b64_json", base64::encode(solid_png(200))}},
                                          {{"b64_json", base64::encode(solid_png(20))}}})}};
          return HttpServer::json(body.dump());
        }) {}
  // Runs before the members are destroyed, so no handler is left waiting when server_ goes.
  ~Generator() { release(); }

  // Call it before the request can arrive; one already answered is not called back.
  void hold() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ = false;
    }
    // Wakes all waiting handlers, as more than one request may be held.
    released_.notify_all();
  }
  void answer_with(std::vector<int> statuses) {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_ = std::move(statuses);
  }
  // Trailing slashes go, so that a path added to the base starts with just one: the test sees
  // /images as the target.
  std::string base() const {
    std::string url = server_.url("");
    while (url.ends_with("/")) url.pop_back();
    return url;
  }
  std::vector<HttpServer::Request> requests() const { return server_.requests(); }
  bool wait_requests(std::size_t n) const { return server_.wait_requests(n); }

 private:
  std::mutex mu_;
  std::condition_variable released_;
  bool held_ = false;            // guarded by mu_
  std::vector<int> statuses_;    // guarded by mu_
  // Last, so that the mutex, the condition and the script exist before the first request and
  // outlive the last one.
  HttpServer server_;
};

class ImageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    // This file makes the project count as a Tauri one, which decides where icons are written.
    project_.write("src-tauri/tauri.conf.json", "{}");
  }
  // The order matters: held answers are let go so that nothing waits on the generator, then the
  // daemon ends, then the session programs, which outlive it.
  void TearDown() override {
    generator_.release();
    daemon_.reset();
    holder::end_orphans();
  }

  std::vector<std::pair<std::string, std::string>> daemon_env(bool with_key) {
    // The helper is expected in the same folder as the voro binary.
    const std::string helper = (fs::path(VORO_BINARY).parent_path() / "voro-ai").string();
    std::vector<std::pair<std::string, std::string>> env = {{"VORO_OPENROUTER_BASE", generator_.base()},
                                                            {"VORO_AI_HELPER", helper},
                                                            {"VORO_IMAGE_QUALITY", "medium"}};
    // Set in both cases, so a key from the tester's shell does not decide the outcome.
    env.emplace_back("OPENROUTER_API_KEY", with_key ? "sk-test" : "");
    return env;
  }
  // A test may call it again after daemon_.reset(); the generator lives on, so its address and its
  // count of requests stay the same.
  void start_daemon(bool with_key = true) {
    daemon_.emplace(VORO_BINARY, std::chrono::seconds(20), std::chrono::seconds(5), daemon_env(with_key));
  }

  // A session whose program starts call `i` of `calls` once the file
  // go<name><i> appears, its answer in out<name><i>.json.
  proto::SessionId session_calling(const std::string& name, const std::vector<std::string>& calls) {
    std::string script;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string n = name + std::to_string(i);
      // The loops stand one after another, so call 1 is looked for only once call 0 has started:
      // create the go files in order.
      script += "while [ ! -e go" + n + " ]; do sleep 0.02; done\n";
      // Each call runs by itself, so that one waiting for the user holds no later one back.
      script += "( printf '%s' " + quoted(calls[i]) + " | " + quoted(VORO_BINARY) + " mcp-call > out" + n +
                ".json; echo called" + n + " ) &\n";
    }
    // Keeps the session's program running while the calls in the background wait for the user.
    script += "sleep 600\n";
    project_.write(name + ".sh", script);
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Custom;
    request.agent.command = "exec sh " + quoted((project_.path() / (name + ".sh")).string());
    // The script names its go and out files without a folder, so it has to start in the project.
    request.cwd = project_.path();
    auto created = daemon_->create(request);
    // An ASSERT cannot be used in a function that returns a value; the failure is noted and a
    // random id returned.
    if (!created) ADD_FAILURE() << created.error().text();
    return created ? *created : proto::SessionId::random();
  }

  // Starts call `n`; answer_of waits for its answer.
  void go(const std::string& n) { project_.write("go" + n, ""); }
  Json answer_of(const proto::SessionId& s, const std::string& n) {
    // The screen is the signal and the file the content: the wait comes first, as the shell
    // creates the file when the call starts, still empty.
    EXPECT_TRUE(daemon_->screen_shows(s, "called" + n, kPatience)) << daemon_->capture(s);
    const Result<Json> parsed = json::parse(slurp(project_.path() / ("out" + n + ".json")));
    return parsed ? *parsed : Json{};
  }

  // The open questions as `voro questions` lists them, once `text` is there.
  std::string questions_showing(const std::string& text) {
    // Outside the lambda, so a timeout can print the last listing.
    std::string listed;
    EXPECT_TRUE(test_support::wait_until(
        [&] {
          listed = voro_run::run({"questions"}).out;
          return listed.find(text) != std::string::npos;
        },
        kPatience)) << listed;
    return listed;
  }

  // Returns void because ASSERT_TRUE needs it. The choice counts from 0, so with two variations 2
  // is "Generate others" and 3 is "None".
  void reply(const std::string& id, std::optional<std::uint64_t> choice, std::optional<std::string> text) {
    client::Connection& c = daemon_->connection();
    ASSERT_TRUE(c.send(proto::ClientMsg::AnswerQuestion{id, ask::Reply{choice, std::move(text)}}));
    // The Pong comes after the answer's own reply: an Error there fails the request.
    Result<bool> pong = c.request<bool>(proto::ClientMsg::Ping{}, [](const proto::ServerMsg& m) -> std::optional<bool> {
      // Other messages give nullopt, so the request goes on waiting.
      if (m.is<proto::ServerMsg::Pong>()) return true;
      return std::nullopt;
    });
    ASSERT_TRUE(pong) << pong.error().text();
  }

  // Files here are named after the call's _id: fox1.json for the card, fox1-r1-2.png for picture 2
  // of round 1.
  fs::path shows_of(const proto::SessionId& s) { return home_.path() / "sessions" / s.text() / "shows"; }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-image-project"};
  Generator generator_;
  // Declared after the generator and the folders, so it is destroyed before them. Optional,
  // because each test picks its environment and one starts it twice.
  std::optional<test_support::LiveDaemon> daemon_;
};

// The fixed _id is what makes a second identical call the same job rather than a new one.
const std::string kFox =
    R"({"name":"voro_image","arguments":{"purpose":"icon","prompt":"a fox","count":2,"_id":"fox1"}})";

// Follows one icon from request to files: held generation, card, question, the user's choice, the
// helper's output. Then the same call is made again and has to return the same text without a
// question or a second request.
TEST_F(ImageTool, AChosenVariationIsWrittenIntoTheTauriProjectOnceAndForAll) {
  start_daemon();
  const proto::SessionId s = session_calling("a", {kFox, kFox});
  // Before the call starts, or the round could be over before its card is read.
  generator_.hold();
  go("a0");
  // Once the generator has the request, the card is expected on disk, so it has to be written
  // before the request goes out.
  ASSERT_TRUE(generator_.wait_requests(1));
  // While the round runs the card shows two frames and the estimate.
  const Result<Json> generating = json::parse(slurp(shows_of(s) / "fox1.json"));
  ASSERT_TRUE(generating) << slurp(shows_of(s) / "fox1.json");
  EXPECT_EQ((*generating)["body"]["items"].size(), 2u);
  // A computed double, hence the tolerance instead of an exact comparison.
  EXPECT_NEAR((*generating)["body"]["usd"].get<double>(), 0.0168, 1e-12);
  generator_.release();

  const std::string listed = questions_showing("Which icon to use?");
  for (const char* option : {"Variation 1", "Variation 2", "Generate others", "None"}) {
    EXPECT_NE(listed.find(option), std::string::npos) << listed;
  }
  // The card, the two pictures of round 1 and the round's own record.
  for (const char* file : {"fox1.json", "fox1-r1-1.png", "fox1-r1-2.png", "fox1-r1.json"}) {
    EXPECT_TRUE(fs::exists(shows_of(s) / file)) << file;
  }
  const Json sent = Json::parse(generator_.requests()[0].body);
  EXPECT_EQ(sent["model"], "openai/gpt-image-1-mini");
  EXPECT_EQ(sent["n"], 2);
  EXPECT_EQ(generator_.requests()[0].target, "/images");
  EXPECT_EQ(generator_.requests()[0].header("Authorization"), "Bearer sk-test");

  // The command line counts from 1, unlike reply: this 1 is Variation 1, which reply would call 0.
  const voro_run::Ran answered = voro_run::run({"questions", "answer", "fox1", "1"});
  ASSERT_EQ(answered.code, 0) << answered.err;
  const Json first = answer_of(s, "a0");
  // Six files: the four PNGs below, icon.icns and icon.ico. The text names three and shortens the
  // rest to an ellipsis.
  const std::string want =
      "Variation 1 of 2 chosen. I wrote 6 files: src-tauri/icons/icon.icns, src-tauri/icons/icon.ico, "
      "src-tauri/icons/32x32.png… Nothing to wire: Tauri reads src-tauri/icons. (card fox1)";
  EXPECT_EQ(first["content"][0]["text"], want) << first.dump();
  EXPECT_FALSE(first.value("isError", false));
  const fs::path icons = project_.path() / "src-tauri" / "icons";
  // The @2x file has twice the side in its name: 2 × 128 = 256.
  const std::pair<const char*, std::uint32_t> sizes[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"icon.png", 512}};
  for (const auto& [name, side] : sizes) {
    EXPECT_EQ(png_size(icons / name), (std::pair<std::uint32_t, std::uint32_t>{side, side})) << name;
  }
  EXPECT_EQ(slurp(icons / "icon.icns").substr(0, 4), "icns");
  // The length is given because the text starts with a zero byte, at which a plain literal would
  // end.
  EXPECT_EQ(slurp(icons / "icon.ico").substr(0, 4), std::string("\0\0\1\0", 4));

  go("a1");
  const Json again = answer_of(s, "a1");
  EXPECT_EQ(again["content"][0]["text"], want);
  // The first round's request is still the only one, so the repeat cost nothing.
  EXPECT_EQ(generator_.requests().size(), 1u);
}

// Two ways to ask for another round, by choosing the option and by typing alone. Each round's
// prompt carries only the latest wishes, and the third round is the last.
TEST_F(ImageTool, OtherRoundsCarryTheUsersWishesAndEndAfterTheThird) {
  start_daemon();
  const std::string fox2 =
      R"({"name":"voro_image","arguments":{"purpose":"icon","prompt":"a fox","count":2,"_id":"fox2"}})";
  const proto::SessionId s = session_calling("b", {fox2});
  go("b0");
  questions_showing("Which icon to use?");
  // Index 2 comes after the two variations, so this is "Generate others" with a wish attached.
  reply("fox2", 2, "bluer");
  ASSERT_TRUE(generator_.wait_requests(2));
  const std::string prompt = Json::parse(generator_.requests()[1].body)["prompt"];
  EXPECT_TRUE(prompt.ends_with("Changes asked after the previous options: bluer")) << prompt;
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(shows_of(s) / "fox2-r2.json"); }));
  // Round 2 is asked (the question is posted anew); a typed answer alone
  // starts round 3, with only the new wishes.
  ASSERT_TRUE(test_support::wait_until(
      [&] { return voro_run::run({"questions"}).out.find("Generate others") != std::string::npos &&
                   generator_.requests().size() == 2; },
      kPatience));
  // No choice, only text: this counts as asking for others.
  reply("fox2", std::nullopt, "rounder");
  ASSERT_TRUE(generator_.wait_requests(3));
  const std::string third = Json::parse(generator_.requests()[2].body)["prompt"];
  EXPECT_TRUE(third.ends_with("Changes asked after the previous options: rounder")) << third;
  // The wish of round 2 is not carried on into round 3.
  EXPECT_EQ(third.find("bluer"), std::string::npos) << third;
  // Round 3 offers no other round: index 2 is None.
  std::string listed;
  // The listing alone could still be that of round 2, which also has a Variation 1; the record of
  // round 3 tells them apart.
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        listed = voro_run::run({"questions"}).out;
        return listed.find("Variation 1") != std::string::npos && fs::exists(shows_of(s) / "fox2-r3.json");
      },
      kPatience));
  EXPECT_EQ(listed.find("Generate others"), std::string::npos) << listed;
  // The same index as in round 1 now means "None", because "Generate others" no longer stands
  // before it.
  reply("fox2", 2, std::nullopt);
  const Json ended = answer_of(s, "b0");
  EXPECT_EQ(ended["content"][0]["text"], "The user wanted none of the variations; nothing was written.");
  EXPECT_FALSE(fs::exists(project_.path() / "src-tauri" / "icons"));
}

// Job and round are kept on disk under the _id, together with the session they belong to. That
// lets a new daemon ask again without generating, and lets it refuse the same id from another
// session.
TEST_F(ImageTool, ARestartAsksAgainWithoutPayingAndOthersAreTurnedAway) {
  start_daemon();
  const std::string fox3_new_id =
      R"({"name":"voro_image","arguments":{"purpose":"icon","prompt":"a cat","count":2,"_id":"cat1"}})";
  const std::string fox3 =
      R"({"name":"voro_image","arguments":{"purpose":"icon","prompt":"a fox","count":2,"_id":"fox3"}})";
  // The third call repeats the first, for use after the restart.
  const proto::SessionId s = session_calling("c", {fox3, fox3_new_id, fox3});
  const proto::SessionId other = session_calling("d", {fox3});
  go("c0");
  questions_showing("Which icon to use?");
  go("c1");
  // Answered while c0 still waits, which works because the script runs its calls in the
  // background. An agent can have one open gallery at a time, even under a new _id.
  EXPECT_EQ(answer_of(s, "c1")["content"][0]["text"], "This agent already has a gallery waiting for a choice.");
  go("d0");
  // The same _id from another session is refused by its owner, not taken for a repeat.
  EXPECT_EQ(answer_of(other, "d0")["content"][0]["text"], "That generation belongs to another agent.");

  // The daemon stops hard, its agents keep running; the started again daemon
  // asks the same question from the job file and the round file.
  daemon_->launcher().signal(SIGKILL);
  // The old process has to be gone before a new daemon starts on the same home.
  ASSERT_TRUE(daemon_->launcher().wait_exit(kPatience));
  daemon_.reset();
  start_daemon();
  // The agent's program outlived the daemon, so its script still sees this file and repeats the
  // call.
  go("c2");
  questions_showing("Which icon to use?");
  // One request in all: the question was rebuilt from the stored pictures.
  EXPECT_EQ(generator_.requests().size(), 1u);
  // In round 1 "Generate others" is index 2, so "None" is 3.
  reply("fox3", 3, std::nullopt);
  EXPECT_EQ(answer_of(s, "c2")["content"][0]["text"], "The user wanted none of the variations; nothing was written.");
  EXPECT_EQ(generator_.requests().size(), 1u);
}

// With "from" and no prompt nothing is generated, so neither a key nor a question is needed and
// the call finishes by itself.
TEST_F(ImageTool, AnExistingPictureIsPreparedWithoutAKeyOrAJob) {
  // fs::remove deletes a folder only when it is empty, so the file goes first. Without it the
  // project type is unknown and the icons go to assets/.
  fs::remove(project_.path() / "src-tauri" / "tauri.conf.json");
  fs::remove(project_.path() / "src-tauri");
  start_daemon(false);
  // 120 pixels a side, smaller than both PNGs asked for, so the helper has to enlarge it to 192
  // and 512.
  std::ofstream(project_.path() / "logo.png", std::ios::binary) << solid_png(120);
  const std::string call = R"({"name":"voro_image","arguments":{"purpose":"favicon","from":"logo.png"}})";
  const proto::SessionId s = session_calling("e", {call});
  go("e0");
  const Json answer = answer_of(s, "e0");
  EXPECT_EQ(answer["content"][0]["text"],
            "Prepared logo.png at no cost. Wrote 3 files: assets/favicon.ico, assets/icon-192.png, "
            "assets/icon-512.png. I did not recognize the project type; I wrote to assets/ and the code still needs "
            "to point there.")
      << answer.dump();
  EXPECT_EQ(png_size(project_.path() / "assets" / "icon-192.png"), (std::pair<std::uint32_t, std::uint32_t>{192, 192}));
  EXPECT_EQ(png_size(project_.path() / "assets" / "icon-512.png"), (std::pair<std::uint32_t, std::uint32_t>{512, 512}));
  // No images folder in the home means that no job was recorded.
  EXPECT_FALSE(fs::exists(home_.path() / "images"));
  EXPECT_TRUE(generator_.requests().empty());
}

// With a prompt as well, "from" becomes a reference for the model instead of the picture to
// prepare.
TEST_F(ImageTool, AReferencePictureGoesToTheModelInline) {
  start_daemon();
  // Kept in memory to compare with what was sent.
  const std::string logo = solid_png(64);
  std::ofstream(project_.path() / "logo.png", std::ios::binary) << logo;
  const std::string call =
      R"({"name":"voro_image","arguments":{"purpose":"icon","prompt":"the same, bluer","from":"logo.png"}})";
  // The id is not needed: the test looks at the request only and leaves the question open, for
  // TearDown to end.
  session_calling("f", {call});
  go("f0");
  ASSERT_TRUE(generator_.wait_requests(1));
  const Json sent = Json::parse(generator_.requests()[0].body);
  // An ASSERT, because the lines below read element 0.
  ASSERT_EQ(sent["input_references"].size(), 1u) << sent.dump();
  EXPECT_EQ(sent["input_references"][0]["type"], "image_url");
  // The picture travels in the request as a data URL, with the file's exact bytes and no new
  // encoding of the image.
  EXPECT_EQ(sent["input_references"][0]["image_url"]["url"], "data:image/png;base64," + base64::encode(logo));
}

}  // namespace
}  // namespace image_live
