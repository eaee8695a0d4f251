// The live voice service's wire format: context texts cut by user-perceived
// characters, and server events that the self-check does not pin.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "desktop-helper/audio.h"
#include "desktop-helper/live_api.h"
#include "desktop-helper/text.h"

namespace {

TEST(LiveApiSplit, NeverCutsInsideAUserPerceivedCharacter) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up, skin tone: one character
  const std::vector<std::string> parts = live_api::split(text);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(helper_text::graphemes(parts[0]), 1500u);
  EXPECT_EQ(helper_text::graphemes(parts[1]), 500u);
  EXPECT_EQ(parts[0] + parts[1], text);
}

TEST(LiveApiSplit, PrefersTheStrongestBreakInTheWindowsSecondHalf) {
  // A paragraph break in the first half does not count; a line break in the
  // second half beats the later full stops.
  const std::string text = std::string(10, 'a') + "\n\n" + std::string(50, 'b') + "\n" + std::string(20, 'c') + ". " +
                           std::string(50, 'd');
  const std::vector<std::string> parts = live_api::split(text, 100);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], std::string(10, 'a') + "\n\n" + std::string(50, 'b'));
  EXPECT_EQ(parts[1], std::string(20, 'c') + ". " + std::string(50, 'd'));
}

TEST(LiveApiEvents, AudioDeltasCarryTheSamplesBackAndErrorsFallBack) {
  const float samples[] = {0.25f, -0.5f, 0.75f};
  const std::string pcm = audio::pcm::int16le(samples, 3);
  std::optional<server_event::Event> audio =
      server_event::parse(R"({"type":"session.output_audio.delta","delta":")" + base64::encode(pcm) + "\"}");
  ASSERT_TRUE(audio);
  EXPECT_EQ(std::get<server_event::Audio>(*audio).bytes, pcm);
  struct Case {
    const char* text;
    server_event::Error want;
  };
  for (const Case& c : {Case{R"({"type":"error"})", {"Erro desconhecido do GPT-Live.", std::nullopt}},
                        Case{R"({"type":"error","error":{"code":"rate"}})", {"rate", std::string("rate")}},
                        Case{R"({"type":"error","error":{"type":"server_error"}})", {"server_error", std::nullopt}}}) {
    std::optional<server_event::Event> got = server_event::parse(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(std::get<server_event::Error>(*got), c.want) << c.text;
  }
  EXPECT_FALSE(server_event::parse(R"({"type":"session.usage.updated","usage":{}})"));
  EXPECT_FALSE(server_event::parse(R"({"type":"session.delegation.created","delegation":{"id":4}})"));
}

}  // namespace
