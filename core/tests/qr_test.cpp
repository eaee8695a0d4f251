#include "core/qr.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kFull = "\u2588";
constexpr std::string_view kUpper = "\u2580";
constexpr std::string_view kLower = "\u2584";

// The text split into lines, each cut into its characters (one block each).
std::vector<std::vector<std::string>> cells(const std::string& text) {
  std::vector<std::vector<std::string>> lines(1);
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      lines.emplace_back();
      ++i;
      continue;
    }
    std::size_t len = text[i] == ' ' ? 1 : 3;  // a space or a three-byte block
    lines.back().push_back(text.substr(i, len));
    i += len;
  }
  EXPECT_TRUE(lines.back().empty()) << "the last line lacks its line feed";
  lines.pop_back();
  return lines;
}

TEST(QrEncode, PicksTheSmallestVersionAtLevelM) {
  struct Case { std::string text; int width; };
  const Case cases[] = {
      {"hello", 21},                      // version 1
      {std::string(14, 'x'), 21},         // the most bytes version 1 holds at level M
      {std::string(15, 'x'), 25},
      {std::string(34, '7'), 21},         // digits use numeric mode: 34 fit version 1 at M
      {std::string(35, '7'), 25},         // ... and 35 do not (they would at level L)
      {"HTTPS://EXAMPLE.COM", 21},        // alphanumeric mode: 20 characters fit version 1 at M
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<qr::Matrix> m = qr::encode(c.text);
    ASSERT_TRUE(m);
    EXPECT_EQ(c.width, m->width);
    EXPECT_EQ(static_cast<std::size_t>(m->width * m->width), m->dark.size());
  }
}

TEST(QrEncode, RefusesWhatNoCodeHolds) {
  EXPECT_FALSE(qr::encode(std::string(2331, 'x')) == std::nullopt);  // version 40 at M
  EXPECT_EQ(std::nullopt, qr::encode(std::string(2332, 'x')));
  EXPECT_EQ(std::nullopt, qr::encode(std::string(100'000, '1')));
  EXPECT_EQ(std::nullopt, qr::render(std::string(3000, 'x')));
}

TEST(QrEncode, KeepsBytesAfterANul) {
  std::optional<qr::Matrix> with_nul = qr::encode(std::string("a\0b", 3));
  std::optional<qr::Matrix> without = qr::encode("a");
  ASSERT_TRUE(with_nul && without);
  EXPECT_NE(with_nul->dark, without->dark);
}

TEST(QrRender, DrawsTwoRowsPerLineInsideAQuietZone) {
  const std::string link = "https://example.com/pair?code=0123456789";
  std::optional<qr::Matrix> m = qr::encode(link);
  std::optional<std::string> text = qr::render(link);
  ASSERT_TRUE(m && text);
  const int n = m->width;
  auto lines = cells(*text);
  ASSERT_EQ(static_cast<std::size_t>((n + 4 + 1) / 2), lines.size());
  for (std::size_t row = 0; row < lines.size(); ++row) {
    SCOPED_TRACE(row);
    ASSERT_EQ(static_cast<std::size_t>(n + 4), lines[row].size());
    for (int col = 0; col < n + 4; ++col) {
      int x = col - 2, y = static_cast<int>(row) * 2 - 2;
      bool upper = m->is_dark(x, y), lower = m->is_dark(x, y + 1);
      std::string_view want = !upper && !lower ? kFull : !upper ? kUpper : !lower ? kLower : " ";
      EXPECT_EQ(want, lines[row][static_cast<std::size_t>(col)]) << "column " << col;
    }
  }
  // The quiet zone: first and last lines, and two columns on each side, are light.
  for (const auto& line : {lines.front(), lines.back()}) {
    for (const std::string& cell : line) EXPECT_EQ(kFull, cell);
  }
  for (const auto& line : lines) {
    for (std::size_t col : {std::size_t{0}, std::size_t{1}, line.size() - 2, line.size() - 1}) EXPECT_EQ(kFull, line[col]);
  }
  // The top-left finder pattern: a dark row of seven over a ring open inside.
  EXPECT_EQ(" ", lines[1][2]);
  for (std::size_t col = 3; col < 8; ++col) EXPECT_EQ(kLower, lines[1][col]);
  EXPECT_EQ(" ", lines[1][8]);
}

}  // namespace
