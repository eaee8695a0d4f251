// A generation round against a stand-in generator on 127.0.0.1: the retry
// after an unauthorized answer through the cloud account, the round file
// that spares a second request, and the answers that hold no picture.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/image/image.h"
#include "cli/daemon/image/round.h"
#include "core/base64.h"
#include "core/show/store.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace image_round {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;

// A 32 by 32 header, cut off after the IHDR data: 16 bytes up to the type, 8 for the sizes and 5
// for the format make 29. The explicit length keeps the NUL bytes in.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x20\0\0\0\x20\x08\x06\0\0\0", 29);

std::string two_pictures() {
  // The cost is a number and there is no charge, so a round made from this answer has dollars but
  // no credits.
  return Json{{"data", Json::array({{{"b64_json", base64::encode(kPng)}}, {{"b64_json", base64::encode(kPng)}}})},
              {"usage", {{"cost", 0.04}}}}
      .dump();
}

// The cloud account of a signed-in user, counting what the round asks of it.
class CloudAccount : public ai::Account {
 public:
  explicit CloudAccount(std::string address) : address_(std::move(address)) {}
  bool signed_in() override { return true; }
  Result<ai::Route> refresh_session() override {
    ++refreshes;
    // The token carries the number of the refresh, so the header of a request tells which refresh
    // it was sent after.
    return ai::Route{true, address_, "token-" + std::to_string(refreshes)};
  }
  void drop_access_token() override { ++drops; }
  int refreshes = 0;
  int drops = 0;

 private:
  std::string address_;
};

class ImageRound : public ::testing::Test {
 protected:
  // The round number keeps its default, which the file names below show to be 1.
  void SetUp() override {
    job_.session = proto::SessionId::random();
    job_.show = "fox1";
    job_.request.prompt = "a fox";
    job_.request.count = 2;
  }
  void TearDown() override { ai::install_account(nullptr); }
  image::RoundContext context() const { return image::RoundContext{project_.path(), project_.path()}; }
  // The directory depends on the session id, so the random id from SetUp must be in place before
  // this is asked.
  fs::path shows() const { return show::shows_dir(job_.session.text()); }

  test_support::TempHome home_;
  test_support::TempDir project_{"image-round-project"};
  HttpServer generator_;
  image::Job job_;
};

TEST_F(ImageRound, AnUnauthorizedAnswerIsSentAgainOnceWithARenewedToken) {
  auto account = std::make_shared<CloudAccount>(generator_.url(""));
  ai::install_account(account);
  // Pushed answers are served in order, one for each request: first the 401, then the pictures.
  generator_.push(HttpServer::json(R"({"error":{"message":"token expired"}})", 401));
  generator_.push(HttpServer::json(two_pictures()));
  ASSERT_TRUE(image::run_round(context(), job_));
  const auto seen = generator_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/ai/images");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer token-2");
  // The refused token has to be dropped before the second refresh, or the cloud account could hand
  // out the same one again.
  EXPECT_EQ(account->drops, 1);
  EXPECT_EQ(job_.files, (std::vector<image::JobFile>{{"fox1-r1-1.png", std::nullopt}, {"fox1-r1-2.png", std::nullopt}}));
  EXPECT_DOUBLE_EQ(*job_.usd, 0.04);

  // Two unauthorized answers end the round with the refusal.
  job_.round = 2;
  // The new round number matters: round 1 already has its file, which would answer without any
  // request.
  generator_.push(HttpServer::json(R"({"error":{"message":"token expired"}})", 401));
  generator_.push(HttpServer::json(R"({"error":{"message":"still expired"}})", 401));
  Status refused = image::run_round(context(), job_);
  ASSERT_FALSE(refused);
  // The message is that of the second answer, so the first 401 is not what the user gets to see.
  EXPECT_EQ(refused.error().text(), "The image generator refused the request (401): still expired");
  // Two requests from each round make four, so there is no third try. The drops rise by one in
  // each round, for the first 401.
  EXPECT_EQ(generator_.requests().size(), 4u);
  EXPECT_EQ(account->drops, 2);
}

TEST_F(ImageRound, AWrittenRoundIsReadBackWithoutAProviderAndCostsAddUp) {
  test_support::ScopedEnv key("OPENROUTER_API_KEY", "sk-test");
  std::string base = generator_.url("");
  test_support::ScopedEnv where("VORO_OPENROUTER_BASE", base);
  generator_.push(HttpServer::json(two_pictures()));
  ASSERT_TRUE(image::run_round(context(), job_));
  ASSERT_EQ(generator_.requests().size(), 1u);
  // With a key the path is joined straight to the configured base, without the /v1/ai prefix of
  // the cloud route.
  EXPECT_EQ(generator_.requests()[0].target, "/images");

  // The same round again, with no key any more: the round file answers.
  image::Job again = job_;
  // The copy starts with a known cost, so reading the round back must give 0.04 + 0.04 = 0.08. A
  // caller that repeats a round on the same job adds its cost again.
  again.usd = 0.04;
  {
    test_support::ScopedEnv no_key("OPENROUTER_API_KEY", std::nullopt);
    ASSERT_TRUE(image::run_round(context(), again));
  }
  EXPECT_EQ(generator_.requests().size(), 1u);
  EXPECT_DOUBLE_EQ(*again.usd, 0.08);
  EXPECT_FALSE(again.credits);
  // The copy already held two files, so equality shows that the list is replaced while the cost is
  // added up.
  EXPECT_EQ(again.files, job_.files);
}

TEST_F(ImageRound, AnAnswerWithoutPicturesFailsTheSameWayEveryTime) {
  test_support::ScopedEnv key("OPENROUTER_API_KEY", "sk-test");
  test_support::ScopedEnv where("VORO_OPENROUTER_BASE", generator_.url(""));
  job_.request.vector = true;
  job_.request.aspect = "3:2";
  // Neither item yields a picture: the first is not base64 and the second has no data. The list is
  // not empty, though, so this counts as an answer and not as a refusal.
  generator_.push(HttpServer::json(R"({"data":[{"b64_json":"@@@"},{"url":"x"}]})"));
  const std::string want = "The generator returned no image. Call again with a new _id.";
  Status first = image::run_round(context(), job_);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), want);
  const Json sent = Json::parse(generator_.requests()[0].body);
  // The vector model is asked for 16:9 although the job says 3:2.
  EXPECT_EQ(sent["aspect_ratio"], "16:9");
  EXPECT_EQ(sent["model"], "recraft/recraft-v4.1-vector");
  std::ifstream in(shows() / "fox1-r1.json");
  // The round file is written even without pictures. That is why the second call fails with the
  // same text and the request count stays at 1.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"files":[],"model":"recraft/recraft-v4.1-vector"})");
  Status second = image::run_round(context(), job_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), want);
  EXPECT_EQ(generator_.requests().size(), 1u);

  // A 200 whose data is empty is a refusal; nothing is kept for it.
  job_.round = 2;
  generator_.push(HttpServer::json(R"({"data":[]})"));
  Status empty = image::run_round(context(), job_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), R"(The image generator refused the request (200): {"data":[]})");
  // Without a file the round stays open, so a later call for it would ask the generator again.
  EXPECT_FALSE(fs::exists(shows() / "fox1-r2.json"));
}

TEST_F(ImageRound, TheGalleryCardFollowsTheJob) {
  test_support::ScopedEnv quality("VORO_IMAGE_QUALITY", "medium");
  job_.request.vector = true;
  job_.request.count = 4;
  // No file exists yet, so the card shows one frame for each requested picture, 1024 wide, and the
  // cost is the estimate: 4 × 0.08 = 0.32.
  const show::Show generating = image::gallery_show(job_, true, std::nullopt, {});
  const auto& body = *generating.body.get_if<show::Body::Gallery>();
  EXPECT_EQ(body.items.size(), 4u);
  EXPECT_EQ(body.items[0].width, 1024u);
  EXPECT_NEAR(*body.usd, 0.32, 1e-12);
  EXPECT_EQ(body.credits, 242);
  EXPECT_EQ(generating.title, "App icon");
  EXPECT_EQ(generating.caption, "a fox");

  // Stored once, the card keeps its first time; a round file gone shows a
  // frame of the default size with its name.
  image::gallery_card(job_, false, std::nullopt, {});
  // The time is taken from the stored card, since that is the value the second store has to keep.
  const std::uint64_t at = show::load_card(job_.session.text(), "fox1")->at;
  job_.stage = image::JobStage::Asking;
  job_.files = {{"gone.png", std::nullopt}};
  job_.usd = 0.5;
  image::gallery_card(job_, false, 0, {"assets/icon.png"});
  const std::optional<show::Show> stored = show::load_card(job_.session.text(), "fox1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at, at);
  const auto& asked = *stored->body.get_if<show::Body::Gallery>();
  // Once the job has files, they decide the number of items, not the requested count of 4.
  ASSERT_EQ(asked.items.size(), 1u);
  EXPECT_EQ(asked.items[0].file, "gone.png");
  EXPECT_EQ(asked.items[0].width, 1024u);
  // 0 is the index of the first picture, which differs from no choice at all.
  EXPECT_EQ(asked.picked, 0u);
  // The cost recorded in the job takes the place of the estimate.
  EXPECT_EQ(asked.usd, 0.5);
  EXPECT_EQ(asked.written, std::vector<std::string>{"assets/icon.png"});
}

}  // namespace
}  // namespace image_round
