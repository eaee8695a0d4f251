/*
 * Reduces the output of a failed run to one telling line and to a signature that stays the same
 * when only times, ids, paths or long numbers differ. error_lines() tries a named failing test
 * with its detail first, then a Python exception, then single lines, and each step runs only when
 * the earlier ones found nothing. error_signature() puts T, #, P and N in place of the varying
 * parts. failure_fingerprint() joins both and adds the signature of the last tally that speaks of
 * failures. The helpers pass views into the output, and only the chosen line is copied into a
 * string.
 */
#include "core/spin/failure.h"

#include <algorithm>
#include <array>

#include "core/central/unicode.h"
#include "core/proto/text.h"
#include "core/spin/lines.h"
#include "core/utf8.h"

namespace spin {
namespace {

namespace uc = central::uc;

constexpr std::size_t kSignatureWidth = 160;
constexpr std::string_view kTraceback = "Traceback (most recent call last):";

// The lines of `text`, each without its "\n" or "\r\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  // The result has at least one line: an empty text gives one empty line, and so does what follows
  // a final "\n".
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

// Counted in bytes of leading white space, so a tab counts as 1. A blank line gives its full size,
// which python_exception() uses to spot it.
std::size_t indentation(std::string_view line) {
  std::size_t at = 0;
  while (std::size_t n = uc::space_at(line, at)) at += n;
  return at;
}

bool error_line(std::string_view line) { return has_error_word(line) && !says_no_errors(line); }

std::string joined(std::string_view a, std::string_view separator, std::string_view b) {
  std::string out(a);
  out += separator;
  out += b;
  return out;
}

// ---- error_lines ----

struct Output {
  std::vector<std::string_view> lines;
  std::vector<std::optional<std::string>> names;  // test_name of each line
  // Settled over the whole output before header() is asked, since the line that reveals Jest may
  // come after the first bullets.
  bool jest = false;

  // The lines are views, so `text` must outlive this object.
  explicit Output(std::string_view text) : lines(split_lines(text)) {
    names.reserve(lines.size());
    for (std::string_view line : lines) {
      const std::string_view t = uc::trim(line);
      jest = jest || t.starts_with("FAIL ") || t.starts_with("Test Suites:");
      names.push_back(test_name(t));
    }
  }

  // Outside Jest a "●" line is some other tool's bullet, not a test.
  bool header(std::size_t i) const {
    return names[i] && (jest || !uc::trim(lines[i]).starts_with("\u25CF"));
  }
};

// The lines worth reading: trimmed, without blanks and boilerplate.
std::vector<std::string_view> kept(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> out;
  for (std::string_view line : lines) {
    const std::string_view t = uc::trim(line);
    if (!t.empty() && !error_excerpt(t)) out.push_back(t);
  }
  return out;
}

// Finds the best explanation in the lines [from, to) below a test header. In order of preference:
// a Python exception, a pytest "E" line, the first error line, an assertion pair, and the first
// line left.
std::optional<std::string> block_detail(const Output& out, std::size_t from, std::size_t to) {
  const std::vector<std::string_view> block(out.lines.begin() + static_cast<std::ptrdiff_t>(from),
                                            out.lines.begin() + static_cast<std::ptrdiff_t>(to));
  // Needs the untrimmed lines, as it tells stack frames from the exception by their indentation.
  if (std::optional<std::string> exception = python_exception(block)) return exception;
  std::vector<std::string_view> k;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::string_view t = uc::trim(block[i]);
    // A line with a test name is left out even where header() rejects it, such as a bullet outside
    // Jest.
    if (t.empty() || out.names[from + i] || error_excerpt(t) || is_tally_line(t)) continue;
    k.push_back(t);
  }
  for (std::string_view line : k) {
    // pytest's "E   assert 1 == 2"
    if (!line.starts_with("E ")) continue;
    const std::string_view rest = uc::trim(line.substr(2));
    if (!rest.empty()) return std::string(rest);
  }
  for (std::size_t p = 0; p < k.size(); ++p) {
    if (!error_line(k[p])) continue;
    // An error line X followed by "Expected: 1" and "Received: 2" gives "X (Expected: 1, Received:
    // 2)".
    if (std::optional<std::string> detail = assertion_detail(k, p + 1)) return joined(k[p], " (", *detail + ")");
    return std::string(k[p]);
  }
  if (std::optional<std::string> detail = assertion_detail(k, 0)) return detail;
  if (!k.empty()) return std::string(k.front());
  return std::nullopt;
}

std::optional<std::string> failing_test(const Output& out) {
  for (std::size_t i = 0; i < out.lines.size();) {
    if (!out.header(i)) {
      ++i;
      continue;
    }
    const std::string& name = *out.names[i];
    // A header of the same test (Rust's "thread 'x' panicked" under
    // "---- x stdout ----") stays in the block.
    std::size_t end = i + 1;
    while (end < out.lines.size() && !(out.header(end) && *out.names[end] != name)) ++end;
    // A header with nothing useful below it, as in a bare list of failed tests, gives way to the
    // next one.
    if (std::optional<std::string> detail = block_detail(out, i + 1, end)) return joined(name, ": ", *detail);
    i = end;
  }
  return std::nullopt;
}

std::optional<std::string> most_telling(const std::vector<std::string_view>& lines) {
  if (std::optional<std::string> exception = python_exception(lines)) return exception;
  const std::vector<std::string_view> k = kept(lines);
  if (k.empty()) return std::nullopt;
  // Fallbacks for when no line outside the tallies reports an error: the first tally that does,
  // then the last line that is no tally.
  std::optional<std::string_view> tally_error, last_plain;
  for (std::string_view line : k) {
    const bool tally = is_tally_line(line);
    if (!tally && error_line(line)) return std::string(line);
    if (tally && !tally_error && error_line(line)) tally_error = line;
    if (!tally) last_plain = line;
  }
  // k.back() is reached only when every kept line is a tally and none of them reports an error.
  return std::string(tally_error ? *tally_error : last_plain ? *last_plain : k.back());
}

// ---- error_signature ----

bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool hex_digit(char32_t c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// These characters belong to a token but split it into words, and are normally copied as they are.
bool token_mark(char32_t c) { return std::u32string_view(U"+-./@_~").find(c) != std::u32string_view::npos; }

// False when fewer than n characters are left, so callers may probe past the end.
bool digits(std::u32string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n),
                     ascii_digit);
}

// "2024-01-02" or "2024/01/02", with the time after a "T" or space.
std::size_t date_at(std::u32string_view s, std::size_t j) {
  // Gives the length of the date, or 0. The size test comes before the reads at j + 4 and j + 7,
  // which it keeps in range.
  if (!digits(s, j, 4) || j + 10 > s.size()) return 0;
  const char32_t sep = s[j + 4];
  if ((sep != '-' && sep != '/') || !digits(s, j + 5, 2) || s[j + 7] != sep || !digits(s, j + 8, 2)) return 0;
  // The separator is taken only with a full time after it: "2024-01-02 10:20:30" is 11 + 8 = 19
  // long, while "2024-01-02 files" counts 10.
  if (j + 10 < s.size() && (s[j + 10] == 'T' || s[j + 10] == ' ')) {
    if (std::optional<std::size_t> time = time_at(s, j + 11)) return 11 + *time;
  }
  return 10;
}

bool all_hex(std::u32string_view w) { return !w.empty() && std::all_of(w.begin(), w.end(), hex_digit); }

// A word of a token that is a hash or an id.
bool hash_like(std::u32string_view w) {
  const auto count = [&](auto pred) { return std::count_if(w.begin(), w.end(), pred); };
  // Both a digit and a letter are required, so neither the word "defaced" nor the number 1234567
  // passes for a hash.
  if (w.size() >= 7 && all_hex(w) && count(ascii_digit) >= 1 && count(ascii_letter) >= 1) return true;
  if (w.size() >= 3 && w.starts_with(U"0x") && all_hex(w.substr(2))) return true;
  return w.size() >= 12 && count(ascii_digit) >= 2 && count(ascii_letter) >= 2;
}

void append(std::string& out, std::u32string_view s) {
  for (const char32_t c : s) utf8::append(out, c);
}

// One word of a token, with its decimal part when `t` continues with one.
void replace_word(std::string& out, std::u32string_view w) {
  if (hash_like(w)) {
    out += '#';
    return;
  }
  // The leading digits and dots are the number, and what follows is its unit. "12ms" becomes "N",
  // but "12px" stays, as its unit is not listed.
  std::size_t number = 0;
  while (number < w.size() && (ascii_digit(w[number]) || w[number] == '.')) ++number;
  if (number > 0) {
    const std::u32string_view unit = w.substr(number);
    for (std::u32string_view u : {U"h", U"m", U"s", U"ms", U"sec", U"min", U"secs"}) {
      if (unit == u) {
        out += 'N';
        return;
      }
    }
    // Only a whole part of more than three digits is replaced. "404" stays, because a short number
    // may be what tells two errors apart, while "1234" becomes "N".
    if (unit.empty() && w.substr(0, w.find('.')).size() > 3) {
      out += 'N';
      return;
    }
  }
  append(out, w);
}

void replace_token(std::string& out, std::u32string_view t) {
  // Counts the non-empty pieces of a token with a slash. "src/a.rs" has two and becomes "P";
  // "/tmp" has one and goes on to the word rules.
  std::size_t parts = 0;
  for (std::size_t at = 0; at <= t.size();) {
    std::size_t slash = t.find('/', at);
    if (slash == std::u32string_view::npos) slash = t.size();
    if (slash > at && t.find('/') != std::u32string_view::npos) ++parts;
    at = slash + 1;
  }
  if (parts >= 2) {
    out += 'P';
    return;
  }
  static constexpr std::array<std::size_t, 5> kUuid = {8, 4, 4, 4, 12};
  // 32 hex digits and 4 dashes. The token must be tested whole, since "-" splits words and a part
  // of four digits is too short for hash_like().
  if (t.size() == 36) {
    bool uuid = true;
    std::size_t at = 0;
    for (std::size_t i = 0; i < kUuid.size() && uuid; ++i) {
      uuid = all_hex(t.substr(at, kUuid[i])) && (i == 4 || t[at + kUuid[i]] == '-');
      at += kUuid[i] + 1;
    }
    if (uuid) {
      out += '#';
      return;
    }
  }
  for (std::size_t at = 0; at < t.size();) {
    if (token_mark(t[at])) {
      utf8::append(out, t[at++]);
      continue;
    }
    std::size_t end = at;
    while (end < t.size() && !token_mark(t[end])) ++end;
    // The dot is a mark, so "2.5s" would otherwise be split and come out as "2.N". Joined into one
    // word it becomes "N".
    if (digits(t, at, end - at) && end + 1 < t.size() && t[end] == '.' && ascii_digit(t[end + 1])) {
      std::size_t next = end + 1;
      while (next < t.size() && !token_mark(t[next])) ++next;
      std::size_t d = end + 1;
      while (d < next && ascii_digit(t[d])) ++d;
      while (d < next && ascii_letter(t[d])) ++d;
      if (d == next) end = next;  // "1.5", "2.0s", "3.14ms"
    }
    replace_word(out, t.substr(at, end - at));
    at = end;
  }
}

bool alnum(char32_t c) { return uc::is_alnum(c); }

}  // namespace

// Recognises the header lines of several test tools and gives the name in them, or none. Output
// calls it for each line, and failing_test() compares the names to find where a block ends.
std::optional<std::string> test_name(std::string_view line) {
  const std::string_view t = uc::trim(line);
  if (t.starts_with("\u25CF ")) {
    // The bullet takes three bytes in UTF-8 and the space one.
    const std::string_view rest = uc::trim(t.substr(4));
    // These headings have the form of a test but name none.
    if (rest == "Console" || rest == "Test suite failed to run") return std::nullopt;
    return std::string(rest);
  }
  if (t.starts_with("--- FAIL: ")) {
    const std::string_view rest = t.substr(10);
    // Drops the duration: "--- FAIL: TestX (0.00s)" gives "TestX". Without one the whole rest is
    // the name.
    return std::string(uc::trim(rest.substr(0, rest.find(" ("))));
  }
  // "---- ----" is 9 long and matches both ends through the same space; the size test keeps
  // t.size() - 10 from wrapping around.
  if (t.size() >= 10 && t.starts_with("---- ") && t.ends_with(" ----")) {
    std::string_view name = t.substr(5, t.size() - 10);
    if (utf8::count(name) >= 7 && (name.ends_with(" stdout") || name.ends_with(" stderr"))) name.remove_suffix(7);
    return std::string(name);
  }
  if (t.starts_with("thread '") && t.ends_with(":")) {
    const std::size_t panicked = t.find("' panicked at ", 8);
    if (panicked != std::string_view::npos) return std::string(t.substr(8, panicked - 8));
  }
  if (t.starts_with("___") && t.ends_with("___")) {
    const std::size_t first = t.find_first_not_of('_');
    // A line of underscores alone is a rule without a name.
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view name = uc::trim(t.substr(first, t.find_last_not_of('_') + 1 - first));
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  if (t.starts_with("FAIL ")) {
    const std::size_t arrow = t.find(" > ", 5);
    // Without " > " the line names no single test, so it opens no block.
    if (arrow == std::string_view::npos) return std::nullopt;
    return std::string(uc::trim(t.substr(arrow + 3)));
  }
  return std::nullopt;
}

bool is_assertion_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view before = line.substr(0, colon);
  // "left" and "right" must be the whole text before the colon, so the line has to be trimmed
  // already.
  return before.starts_with("Expected") || before.starts_with("Received") || before == "right" || before == "left";
}

std::optional<std::string> assertion_detail(const std::vector<std::string_view>& lines, std::size_t from) {
  // Looks at no more than five lines from `from`, so that an unrelated pair further down is not
  // attached to the error.
  for (std::size_t i = from; i < lines.size() && i <= from + 4; ++i) {
    if (!is_assertion_line(lines[i])) continue;
    if (i + 1 < lines.size() && is_assertion_line(lines[i + 1])) return joined(lines[i], ", ", lines[i + 1]);
    return std::string(lines[i]);
  }
  return std::nullopt;
}

std::optional<std::string> python_exception(const std::vector<std::string_view>& lines) {
  std::size_t at = lines.size();
  // Searched from the end, so the last traceback counts when several follow one another.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (uc::trim(lines[i]) == kTraceback) {
      at = i;
      break;
    }
  }
  if (at == lines.size()) return std::nullopt;
  const std::size_t depth = indentation(lines[at]);
  for (std::size_t i = at + 1; i < lines.size(); ++i) {
    const std::size_t indent = indentation(lines[i]);
    // Skips blank lines, lines deeper than the heading, and "File" lines at any depth. The first
    // line left is the exception itself.
    if (indent == lines[i].size() || indent > depth || lines[i].substr(indent).starts_with("File \"")) continue;
    return std::string(uc::trim(lines[i]));
  }
  return std::nullopt;
}

std::optional<std::string> error_lines(std::string_view output) {
  const Output out(output);
  if (std::optional<std::string> test = failing_test(out)) return test;
  return most_telling(out.lines);
}

// Gives the length of the time at i. "09:05:07.123Z" is 8 + 4 + 1 = 13.
std::optional<std::size_t> time_at(std::u32string_view s, std::size_t i) {
  std::size_t j = i;
  if (!digits(s, j, 1)) return std::nullopt;
  j += digits(s, j, 2) ? 2 : 1;
  // Minutes and seconds are both required, so "12:30" is not a time.
  for (int part = 0; part < 2; ++part) {
    if (j >= s.size() || s[j] != ':' || !digits(s, j + 1, 2)) return std::nullopt;
    j += 3;
  }
  if (j + 1 < s.size() && (s[j] == '.' || s[j] == ',') && ascii_digit(s[j + 1])) {
    ++j;
    while (j < s.size() && ascii_digit(s[j])) ++j;
  }
  if (j < s.size()) {
    if (s[j] == 'Z') {
      ++j;
    } else if ((s[j] == '+' || s[j] == '-') && digits(s, j + 1, 2)) {
      std::size_t zone = j + 3;
      if (zone < s.size() && s[zone] == ':') ++zone;
      // The zone counts only with its minutes, as in "+02:00" or "+0200"; otherwise the sign and
      // digits stay outside the time.
      if (digits(s, zone, 2)) j = zone + 2;
    }
  }
  return j - i;
}

// Walks the text once and picks one rule at each position. "error at 10:20:30 in src/a.rs:12:5"
// becomes "error at T in P:N".
std::string error_signature(std::string_view text) {
  std::u32string s;
  s.reserve(text.size());
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) { s.push_back(d.value); });
  std::string out;
  out.reserve(text.size());
  for (std::size_t j = 0; j < s.size();) {
    // A date or time may not start right after a letter, a digit, ",", "." or ":", so the tail of
    // a longer number is not taken for one.
    const bool boundary = j == 0 || (!alnum(s[j - 1]) && s[j - 1] != ',' && s[j - 1] != '.' && s[j - 1] != ':');
    if (boundary) {
      // Dates go before times because they take their time along, and both before tokens, which
      // would turn "2024-01-02" into "N-01-02" and leave the day in the signature.
      std::size_t n = date_at(s, j);
      if (n == 0) n = time_at(s, j).value_or(0);
      if (n > 0) {
        out += 'T';
        j += n;
        continue;
      }
    }
    const char32_t c = s[j];
    if (alnum(c) || token_mark(c)) {
      std::size_t end = j;
      while (end < s.size() && (alnum(s[end]) || token_mark(s[end]))) ++end;
      replace_token(out, std::u32string_view(s).substr(j, end - j));
      j = end;
    } else if (c == ':' && j + 1 < s.size() && ascii_digit(s[j + 1])) {
      out += ":N";  // "file.rs:12:5"
      ++j;
      while (j < s.size() && (ascii_digit(s[j]) || (s[j] == ':' && j + 1 < s.size() && ascii_digit(s[j + 1])))) ++j;
    } else if (uc::is_space(c)) {
      // A run of white space, line breaks included, becomes one space, so alignment does not
      // change the signature.
      if (!out.ends_with(' ')) out += ' ';
      ++j;
    } else {
      utf8::append(out, c);
      ++j;
    }
  }
  // Cut after the replacements, so the length of a path or an id does not move the point where the
  // text ends.
  return proto::truncate(uc::trim(out), kSignatureWidth);
}

std::optional<std::string> meaningful_signature(std::string_view text) {
  std::string signature = error_signature(text);
  std::size_t letters = 0;
  utf8::for_each(signature, [&](const utf8::Decoded& d, std::size_t) {
    if (ascii_letter(d.value) || (d.value >= 170 && uc::is_alpha(d.value))) ++letters;
  });
  // A signature such as "# N" says too little to tell failures apart. The marks T, P and N count
  // as letters here.
  if (letters < 3) return std::nullopt;
  return signature;
}

std::optional<Fingerprint> failure_fingerprint(std::string_view output) {
  std::optional<std::string> summary = error_lines(output);
  if (!summary) return std::nullopt;
  std::optional<std::string> signature = meaningful_signature(*summary);
  if (!signature) return std::nullopt;
  std::optional<std::string_view> tally;
  for (std::size_t start = 0; start <= output.size();) {
    std::size_t nl = output.find('\n', start);
    if (nl == std::string_view::npos) nl = output.size();
    const std::string_view piece = uc::trim(output.substr(start, nl - start));
    // Each match overwrites the one before, so the last tally wins.
    if (is_tally_line(piece) && uc::lower(piece).find("fail") != std::string::npos) tally = piece;
    start = nl + 1;
  }
  // A tally that already is the summary is not added twice. In "3 failed, 10 passed in 1.25s" only
  // the duration becomes "N", so a different count of failures gives a different fingerprint.
  if (tally && *tally != *summary) *signature = joined(*signature, " \u00B7 ", error_signature(*tally));
  return Fingerprint{std::move(*summary), std::move(*signature)};
}

}  // namespace spin
