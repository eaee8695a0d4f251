// The fast ways memory reads diffs, prompts and texts against their plain
// forms on varied input. Each plain form below is the straightforward
// reading of the rules (one string per diff line, one decoded character at
// a time, one search per marker); the fast one must give the same result
// for every input, well formed or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/memory/diff.h"
#include "core/memory/spot.h"
#include "core/memory/text.h"
#include "core/memory/utilities.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace {
namespace plain {

// Takes a decoded character, not a byte. The ASCII range 9 to 13 is spelled out so that tabs and
// line ends count as blank whatever proto::is_space says of them.
bool blank(char32_t c) { return c == ' ' || (c >= 9 && c <= 13) || proto::is_space(c); }

// Counts what the decoder reports, so in broken text the result depends on how utf8::for_each
// steps over stray bytes, not on the number of bytes.
std::size_t count(std::string_view text) {
  std::size_t n = 0;
  utf8::for_each(text, [&](const utf8::Decoded&, std::size_t) { ++n; });
  return n;
}

// Folds one character at a time and reads a folded ' ' as a separator. A separator is written only
// after some text that does not already end in a space, so runs collapse and leading ones vanish;
// the loop at the end drops the single one that can remain.
std::string normalize(std::string_view text) {
  std::string out;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    const char32_t f = proto::fold_char(d.value);
    if (f == ' ') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      return;
    }
    utf8::append(out, f);
  });
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Cuts at each line end, and after '.', '!' or '?' when a blank or the end of the text follows.
// Pieces are trimmed and empty ones dropped, so "\n\n" gives nothing, while "v1.2 is out" stays
// whole because a '2' follows the dot.
std::vector<std::string> sentences(std::string_view text) {
  std::vector<std::string> out;
  const auto keep = [&](std::size_t from, std::size_t to) {
    const std::string_view piece = proto::trim(text.substr(from, to - from));
    if (!piece.empty()) out.emplace_back(piece);
  };
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const utf8::Decoded d = utf8::decode(text.substr(at));
    const std::size_t next = at + d.size;
    if (d.value == '\n') {
      keep(start, at);
      start = next;
    } else if (d.value == '.' || d.value == '!' || d.value == '?') {
      // The length test comes first, so that nothing is decoded from an empty rest. In "a?!" the
      // '?' does not cut, since '!' is no blank; the '!' then ends the sentence with both marks
      // kept.
      if (next >= text.size() || blank(utf8::decode(text.substr(next)).value)) {
        keep(start, next);
        start = next;
      }
    }
    at = next;
  }
  // Text after the last cut is a sentence too, even with no closing mark.
  if (start < text.size()) keep(start, text.size());
  return out;
}

// The markers are written as padded_form leaves a sentence: lower case, no accents, and a space on
// both sides. That lets a bare substring search match whole words: " chose " is found in " we
// chose vite " but not in " the chosen one ". A new marker in any other form would not match.
const std::vector<std::string_view> kDecision = {
    " em vez de ", " ao inves de ", " no lugar de ", " optei ",    " optamos ",    " escolhi ",
    " escolhemos ", " decidi ",     " decidimos ",   " vamos de ", " fica decidido ", " instead of ",
    " rather than ", " we decided ", " i decided ",  " went with ", " chose "};
// A reason scores nothing by itself; it lifts a decision from 3 to 4 and gives it a strong kind.
const std::vector<std::string_view> kReason = {" porque ", " pois ", " ja que ", " because ", " since ", " so that "};
// A finding ranks below a decision, and gets no strong kind from these markers.
const std::vector<std::string_view> kFinding = {
    " o problema era ", " descobri que ", " acontece que ", " so funciona ", " so passa ",  " precisa de ",
    " turns out ",      " the issue was ", " the problem was ", " only works ", " requires "};
// Looked up for user text alone; the same words from an agent score nothing. "don t use" has a gap
// for the apostrophe, so it matches when fold_char turns the apostrophe into a space.
const std::vector<std::string_view> kRule = {
    " sempre ", " nunca ",     " nao use ", " evite ", " prefiro ", " a partir de agora ", " lembre ", " always ",
    " never ",  " don t use ", " dont use ", " avoid ", " prefer ", " from now on ",       " remember "};
// A subset of kRule, and consulted only once kRule has matched: a marker added here but not there
// would have no effect.
const std::vector<std::string_view> kPreference = {" sempre ", " nunca ", " nao use ",   " prefiro ",
                                                   " always ", " never ", " don t use ", " dont use "};
// Searched in the raw line, before any folding, so case, accents and the single spaces around each
// middle dot must match exactly.
const std::vector<std::string_view> kListing = {
    " \u00b7 fact \u00b7 ", " \u00b7 decision \u00b7 ",     " \u00b7 preference \u00b7 ",
    " \u00b7 fato \u00b7 ", " \u00b7 decis\u00e3o \u00b7 ", " \u00b7 prefer\u00eancia \u00b7 "};

bool holds_any(std::string_view text, const std::vector<std::string_view>& list) {
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

bool is_listing_line(std::string_view line) { return holds_any(line, kListing); }

// Drops each word that holds an underscore or a backtick before folding, so names from code cannot
// supply a marker. "Use `event_bus` instead of polling" becomes " use instead of polling ", which
// still holds " instead of ". The outer spaces let a marker match at either end; a sentence with
// no words left gives two spaces, which match no marker.
std::string padded_form(std::string_view sentence) {
  // Works on bytes, so a no-break space does not split words here: a word glued by one to a name
  // with an underscore is dropped along with it.
  const auto space = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
  std::string kept;
  std::size_t at = 0;
  while (at < sentence.size()) {
    while (at < sentence.size() && space(sentence[at])) ++at;
    std::size_t end = at;
    while (end < sentence.size() && !space(sentence[end])) ++end;
    const std::string_view piece = sentence.substr(at, end - at);
    // The emptiness test covers blanks at the end of the sentence, where the last pass finds no
    // word.
    if (!piece.empty() && piece.find('_') == std::string_view::npos && piece.find('`') == std::string_view::npos) {
      if (!kept.empty()) kept.push_back(' ');
      kept.append(piece);
    }
    at = end;
  }
  return " " + normalize(kept) + " ";
}

// Splits at '\n' and drops a '\r' only when a '\n' follows it. An empty text still gives one empty
// line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    // A closing line end does not open another line: "a\n" gives "a", and "a\n\n" gives "a" and
    // "". The test on out keeps the one empty line of an empty text.
    if (!(last && line.empty() && start == text.size() && !out.empty())) out.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return out;
}

// Removes listing lines, splits the rest into sentences, scores each one and returns the best with
// its neighbours. A strong kind comes with a score of 4 and at no other score. The speaker matters
// for rule words alone: "Always run the formatter" scores 4 from a user and 0 from an agent.
std::optional<memory::Statement> spot_candidate(std::string_view text, bool by_user) {
  std::string kept;
  bool first = true;
  for (std::string_view line : lines_of(text)) {
    // Must happen before the split: a copied item line could otherwise win through its own words,
    // or turn up as a neighbour in the returned text.
    if (is_listing_line(line)) continue;
    if (!first) kept.push_back('\n');
    kept.append(line);
    first = false;
  }
  const std::vector<std::string> all = sentences(kept);
  int best_score = 0;
  std::size_t best = 0;
  std::optional<memory::Kind> best_strong;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string padded = padded_form(all[i]);
    const bool d = holds_any(padded, kDecision);
    const bool r = holds_any(padded, kReason);
    const bool f = holds_any(padded, kFinding);
    int score = 0;
    std::optional<memory::Kind> strong;
    // A decision with its reason comes before a preference, so "We went with X because it never
    // fails" from a user is a Decision although it holds " never ".
    if (by_user && holds_any(padded, kRule)) {
      if (d && r) {
        score = 4;
        strong = memory::Kind::Decision;
      } else if (holds_any(padded, kPreference)) {
        score = 4;
        strong = memory::Kind::Preference;
      } else {
        // A rule word with no preference marker keeps the higher score of a decision or a finding
        // in the same sentence, and is worth 1 alone. "Remember to run the formatter" ends here
        // with 1.
        score = d ? 3 : f ? 2 : 1;
      }
    } else if (d && r) {
      score = 4;
      strong = memory::Kind::Decision;
    } else if (d) {
      score = 3;
    } else if (f) {
      score = 2;
    }
    // The strict comparison keeps the earliest of equal sentences. The strong kind is taken along
    // with the index, so the two always belong to the same sentence.
    if (score > best_score) {
      best_score = score;
      best = i;
      best_strong = strong;
    }
  }
  if (best_score == 0) return std::nullopt;
  std::string around;
  // One sentence on each side, clamped to the list: best 2 of 5 joins 1, 2 and 3. The test for 0
  // is needed because best is unsigned and best - 1 would wrap.
  for (std::size_t i = best == 0 ? 0 : best - 1; i < std::min(best + 2, all.size()); ++i) {
    if (!around.empty()) around.push_back(' ');
    around += all[i];
  }
  // The limit of 600 is put on the joined text; the winning sentence itself is returned uncut.
  return memory::Statement{proto::truncate(around, 600), all[best], best_strong};
}

// Copies the source bytes of each character that is not blank instead of encoding the decoded
// value again, so stray bytes come through as they were.
std::string without_spaces(std::string_view text) {
  std::string out;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    if (!blank(d.value)) out.append(text.substr(at, d.size));
  });
  return out;
}

// Cuts both texts to a shared budget first, then hashes file, line and the cut texts without their
// blanks. Two pairs that differ in spacing alone get the same hash as long as the cut leaves the
// same characters.
memory::Pair make_pair(std::string_view file, std::optional<std::uint32_t> line, std::string_view agent,
                       std::string_view user) {
  std::string a(agent);
  std::string u(user);
  const std::size_t na = count(a);
  const std::size_t nu = count(u);
  // The budget is 300 characters, and a side of at most 150 stays whole. Agent 100 and user 400
  // give 100 and 200; 200 and 400 give 150 each. Both sides cannot be within 150 here, since their
  // sum would not pass 300.
  if (na + nu > 300) {
    if (na <= 150) {
      u = proto::truncate(u, 300 - na);
    } else if (nu <= 150) {
      a = proto::truncate(a, 300 - nu);
    } else {
      a = proto::truncate(a, 150);
      u = proto::truncate(u, 150);
    }
  }
  memory::Pair pair;
  pair.file = std::string(file);
  pair.line = line;
  std::uint64_t hash = memory::fnv1a(file);
  hash = memory::fnv1a(std::to_string(line.value_or(0)), hash);
  hash = memory::fnv1a(without_spaces(a), hash);
  hash = memory::fnv1a(without_spaces(u), hash);
  // The hash has to be finished before a and u are moved into the pair below.
  pair.hash = hash;
  pair.agent = std::move(a);
  pair.user = std::move(u);
  return pair;
}

// Owns its lines. The starts and counts are those of the "@@" header and are not checked against
// the number of lines read.
struct Hunk {
  std::vector<std::string> removed;
  std::vector<std::string> added;
  std::uint32_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
  bool operator==(const Hunk&) const = default;
};

// The path stays empty until a "--- a/" or "+++ b/" line gives it; parse_diff drops files whose
// path is still empty at the end.
struct File {
  std::string path;
  std::vector<Hunk> hunks;
  bool new_file = false;
  bool deleted = false;
  bool operator==(const File&) const = default;
};

// Accepts one leading '+', then requires digits to the end. from_chars takes no '+' itself, so a
// second one fails, and so does a value above 4294967295. Leading zeros are fine.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Without a comma the count is 1, as in unified diffs: "7" reads as 7,1. "7," fails on the empty
// count, and "3,4,5" fails because "4,5" is not a number to its end.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view text) {
  const std::size_t comma = text.find(',');
  const std::optional<std::uint32_t> start = parse_number(text.substr(0, comma));
  const std::optional<std::uint32_t> count =
      comma == std::string_view::npos ? std::optional<std::uint32_t>(1) : parse_number(text.substr(comma + 1));
  if (!start || !count) return std::nullopt;
  return std::make_pair(*start, *count);
}

// Reads line by line with one piece of state, in_hunk. It is true only after a hunk was added to
// the current file and is reset by each "diff --git" line, which is what makes hunks.back() valid
// further down.
std::vector<File> parse_diff(std::string_view diff) {
  std::vector<File> files;
  bool in_hunk = false;
  std::size_t start = 0;
  while (start < diff.size()) {
    std::size_t end = diff.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = diff.size();
    std::string_view line = diff.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    // Steps past the line end; after an unfinished last line this lands beyond the text and stops
    // the loop.
    start = end + 1;
    if (line.starts_with("diff --git ")) {
      files.emplace_back();
      in_hunk = false;
      continue;
    }
    // Lines ahead of the first "diff --git" line belong to no file.
    if (files.empty()) continue;
    File& file = files.back();
    // Tested ahead of the in_hunk branch so that a header can close one hunk and open the next. A
    // header that does not read leaves in_hunk as it was, so the lines after it go on filling an
    // open hunk.
    if (line.starts_with("@@ -")) {
      const std::string_view rest = line.substr(4);
      const std::size_t space = rest.find(' ');
      if (space == std::string_view::npos) continue;
      std::string_view second = rest.substr(space + 1);
      // Keeps the text up to the next space. With two spaces between the ranges, as in "@@ -2  +2
      // @@", this is empty and the header is passed over.
      second = second.substr(0, second.find(' '));
      if (!second.starts_with('+')) continue;
      const auto old_range = parse_range(rest.substr(0, space));
      // One '+' is removed here and parse_number allows another, so "++2" reads as 2.
      const auto new_range = parse_range(second.substr(1));
      if (!old_range || !new_range) continue;
      file.hunks.push_back(Hunk{{}, {}, old_range->first, old_range->second, new_range->first, new_range->second});
      in_hunk = true;
      continue;
    }
    // Inside a hunk the first character alone decides: "--- a/x" is a removed line with the text
    // "-- a/x" and does not change the path. Context lines and the note about a missing newline
    // are skipped.
    if (in_hunk) {
      if (line.empty()) continue;
      if (line[0] == '-') file.hunks.back().removed.emplace_back(line.substr(1));
      else if (line[0] == '+') file.hunks.back().added.emplace_back(line.substr(1));
      continue;
    }
    // The last path line seen wins, so "+++ b/" normally overrides "--- a/". "/dev/null" has
    // neither prefix, which leaves a deleted file with its old path.
    if (line.starts_with("new file mode")) file.new_file = true;
    else if (line.starts_with("deleted file mode")) file.deleted = true;
    else if (line.starts_with("--- a/") || line.starts_with("+++ b/")) file.path = std::string(line.substr(6));
  }
  // Runs after the loop because a path may come many lines after the header. A binary file that
  // has no path lines is dropped here.
  std::erase_if(files, [](const File& f) { return f.path.empty(); });
  return files;
}

// Joins up to n lines from the given index with '\n' between them; an index past the end gives an
// empty text.
std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t n) {
  std::string out;
  for (std::size_t i = from; i < lines.size() && i < from + n; ++i) {
    if (i > from) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// Pairs what the agent wrote with what a later diff made of it. The later diff's old side is
// matched against the agent diff's new side, as both number the lines of the file the agent left
// behind.
std::vector<memory::Pair> corrections(const std::vector<File>& agent, const std::vector<File>& later) {
  std::vector<memory::Pair> out;
  for (const File& file : later) {
    if (file.new_file || file.deleted) continue;
    // Takes the first agent entry for the path; a second entry for the same path is not looked at.
    auto mine = std::find_if(agent.begin(), agent.end(), [&](const File& a) { return a.path == file.path; });
    if (mine == agent.end()) continue;
    for (const Hunk& h : file.hunks) {
      // Large rewrites are left out: 40 + 40 still passes, 50 + 40 does not. The sum is made in 64
      // bits because two 32-bit counts could wrap to a small number.
      if (std::uint64_t{h.old_count} + h.new_count > 80) continue;
      const Hunk* touched = nullptr;
      for (const Hunk& a : mine->hunks) {
        // A hunk that only removes has no lines on its new side for a later edit to touch.
        if (a.new_count == 0) continue;
        const std::uint64_t end = std::uint64_t{a.new_start} + a.new_count;
        // Ranges are half open. An agent hunk at 3 with 4 lines covers 3 to 6: a later hunk at 6
        // with 2 lines overlaps it, one at 7 does not. With an old count of 0 there is no range to
        // overlap, so the insertion point itself must lie inside.
        const bool hit = h.old_count > 0 ? h.old_start < end && a.new_start < std::uint64_t{h.old_start} + h.old_count
                                         : h.old_start >= a.new_start && h.old_start < end;
        if (hit) {
          touched = &a;
          break;
        }
      }
      if (!touched) continue;
      std::string removed, added;
      // All lines of a side are run together without blanks, so a new indent or a line broken
      // elsewhere counts as no correction. "  call(x)" and "\tcall( x )" compare equal.
      for (const std::string& l : h.removed) removed += without_spaces(l);
      for (const std::string& l : h.added) added += without_spaces(l);
      if (removed == added) continue;
      const std::string agent_text = h.removed.empty()
                                         ? joined(touched->added, h.old_start - touched->new_start, 2)
                                         : joined(h.removed, 0, h.removed.size());
      out.push_back(make_pair(file.path, h.old_start, agent_text, joined(h.added, 0, h.added.size())));
    }
  }
  return out;
}

}  // namespace plain

// Copies the lines into strings of its own, so that the comparison is by content and the default
// operator== of the plain types can do it.
std::vector<plain::File> as_plain(const std::vector<memory::ChangedFile>& files) {
  std::vector<plain::File> out;
  for (const memory::ChangedFile& f : files) {
    plain::File file{f.path, {}, f.new_file, f.deleted};
    for (const memory::Hunk& h : f.hunks) {
      file.hunks.push_back(plain::Hunk{{h.removed.begin(), h.removed.end()},
                                       {h.added.begin(), h.added.end()},
                                       h.old_start,
                                       h.old_count,
                                       h.new_start,
                                       h.new_count});
    }
    out.push_back(std::move(file));
  }
  return out;
}

using PairFields = std::tuple<std::string, std::optional<std::uint32_t>, std::string, std::string, bool, std::uint64_t>;
// Lists the members that the tests hold equal. Pair::at is not among them, so a difference there
// would go unnoticed here.
std::vector<PairFields> fields(const std::vector<memory::Pair>& pairs) {
  std::vector<PairFields> out;
  for (const memory::Pair& p : pairs) out.emplace_back(p.file, p.line, p.agent, p.user, p.said, p.hash);
  return out;
}

// Joins between 0 and most random pieces, repeats allowed. The caller's fixed seed makes a failing
// input come back on the next run with the same standard library.
std::string pick(std::mt19937& rng, const std::vector<std::string>& pieces, int most) {
  std::uniform_int_distribution<std::size_t> which(0, pieces.size() - 1);
  std::string out;
  for (int n = std::uniform_int_distribution<int>(0, most)(rng); n > 0; --n) out += pieces[which(rng)];
  return out;
}

// Prose with the words the finder looks for, code pieces, copied item lines,
// every kind of white space and line end, folding surprises and stray bytes.
const std::vector<std::string> kProse = {
    " ",     "  ",      "\t",       "\n",        "\r\n",     "\r",        ".",        ". ",      "!",       "? ",
    "\u00a0", "\u0085", "\u2028",   "\u3000",    "\x1c",     "\x0b",      "We",       "went",    " with ",  "because",
    " went with ", " because ", " turns out ", " always ", " never ", "from now on", " don't use ", " instead of ",
    "Decidimos", " porque ", "n\u00e3o use", " S\u00f3 funciona ", "JA QUE", "\u00b7", " \u00b7 decision \u00b7 ",
    " \u00b7 decis\u00e3o \u00b7 ", "\u2022", "_", "`", "snake_case", "`code`", "SQLite", "Postgres", "x",
    "\u00c9", "\u00e9", "\u0130", "\u023a", "\u00df", "\u01c4", "\u4e2d", "\U0001F600", "\xc3", "\xff",
    "\xe2\x80", "\xf0\x9f", "v1.2", "3.14", "end.", "Now."};

TEST(MemoryLearnPlainForms, TextReading) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 4000; ++round) {
    std::string text = pick(rng, kProse, 80);
    // One round in three is cleaned up to valid UTF-8; the others keep the stray bytes, where the
    // two readings are likeliest to part.
    if (round % 3 == 0) text = utf8::sanitize(text);
    ASSERT_EQ(plain::count(text), utf8::count(text)) << text;
    ASSERT_EQ(plain::normalize(text), memory::normalize(text)) << text;
    std::string appended = "x ";
    // Checks that appending leaves the existing text alone. The prefix ends in a space on purpose:
    // it must survive even when the input normalizes to nothing, and blanks leading the input must
    // not add another.
    memory::normalize_into(text, appended);
    ASSERT_EQ("x " + plain::normalize(text), appended) << text;
    ASSERT_EQ(plain::sentences(text), memory::sentences(text)) << text;
    ASSERT_EQ(plain::is_listing_line(text), memory::is_listing_line(text)) << text;
    for (bool user : {false, true}) {
      ASSERT_EQ(plain::spot_candidate(text, user), memory::spot_candidate(text, user)) << text;
    }
    // Up to 200 pieces against 80 for the first text, so that the sides differ in length and the
    // branches of the shared budget get used.
    const std::string other = pick(rng, kProse, 200);
    const std::string file = pick(rng, kProse, 3);
    for (const std::optional<std::uint32_t> line : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(12)}) {
      ASSERT_EQ(fields({plain::make_pair(file, line, text, other)}),
                fields({memory::make_pair(file, line, text, other, false)}))
          << text << " / " << other;
    }
  }
}

// The pieces sit around the edges of a 32-bit number: its largest value, one more than that, and a
// 1 behind many zeros that still fits. Joined at random they also give doubled signs, empty counts
// and second commas.
TEST(MemoryLearnPlainForms, HunkRanges) {
  const std::vector<std::string> pieces = {"0", "1", "7", "9", "12", ",", "+", "-", " ", "x", "4294967295",
                                           "4294967296", "00000000000000000001", "99999999999"};
  std::mt19937 rng(44);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = pick(rng, pieces, 5);
    ASSERT_EQ(plain::parse_range(text), memory::parse_range(text)) << text;
  }
}

// Diff lines: headers of every kind (some that do not read), removed and
// added lines that differ in layout only or in content, context and notes.
const std::vector<std::string> kDiffLines = {
    "diff --git a/a.ts b/a.ts", "diff --git a/b.ts b/b.ts", "--- a/a.ts", "+++ b/a.ts", "--- a/b.ts", "+++ b/b.ts",
    "+++ b/src/c.ts", "--- /dev/null", "+++ /dev/null", "new file mode 100644", "deleted file mode 100644",
    "index 1..2 100644", "Binary files a/x.png and b/x.png differ", "@@ -1,3 +1,4 @@", "@@ -2 +2 @@ f()",
    "@@ -3,0 +4,2 @@", "@@ -4,2 +3,0 @@", "@@ -1,50 +1,40 @@", "@@ -x,1 +5 @@", "@@ -5", "@@ -1,2 +3,4,5 @@",
    "@@ -+2,1 ++2 @@", "@@ -4294967295,1 +1 @@", "@@ -4294967296 +1 @@", "@@ -2  +2 @@", "-  call(x)",
    "+  call(x)", "+\tcall( x )", "+  call(y)", "-call(x)", "+call(x)\u00a0", "+\u3000call(x)", "-\u00e9t\u00e9",
    "+\u00c9t\u00e9", "+\x1c", "-\xc3", "+", "-", " context", "\\ No newline at end of file", "", "--- a/x", "+++ b/x"};

std::string random_diff(std::mt19937& rng, int lines) {
  std::uniform_int_distribution<std::size_t> which(0, kDiffLines.size() - 1);
  std::uniform_int_distribution<int> shape(0, 9);
  std::string out;
  for (int i = 0; i < lines; ++i) {
    const std::string& line = kDiffLines[which(rng)];
    // One draw steers two rare cases: 0 writes a header with random numbers in place of the chosen
    // line, 1 ends the line with "\r\n".
    const int s = shape(rng);
    if (s == 0) {
      // A header with numbers of its own, so that ranges meet and miss.
      std::uniform_int_distribution<int> n(0, 12);
      // The remainder keeps counts between 0 and 3, so pure insertions and pure removals come up
      // often, and starts from 0 to 12 make hunks overlap often enough.
      out += "@@ -" + std::to_string(n(rng)) + "," + std::to_string(n(rng) % 4) + " +" + std::to_string(n(rng)) +
             "," + std::to_string(n(rng) % 4) + " @@";
    } else {
      out += line;
    }
    out += s == 1 ? "\r\n" : "\n";
  }
  // Now and then the last character goes, leaving a last line without its end, or with a lone '\r'
  // that both readers must keep.
  if (shape(rng) == 0 && !out.empty()) out.pop_back();
  return out;
}

TEST(MemoryLearnPlainForms, DiffReading) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    const std::string agent = random_diff(rng, 40);
    const std::string later = random_diff(rng, 40);
    const std::vector<memory::ChangedFile> a = memory::parse_diff(agent);
    const std::vector<memory::ChangedFile> b = memory::parse_diff(later);
    // The agent diff is compared field by field; the later one is checked through the corrections
    // drawn from it.
    ASSERT_EQ(plain::parse_diff(agent), as_plain(a)) << agent;
    ASSERT_EQ(fields(plain::corrections(plain::parse_diff(agent), plain::parse_diff(later))),
              fields(memory::corrections(a, b)))
        << agent << "\n----\n" << later;
  }
}

TEST(MemoryLearnPlainForms, HunksKeepTheirLinesAfterTheDiffTextIsGone) {
  std::vector<memory::Hunk> kept;
  {
    // Lines of 100 characters are longer than what strings usually keep inside the object, so
    // their storage really is elsewhere.
    std::string text = "diff --git a/a.ts b/a.ts\n--- a/a.ts\n+++ b/a.ts\n@@ -1 +1 @@\n-" + std::string(100, 'o') +
                       "\n+" + std::string(100, 'n') + "\n";
    std::vector<memory::ChangedFile> files = memory::parse_diff(text);
    // Overwrites the text in place before the hunks are copied; the block then ends and frees both
    // text and files. Lines that merely pointed into the text would show '?' or freed memory
    // below.
    text.assign(text.size(), '?');
    kept = files.at(0).hunks;
  }
  ASSERT_EQ(1U, kept.size());
  ASSERT_EQ(1U, kept[0].removed.size());
  ASSERT_EQ(1U, kept[0].added.size());
  EXPECT_EQ(std::string(100, 'o'), kept[0].removed[0]);
  EXPECT_EQ(std::string(100, 'n'), kept[0].added[0]);
}

}  // namespace
