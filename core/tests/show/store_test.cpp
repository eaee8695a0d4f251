#include "core/show/store.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/vault/index.h"
#include "tests/support/temp_home.h"

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(ImageSize, Formats) {
  const std::string png = "\x89PNG\r\n\x1a\n" + bytes({0, 0, 0, 13}) + "IHDR" + bytes({0, 0, 1, 44, 0, 0, 0, 200});
  const std::string gif = "GIF89a" + bytes({0x40, 0x01, 0xC8, 0x00});
  const std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xC2, 0x00, 0x11,
                                  0x08, 0x00, 0xC8, 0x01, 0x2C});
  const std::string webp_x = "RIFF" + bytes({0, 0, 0, 0}) + "WEBP" + "VP8X" + bytes({10, 0, 0, 0, 0, 0, 0, 0}) +
                             bytes({0x2B, 0x01, 0x00, 0xC7, 0x00, 0x00});
  const std::pair<std::string, std::optional<show::ImageSize>> cases[] = {
      {png, show::ImageSize{"png", 300, 200}},
      {png.substr(0, 23), std::nullopt},
      {gif, show::ImageSize{"gif", 320, 200}},
      {jpeg, show::ImageSize{"jpg", 300, 200}},
      {webp_x, show::ImageSize{"webp", 300, 200}},
      {"<svg></svg>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [data, want] : cases) {
    SCOPED_TRACE(data.size());
    EXPECT_EQ(show::image_size(data), want);
  }
}

TEST(SaveCard, WritesOneOwnerOnlyFileThroughARename) {
  test_support::TempHome home;
  show::Show card{"0123456789ab", 5, "T", std::nullopt, show::Body::Table{{"a"}, {{"1"}}, {false}, 1}};
  ASSERT_TRUE(show::save_card("s1", card));
  const auto dir = paths::session_dir("s1") / "shows";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"0123456789ab.json"});
  struct stat info {};
  ASSERT_EQ(::stat((dir / "0123456789ab.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(home.read(std::filesystem::relative(dir / "0123456789ab.json", home.path())).find(R"("title":"T")"), std::string::npos);

  for (const char* id : {"", "has-dash", "../x", "0123456789012345678901234567890123456789x"}) {
    card.id = id;
    auto saved = show::save_card("s1", card);
    ASSERT_FALSE(saved) << id;
    EXPECT_EQ(saved.error().text(), "invalid card id");
  }
}

TEST(MaskCard, EveryTextOfTheCard) {
  const vault::SecretIndex index = vault::index_values({"hunter2-secret"});
  show::Show card{"id", 0, "T hunter2-secret", "c hunter2-secret",
                  show::Body::Table{{"k"}, {{"pw=hunter2-secret"}}, {false}, 1}};
  ASSERT_TRUE(show::mask_card(index, card));
  const std::string mask(vault::kMaskText);
  EXPECT_EQ(card.title, "T " + mask);
  EXPECT_EQ(card.caption, "c " + mask);
  EXPECT_EQ(card.body.get_if<show::Body::Table>()->rows[0][0], "pw=" + mask);

  show::Show diagram{"id", 0, "D", std::nullopt, show::Body::Diagram{"mermaid", "A-->B[hunter2-secret]", {}, {}, 0, 0, {}, false}};
  ASSERT_TRUE(show::mask_card(index, diagram));
  EXPECT_EQ(diagram.body.get_if<show::Body::Diagram>()->source, "A-->B[" + mask + "]");
}

}  // namespace
