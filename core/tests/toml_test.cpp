// The TOML adapter: byte spans over wide characters, CRLF and multi-line
// strings, file order, inline versus header tables, errors with their place,
// and entries copied out of a file that read back to the same values.
#include "core/toml.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/i18n.h"

namespace {

using toml_read::Entry;
using toml_read::Kind;
using toml_read::Span;
using toml_read::Value;

// The entry at a dotted path of keys ("a.b" walks tables only).
const Entry* at(const Value& root, std::vector<std::string> path) {
  // The returned entry points into root, so the document that was read has to outlive it. An empty
  // path never sets e and gives null, as does a key that is not found on the way.
  const Value* v = &root;
  const Entry* e = nullptr;
  for (const std::string& key : path) {
    e = v->find(key);
    if (!e) return nullptr;
    v = &e->value;
  }
  return e;
}

// A span is half open: begin is the first byte and end the one after the last, so {4, 12} yields 8
// bytes.
std::string bytes(std::string_view text, Span s) { return std::string(text.substr(s.begin, s.end - s.begin)); }

// Each expected pair was counted in bytes of the raw text. In the first case the quote opens at
// byte 4, é takes 5 and 6, the emoji 7 to 10, and the closing quote is byte 11, so the value ends
// at 12. Spans take in the quotes of keys and strings and the brackets of arrays, but stop before
// a comment, a carriage return or a line feed.
TEST(TomlSpans, AreByteOffsetsOfKeysAndValues) {
  struct Case {
    std::string text;
    std::vector<std::string> path;
    Span key;
    Span value;
  };
  const std::vector<Case> cases = {
      // "é" is 2 bytes and "😀" 4: columns count them once each.
      {"k = \"é😀\"\n\"é\" = 1\n", {"k"}, {0, 1}, {4, 12}},
      {"k = \"é😀\"\n\"é\" = 1\n", {"é"}, {13, 17}, {20, 21}},
      {"t = { a = \"😀\", \"bé\" = \"é\" }\n", {"t", "bé"}, {18, 23}, {26, 30}},
      {"a = 1\r\nb = \"x\"\r\n", {"b"}, {7, 8}, {11, 14}},
      {"s = \"\"\"\nl1\nl2\"\"\"\nt = 2\n", {"s"}, {0, 1}, {4, 16}},
      {"s = \"\"\"\nl1\nl2\"\"\"\nt = 2\n", {"t"}, {17, 18}, {21, 22}},
      {"a = [1,\n  2] # c\n", {"a"}, {0, 1}, {4, 12}},
      {"[x]\n\"q.k\" = 'lit' # c\n", {"x", "q.k"}, {4, 9}, {12, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const toml_read::Document doc = toml_read::read(c.text);
    // A failed ASSERT leaves the whole test, so the cases after it do not run; the trace above
    // names the text that stopped it.
    ASSERT_TRUE(doc.root) << doc.error.description;
    const Entry* e = at(*doc.root, c.path);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.key, e->key_span) << bytes(c.text, e->key_span);
    EXPECT_EQ(c.value, e->value.span) << bytes(c.text, e->value.span);
  }
}

// Inline means written as a value in braces. Here x is inline, while d, which exists only through
// the dotted key d.e, is not. The two [[arr]] headers make one entry with two items, and c stays
// an entry although its table is empty.
TEST(TomlRead, KeepsFileOrderAndTellsInlineFromHeaders) {
  const std::string text =
      "b = 1\na = 2\n[z]\nx = { y = 1 }\nd.e = 3\n[c]\n[[arr]]\nq = 1\n[[arr]]\nv = [{ w = 1 }]\n";
  const toml_read::Document doc = toml_read::read(text);
  ASSERT_TRUE(doc.root) << doc.error.description;
  std::vector<std::string> keys;
  for (const Entry& e : doc.root->entries) keys.push_back(e.key);
  // Dotted keys make one entry of their first part, so this is also the
  // count of top-level keys and sections.
  EXPECT_EQ((std::vector<std::string>{"b", "a", "z", "c", "arr"}), keys);
  EXPECT_FALSE(at(*doc.root, {"z"})->value.written_inline);
  EXPECT_TRUE(at(*doc.root, {"z", "x"})->value.written_inline);
  EXPECT_FALSE(at(*doc.root, {"z", "d"})->value.written_inline);
  EXPECT_TRUE(at(*doc.root, {"arr"})->value.is_header_array());
  // The second [[arr]] item holds v, an array in brackets whose item is an inline table. It
  // contains tables just as arr does, yet must not count as a header array.
  const Value& second = at(*doc.root, {"arr"})->value.items.at(1);
  EXPECT_FALSE(second.find("v")->value.is_header_array());
}

// Line and column count from 1 and the offset from 0. The first two lines take 6 and 5 bytes, é
// being two of them, so b is byte 11 and the second equals sign, the fault, is byte 15 in column
// 5. An offset counted in characters would give 14.
TEST(TomlRead, GivesAnErrorWithItsLineColumnAndOffset) {
  const toml_read::Document doc = toml_read::read("a = 1\n# é\nb = = 2\n");
  ASSERT_FALSE(doc.root);
  EXPECT_FALSE(doc.error.description.empty());
  EXPECT_EQ(std::string::npos, doc.error.description.find('\n'));
  ASSERT_TRUE(doc.error.at);
  EXPECT_EQ(3u, doc.error.at->line);
  EXPECT_EQ(5u, doc.error.at->column);
  EXPECT_EQ(std::optional<std::size_t>(15), doc.error.offset);
}

TEST(TomlOffsets, CountColumnsInCodePointsAndStopAtTheLineEnd) {
  const std::string text = "ab = 1\n\u00e9\U0001F600 = 2\r\nlast";
  const struct {
    std::uint32_t line, column;
    std::size_t offset;
  } cases[] = {
      {1, 1, 0}, {1, 6, 5}, {1, 7, 6}, {1, 40, 6},  // past an ASCII line's end: its line feed
      {2, 1, 7}, {2, 2, 9}, {2, 3, 13}, {2, 7, 17}, {2, 8, 18}, {2, 9, 18},  // é is 2 bytes, 😀 4; CR counts
      {3, 0, 19}, {3, 4, 22}, {3, 5, 23}, {3, 9, 23},  // the last line has no line feed
      {4, 1, 23}, {0, 1, 23},                            // no such line: the text's end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.offset, toml_read::offset_of(text, {c.line, c.column})) << c.line << ":" << c.column;
  }
}

// Letters, digits, underscore and hyphen stay bare. A dot needs quotes because a bare a.b would
// read as two nested keys, and an empty key can only be written quoted. Inside the quotes the
// quote mark, the backslash and the line feed are escaped.
TEST(TomlKeyText, IsBareOnlyForPlainNames) {
  EXPECT_EQ("docs", toml_read::key_text("docs"));
  EXPECT_EQ("a_B-9", toml_read::key_text("a_B-9"));
  EXPECT_EQ("\"lint@tools\"", toml_read::key_text("lint@tools"));
  EXPECT_EQ("\"a.b\"", toml_read::key_text("a.b"));
  EXPECT_EQ("\"\"", toml_read::key_text(""));
  EXPECT_EQ("\"q\\\"\\\\\\n\"", toml_read::key_text("q\"\\\n"));
}

// A value as comparable text: tables with their keys sorted, since a copy
// writes key lines before headers.
std::string canon(const Value& v) {
  // The prefixes keep types apart, so the string 1 and the integer 1 differ. Spans, places and the
  // inline flag are left out, since a copy may change them. Array items keep their order because
  // it is part of the value.
  switch (v.kind) {
    case Kind::Table: {
      std::vector<std::string> parts;
      for (const Entry& e : v.entries) parts.push_back(e.key + "=" + canon(e.value));
      std::sort(parts.begin(), parts.end());
      std::string out = "{";
      for (const std::string& p : parts) out += p + ",";
      return out + "}";
    }
    case Kind::Array: {
      std::string out = "[";
      for (const Value& item : v.items) out += canon(item) + ",";
      return out + "]";
    }
    case Kind::String: return "s:" + v.text;
    case Kind::Integer: return "i:" + std::to_string(v.integer);
    // std::to_string writes six decimals, so floats that differ only beyond those compare equal
    // here.
    case Kind::Float: return "f:" + std::to_string(v.number);
    case Kind::Boolean: return v.boolean ? "true" : "false";
    // The remaining kinds all give the same text, so two different values of such a kind would
    // compare equal. kConfig holds none of them.
    default: return "t";
  }
}

// Both render tests share this text and depend on its shapes: a dotted key, an array over two
// lines, a multi-line literal string, a parent header that comes after its children, an inline
// table, a quoted key with its own array of tables, and comments that a copy drops. Changing it
// means updating the expected strings below.
const std::string kConfig =
    "# my settings\n"
    "model = \"gpt-5\"  # the usual\n"
    "notify = [\"voro\", \"hook\", \"codex\"]\n"
    "sandbox.network = true\n"
    "[mcp_servers.docs]\n"
    "command = \"npx\"  # runs it\n"
    "args = [\"-y\",\n  \"d\"]\n"
    "[mcp_servers.docs.env]\n"
    "TOKEN = '''\nx'''\n"
    "[mcp_servers.inl]\n"
    "[mcp_servers]\n"
    "short = { command = \"x\" }\n"
    "[plugins.\"lint@tools\"]\n"
    "enabled = false\n"
    "[[plugins.\"lint@tools\".extra]]\n"
    "n = 1\n"
    "[[plugins.\"lint@tools\".extra]]\n"
    "n = 2\n";

// Values are copied as written, so the line break inside args survives, while headers are written
// anew. The inline entry short stays a key line under its parent's header instead of getting a
// header of its own.
TEST(TomlRender, CopiesEntriesByTheirSourceBytes) {
  const toml_read::Document doc = toml_read::read(kConfig);
  ASSERT_TRUE(doc.root) << doc.error.description;
  EXPECT_EQ("[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\",\n  \"d\"]\n[mcp_servers.docs.env]\nTOKEN = '''\nx'''\n",
            toml_read::render_entry(*doc.root, kConfig, "mcp_servers", "docs"));
  EXPECT_EQ("[mcp_servers]\nshort = { command = \"x\" }\n",
            toml_read::render_entry(*doc.root, kConfig, "mcp_servers", "short"));
  EXPECT_EQ("[plugins.\"lint@tools\"]\nenabled = false\n[[plugins.\"lint@tools\".extra]]\nn = 1\n"
            "[[plugins.\"lint@tools\".extra]]\nn = 2\n",
            toml_read::render_entry(*doc.root, kConfig, "plugins", "lint@tools"));
  // The requested order holds among key lines, so notify precedes model. The table sandbox was
  // asked for first but comes last, because any key line after its header would belong to it; its
  // dotted key becomes a header. A missing key is skipped.
  const std::string_view keys[] = {"sandbox", "missing", "notify", "model"};
  EXPECT_EQ("notify = [\"voro\", \"hook\", \"codex\"]\nmodel = \"gpt-5\"\n[sandbox]\nnetwork = true\n",
            toml_read::render_keys(*doc.root, kConfig, keys));
  EXPECT_EQ("", toml_read::render_entry(*doc.root, kConfig, "mcp_servers", "nope"));
  // Here the table name leads to a string, not a table, which gives empty text just like an
  // unknown entry.
  EXPECT_EQ("", toml_read::render_entry(*doc.root, kConfig, "model", "x"));
}

TEST(TomlRender, ReadsBackToTheSameValues) {
  const toml_read::Document doc = toml_read::read(kConfig);
  ASSERT_TRUE(doc.root);
  // An ASSERT inside this lambda leaves only the lambda, so the remaining entries are still
  // compared after one fails to read back.
  const auto same = [&](const std::string& rendered, const Value& original) {
    SCOPED_TRACE(rendered);
    const toml_read::Document back = toml_read::read(rendered);
    ASSERT_TRUE(back.root) << back.error.description;
    EXPECT_EQ(canon(original), canon(*back.root));
  };
  for (const auto& [table, name] : std::vector<std::pair<std::string, std::string>>{
           {"mcp_servers", "docs"}, {"mcp_servers", "inl"}, {"mcp_servers", "short"}, {"plugins", "lint@tools"}}) {
    Value expected;
    Value inner;
    // The rendered text holds one entry inside its table, so the expected root is rebuilt with
    // that nesting alone. The entry must be added before inner is copied into expected.
    inner.entries.push_back(*at(*doc.root, {table, name}));
    expected.entries.push_back(Entry{table, {}, {}, inner});
    same(toml_read::render_entry(*doc.root, kConfig, table, name), expected);
  }
  Value whole;
  for (const char* key : {"model", "notify", "sandbox"}) whole.entries.push_back(*at(*doc.root, {key}));
  const std::string_view keys[] = {"model", "notify", "sandbox"};
  same(toml_read::render_keys(*doc.root, kConfig, keys), whole);
}

}  // namespace

namespace {

TEST(TomlRead, SpansBehindAByteOrderMarkAreTheBytesAfterIt) {
  // The mark takes bytes 0 to 2, so k is byte 3 and its value starts at byte 7, although the
  // columns are 1 and 5.
  const std::string text = "\xEF\xBB\xBF" "k = 'é'\n[t]\n";
  const toml_read::Document doc = toml_read::read(text);
  ASSERT_TRUE(doc.root) << doc.error.description;
  const Entry& k = doc.root->entries.at(0);
  EXPECT_EQ((Span{3, 4}), k.key_span);
  EXPECT_EQ("'é'", bytes(text, k.value.span));
  // Places still count from the first character after the mark.
  EXPECT_EQ((text::Position{1, 1}), k.at);
  EXPECT_EQ((text::Position{1, 5}), k.value.at);
  // The value span of a table opened by a header covers the header itself, not the lines below it.
  EXPECT_EQ("[t]", bytes(text, doc.root->entries.at(1).value.span));
}

TEST(TomlRead, PlacesErrorsAtTheFault) {
  // Columns count characters from 1, offsets count bytes from 0. The unclosed string runs to the
  // end of its 21 bytes, one column past the final line feed. The literal with the mark is split
  // because a is a hex digit and would otherwise join the escape before it.
  const struct {
    std::string text;
    std::uint32_t line, column;
    std::size_t offset;
  } cases[] = {
      // A header whose parent path runs into a value: the header's own line.
      {"a = 1\n[a.b]\nc = 2\n", 2, 1, 6},
      // An unclosed string: just after the last character.
      {"s = \"\"\"\nnever closed\n", 2, 14, 21},
      {"k = 'é\x01'\n", 1, 7, 7},
      {"a = 1\nb = \"\xC3(\"\n", 2, 6, 11},
      {"t = { a = 1,\n b = 2 }\n", 1, 13, 12},
      {"\xEF\xBB\xBF" "a = = 1\n", 1, 5, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const toml_read::Document doc = toml_read::read(c.text);
    ASSERT_FALSE(doc.root);
    EXPECT_EQ(std::string::npos, doc.error.description.find('\n'));
    // Comparing with the optional itself makes a missing place an ordinary mismatch.
    EXPECT_EQ((text::Position{c.line, c.column}), doc.error.at);
    EXPECT_EQ(std::optional<std::size_t>(c.offset), doc.error.offset);
  }
}

TEST(TomlRead, RefusesNestingTooDeepToCopyOut) {
  std::string key = "a";
  for (int i = 0; i < 1100; ++i) key += ".a";
  const toml_read::Document deep = toml_read::read(key + " = 1\n");
  ASSERT_FALSE(deep.root);
  EXPECT_EQ(1u, deep.error.at->line);
  // The first 999 characters are 500 parts and 499 dots, which must still read, while the 1101
  // parts above are refused. The limit lies between the two.
  EXPECT_TRUE(toml_read::read(key.substr(0, 2 * 500 - 1) + " = 1\n").root);
}

TEST(TomlRead, SaysWhyInTheUsersLanguage) {
  i18n::set_thread_override(i18n::Lang::Es);
  // The message is worded while read runs, so the language has to be set before this call. The
  // copy in why stays Spanish after the thread switches to English.
  const std::string why = toml_read::read("a = 1\na = 2\n").error.description;
  i18n::set_thread_override(i18n::Lang::En);
  EXPECT_EQ("la clave «a» está definida dos veces", why);
}

TEST(TomlRead, TakesTheAdditionsOf11OnlyWhenAsked) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> path;
    std::string value;  // the string, or the value's bytes
  };
  // The expected \x1b is split from the b after it, which would otherwise be read as a third hex
  // digit. In the case above it, \xe9 names a code point, so the result is the two UTF-8 bytes of
  // é and not one raw byte.
  const Case cases[] = {
      {"an inline table over lines, with comments and a last comma",
       "t = {\n  a = 1, # one\n  b = \"x\",\n}\n", {"t", "b"}, "x"},
      {"an inline table in an array", "l = [{ a = 1,\n b = 2 }]\n", {}, ""},
      {"escape e", "s = \"a\\eb\"\n", {"s"}, "a\x1b" "b"},
      {"escape x", "s = \"\\x41\\xe9\"\n", {"s"}, "A\u00e9"},
      {"a time without seconds", "t = 07:32\n", {"t"}, "07:32"},
      {"a date-time without seconds", "t = 1979-05-27T07:32Z\n", {"t"}, "1979-05-27T07:32Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text is read twice: the default options must refuse it, and only then is it read with
    // the 1.1 option on.
    EXPECT_FALSE(toml_read::read(c.text).root) << "TOML 1.0 took it";
    const toml_read::Document doc = toml_read::read(c.text, {.toml_1_1 = true});
    ASSERT_TRUE(doc.root) << doc.error.description;
    // An empty path means that reading without an error is the whole check.
    if (c.path.empty()) continue;
    const Entry* e = at(*doc.root, c.path);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(e->value.kind == Kind::String ? e->value.text : bytes(c.text, e->value.span), c.value);
  }
  // Still refused under 1.1: empty entries, a one-digit minute, a one-digit \x.
  for (const char* bad : {"t = { a = 1,, }\n", "t = { , }\n", "t = 07:3\n", "s = \"\\x4\"\n"}) {
    EXPECT_FALSE(toml_read::read(bad, {.toml_1_1 = true}).root) << bad;
  }
}

}  // namespace
