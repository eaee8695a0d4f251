/*
 * Checks how image sizes are read from raw bytes, and how cards are saved, listed, loaded and
 * masked. The image tests build file headers byte by byte; one of them then passes every prefix of
 * its samples through memory that faults on a read past the end. The storage tests make a
 * temporary home first, so that session paths resolve inside it, then save cards, put other files
 * beside them and compare both the returned values and what lies on disk. The masking test works
 * on cards in memory alone.
 */
#include "core/show/store.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/vault/index.h"
#include "tests/support/temp_home.h"

namespace {

// Taking ints lets zeros and bytes above 127 be written plainly; a zero inside a string literal
// would end the text when it is turned into a std::string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(ImageSize, Formats) {
  // Width and height are big-endian at offsets 16 and 20: 0, 0, 1, 44 is 256 + 44 = 300. The whole
  // is 24 bytes, so the 23-byte cut below lacks the last byte of the height.
  const std::string png = "\x89PNG\r\n\x1a\n" + bytes({0, 0, 0, 13}) + "IHDR" + bytes({0, 0, 1, 44, 0, 0, 0, 200});
  // GIF keeps its sizes little-endian: 0x40, 0x01 is 0x0140 = 320.
  const std::string gif = "GIF89a" + bytes({0x40, 0x01, 0xC8, 0x00});
  // The two segments before the frame are stepped over by their lengths, which count the two
  // length bytes themselves. C4 is a table although its number lies among the frame markers; C2 is
  // a progressive frame. In the frame the height (0x00C8 = 200) comes before the width (0x012C =
  // 300).
  const std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xC2, 0x00, 0x11,
                                  0x08, 0x00, 0xC8, 0x01, 0x2C, 0x03});
  // The extended form stores each side less one in 24 little-endian bits: 0x00012B = 299 gives
  // 300, and 0x0000C7 = 199 gives 200.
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

// Bytes placed at the very end of a page whose next page cannot be read, so
// that a read past them ends the test with a fault.
class GuardedBytes {
 public:
  // Two neighbouring pages are mapped and the second loses all access, so base_ + page_ is the
  // first address that faults.
  GuardedBytes() : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    void* area = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<char*>(area);
    ::mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedBytes() { ::munmap(base_, 2 * page_); }
  // The last byte lands just before the guard page: with pages of 4096 bytes, 24 bytes start at
  // offset 4072. The input must fit in one page. The view holds until the next call, which writes
  // over the same end of the page, or until the object goes.
  std::string_view place(std::string_view bytes) {
    char* at = base_ + page_ - bytes.size();
    std::copy(bytes.begin(), bytes.end(), at);
    return {at, bytes.size()};
  }

 private:
  std::size_t page_;
  char* base_ = nullptr;
};

TEST(ImageSize, EveryPrefixGivesTheSizeOrNothingAndStaysInItsBytes) {
  struct Sample {
    const char* name;
    std::string bytes;
    std::size_t needed;  // the shortest prefix that tells the size
    show::ImageSize size;
  };
  // Filler that is not zero: prefixes longer than needed must still give the same size.
  const std::string tail(40, '\x5A');
  const Sample samples[] = {
      {"png", "\x89PNG\r\n\x1a\n" + bytes({0, 0, 0, 13}) + "IHDR" + bytes({0, 0, 1, 44, 0, 0, 0, 200, 8, 6, 0, 0, 0}) + tail,
       24, {"png", 300, 200}},
      {"gif87a", "GIF87a" + bytes({0x40, 0x01, 0xC8, 0x00, 0xF7, 0, 0}) + tail, 10, {"gif", 320, 200}},
      {"webp lossy", "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8 " + bytes({0, 0, 0, 0, 0x10, 0, 0, 0x9D, 0x01, 0x2A}) +
                         bytes({0x2C, 0x41, 0xC8, 0x80}) + tail,
       30, {"webp", 300, 200}},
      // 1x1 lossless: all bits of the size word are 0.
      {"webp lossless", "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8L" + bytes({0, 0, 0, 0, 0x2F, 0, 0, 0, 0}) + tail, 25,
       {"webp", 1, 1}},
      {"webp extended", "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8X" + bytes({10, 0, 0, 0, 0, 0, 0, 0}) +
                            bytes({0x2B, 0x01, 0x00, 0xC7, 0x00, 0x00}) + tail,
       30, {"webp", 300, 200}},
      // An APP0 segment, a stray byte, a Huffman table (C4, not a frame),
      // then the frame.
      {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x00, 0xFF, 0xC4, 0x00, 0x02,
                      0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xC8, 0x01, 0x2C, 0x03}) + tail,
       27, {"jpg", 300, 200}},
  };
  GuardedBytes guarded;
  for (const Sample& sample : samples) {
    for (std::size_t n = 0; n <= sample.bytes.size(); ++n) {
      SCOPED_TRACE(std::string(sample.name) + " cut to " + std::to_string(n));
      // Each prefix is placed anew so that its end touches the guard page. Inside the sample's own
      // string, a read past n would find valid bytes and go unnoticed.
      const std::optional<show::ImageSize> got = show::image_size(guarded.place(std::string_view(sample.bytes).substr(0, n)));
      if (n < sample.needed) {
        EXPECT_EQ(got, std::nullopt);
      } else {
        EXPECT_EQ(got, sample.size);
      }
    }
  }
  // A JPEG whose only marker past the start is a Huffman table has no size.
  EXPECT_EQ(show::image_size(bytes({0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0})), std::nullopt);
  EXPECT_EQ(show::image_size("GIF88a" + bytes({1, 0, 1, 0})), std::nullopt);
}

TEST(SaveCard, WritesOneOwnerOnlyFileThroughARename) {
  test_support::TempHome home;
  show::Show card{"0123456789ab", 5, "T", std::nullopt, show::Body::Table{{"a"}, {{"1"}}, {false}, 1}};
  ASSERT_TRUE(show::save_card("s1", card));
  const auto dir = paths::session_dir("s1") / "shows";
  // A temporary file left behind by the save would show up here as a second name.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"0123456789ab.json"});
  struct stat info {};
  ASSERT_EQ(::stat((dir / "0123456789ab.json").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(home.read(std::filesystem::relative(dir / "0123456789ab.json", home.path())).find(R"("title":"T")"), std::string::npos);

  // An empty id, a dash, a path and an id of 41 characters are each refused.
  for (const char* id : {"", "has-dash", "../x", "0123456789012345678901234567890123456789x"}) {
    card.id = id;
    auto saved = show::save_card("s1", card);
    ASSERT_FALSE(saved) << id;
    EXPECT_EQ(saved.error().text(), "invalid card id");
  }
}

TEST(CardStore, LoadsAndListsOldestFirstPassingOverWhatIsNotACard) {
  test_support::TempHome home;
  EXPECT_TRUE(show::list_cards("s1").empty());
  const auto card = [](const char* id, std::uint64_t at) {
    return show::Show{id, at, id, std::nullopt, show::Body::Compare{}};
  };
  // Saved out of time order and with two cards at 20, so that the listing has to sort by time.
  for (const show::Show& c : {card("c30", 30), card("c10", 10), card("c20", 20), card("d20", 20)})
    ASSERT_TRUE(show::save_card("s1", c));
  const std::filesystem::path dir = show::shows_dir("s1");
  EXPECT_EQ(dir, paths::session_dir("s1") / "shows");
  home.write("sessions/s1/shows/notes.txt", "{}");
  // The content is a complete card; only the file's name keeps it out of the list.
  home.write("sessions/s1/shows/.abc.json", R"({"id":"abc","at":1,"title":"t","caption":null,"body":{"kind":"compare","options":[]}})");
  home.write("sessions/s1/shows/broken.json", "{\"id\":");
  home.write("sessions/s1/shows/trailing.json",
             R"({"id":"t","at":5,"title":"t","caption":null,"body":{"kind":"compare","options":[]}} x)");
  // Blanks and a line end after the object are accepted, unlike the x above, and a missing caption
  // is no error. The card is listed under the id inside the file, sp, not under the file name.
  home.write("sessions/s1/shows/spaces.json",
             "{\"id\":\"sp\",\"at\":40,\"title\":\"t\",\"body\":{\"kind\":\"compare\",\"options\":[]}} \r\n");

  std::vector<std::string> listed;
  for (const show::Show& c : show::list_cards("s1")) listed.push_back(c.id + "@" + std::to_string(c.at));
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0], "c10@10");
  // Cards of equal time may come in either order.
  EXPECT_TRUE((listed[1] == "c20@20" && listed[2] == "d20@20") || (listed[1] == "d20@20" && listed[2] == "c20@20"));
  EXPECT_EQ(listed[3], "c30@30");
  EXPECT_EQ(listed[4], "sp@40");

  EXPECT_EQ(show::load_card("s1", "c30")->title, "c30");
  // There is a file for broken, but it does not parse, so it gives nothing, just as an absent card
  // does.
  for (const char* absent : {"nope", "", "../s1/shows/c30", "broken", "a.b"})
    EXPECT_EQ(show::load_card("s1", absent), std::nullopt) << absent;

  EXPECT_EQ(show::file_path("s1", "chart.png"), dir / "chart.png");
  for (const char* refused : {"../x", "a/b", ".hidden", ""}) EXPECT_EQ(show::file_path("s1", refused), std::nullopt) << refused;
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

  // The secret sits in the middle of the source; its own characters are replaced and the text
  // around them stays.
  show::Show diagram{"id", 0, "D", std::nullopt, show::Body::Diagram{"mermaid", "A-->B[hunter2-secret]", {}, {}, 0, 0, {}, false}};
  ASSERT_TRUE(show::mask_card(index, diagram));
  EXPECT_EQ(diagram.body.get_if<show::Body::Diagram>()->source, "A-->B[" + mask + "]");
}

}  // namespace
