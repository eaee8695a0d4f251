// plugin-host/main/view_text.cpp
#include "plugin-host/main/view_text.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>


namespace host_main {
namespace {

// Characters as Unicode scalar values; a broken sequence counts each byte.
std::size_t chars(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a character and add nothing, so the two bytes of "é" count
  // as 1.
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The code point `text` begins with, or -1 when it is not one.
long decode(std::string_view text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  if (text.empty()) return -1;
  if (b[0] < 0x80) return b[0];
  // The lead byte alone gives the length; a continuation byte in first place gives 0 and is
  // refused below. The size must match exactly, so a character with anything after it is refused
  // too.
  const std::size_t n = b[0] >= 0xF0 ? 4 : b[0] >= 0xE0 ? 3 : b[0] >= 0xC0 ? 2 : 0;
  if (n == 0 || text.size() != n) return -1;
  // The shift keeps just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. E2 80 83 starts as 2, becomes 0x80 and then 0x2003.
  long c = b[0] & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (b[i] & 0x3F);
  return c;
}

// Unicode's White_Space property.
bool white_space(long c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without the Unicode white space at its end.
void trim_end(std::string& text) {
  while (!text.empty()) {
    // Steps back over continuation bytes to the lead byte of the last character, so that a
    // multi-byte space is removed whole. Bytes that do not decode give -1, which is not white
    // space, and the trimming stops there.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!white_space(decode(std::string_view(text).substr(start)))) return;
    text.resize(start);
  }
}

std::string row(const std::vector<std::size_t>& widths, const std::vector<std::string>& cells) {
  std::string line;
  // Cells beyond the last column are dropped, and a short row simply ends early.
  const std::size_t n = std::min(widths.size(), cells.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) line += "  ";
    line += cells[i];
    const std::size_t width = chars(cells[i]);
    // The test keeps the unsigned subtraction from wrapping. The last cell is padded as well;
    // trim_end takes that padding off again.
    if (width < widths[i]) line.append(widths[i] - width, ' ');
  }
  trim_end(line);
  return line + "\n";
}

}  // namespace

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of the shortest precision that reads back the same: the
  // largest double needs 309 digits.
  char buffer[400];
  // Tiny values need more room than the largest: 5e-324 takes 326 characters, which still fits.
  // Without a precision argument the shortest digits are chosen, so 0.1 prints as "0.1".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buffer, end);
}

std::string text(const plugin::View& view) {
  std::string out;
  if (const auto* list = view.get_if<plugin::View::List>()) {
    for (const plugin::Item& item : list->items) {
      out += "• " + item.title;
      if (item.detail) out += " · " + *item.detail;
      if (item.badge) out += " [" + *item.badge + "]";
      out += "\n";
    }
  } else if (const auto* card = view.get_if<plugin::View::Card>()) {
    out += card->card.title + "\n";
    if (card->card.subtitle) out += *card->card.subtitle + "\n";
    for (const auto& [label, value] : card->card.fields_) out += "  " + label + ": " + value + "\n";
  } else if (const auto* table = view.get_if<plugin::View::Table>()) {
    std::vector<std::size_t> widths;
    // Each column is as wide as its heading or its widest cell, counted in characters rather than
    // bytes, as row() pads it.
    for (std::size_t i = 0; i < table->columns.size(); ++i) {
      std::size_t width = chars(table->columns[i]);
      // A row without this cell counts as width 0.
      for (const auto& cells : table->rows) {
        if (i < cells.size()) width = std::max(width, chars(cells[i]));
      }
      widths.push_back(width);
    }
    out += row(widths, table->columns);
    for (const auto& cells : table->rows) out += row(widths, cells);
  } else if (const auto* chart = view.get_if<plugin::View::Chart>()) {
    for (const show::Series& series : chart->series) {
      out += (series.name.empty() ? std::string("series") : series.name) + "\n";
      // Values and labels pair up by index; whatever the longer of the two has left over is not
      // printed.
      const std::size_t n = std::min(series.values.size(), chart->labels.size());
      for (std::size_t i = 0; i < n; ++i) {
        std::string value = "—";
        // A missing value keeps its line and shows a dash, without the unit.
        if (series.values[i]) {
          value = number_text(*series.values[i]);
          if (chart->unit) value += " " + *chart->unit;
        }
        out += "  " + chart->labels[i] + ": " + value + "\n";
      }
    }
  } else {
    out += "(empty)\n";
  }
  return out;
}

}  // namespace host_main
