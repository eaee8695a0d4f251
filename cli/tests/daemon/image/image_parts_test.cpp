// The image tool's pieces that need no daemon: the card's cost estimate, the
// round file made from a generator answer, the generator's body, the export
// request and the helper's answer, the cloud catalogue and the provider rule.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/image/image.h"
#include "core/base64.h"
#include "core/json.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The 8-byte signature and IHDR of a PNG of `w` × `h`.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  // The length is given because the literal holds NUL bytes and would otherwise end at the first
  // one: 8 signature bytes, a 4-byte length and the 4-byte type make 16. The length 0x0d is 13,
  // the size of the IHDR data that follows.
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h}) {
    // PNG stores numbers with the high byte first, so 64 becomes 00 00 00 40. Another order would
    // make the stored sizes in the round file test come out wrong.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  }
  // Bit depth 8, colour type 6, then compression, filter and interlace at 0. With the two 4-byte
  // sizes this fills the 13 bytes announced above.
  out += std::string("\x08\x06\0\0\0", 5);
  // Four zeros stand where the checksum belongs. They are not a computed CRC, so this header suits
  // code that reads the size and does not verify or decode the picture.
  out += std::string(4, '\0');
  return out;
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison and not as an error of its own.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

image::Request request_of(bool vector, std::string aspect, std::uint32_t count) {
  image::Request r;
  r.prompt = "a fox";
  r.vector = vector;
  r.aspect = std::move(aspect);
  r.count = count;
  return r;
}

TEST(ImageCardCost, EstimatesPerQualityAspectAndVector) {
  struct Case {
    bool vector;
    const char* aspect;
    std::uint32_t count;
    const char* quality;
    double usd;
  };
  // A vector picture costs 0.08 whatever its quality or aspect, so four cost 0.32. For the others
  // the quality sets the price and a wide picture costs half as much again: medium is 0.0084 at
  // 1:1 and 0.0126 at 16:9, so two wide ones cost 0.0252.
  const Case cases[] = {
      {true, "1:1", 4, "medium", 0.32},  {false, "16:9", 2, "medium", 0.0252}, {false, "1:1", 1, "low", 0.0022},
      {false, "1:1", 1, "high", 0.034},  {false, "3:2", 1, "high", 0.051},    {true, "3:2", 1, "high", 0.08},
      {false, "1:1", 2, "medium", 0.0168},
  };
  for (const Case& c : cases) {
    // The prices are sums of binary fractions, so they are compared within a tiny tolerance
    // instead of exactly.
    EXPECT_NEAR(image::estimate_usd(request_of(c.vector, c.aspect, c.count), c.quality), c.usd, 1e-12)
        << c.aspect << " " << c.quality;
  }
  EXPECT_EQ(image::credits_of(0.32), 242);
  EXPECT_EQ(image::credits_of(0.0), 0);
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so both need a
  // case of their own: NaN counts as 0 and a huge price stops at the largest 64-bit value.
  EXPECT_EQ(image::credits_of(std::nan("")), 0);
  EXPECT_EQ(image::credits_of(1e300), std::numeric_limits<std::int64_t>::max());
}

// The match is exact in case and spacing, and whatever does not match falls back to medium. The
// variable changes between calls within one process, so this also shows that the value is not
// cached after the first reading.
TEST(ImageCardCost, QualityReadsOnlyTheThreeExactNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"low", "low"}, {"high", "high"}, {"medium", "medium"}, {"High", "medium"}, {" low", "medium"}, {"", "medium"}};
  for (const auto& [value, want] : cases) {
    ::setenv("VORO_IMAGE_QUALITY", value, 1);
    EXPECT_EQ(image::quality(), want) << value;
  }
  ::unsetenv("VORO_IMAGE_QUALITY");
  EXPECT_EQ(image::quality(), "medium");
}

TEST(ImageRoundFile, KeepsNumbersOfSkippedItemsAndReadsCosts) {
  test_support::TempDir dir("image-round");
  const std::string png = png_header(64, 32);
  const std::string svg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
  // Six items, each for one rule. Item 2 has a URL but no data and item 4 is not base64, so both
  // are skipped. Item 5 is taken as SVG on its media type although its bytes are plain text, and
  // item 6 on its content, having no media type.
  const nlohmann::json body = {
      {"data", nlohmann::json::array({{{"b64_json", base64::encode(png)}},
                                      {{"url", "https://example.invalid/2.png"}},
                                      {{"b64_json", base64::encode(png)}},
                                      {{"b64_json", "not base64!"}},
                                      {{"b64_json", base64::encode("plain bytes")}, {"media_type", "image/svg+xml"}},
                                      {{"b64_json", base64::encode(svg)}}})},
      {"usage", {{"cost", 0.04}}},
      {"charged", 1500000}};
  Result<Json> stored = image::store_round(body, dir.path(), "fox1-r1", "openai/gpt-image-1-mini");
  ASSERT_TRUE(stored) << stored.error().text();
  // File numbers come from the position in the answer, counted from 1, so the skipped items leave
  // gaps: 1, 3, 5, 6. PNG sizes are read from the header, while both SVG files get 1024 by 1024.
  // The charge of 1500000 is 1.5 credits, rounded up to 2.
  EXPECT_EQ(json::dump(*stored, json::Layout::Compact),
            R"({"files":[{"file":"fox1-r1-1.png","width":64,"height":32},{"file":"fox1-r1-3.png","width":64,"height":32},)"
            R"({"file":"fox1-r1-5.svg","width":1024,"height":1024},{"file":"fox1-r1-6.svg","width":1024,"height":1024}],)"
            R"("model":"openai/gpt-image-1-mini","usd":0.04,"credits":2})");
  EXPECT_EQ(read_all(dir.path() / "fox1-r1-3.png"), png);
  EXPECT_FALSE(fs::exists(dir.path() / "fox1-r1-2.png"));
  // The file on disk holds the same text as the returned value, so a later reading of the round
  // sees what the first caller saw.
  EXPECT_EQ(read_all(dir.path() / "fox1-r1.json"), json::dump(*stored, json::Layout::Compact));

  // Costs: charged in millionths rounded up; a cost given as text is no cost.
  const std::pair<nlohmann::json, std::string> costs[] = {
      {{{"charged", 1000000}}, R"("credits":1})"},
      {{{"charged", 0}}, R"("credits":0})"},
      {{{"usage", {{"cost", "0.04"}}}}, R"("model":"m"})"},
  };
  // The tail runs to the closing brace, so it also proves what is absent: the first two answers
  // have no usd after the credits, and the last one has neither usd nor credits after the model.
  for (const auto& [extra, tail] : costs) {
    nlohmann::json answer = extra;
    // One valid picture is added to each answer so that the costs are the part that varies.
    answer["data"] = nlohmann::json::array({{{"b64_json", base64::encode(png)}}});
    Result<Json> one = image::store_round(answer, dir.path(), "c", "m");
    ASSERT_TRUE(one);
    const std::string text = json::dump(*one, json::Layout::Compact);
    EXPECT_TRUE(text.ends_with(tail)) << text;
  }
}

TEST(ImageRoundFile, GeneratorBodyTakesOnlyWellFormedKeys) {
  const Json job = Json::parse(
      R"({"model":"m","prompt":"p","n":2,"aspect_ratio":"16:9","quality":"low","references":["/a.png"],"out_dir":"/x","prefix":"c-r1"})");
  // The references go out under the key input_references, and out_dir and prefix stay behind,
  // since they say where to store the answer.
  EXPECT_EQ(json::dump(image::generator_body(job), json::Layout::Compact),
            R"({"model":"m","prompt":"p","n":2,"aspect_ratio":"16:9","quality":"low","input_references":["/a.png"]})");
  // Values of the wrong kind do not fail the body. A numeric model becomes an empty string, a
  // missing prompt null and a count of -1 becomes 1, while the bad quality and the empty reference
  // list are dropped.
  const Json odd = Json::parse(R"({"model":7,"n":-1,"quality":3,"references":[],"background":"transparent"})");
  EXPECT_EQ(json::dump(image::generator_body(odd), json::Layout::Compact),
            R"({"model":"","prompt":null,"n":1,"background":"transparent"})");
}

TEST(ImageRoundFile, RefusalsNameTheStatusAndTheMessage) {
  // Without an error message inside, the body itself is quoted, even for status 200.
  EXPECT_EQ(image::refusal_text(200, R"({"data":[]})"),
            R"(The image generator refused the request (200): {"data":[]})");
  EXPECT_EQ(image::refusal_text(401, R"({"error":{"message":"bad key"}})"),
            "The image generator refused the request (401): bad key");
  // A body that is not JSON is quoted too, cut to its first 300 characters so that a long error
  // page cannot fill the message.
  const std::string long_body(400, 'x');
  EXPECT_EQ(image::refusal_text(500, long_body),
            "The image generator refused the request (500): " + std::string(300, 'x'));
}

TEST(ImageExportRequest, RequestListsTargetsAndLeavesOutSvgWithoutASource) {
  image::IconPlan plan;
  plan.targets.push_back({"/p/icon.png", {{16, 16}, {32, 32}}, image::Mask::Squircle, false, image::ImageFormat::Png});
  plan.targets.push_back({"/p/icon.svg", {}, image::Mask::None, false, image::ImageFormat::Svg});
  plan.targets.push_back({"/p/og.jpg", {{1200, 630}}, image::Mask::None, true, image::ImageFormat::Jpeg});
  // With no SVG source there is nothing to write icon.svg from, so two of the three targets remain
  // in the request and their order is kept.
  Result<Json> request = image::export_request(plan, "/s/a.png", std::nullopt, false);
  ASSERT_TRUE(request);
  EXPECT_EQ(json::dump(*request, json::Layout::Compact),
            R"({"source":"/s/a.png","svg":null,"writes":[{"path":"/p/icon.png","format":"png","sizes":[[16,16],[32,32]],)"
            R"("mask":"squircle","opaque":false},{"path":"/p/og.jpg","format":"jpeg","sizes":[[1200,630]],"mask":"none",)"
            R"("opaque":true}],"cutout":false})");
  Result<Json> with_svg = image::export_request(plan, "/s/a.png", fs::path("/s/a.svg"), true);
  ASSERT_TRUE(with_svg);
  EXPECT_EQ((*with_svg)["writes"].size(), 3u);
  EXPECT_EQ((*with_svg)["svg"], "/s/a.svg");
  EXPECT_EQ((*with_svg)["cutout"], true);
  // The byte 0xff cannot occur in UTF-8, which JSON text requires. The request must come back as
  // an error result here, not as an exception from the JSON library.
  EXPECT_FALSE(image::export_request(plan, std::string("/s/\xff.png"), std::nullopt, false));
}

TEST(ImageExportRequest, TheLastJsonLineOfTheHelperDecides) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"{\"t\":\"progress\"}\n{\"t\":\"exported\"}\n", std::nullopt},
      {"{\"t\":\"exported\"}\nnot json\n", std::nullopt},
      {"", "could not write the images"},
      {"{\"t\":\"error\",\"message\":\"disk full\"}\n", "disk full"},
      {"{\"t\":\"exported\"}\n{\"t\":\"error\"}\n", "could not write the images"},
  };
  // An empty result means success. Text after the last JSON line is ignored, an error that follows
  // an export wins over it, and no output at all or an error without a message gives the general
  // text.
  for (const auto& [output, want] : cases) EXPECT_EQ(image::read_export_answer(output), want) << output;
}

TEST(ImageExportRequest, EditsAreCheckedAndWrittenAfterTheHelper) {
  test_support::TempDir project("image-export");
  fs::create_directories(project.path() / "real");
  // The edit path below lies inside the project by its text, yet leads through this link to
  // another directory.
  fs::create_directory_symlink(project.path() / "real", project.path() / "link");
  image::IconPlan plan;
  plan.edits.push_back({project.path() / "link" / "Contents.json", "{}"});
  // A link in the way is refused before the helper runs.
  Status refused = image::export_plan(project.path(), plan, project.path() / "a.png", std::nullopt, false);
  ASSERT_FALSE(refused);
  // Looked up through the real directory, because a write that followed the link would have landed
  // there.
  EXPECT_FALSE(fs::exists(project.path() / "real" / "Contents.json"));
}

TEST(ImageCloudOffers, CatalogueFeaturesAreDistinctAndSorted) {
  // A model without features and an unknown key beside the list are both accepted.
  Result<std::vector<std::string>> f = image::read_model_features(
      R"({"models":[{"id":"a","features":["image","chat"]},{"id":"b","features":["image"]},{"id":"c"}],"more":1})");
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(*f, (std::vector<std::string>{"chat", "image"}));
  // The catalogue may also come wrapped in an array, and an empty model list is a valid answer; an
  // empty array, as below, is not.
  ASSERT_TRUE(image::read_model_features(R"([{"models":[]}])"));
  for (const char* bad : {"[]", R"({"other":[]})", "nope", R"({"models":{}})"}) {
    Result<std::vector<std::string>> refused = image::read_model_features(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().text().starts_with("Unexpected answer from Voro Cloud: ")) << refused.error().text();
  }
}

// A cloud account signed in at a stand-in cloud.
class StandInAccount : public ai::Account {
 public:
  explicit StandInAccount(std::string address) : address_(std::move(address)) {}
  bool signed_in() override { return true; }
  Result<ai::Route> refresh_session() override { return ai::Route{true, address_, "tok"}; }
  void drop_access_token() override {}
  std::optional<std::string> cached_access_token() override { return "tok"; }
  std::optional<std::string> address() override { return address_; }

 private:
  std::string address_;
};

class ImageProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("OPENROUTER_API_KEY");
    // The provider state outlives a single test, so it is reset before start() and again in
    // TearDown; otherwise a catalogue read by one test could answer for the next.
    image::reset_provider_state();
    image::start();
  }
  void TearDown() override {
    // The account is installed for the whole process, so it must be taken out before the next
    // test.
    ai::install_account(nullptr);
    ::unsetenv("OPENROUTER_API_KEY");
    image::reset_provider_state();
  }
  test_support::TempHome home_;
};

TEST_F(ImageProvider, SignedInTheCloudDecidesAndSigningOutFallsBackToTheKey) {
  test_support::HttpServer cloud([](const test_support::HttpServer::Request&) {
    return test_support::HttpServer::json(R"({"models":[{"features":["chat","image","image"]}]})");
  });
  Result<image::Provider> none = image::provider();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Sign in to Voro Cloud or add your OpenRouter key in Settings › AI.");
  ::setenv("OPENROUTER_API_KEY", "sk-test", 1);
  ASSERT_TRUE(image::provider());
  EXPECT_EQ(*image::provider(), image::Provider::OpenRouter);
  EXPECT_TRUE(image::listing_available());

  // Signed in: the key no longer counts; the first answer waits for the
  // catalogue, which one background reading fetches.
  ai::install_account(std::make_shared<StandInAccount>(cloud.url("")));
  // This call does not block on the network: it refuses at once and sets off the reading, whose
  // result the polling below picks up.
  Result<image::Provider> first = image::provider();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "Voro Cloud does not generate images yet.");
  ASSERT_TRUE(cloud.wait_requests(1));
  ASSERT_TRUE(test_support::wait_until([] { return static_cast<bool>(image::provider()); }));
  EXPECT_EQ(*image::provider(), image::Provider::Cloud);
  const auto seen = cloud.requests();
  // The polling called provider() repeatedly, so a single request shows that later calls reuse the
  // reading.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/models");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");

  // Signing out with the key stored moves the availability and bumps the
  // tool generation once.
  image::note_availability();
  const fs::path generation = home_.path() / "mcp" / "generation";
  std::error_code ec;
  // The file's existence is the evidence for a bump, so it is removed before each step that is
  // checked. The error code keeps an absent file from throwing.
  fs::remove(generation, ec);
  ai::install_account(nullptr);
  EXPECT_TRUE(fs::exists(generation));
  fs::remove(generation, ec);
  // Nothing changed since the sign-out, so noting the availability again must not write the file.
  image::note_availability();
  EXPECT_FALSE(fs::exists(generation));
}

}  // namespace

namespace image_job_file {

TEST(ImageJobFile, OnlyAWholeRecordCountsAsAJob) {
  image::Job job;
  job.session = proto::SessionId::random();
  job.request.prompt = "a fox";
  job.show = "fox1";
  // JSON has no infinity, so the cost must be written as null for the record to stay readable.
  job.usd = std::numeric_limits<double>::infinity();
  const std::string text = image::job_text(job);
  EXPECT_NE(text.find(R"("usd":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("prompt":"a fox","path":null,"from":null)"), std::string::npos) << text;
  ASSERT_TRUE(image::read_job(text));
  // White space after the record is accepted, but any other trailing text, even a second whole
  // object, makes it unreadable.
  EXPECT_TRUE(image::read_job(text + " \n"));
  EXPECT_FALSE(image::read_job(text + "x"));
  EXPECT_FALSE(image::read_job(text + "{}"));
  std::string twice = text;
  // Position 1 is just behind the opening brace, so the text stays valid JSON but names "show"
  // twice. Such a record is refused instead of letting one of the two values win.
  twice.insert(1, R"("show":"other",)");
  EXPECT_FALSE(image::read_job(twice));
}

}  // namespace image_job_file
