/*
 * Follows an image request from its JSON arguments to a generator job and to saved text.
 * parse_request fills in defaults or refuses with a sentence, style_prompt joins the purpose's
 * wording, the prompt and later feedback, and generation_job builds the JSON for the generator.
 * job_text and read_job then take a whole job to text and back. Several results are compared as
 * complete text, so member order and wording are fixed here as well.
 */
#include "core/image/request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/image/job.h"
#include "core/proto/codec.h"

namespace {

using Json = nlohmann::ordered_json;
using image::Purpose;

TEST(ImageRequestParse, ReadsEveryFieldOrRefusesWithItsSentence) {
  struct Case {
    const char* name;
    Json args;
    std::string error;  // empty: accepted
    Purpose purpose = Purpose::Icon;
    // Without a usable count an icon gets 4 and the other purposes 2, as does a vector icon. Whole
    // numbers are brought into range, so 0 gives 1 and 9 gives 4. A fraction, a negative number or
    // a text counts as not given: -1 gives 4 for an icon, not 1.
    std::uint32_t count = 0;
    // A sharing image gets 3:2 even when 2:3 is asked for. For purpose image an unknown text is
    // refused, while a number is ignored and leaves 1:1.
    std::string aspect = "1:1";
  };
  const Case cases[] = {
      {"missing purpose", Json{{"prompt", "x"}}, "purpose is missing: icon, favicon, og or image."},
      {"blank purpose", Json{{"purpose", "  "}, {"prompt", "x"}}, "purpose is missing: icon, favicon, og or image."},
      {"capital letter", Json{{"purpose", "Icon"}, {"prompt", "x"}},
       "purpose \"Icon\" does not exist; use icon, favicon, og or image."},
      {"spaces around", Json{{"purpose", " icon "}, {"prompt", "x"}}, "", Purpose::Icon, 4},
      {"only purpose", Json{{"purpose", "icon"}}, "Say what to draw in prompt, or pass in from the image to prepare."},
      {"from alone", Json{{"purpose", "favicon"}, {"from", "logo.png"}}, "", Purpose::Favicon, 2},
      {"count 0", Json{{"purpose", "icon"}, {"prompt", "x"}, {"count", 0}}, "", Purpose::Icon, 1},
      {"count 9", Json{{"purpose", "icon"}, {"prompt", "x"}, {"count", 9}}, "", Purpose::Icon, 4},
      {"count fraction", Json{{"purpose", "icon"}, {"prompt", "x"}, {"count", 2.5}}, "", Purpose::Icon, 4},
      {"count negative", Json{{"purpose", "icon"}, {"prompt", "x"}, {"count", -1}}, "", Purpose::Icon, 4},
      {"count as text", Json{{"purpose", "favicon"}, {"prompt", "x"}, {"count", "3"}}, "", Purpose::Favicon, 2},
      {"vector icon", Json{{"purpose", "icon"}, {"prompt", "x"}, {"vector", true}}, "", Purpose::Icon, 2},
      {"og aspect forced", Json{{"purpose", "share"}, {"prompt", "x"}, {"aspect", "2:3"}}, "", Purpose::Og, 2, "3:2"},
      {"image bad aspect", Json{{"purpose", "image"}, {"prompt", "x"}, {"path", "a.png"}, {"aspect", "16:9"}},
       "aspect \"16:9\" does not exist; use 1:1, 3:2 or 2:3."},
      {"image number aspect", Json{{"purpose", "imagem"}, {"prompt", "x"}, {"path", "a.jpg"}, {"aspect", 3}}, "",
       Purpose::Image, 2, "1:1"},
      {"image webp", Json{{"purpose", "image"}, {"prompt", "x"}, {"path", "a.webp"}},
       "path must end in .png or .jpg."},
      {"image no path", Json{{"purpose", "image"}, {"prompt", "x"}},
       "With purpose image, say in path where to write (.png or .jpg)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<image::Request> read = image::parse_request(c.args);
    // Refused rows leave the expected fields at their defaults, so the loop moves on before
    // comparing them.
    if (!c.error.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(c.error, read.error().text());
      continue;
    }
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(c.purpose, read->purpose);
    EXPECT_EQ(c.count, read->count);
    EXPECT_EQ(c.aspect, read->aspect);
  }
}

TEST(ImageRequestParse, LongPromptIsCutAndChangesEndTheGeneratorPrompt) {
  Result<image::Request> read = image::parse_request(Json{{"purpose", "icon"}, {"prompt", std::string(1200, 'a')}});
  ASSERT_TRUE(read);
  // 1200 letters become 999 plus the ellipsis, 1000 characters in all. The ellipsis takes three
  // bytes in UTF-8, so the string is longer than 1000 in bytes.
  EXPECT_EQ(std::string(999, 'a') + "…", *read->prompt);

  Result<image::Request> fox = image::parse_request(Json{{"purpose", "icon"}, {"prompt", "a fox"}});
  ASSERT_TRUE(fox);
  // Feedback of spaces alone counts as none, so no line about changes follows the prompt. Real
  // feedback is trimmed and comes last.
  EXPECT_EQ("App icon. One centered subject, bold simple shapes, no text, no border, fills the square.\na fox",
            image::style_prompt(*fox, std::string("   ")));
  EXPECT_TRUE(image::style_prompt(*fox, std::string(" bluer ")).ends_with("\nChanges asked after the previous options: bluer"));
}

TEST(ImageGenerationJob, VectorDropsTheBackgroundAndAsksForSvg) {
  Result<image::Request> req =
      image::parse_request(Json{{"purpose", "favicon"}, {"prompt", "x"}, {"vector", true}, {"transparent", true}});
  ASSERT_TRUE(req);
  const Json job = image::generation_job(*req, std::nullopt, {"/p/ref.png"}, "medium", "/s", "abc-r1");
  // The request asks for a transparent background and a reference is passed in, but the vector job
  // has no background member and an empty references list.
  EXPECT_EQ(
      R"({"model":"recraft/recraft-v4.1-vector","prompt":"Website favicon. A single bold mark that still reads at 16 pixels, no text, no fine detail.\nx","n":2,"aspect_ratio":"1:1","quality":"medium","references":[],"out_dir":"/s","prefix":"abc-r1","output_format":"svg"})",
      job.dump());
  // The same request as a raster job: transparent now shows up as background, and output_format is
  // gone.
  req->vector = false;
  const Json raster = image::generation_job(*req, std::nullopt, {}, "low", "/s", "p");
  EXPECT_EQ("openai/gpt-image-1-mini", raster["model"]);
  EXPECT_EQ("transparent", raster["background"]);
  // Asked with contains because operator[] on a const Json requires the key to exist.
  EXPECT_FALSE(raster.contains("output_format"));
}

TEST(ImageJobJson, NullsForAbsentFieldsAndTrailingTextIsNoJob) {
  image::Job job;
  job.session = *proto::SessionId::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
  job.request.purpose = Purpose::Favicon;
  job.request.count = 2;
  job.show = "fox1";
  // Each entry is written as a pair, the PNG name and then the SVG name, or null where there is
  // none.
  job.files = {{"fox1-r1-1.png", std::nullopt}, {"fox1-r1-2.png", std::string("fox1-r1-2.svg")}};
  // JSON has no infinity, so usd is written as null, just like a price that is absent.
  job.usd = std::numeric_limits<double>::infinity();
  const std::string text = image::job_text(job);
  EXPECT_EQ(
      R"({"session":"0f0e0d0c-0b0a-4908-8706-050403020100","request":{"purpose":"favicon","prompt":null,"path":null,"from":null,"count":2,"transparent":false,"vector":false,"aspect":"1:1"},"show":"fox1","round":1,"stage":"Generating","files":[["fox1-r1-1.png",null],["fox1-r1-2.png","fox1-r1-2.svg"]],"feedback":null,"usd":null,"credits":null,"picked":null,"answer":null})",
      text);
  std::optional<image::Job> back = image::read_job(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(job.files, back->files);
  // Anything but white space after the closing brace makes the whole text no job, so a file with
  // leftovers from a longer write is not half read.
  EXPECT_FALSE(image::read_job(text + " x"));
  EXPECT_TRUE(image::read_job(text + " \n"));

  // A request without aspect does not read; one without prompt does.
  EXPECT_FALSE(proto::from_json_text<image::Request>(
      R"({"purpose":"icon","count":1,"transparent":false,"vector":false})"));
  EXPECT_TRUE(proto::from_json_text<image::Request>(
      R"({"purpose":"icon","count":1,"transparent":false,"vector":false,"aspect":"1:1"})"));
  // A repeated key is refused; neither the first nor the last purpose wins.
  EXPECT_FALSE(proto::from_json_text<image::Request>(
      R"({"purpose":"icon","purpose":"og","count":1,"transparent":false,"vector":false,"aspect":"1:1"})"));
}

TEST(ImageLabels, VariationsAndQuestions) {
  // The number is shown as given, while choice_message adds one to its index.
  EXPECT_EQ("Variation 10", image::variation_label(10));
  EXPECT_EQ("Which sharing image to use?", graphics::image_choice_question(Purpose::Og));
  EXPECT_EQ("Sharing image", image::purpose_label(Purpose::Og));
}

}  // namespace
