#include <gtest/gtest.h>

#include <string>

#include "core/central/slots.h"

namespace {

using central::Format;

const std::string kMask = "\u2039segredo\u203a";
const std::string kQuoted = "\"" + kMask + "\"";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string error_of(const Result<std::string>& r) { return r ? "(no error)" : r.error().message(); }

const std::string kSettings = R"({
  // comments are fine
  "env": {
    "API_TOKEN": "abcdefghijklmnopqrstWXYZ",
    "DEBUG": "1"
  },
  "mcpServers": {"x": {"args": ["--key", "Xq7Lm2Pz9Rt4Vb8Nc1Kd6Hf3Jg5Ws0Ya"],},},
  "model": "opus"
}
)";

TEST(slots, JsonStringsWithPathsKeysAndEscapes) {
  const auto strings = secret::json_strings(R"({"a": [1, "x", {"b\u0041": "\ud83d\u00e9\t"}], "c": "z", /* "n" */ "d": "abc)");
  ASSERT_EQ(7u, strings.size());
  EXPECT_TRUE(strings[0].key);
  EXPECT_EQ((std::vector<std::string>{"a"}), strings[0].path);
  EXPECT_EQ((std::vector<std::string>{"a", "1"}), strings[1].path);
  EXPECT_EQ("bA", strings[2].value);
  EXPECT_EQ((std::vector<std::string>{"a", "2", "bA"}), strings[3].path);
  EXPECT_EQ("\ufffd\u00e9\t", strings[3].value);
  EXPECT_EQ("z", strings[5].value);
  EXPECT_EQ("d", strings[6].value);  // the unclosed last string is dropped
  // Fewer than four bytes after "\u": the letter u.
  EXPECT_EQ("u12", secret::json_strings(R"("\u12")")[0].value);
  // Unclosed text and stray brackets never fail.
  EXPECT_TRUE(secret::json_strings("]]}}\"abc").empty());
}

TEST(slots, LocateAndMaskJson) {
  const auto [masked, hits] = secret::mask(kSettings, Format::Json{});
  ASSERT_EQ(2u, hits.size());
  EXPECT_EQ(central::Ptr(central::Ptr::Json{{"env", "API_TOKEN"}}), hits[0].ptr);
  EXPECT_EQ(central::SecretClass::Key, hits[0].class_);
  EXPECT_EQ("\u2026WXYZ", hits[0].hint);
  EXPECT_EQ("\"abcdefghijklmnopqrstWXYZ\"", hits[0].raw);
  EXPECT_EQ(central::Ptr(central::Ptr::Json{{"mcpServers", "x", "args", "1"}}), hits[1].ptr);
  EXPECT_EQ(central::SecretClass::Value, hits[1].class_);
  EXPECT_EQ(replace_all(replace_all(kSettings, "\"abcdefghijklmnopqrstWXYZ\"", kQuoted),
                        "\"Xq7Lm2Pz9Rt4Vb8Nc1Kd6Hf3Jg5Ws0Ya\"", kQuoted),
            masked);
  EXPECT_EQ(hits[0].slot(), (central::SecretSlot{hits[0].ptr, central::SecretClass::Key, "\u2026WXYZ"}));
}

TEST(slots, PutBackJson) {
  const Format json = Format::Json{};
  const std::string masked = secret::mask(kSettings, json).first;
  // No mask: unchanged, whatever the stored text holds.
  EXPECT_EQ("{}", *secret::put_back("{}", kSettings, json));
  // Another line edited: only that line changes.
  const std::string edited = replace_all(masked, "\"opus\"", "\"sonnet\"");
  EXPECT_EQ(replace_all(kSettings, "\"opus\"", "\"sonnet\""), *secret::put_back(edited, kSettings, json));
  // A mask spelled with \u escapes and single-spaced still counts.
  const std::string escaped = replace_all(masked, kQuoted, "\"\\u2039segredo\\u203a\"");
  EXPECT_EQ(kSettings, *secret::put_back(escaped, kSettings, json));
  // A mask moved to another key fails naming the new path.
  const std::string moved = replace_all(masked, "\"API_TOKEN\"", "\"OTHER\"");
  EXPECT_NE(std::string::npos, error_of(secret::put_back(moved, kSettings, json)).find("(env.OTHER)"));
  // A mask as a key is not a mask.
  EXPECT_EQ("{" + kQuoted + ": 1}", *secret::put_back("{" + kQuoted + ": 1}", kSettings, json));
  // Pasted twice under one path: the second copy fails.
  const std::string twice = R"({"env": {"API_TOKEN": )" + kQuoted + R"(, "API_TOKEN": )" + kQuoted + "}}";
  EXPECT_NE(std::string::npos, error_of(secret::put_back(twice, kSettings, json)).find("(env.API_TOKEN)"));
}

TEST(slots, TwoSecretsUnderOnePathGoInOrder) {
  const std::string stored = R"({"token": "first-secret-1", "token": "second-secret-2"})";
  const std::string edited = "{\"token\": " + kQuoted + ", \"token\": " + kQuoted + ", \"x\": 1}";
  EXPECT_EQ(R"({"token": "first-secret-1", "token": "second-secret-2", "x": 1})",
            *secret::put_back(edited, stored, Format::Jsonc{}));
}

const std::string kToml =
    "model = \"o3\"\r\n"
    "plain = \"abc\"\r\n"
    "[mcp_servers.\"se\u00f1al\".env]\r\n"
    "API_TOKEN = 'tok_9f8e7d6c5b4a3210'\r\n"
    "\"\u043a\u043b\u044e\u0447\" = \"\"\"multi\r\nline-s3cret\"\"\"\r\n";

TEST(slots, TomlStringsAndRoundTrip) {
  const auto strings = secret::toml_strings(kToml);
  ASSERT_TRUE(strings) << strings.error().message();
  ASSERT_EQ(4u, strings->size());
  EXPECT_EQ((std::vector<std::string>{"model"}), (*strings)[0].path);
  EXPECT_EQ("'tok_9f8e7d6c5b4a3210'", kToml.substr((*strings)[2].start, (*strings)[2].end - (*strings)[2].start));
  EXPECT_EQ("\"\"\"multi\r\nline-s3cret\"\"\"",
            kToml.substr((*strings)[3].start, (*strings)[3].end - (*strings)[3].start));

  const Format toml = Format::Toml{};
  const auto [masked, hits] = secret::mask(kToml, toml);
  ASSERT_EQ(2u, hits.size());
  EXPECT_EQ(central::Ptr(central::Ptr::Toml{{"mcp_servers", "se\u00f1al", "env", "API_TOKEN"}}), hits[0].ptr);
  EXPECT_EQ(std::string::npos, masked.find("tok_9f8e"));
  const std::string edited = replace_all(masked, "\"o3\"", "\"o4\"");
  EXPECT_EQ(replace_all(kToml, "\"o3\"", "\"o4\""), *secret::put_back(edited, kToml, toml));
}

TEST(slots, TomlThatDoesNotParse) {
  const Format toml = Format::Toml{};
  EXPECT_NE(std::string::npos, error_of(secret::put_back("a = " + kQuoted + "\n[[", kToml, toml)).find("Invalid TOML: "));
  // A stored text that does not parse is masked as plain text, with quoted masks.
  const std::string broken = "API_KEY = \"abc123def456\"\n[[";
  const auto [masked, hits] = secret::mask(broken, toml);
  ASSERT_EQ(1u, hits.size());
  EXPECT_TRUE(hits[0].ptr.is<central::Ptr::Section>());
  EXPECT_EQ("API_KEY = \"" + kQuoted + "\"\n[[", masked);
  EXPECT_FALSE(secret::put_back(masked, broken, toml));
}

TEST(slots, PutBackText) {
  const Format md = Format::Markdown{false};
  const std::string stored =
      "# Notes\nexport API_KEY=\"abc123def456\"\nuse ghp_abcdefghij0123456789 or ghp_0123456789abcdefghij\ntail\n";
  const auto [masked, hits] = secret::mask(stored, md);
  ASSERT_EQ(3u, hits.size());
  EXPECT_EQ("# Notes\nexport API_KEY=\"" + kMask + "\"\nuse " + kMask + " or " + kMask + "\ntail\n", masked);
  // Unchanged lines come back exactly; two masks on one line by their order.
  const std::string edited = replace_all(masked, "tail", "tail edited");
  EXPECT_EQ(replace_all(stored, "tail", "tail edited"), *secret::put_back(edited, stored, md));
  // Edited around: enough matching characters next to it.
  const std::string around = replace_all(masked, "export API_KEY=\"", "API_KEY=\"");
  EXPECT_EQ(replace_all(stored, "export API_KEY=\"", "API_KEY=\""), *secret::put_back(around, stored, md));
  // Three matching characters are not enough.
  const std::string far = "xyz " + kMask + " abc\n";
  EXPECT_NE(std::string::npos, error_of(secret::put_back(far, stored, md)).find("(xyz " + kMask + " abc)"));
}

TEST(slots, PutBackTextRefusesATie) {
  const Format md = Format::Markdown{false};
  const std::string stored = "use ghp_abcdefghij0123456789\nuse ghp_0123456789abcdefghij\n";
  const std::string masked = secret::mask(stored, md).first;
  EXPECT_EQ("use " + kMask + "\nuse " + kMask + "\n", masked);
  // Identical lines are told apart by their order in the text.
  EXPECT_EQ(stored + "end\n", *secret::put_back(masked + "end\n", stored, md));
  // Edited so that both secrets fit equally well: neither is guessed.
  EXPECT_NE(std::string::npos, error_of(secret::put_back("now use " + kMask + "\n", stored, md)).find("(now use "));
}

TEST(slots, TextThatAlreadyHoldsTheMask) {
  const Format md = Format::Markdown{true};
  const std::string stored = "note " + kMask + "\nTOKEN=zz9zz9zz9\n";
  const std::string edited = secret::mask(stored, md).first + "more\n";
  EXPECT_NE(std::string::npos, error_of(secret::put_back(edited, stored, md)).find("already has the text"));
  // JSON has no such check: the mask there is a string like any other.
  EXPECT_TRUE(secret::put_back("{\"a\": 1}", "{\"n\": \"" + kMask + "\"}", Format::Json{}));
}

TEST(slots, MaskMarksAndMaskText) {
  const auto marks = secret::mask_marks("a " + kMask + " b " + kMask + "\r\n" + kMask);
  ASSERT_EQ(3u, marks.size());
  EXPECT_EQ("a ", marks[0].before);
  EXPECT_EQ(" b " + kMask, marks[0].after);
  EXPECT_EQ(1u, marks[1].ordinal);
  EXPECT_EQ("", marks[1].after);  // the carriage return is not part of the line
  EXPECT_EQ(2u, marks[2].index);
  EXPECT_EQ(0u, marks[2].ordinal);
  EXPECT_EQ(marks[2].start + 13, marks[2].end);
  EXPECT_EQ("use " + kMask + " now", secret::mask_text("use ghp_abcdefghij0123456789 now"));
}

TEST(slots, KnownValuesAreMaskedWherePuttingBackMovedThem) {
  const std::string stored = "TOKEN=zz9zz9zz9\n";
  const auto hits = secret::locate(stored, Format::Opaque{});
  EXPECT_EQ("moved: " + kMask + " and " + kMask + "\n",
            secret::mask_known_values("moved: zz9zz9zz9 and zz9zz9zz9\n", hits));
}

}  // namespace
