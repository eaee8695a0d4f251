// Key frames chosen from thumbnails, changes and pointing words, and the
// recording report's message and the reading of the model's answer.
#include "desktop-helper/key_frames.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop-helper/report.h"

namespace {

using key_frames::Word;

// Each word has its text, its start and its length in seconds.
const std::vector<Word> kWords = {{"Quando", 0.5, 0.3}, {"clico", 0.9, 0.3}, {"aqui,", 1.3, 0.2},
                                  {"o", 4.0, 0.1},      {"botão", 4.2, 0.3}, {"SOME", 6.0, 0.3}};

// Forty times half a second apart, from 0.25 to 19.75; index i stands for 0.25 + 0.5 * i.
std::vector<double> forty_times() {
  std::vector<double> t;
  for (int i = 0; i < 40; ++i) t.push_back(0.25 + 0.5 * i);
  return t;
}

TEST(KeyFrames, FoldsCuesSaysAndMeasuresChanges) {
  EXPECT_EQ("aqui", key_frames::fold("Aqui,"));
  EXPECT_EQ("ve", key_frames::fold("Vê"));
  EXPECT_EQ("botao", key_frames::fold(" Botão!\t"));
  // A cue falls at the end of a pointing word: "clico" gives 0.9 + 0.3 = 1.2. "SOME" counts too,
  // whatever its case.
  const std::vector<double> cues = key_frames::cues(kWords);
  ASSERT_EQ(3u, cues.size());
  EXPECT_DOUBLE_EQ(1.2, cues[0]);
  EXPECT_DOUBLE_EQ(1.5, cues[1]);
  EXPECT_DOUBLE_EQ(6.3, cues[2]);
  // Words near 4.4 are joined as spoken, accents kept; "aqui," ending at 1.5 and "SOME" starting
  // at 6.0 are too far away.
  EXPECT_EQ("o botão", key_frames::said(4.4, kWords));
  EXPECT_EQ("", key_frames::said(20, kWords));
  const std::vector<key_frames::Thumbnail> thumbs = {key_frames::Thumbnail(16, 10), key_frames::Thumbnail(16, 10),
                                                     key_frames::Thumbnail(16, 250), key_frames::Thumbnail(16, 250)};
  const std::vector<double> c = key_frames::changes(thumbs);
  ASSERT_EQ(4u, c.size());
  EXPECT_EQ(0, c[0]);
  EXPECT_EQ(0, c[1]);
  // Each change is measured against the thumbnail before it, on a scale of 0 to 1: (250 - 10) /
  // 255. The first has none before it and gets 0.
  EXPECT_DOUBLE_EQ(0.9411764705882353, c[2]);
  EXPECT_EQ(0, c[3]);
  EXPECT_TRUE(key_frames::changes({}).empty());
}

TEST(KeyFrames, SelectsTheEndsWhatWasPointedAtAndSettledChanges) {
  struct Case {
    const char* name;
    std::vector<double> times;
    std::vector<double> changes;
    std::vector<double> cues;
    std::vector<std::size_t> expected;
  };
  // The jump at index 14 selects 15, one frame later, once the screen has settled. The cue at 12.0
  // selects 25, which is 12.75 s.
  std::vector<double> example(40, 0.001);
  example[0] = 0;
  example[14] = 0.4;
  // Too many candidates: the ends and the first four cues fill the six places, so the cue at 17
  // and the changes get none.
  std::vector<double> every_third(40, 0.001);
  for (std::size_t i = 0; i < 40; i += 3) every_third[i] = 0.3;
  const Case cases[] = {
      {"worked example", forty_times(), example, {12.0}, {0, 15, 25, 39}},
      {"nothing happens", forty_times(), std::vector<double>(40, 0), {}, {0, 6, 39}},
      {"six at most", forty_times(), every_third, {2, 5, 9, 14, 17}, {0, 5, 11, 19, 29, 39}},
      {"two times", {0.25, 0.75}, {0, 0.5}, {}, {0, 1}},
      {"no times", {}, {}, {1.0}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, key_frames::select(c.times, c.changes, c.cues)) << c.name;
  }
}

TEST(RecordingReport, TheMessageAndTheAnswerRead) {
  EXPECT_EQ("0:04", report::clock(4.2));
  EXPECT_EQ("1:01", report::clock(61));
  // Seconds are rounded before minutes are split off, so 59.5 never shows as 0:60.
  EXPECT_EQ("1:00", report::clock(59.5));
  EXPECT_EQ("0:00", report::clock(-3));
  EXPECT_EQ("<transcricao>\naqui some\n</transcricao>\nQuadros-chave:\n- 0:04: aqui\n- 1:01: (sem fala)",
            report::message("aqui some", {{4.2, "aqui"}, {61, ""}}));
  EXPECT_EQ("<transcricao>\nx\n</transcricao>", report::message("x", {}));

  const std::string answer =
      "Claro! ```json\n{\"title\":\" Pagamento não fecha \",\"steps\":[\"Abrir o carrinho\",\" \",\"Clicar em "
      "Pagar\",3],\"expected\":\"Confirma o pedido\",\"actual\":\"\"}\n```";
  // The object is found amid prose and a code fence. Texts are trimmed; the blank step, the number
  // 3 and the empty "actual" are dropped.
  std::optional<nlohmann::json> fields = report::parse(answer);
  ASSERT_TRUE(fields);
  EXPECT_EQ(nlohmann::json::parse(R"({"title":"Pagamento não fecha","steps":["Abrir o carrinho","Clicar em Pagar"],
                                      "expected":"Confirma o pedido"})"),
            *fields);
  EXPECT_FALSE(report::parse("sem json"));
  // Both braces are present but in the wrong order.
  EXPECT_FALSE(report::parse("} {"));
  EXPECT_FALSE(report::parse("{não é json}"));
  // A title of the wrong type is left out, while steps falls back to an empty list.
  EXPECT_EQ(nlohmann::json::parse(R"({"steps":[]})"), *report::parse(R"({"title":3,"steps":"x"})"));
}

}  // namespace
