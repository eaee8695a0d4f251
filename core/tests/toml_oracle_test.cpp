// The TOML reader against toml++ as its oracle: the same documents must get
// the same verdict, the same tree (keys in file order, kinds, inline or not,
// values, places and byte spans), and for errors the same line. The oracle's
// tree is turned into the adapter's values the way the adapter did before it
// had a reader of its own: keys sorted by their place, places turned into
// bytes through a line index.
#define TOML_HEADER_ONLY 1
// Makes toml::parse return a result that holds either a table or an error, which `oracle` relies
// on. Like the other two macros it must be defined before the include.
#define TOML_EXCEPTIONS 0
// Replaces the library's assert with nothing, so a malformed document runs on to a verdict instead
// of aborting the whole test program. The expression is not evaluated.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/toml.h"

namespace {

using toml_read::Entry;
using toml_read::Kind;
using toml_read::Lines;
using toml_read::Span;
using toml_read::Value;

// --- the oracle, as adapter values ----------------------------------------------

std::optional<text::Position> place(const toml::source_region& r) {
  if (!r.begin) return std::nullopt;
  return text::Position{static_cast<std::uint32_t>(r.begin.line), static_cast<std::uint32_t>(r.begin.column)};
}

// Turns toml++'s lines and columns into byte offsets through the line index, which must have been
// built from the same text.
Span span_of(const Lines& lines, const toml::source_region& r) {
  if (!r.begin) return {};
  const std::size_t begin = lines.offset(r.begin.line, r.begin.column);
  // Without an end the span is empty and stands at its begin; the max below does the same for an
  // end that lies before it.
  const std::size_t end = r.end ? lines.offset(r.end.line, r.end.column) : begin;
  return {begin, std::max(begin, end)};
}

// Copies a toml++ node and all below it into a Value. The place and span are set for every kind,
// then one branch fills in the fields that belong to the kind.
Value convert(const Lines& lines, const toml::node& node) {
  Value v;
  v.at = place(node.source());
  v.span = span_of(lines, node.source());
  if (const toml::table* t = node.as_table()) {
    v.kind = Kind::Table;
    v.written_inline = t->is_inline();
    // toml++ keeps a table sorted by key text, so the order of the file has to be recovered from
    // the places of the keys. Pointers are enough, as the table outlives this call.
    std::vector<std::pair<const toml::key*, const toml::node*>> children;
    for (auto&& [key, child] : *t) children.emplace_back(&key, &child);
    // Stable, so keys with equal places keep the order of the table.
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
      const auto& x = a.first->source().begin;
      const auto& y = b.first->source().begin;
      return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    for (const auto& [key, child] : children) {
      v.entries.push_back(
          Entry{std::string(key->str()), place(key->source()), span_of(lines, key->source()), convert(lines, *child)});
    }
  } else if (const toml::array* a = node.as_array()) {
    v.kind = Kind::Array;
    // True only for an array written with [[headers]]: it has items, and each is a table that is
    // not inline. An empty array can only have been written as `[]`, so it starts out false and
    // counts as inline.
    bool headers = !a->empty();
    for (const toml::node& item : *a) {
      const toml::table* t = item.as_table();
      if (!t || t->is_inline()) headers = false;
      v.items.push_back(convert(lines, item));
    }
    v.written_inline = !headers;
  } else if (const auto* s = node.as_string()) {
    v.kind = Kind::String;
    v.text = s->get();
  } else if (const auto* i = node.as_integer()) {
    v.kind = Kind::Integer;
    v.integer = i->get();
  } else if (const auto* f = node.as_floating_point()) {
    v.kind = Kind::Float;
    v.number = f->get();
  } else if (const auto* b = node.as_boolean()) {
    v.kind = Kind::Boolean;
    v.boolean = b->get();
  } else {
    // What remains are dates and times. Only their kind is kept; their values are not carried
    // over.
    v.kind = node.is_date() ? Kind::Date : node.is_time() ? Kind::Time : Kind::DateTime;
  }
  return v;
}

// Either `root` is set, or the line and description of the error are.
struct Verdict {
  std::optional<Value> root;
  std::uint32_t error_line = 0;
  std::string description;
};

Verdict oracle(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    return {std::nullopt, static_cast<std::uint32_t>(parsed.error().source().begin.line),
            std::string(parsed.error().description())};
  }
  // The temporary `Lines` lives to the end of this statement, which covers the whole recursive
  // conversion.
  return {convert(Lines(text), parsed.table()), 0, {}};
}

// --- comparing -------------------------------------------------------------------

std::string where(const std::optional<text::Position>& at) {
  // A missing place becomes "-", so two missing places compare as equal and a missing one differs
  // from any real one.
  return at ? std::to_string(at->line) + ":" + std::to_string(at->column) : "-";
}

// The first difference between two trees, or "". Spans are compared only
// when `spans` (the oracle's are a code point short on a first line behind
// a byte order mark).
std::string differ(const Value& want, const Value& got, const std::string& path, bool spans) {
  // Words a difference with the path of the value, such as "/t/a[0]", and the oracle's side first.
  const auto say = [&](const std::string& what, const std::string& w, const std::string& g) {
    return path + ": " + what + " " + w + " (oracle) vs " + g;
  };
  if (want.kind != got.kind) return say("kind", std::to_string(int(want.kind)), std::to_string(int(got.kind)));
  if (want.written_inline != got.written_inline) return say("inline", std::to_string(want.written_inline), std::to_string(got.written_inline));
  // An empty path is the root, whose place and span are not compared: no text in the document
  // stands for the root itself.
  if (!path.empty() && where(want.at) != where(got.at)) return say("place", where(want.at), where(got.at));
  if (spans && !path.empty() && want.span != got.span) {
    return say("span", std::to_string(want.span.begin) + "-" + std::to_string(want.span.end),
               std::to_string(got.span.begin) + "-" + std::to_string(got.span.end));
  }
  switch (want.kind) {
    case Kind::Table:
      // Sizes are compared first, so that the loop can index both sides. Entries are then matched
      // by position and not looked up by key, which makes a wrong order show up as a different
      // key.
      if (want.entries.size() != got.entries.size()) {
        return say("entries", std::to_string(want.entries.size()), std::to_string(got.entries.size()));
      }
      for (std::size_t i = 0; i < want.entries.size(); ++i) {
        const Entry& w = want.entries[i];
        const Entry& g = got.entries[i];
        const std::string at = path + "/" + w.key;
        if (w.key != g.key) return say("key", w.key, g.key);
        if (where(w.at) != where(g.at)) return at + ": key place " + where(w.at) + " vs " + where(g.at);
        if (spans && w.key_span != g.key_span) {
          return at + ": key span " + std::to_string(w.key_span.begin) + " vs " + std::to_string(g.key_span.begin);
        }
        // Stops at the first difference further down and passes it up with its full path.
        if (std::string d = differ(w.value, g.value, at, spans); !d.empty()) return d;
      }
      return "";
    case Kind::Array:
      if (want.items.size() != got.items.size()) {
        return say("items", std::to_string(want.items.size()), std::to_string(got.items.size()));
      }
      for (std::size_t i = 0; i < want.items.size(); ++i) {
        if (std::string d = differ(want.items[i], got.items[i], path + "[" + std::to_string(i) + "]", spans);
            !d.empty()) {
          return d;
        }
      }
      return "";
    case Kind::String: return want.text == got.text ? "" : say("text", want.text, got.text);
    case Kind::Integer:
      return want.integer == got.integer ? "" : say("integer", std::to_string(want.integer), std::to_string(got.integer));
    case Kind::Float: {
      // NaN does not equal itself, so two NaNs are matched by isnan. The sign is compared in both
      // cases because == cannot tell -0.0 from 0.0.
      const bool same = (std::isnan(want.number) && std::isnan(got.number) &&
                         std::signbit(want.number) == std::signbit(got.number)) ||
                        (want.number == got.number && std::signbit(want.number) == std::signbit(got.number));
      return same ? "" : say("float", std::to_string(want.number), std::to_string(got.number));
    }
    case Kind::Boolean: return want.boolean == got.boolean ? "" : say("boolean", "", "");
    // Dates and times agree once kind, place and span do.
    default: return "";
  }
}

// The reader and the oracle agree on `text`, or why not.
std::string agree(const std::string& text) {
  // Compares in three stages: first whether both accept the text, then the error lines if both
  // refuse it, otherwise the two trees.
  const Verdict want = oracle(text);
  const toml_read::Document got = toml_read::read(text);
  if (want.root.has_value() != got.root.has_value()) {
    return want.root ? "the oracle reads it, we say: " + got.error.description + " at " + where(got.error.at)
                     : "we read it, the oracle says: " + want.description;
  }
  if (!want.root) {
    // Asked of our errors whatever the oracle says: a place, and a description that is one line
    // and not empty.
    if (!got.error.at || got.error.description.empty() || got.error.description.find('\n') != std::string::npos) {
      return "our error has no place or is not one line";
    }
    // toml++ places a clash in a header's parent path on the line after the
    // header; ours is the header's own line.
    const bool header_path = want.description.find("header: cannot insert") != std::string::npos ||
                             want.description.find("header: cannot redefine") != std::string::npos;
    // Its UTF-8 decoder runs ahead of its parser, so a bad byte a little
    // further on can hide an earlier error; and it places a bad byte at the
    // character before it, on the line before when the byte starts a line.
    const bool utf8 = want.description.find("utf-8") != std::string::npos &&
                      (got.error.at->line < want.error_line || got.error.at->line == want.error_line + 1);
    // Besides an equal line, two known offsets pass: our line just before the oracle's for a clash
    // in a header path, and the looser match for bad UTF-8.
    if (got.error.at->line == want.error_line || (header_path && got.error.at->line + 1 == want.error_line) || utf8) {
      return "";
    }
    return "error line " + std::to_string(want.error_line) + " (oracle: " + want.description + ") vs " +
           std::to_string(got.error.at->line) + " (" + got.error.description + ")";
  }
  // rfind with position 0 looks only at the start of the text, so spans are compared unless the
  // document opens with a byte order mark.
  return differ(*want.root, *got.root, "", text.rfind("\xEF\xBB\xBF", 0) != 0);
}

// --- a table of documents ------------------------------------------------------------

TEST(TomlOracle, AgreesOnATableOfDocuments) {
  // Good and bad documents are mixed without a note of which is which, since the oracle decides.
  // Some documents take two literals that the compiler joins. The byte order mark is a literal of
  // its own because a hex escape takes in every hex digit after it, and the "a" of "a = 1" is one.
  const std::vector<std::string> docs = {
      // keys
      "a = 1\nb-c_d = 2\n1234 = 3\n\"quoted key\" = 4\n'lit.key' = 5\n\"\" = 6\n",
      "a.b.c = 1\na . b . d = 2\n\"x\".'y'.z = 3\n",
      "\"\\u00e9\\n\" = 1\n\"é😀\" = 'ü'\nπ = 1\n",
      "a.b = 1\na = 2\n",
      "a = 1\na = 2\n",
      "a = 1\na.b = 2\n",
      "a = {b = 1}\na.c = 2\n",
      "[t]\na.b = 1\n[t.a]\n",
      "[t]\na.b = 1\n[t.a.c]\nd = 1\n",
      "[x.a.b]\n[x]\na.k = 1\n[x.a]\n",
      "[a.b]\nx = 1\n[a]\nb.y = 2\n",
      "\"\"\"k\"\"\" = 1\n",
      "'''k\n= 1\n",
      "= 1\n",
      "a b = 1\n",
      "a = \n",
      "a.= 1\n",
      // strings
      "s = \"tab\\there \\\"q\\\" \\\\ \\b\\f\\r\\n \\u00E9 \\U0001F600\"\n",
      "s = 'C:\\path\\no\\escapes'\n",
      "s = \"\"\"\nfirst\nsecond \\\n     third\"\"\"\n",
      "s = \"\"\"\\\n\n   \\\n  x\"\"\"\n",
      "s = \"\"\"one \"two\" \"\"three\"\" \"\"\"\"\"\nt = '''\nraw \\n ''quotes'''''\n",
      "s = \"\"\"a\r\nb\"\"\"\r\nt = '''c\r\nd'''\r\n",
      "s = \"\"\"a\"\"\"\"\"\"\n",
      "s = \"bad \\x escape\"\n",
      "s = \"\\uD800\"\n",
      "s = \"\\U00110000\"\n",
      "s = \"not closed\nt = 1\n",
      "s = '''never closed\n\nt = 1\n",
      "s = \"ctl \x01 char\"\n",
      "s = \"del \x7f char\"\n",
      "# comment with \x02 control\n",
      "s = \"tab\tok\" # and\ttabs\n",
      "s = \"\"\"bad \\  escape\"\"\"\n",
      // numbers
      "i = [0, +1, -1, 1_000, 0xdead_BEEF, 0o755, 0b1101, 9223372036854775807, -9223372036854775808]\n",
      "f = [1.0, -0.5, +3.25, 6.02e23, 1E-5, 1e+06, 3_141.592_65, inf, +inf, -inf, nan, +nan, -nan, -0.0, 0e0]\n",
      "i = 9223372036854775808\n",
      "i = 0x8000000000000000\n",
      "i = 01\n",
      "i = -01\n",
      "i = 1__0\n",
      "i = _1\n",
      "i = 1_\n",
      "i = +0x1\n",
      "i = 0xg\n",
      "f = 1.\n",
      "f = .5\n",
      "f = 1.e5\n",
      "f = 1e\n",
      "f = 00.5\n",
      "f = 1e400\n",
      "f = 1.5_\n",
      "b = [true, false]\nc = truee\n",
      "b = tru\n",
      // dates and times
      "d = [1979-05-27, 07:32:00, 07:32:00.999999, 1979-05-27T07:32:00, 1979-05-27 07:32:00Z, "
      "1979-05-27t00:32:00.5-07:00, 1979-05-27T00:32:00+05:30, 2000-02-29]\n",
      "d = 1979-05-27 # a date then a comment\n",
      "d = 2001-02-29\n",
      "d = 1979-13-01\n",
      "d = 1979-05-27T25:00:00\n",
      "d = 1979-05-27T07:60:00\n",
      "d = 07:32\n",
      "d = 1979-05-27T07:32:00+24:00\n",
      "d = 07:32:00Z\n",
      "d = 1979-5-27\n",
      // arrays
      "a = [\n  1, # one\n  2,\n  # between\n  3,\n]\n",
      "a = [[1, 2], ['x', \"y\"], [{ k = 1 }], []]\n",
      "a = [1 2]\n",
      "a = [,]\n",
      "a = [1,,2]\n",
      "a = [1,\n",
      "a = [\n  1,\n  2\n",
      // inline tables
      "t = { a = 1, b.c = 'x', d = { e = [1, 2] } }\n",
      "t = {}\n",
      "t = { a = 1, }\n",
      "t = { a = 1\n}\n",
      "t = { a = 1, a = 2 }\n",
      "t = { a = { b = 1 }, a.c = 2 }\n",
      "t = { a = 1 }\n[t]\n",
      "t = { a = 1 }\n[t.b]\n",
      "t = { a = 1 b = 2 }\n",
      // tables and arrays of tables
      "[a]\nx = 1\n[b]\ny = 2\n[a.c]\nz = 3\n",
      "[ a . \"b\" . 'c' ]  # spaced\nk = 1\n",
      "[a]\n[a]\n",
      "[a.b]\n[a]\n[a.b]\n",
      "[a.b]\n[a]\nk = 1\n",
      "[[fruit]]\nname = 'apple'\n[fruit.physical]\ncolor = 'red'\n[[fruit.variety]]\nname = 'red delicious'\n"
      "[[fruit.variety]]\nname = 'granny smith'\n[[fruit]]\nname = 'banana'\n[[fruit.variety]]\nname = 'plantain'\n",
      "a = []\n[[a]]\n",
      "a = [{ b = 1 }]\n[[a]]\n",
      "[[a]]\n[a]\n",
      "[a]\n[[a]]\n",
      "[a]\nb = 1\n[a.b]\n",
      "[a.b.c]\nd = 1\n[a.b]\ne = 2\n[a]\nf = 3\n",
      "[[a.b]]\n[a]\nc = 1\n",
      "[x]\n[[x.y]]\nz = 1\n[[x.y]]\n[x.y.w]\n",
      "[]\n",
      "[a\nb = 1\n",
      "[a] b = 1\n",
      "[[a]\n",
      "[ [a]]\n",
      "[a]]\n",
      "a = 1 b = 2\n",
      "a = 1 # fine\n# only a comment",
      "",
      "\n\n# nothing\n\n",
      // line ends, byte order marks and wide text
      "a = 1\r\nb = 'x'\r\n[t]\r\nc = [1,\r\n 2]\r\n",
      "a = 1\rb = 2\n",
      "\xEF\xBB\xBF" "a = 1\n\"é\" = \"😀\"\n[t]\nb = 2\n",
      "\xEF\xBB\xBF" "a = = 1\n",
      "k = \"é😀\"\n\"é\" = 1\nt = { a = \"😀\", \"bé\" = \"é\" }\n[\"ü\".x]\ny = 'ñ'\n",
      "s = \"\xC3\" \n",
      "s = \"\xED\xA0\x80\"\n",
      "# \xF8\x88\x80\x80\x80\n",
      "a = 1\nb = \"\xE2\x82\"\n",
      "é = 1\n",
      "a = 1\n\x01 = 2\n",
      // deep nesting
      std::string(300, '[') + std::string(300, ']'),
      "a = " + std::string(100, '[') + std::string(100, ']') + "\n",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    // Expects "", so a failure prints the reason `agree` found.
    EXPECT_EQ("", agree(doc));
  }
}

// --- generated documents ----------------------------------------------------------------

// Random documents of every kind of key, value and section, written plainly or
// spaced out, with LF or CRLF; and each one again with one byte changed.
class Generator {
 public:
  // The seed fixes the whole sequence, so a run of the same build can be repeated.
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  std::string document() {
    // Chosen once for a document, so its line ends are all of one kind; about one document in four
    // uses CRLF.
    crlf_ = pick(4) == 0;
    std::string out;
    const int lines = 1 + pick(12);
    for (int i = 0; i < lines; ++i) {
      // Four of the ten picks write a comment, an empty line, a [header] or a [[header]]; the
      // other six write a key with its value.
      switch (pick(10)) {
        case 0: out += "# note " + word() + eol(); break;
        case 1: out += eol(); break;
        case 2: out += "[" + key() + "]" + maybe_comment() + eol(); break;
        case 3: out += "[[" + key() + "]]" + eol(); break;
        default: out += key() + (pick(2) ? " = " : "=") + value(0) + maybe_comment() + eol(); break;
      }
    }
    return out;
  }

  // `text` with one byte deleted, doubled or replaced by one of TOML's
  // punctuation marks, a control character or a byte that is not UTF-8.
  std::string broken(std::string text) {
    // `pick` must not be called with 0. A lone "=" is no valid TOML.
    if (text.empty()) return "=";
    const std::size_t at = pick(static_cast<int>(text.size()));
    // The change can fall anywhere, so it may split a multi-byte character, or leave the document
    // valid when it lands in a comment. Both readers must agree either way.
    static const char kMarks[] = "[]{}=,.\"'#\n \\x0_:-\r\t\x01\x7f\xc3\xff";
    switch (pick(3)) {
      case 0: text.erase(at, 1); break;
      case 1: text.insert(at, 1, text[at]); break;
      // One less than sizeof leaves out the NUL at the end of the array.
      default: text[at] = kMarks[pick(sizeof(kMarks) - 1)]; break;
    }
    return text;
  }

 private:
  // A number from 0 to n - 1; n must be positive, as the remainder by 0 is undefined. The sequence
  // of mt19937 is fixed by the standard, while that of the library's distributions is not.
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
  std::string eol() { return crlf_ ? "\r\n" : "\n"; }
  std::string maybe_comment() { return pick(5) == 0 ? "  # " + word() : ""; }
  std::string word() {
    static const char* kWords[] = {"a", "b", "c", "srv", "x1", "é", "ñu", "😀", "k-2", "t_t"};
    // The number passed to `pick` has to follow the length of the array, here and in the other
    // tables of this class.
    return kWords[pick(10)];
  }
  // Half of the picks give a bare key. The others are quoted, which is where non-ASCII words may
  // appear; the dot in the second form is part of the key and does not split it, and the third is
  // decoded from an escape.
  std::string part() {
    static const char* kBare[] = {"a", "b", "c", "d", "1", "a-b", "x_y"};
    switch (pick(6)) {
      case 0: return "\"" + word() + "\"";
      case 1: return "'" + word() + ".q'";
      case 2: return "\"e\\u00e9\"";
      default: return kBare[pick(7)];
    }
  }
  std::string key() {
    std::string k = part();
    // One key in four gets one or two further parts. The names are few, so keys and headers of one
    // document often meet, which exercises the rules for redefinition.
    for (int n = pick(4) == 0 ? 1 + pick(2) : 0; n > 0; --n) k += (pick(3) ? "." : " . ") + part();
    return k;
  }
  std::string value(int depth) {
    // Arrays and inline tables are the picks from 9 up. At depth 3 they are left out, which ends
    // the recursion.
    switch (pick(depth > 2 ? 9 : 12)) {
      case 0: return "\"" + word() + (pick(2) ? "\\t\\\"" : "") + "\"";
      case 1: return "'" + word() + "\\n'";
      case 2: return "\"\"\"" + eol() + word() + eol() + "\\" + eol() + "  " + word() + "\"\"\"";
      // Covers the newline dropped after the opening quotes and the backslash that joins two
      // lines, with either kind of line end.
      case 3: return "'''" + word() + eol() + "''" + word() + "'''";
      // Two quotes in a row inside the string must not close it.
      case 4: {
        static const char* kInts[] = {"0", "-17", "+3", "1_000", "0x7f", "0o17", "0b101", "9223372036854775807"};
        return kInts[pick(8)];
      }
      case 5: {
        static const char* kFloats[] = {"1.5", "-0.0", "6e-3", "1_0.2_5", "inf", "-nan", "3E+2"};
        return kFloats[pick(7)];
      }
      case 6: return pick(2) ? "true" : "false";
      case 7: {
        static const char* kDates[] = {"1979-05-27", "07:32:00", "1979-05-27T07:32:00Z", "2000-02-29 23:59:59.5+01:00",
                                       "1979-05-27T07:32:00"};
        return kDates[pick(5)];
      }
      case 8: return pick(2) ? "\"é😀\"" : "'ü'";
      case 9:
      case 10: {
        std::string out = "[";
        const bool spread = pick(3) == 0;
        for (int n = pick(4), i = 0; i < n; ++i) {
          // Every item but the last needs its comma; the last gets one half of the time, as TOML
          // allows a trailing comma in arrays.
          out += (spread ? eol() + "  " : (i ? " " : "")) + value(depth + 1) + (i + 1 < n || pick(2) ? "," : "");
          // Only when items stand on their own lines: on a single line a comment would swallow the
          // rest of the array.
          if (spread && pick(3) == 0) out += " # " + word();
        }
        return out + (spread ? eol() : "") + "]";
      }
      default: {
        std::string out = "{";
        // Items are separated by commas with none after the last. A key may come up twice, which
        // makes the document invalid.
        for (int n = pick(4), i = 0; i < n; ++i) out += (i ? ", " : " ") + key() + " = " + value(depth + 1);
        return out + " }";
      }
    }
  }

  std::mt19937 random_;
  // Set by `document` and read by `eol`, so values that span lines follow the same line ends as
  // the rest.
  bool crlf_ = false;
};

TEST(TomlOracle, AgreesOnGeneratedDocuments) {
  Generator gen(20261219);
  int valid = 0;
  int failures = 0;
  // Up to 400 documents, each checked as written and with one byte changed. Ten disagreements end
  // the loop, so one common cause does not flood the output.
  for (int i = 0; i < 400 && failures < 10; ++i) {
    const std::string doc = gen.document();
    const std::string broken = gen.broken(doc);
    for (const std::string* text : {&doc, &broken}) {
      const std::string why = agree(*text);
      if (!why.empty()) {
        ++failures;
        // Prints the whole text, so that a disagreement can be copied into the table above.
        ADD_FAILURE() << why << "\n--- document " << i << ":\n" << *text;
      }
    }
    // Counts only documents as generated, not their changed copies.
    if (toml_read::read(doc).root) ++valid;
  }
  // The generator must mostly write good TOML, or the tree checks test little.
  EXPECT_GT(valid, 100);
}

}  // namespace
