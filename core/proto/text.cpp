/*
 * Cuts, cleans, folds and splits UTF-8 text for display and search. The functions decode with the
 * utf8 helpers and share two character tests, is_space and alphanumeric, which settle ASCII
 * directly and ask ICU about the rest. Previews go line by line through lines_of and preview_line
 * and end in truncate; searches fold both texts with fold_str and map the match back to source
 * positions. Functions that return string views point into the caller's text, which must outlive
 * them.
 */
#include "core/proto/text.h"

#include <unicode/uchar.h>

#include "core/i18n.h"
#include "core/utf8.h"

namespace proto {
namespace {

// Besides letters, this accepts decimal digits, letter numbers and other numbers, so "½" counts as
// alphanumeric.
bool alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The lines of `text` split at "\n"; a "\r" before the "\n" is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const utf8::Decoded d = utf8::decode(text.substr(at));
    if (!is_space(d.value)) break;
    at += d.size;
  }
  return text.substr(at);
}

// The mark must not be empty, or find would match at the same place forever.
void remove_all(std::string& s, std::string_view mark) {
  for (std::size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at)) s.erase(at, mark.size());
}

// Step by step as a preview cleans one line; "" when nothing readable is left.
std::string preview_line(std::string_view raw) {
  std::string_view line = trim(raw);
  // Each marker is tried once, in this order, so "- > x" loses both while "> - x" keeps its dash.
  for (std::string_view marker : {"- ", "* ", "+ ", "> "}) {
    if (line.size() < 2) break;
    if (line.substr(0, 2) == marker) line = trim_start(line.substr(2));
  }
  while (!line.empty() && line.front() == '#') line.remove_prefix(1);
  line = trim_start(line);

  // Drops numbering only when everything before the first ". " is ASCII digits: "12. item" becomes
  // "item", but "See 2. item" stays whole.
  const std::size_t dot = line.find(". ");
  if (dot != std::string_view::npos && dot > 0 &&
      line.substr(0, dot).find_first_not_of("0123456789") == std::string_view::npos)
    line.remove_prefix(dot + 2);

  std::string s(line);
  remove_all(s, "**");
  remove_all(s, "__");
  remove_all(s, "`");

  std::string joined;
  std::string word;
  utf8::for_each(s, [&](const utf8::Decoded& d, std::size_t at) {
    if (is_space(d.value)) {
      // Adds the separating space only when a word already stands in joined, so no space leads or
      // trails.
      if (!word.empty()) (joined.empty() ? joined : joined += ' ') += word;
      word.clear();
    } else {
      word.append(s, at, d.size);
    }
  });
  if (!word.empty()) (joined.empty() ? joined : joined += ' ') += word;
  // A line such as "---" has no letter or digit and gives "", which makes preview try the next
  // line.
  return has_alphanumeric(joined) ? joined : std::string();
}

// Returns 0 when there is no base letter. Letters outside these ranges, such as "Å" or "Ø", are
// then only lowered in case by fold_char.
char32_t latin1_base(char32_t c) {
  if ((c >= 0xC0 && c <= 0xC4) || (c >= 0xE0 && c <= 0xE4)) return 'a';
  if (c == 0xC7 || c == 0xE7) return 'c';
  if ((c >= 0xC8 && c <= 0xCB) || (c >= 0xE8 && c <= 0xEB)) return 'e';
  if ((c >= 0xCC && c <= 0xCF) || (c >= 0xEC && c <= 0xEF)) return 'i';
  if (c == 0xD1 || c == 0xF1) return 'n';
  if ((c >= 0xD2 && c <= 0xD6) || (c >= 0xF2 && c <= 0xF6)) return 'o';
  if ((c >= 0xD9 && c <= 0xDC) || (c >= 0xF9 && c <= 0xFC)) return 'u';
  return 0;
}

}  // namespace

bool has_alphanumeric(std::string_view text) {
  bool found = false;
  // Once a match is found the test is skipped, though the walk still runs to the end of the text.
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) { found = found || alphanumeric(d.value); });
  return found;
}


bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim(std::string_view text) {
  // From each end only as far as the spaces go: long texts are trimmed often.
  // An ASCII byte is decided without decoding it.
  auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t start = 0;
  while (start < text.size()) {
    if (const auto c = static_cast<unsigned char>(text[start]); c < 0x80) {
      if (!ascii_space(c)) break;
      ++start;
      continue;
    }
    const utf8::Decoded d = utf8::decode(text.substr(start));
    if (!is_space(d.value) || !d.valid) break;
    start += d.size;
  }
  std::size_t end = text.size();
  while (end > start) {
    if (const auto c = static_cast<unsigned char>(text[end - 1]); c < 0x80) {
      if (!ascii_space(c)) break;
      --end;
      continue;
    }
    // Steps back over continuation bytes to a possible lead byte, at most four bytes in all and
    // never before start. U+3000, three bytes long, is found after two steps.
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const utf8::Decoded d = utf8::decode(text.substr(lead, end - lead));
    // The decoded character must end exactly at end; otherwise the tail is malformed and trimming
    // stops there.
    if (!d.valid || lead + d.size != end || !is_space(d.value)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::string truncate(std::string_view text, std::size_t max) {
  if (utf8::count(text) <= max) return std::string(text);
  // With max 0, max - 1 would wrap around, so the prefix is left empty.
  std::string out(max == 0 ? std::string_view() : utf8::prefix(text, max - 1));
  return out + "…";
}

std::string truncate_middle(std::string_view text, std::size_t max) {
  const std::size_t total = utf8::count(text);
  if (total <= max) return std::string(text);
  if (max == 0) return "…";
  // One character is reserved for "…". For ten characters and max 6, tail is 2 and head is 3:
  // "abcdefghij" becomes "abc…ij".
  const std::size_t tail = (max - 1) / 2;
  const std::size_t head = max - 1 - tail;
  // Byte offset where the last tail characters begin, so the cut never splits a character.
  const std::size_t tail_from = utf8::prefix(text, total - tail).size();
  return std::string(utf8::prefix(text, head)) + "…" + std::string(text.substr(tail_from));
}

std::string first_line(std::string_view text, std::size_t max) {
  for (std::string_view line : lines_of(text)) {
    std::string_view t = trim(line);
    if (!t.empty()) return truncate(t, max);
  }
  return {};
}

std::string preview(std::string_view text, std::size_t max) {
  for (std::string_view line : lines_of(text)) {
    std::string p = preview_line(line);
    if (!p.empty()) return truncate(p, max);
  }
  return {};
}

std::string format_bytes(std::uint64_t n) {
  if (n == 1) return "1 byte";
  if (n < 1000) return std::to_string(n) + " bytes";
  // The unit is chosen before rounding half up, so 1500 gives "2 KB" and 999999 gives "1000 KB".
  if (n < 1000000) return std::to_string((n + 500) / 1000) + " KB";
  if (n < 1000000000) return std::to_string((n + 500000) / 1000000) + " MB";
  // Rounds by testing the remainder, since adding half first could overflow near the top of the
  // range. 1250000000 gives 12 tenths and a remainder of 50000000, so 13: "1.3 GB".
  const std::uint64_t tenths = n / 100000000 + (n % 100000000 >= 50000000 ? 1 : 0);
  const char mark = i18n::current() == i18n::Lang::En ? '.' : ',';
  return std::to_string(tenths / 10) + mark + std::to_string(tenths % 10) + " GB";
}

char32_t fold_char(char32_t c) {
  // Base letters come first, so upper and lower accented forms both end as the same plain letter.
  if (char32_t base = latin1_base(c)) return base;
  char32_t lower = c;
  if (c >= 'A' && c <= 'Z') {
    lower = c - 'A' + 'a';
  } else if (c >= 0xC0) {
    lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  }
  const bool ascii_alnum = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
  if (ascii_alnum || (lower >= 0x80 && alphanumeric(lower))) return lower;
  return ' ';
}

Folded fold_str(std::string_view text) {
  Folded out;
  std::size_t position = 0;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    const char32_t f = fold_char(d.value);
    // A space is kept only after a non-space, but position advances for each source character, so
    // from stays right across skipped ones. One trailing space may remain.
    if (f != ' ' || (!out.text.empty() && out.text.back() != ' ')) {
      out.text.push_back(f);
      out.from.push_back(position);
    }
    ++position;
  });
  return out;
}

std::optional<std::pair<std::size_t, std::size_t>> find_folded(std::string_view haystack, std::string_view needle) {
  // The trailing space left by folding is removed, so "mundo!" still matches a text ending in
  // "mundo".
  std::u32string folded_needle = fold_str(needle).text;
  while (!folded_needle.empty() && folded_needle.back() == ' ') folded_needle.pop_back();
  if (folded_needle.empty()) return std::nullopt;
  const Folded hay = fold_str(haystack);
  const std::size_t e = hay.text.find(folded_needle);
  if (e == std::u32string::npos) return std::nullopt;
  // The end is one past the last matched character, not the start of the next, so skipped
  // punctuation stays out. Finding "mundo" in "Olá, mundo" gives 5 and 10.
  return std::make_pair(hay.from[e], hay.from[e + folded_needle.size() - 1] + 1);
}

std::vector<std::string_view> split_on_space(std::string_view text) {
  std::vector<std::string_view> words;
  // Byte offset of the current word, or npos between words.
  std::size_t start = std::string_view::npos;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    if (is_space(d.value)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  });
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string typeable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    const char32_t c = d.value;
    // Tested on decoded characters, because bytes 0x80 to 0x9F also occur inside ordinary
    // multi-byte letters. A carriage return is dropped too, so "\r\n" becomes "\n".
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    if (!control || c == '\n' || c == '\t') out.append(text.substr(at, d.size));
  });
  return out;
}

// The mark comes on top of the limit, so a cut text can have limit + 1 characters, unlike with
// truncate. "line one\nmore text" with limit 10 has its line feed at byte 8, above 5, and becomes
// "line one\n…".
std::string clip_text(std::string_view text, std::size_t limit) {
  if (utf8::count(text) <= limit) return std::string(text);
  const std::string_view head = utf8::prefix(text, limit);
  const std::size_t feed = head.rfind('\n');
  if (feed != std::string_view::npos && feed > limit / 2) return std::string(head.substr(0, feed)) + "\n…";
  return std::string(head) + "…";
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is enough, as these ASCII characters never occur inside a multi-byte UTF-8
  // sequence. Text already escaped is escaped again: "&amp;" becomes "&amp;amp;".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace proto
