// The direct tokenizer against the full one: wherever the direct one answers,
// the tokens (kinds, values, counts, End indexes, positions) are the full
// one's; wherever the full one refuses, the direct one gives up.
#include "core/json.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using json::Token;
using json::TokenKind;

// Flattens a token into one string, so a single EXPECT_EQ compares kind, position, size, end and
// value together and prints both sides when they differ.
std::string describe(const Token& t) {
  std::string s = std::to_string(static_cast<int>(t.kind)) + "@" + std::to_string(t.line) + ":" +
                  std::to_string(t.column) + " size " + std::to_string(t.size) + " end " + std::to_string(t.end);
  switch (t.kind) {
    case TokenKind::Bool: s += t.boolean ? " true" : " false"; break;
    case TokenKind::Int: s += " " + std::to_string(t.int_value); break;
    case TokenKind::Uint: s += " " + std::to_string(t.uint_value); break;
    case TokenKind::Float: {
      // Floats are compared by their bits. As doubles, -0.0 and 0.0 would compare equal, and
      // std::to_string would round to six decimals and hide a difference in the last digits.
      std::uint64_t bits = 0;
      std::memcpy(&bits, &t.float_value, sizeof bits);
      s += " f" + std::to_string(bits);
      break;
    }
    case TokenKind::String:
    case TokenKind::Key: s += " \"" + t.text + "\""; break;
    default: break;
  }
  return s;
}

// Compares the two on `text`; `direct_expected` says whether the direct one
// must answer (well-formed text it is meant to read).
void check(const std::string& text, bool direct_expected) {
  // The cut at 400 bytes keeps the deep and the large documents from flooding the failure output.
  SCOPED_TRACE(text.size() < 400 ? text : text.substr(0, 400) + "…");
  std::optional<std::vector<Token>> direct = json::detail::direct_tokens(text);
  Result<std::vector<Token>> full = json::detail::full_tokens(text);
  // A refusal by the full reader settles the case whatever `direct_expected` says. Returning here
  // also keeps `full` from being dereferenced below without a value.
  if (!full) {
    EXPECT_FALSE(direct.has_value()) << "the direct reader took text the full one refuses: " << full.error().text();
    return;
  }
  // With `direct_expected` false, giving up and answering are both allowed, but an answer still
  // has to match token by token.
  if (direct_expected) {
    ASSERT_TRUE(direct.has_value()) << "the direct reader gave up on well-formed text";
  }
  if (!direct) return;
  // The sizes must agree before the loop, which indexes `full` with positions taken from `direct`.
  ASSERT_EQ(full->size(), direct->size());
  for (std::size_t i = 0; i < direct->size(); ++i) EXPECT_EQ(describe((*full)[i]), describe((*direct)[i])) << "token " << i;
}

TEST(JsonDirect, GivesTheFullReadersTokens) {
  const char* const cases[] = {
      "{}", "[]", "0", "-0", "1", "-1", "true", "false", "null", "\"\"", "  7  ", "\n\n[1]\n",
      R"({"a":1,"b":[1,2,{"c":null}],"d":{"e":"f"}})",
      "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    false\n  ]\n}\n",
      "[18446744073709551615, -9223372036854775808, 9223372036854775807, 0.5, -0.0, 1e3, 1E-3, 2.5e+10]",
      "[1.7976931348623157e308, 2.2250738585072014e-308, 0.1000000000000000055511151231257827]",
      R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u4e2d\ud83d\ude00", "\u0000x"])",
      "[\"é中😀\x7f\"]", "{\"ключ\": \"значение\"}",
      "[1\n,2\r\n,\t3]", "{\"a\"\n:\n1}", "[[[[[[]]]]]]", "[{}, [], {\"a\": {}}]",
  };
  for (const char* text : cases) check(text, true);
}

TEST(JsonDirect, GivesUpWhereTheFullReaderRefusesOrDecidesOtherwise) {
  // Refused by both: the direct reader must not answer.
  const char* const refused[] = {
      "", " ", "{", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "{a:1}", "01", "-", "1.", ".5", "1e", "+1",
      "tru", "nul", "[1]x", "\"abc", "\"a\nb\"", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"",
      "\"\\ud800\\u0041\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"",
      "{\"a\":1,\"a\":2}", "{\"x\":{\"a\":1,\"a\":2}}", "1e400", "-1e400", "[1]\n]",
  };
  // The raw byte cases are ill-formed UTF-8: FF never occurs, C0 AF is an overlong form, ED A0 80
  // encodes a surrogate, F4 90 80 80 lies past U+10FFFF and E2 82 is cut short. 1e400 overflows a
  // double.
  for (const char* text : refused) check(text, false);
  // Accepted by the full reader, left to it by the direct one (it must
  // still give the same tokens if it ever answers).
  const char* const left[] = {"\xef\xbb\xbf{}", "18446744073709551616", "-9223372036854775809", "1e-400"};
  // The two integers lie one past the unsigned and one below the signed 64-bit range, and 1e-400
  // is too small for a double.
  for (const char* text : left) check(text, false);
  // At exactly kMaxDepth levels the direct reader may give up; with one level fewer it has to
  // answer.
  std::string deep(json::kMaxDepth, '[');
  deep += std::string(json::kMaxDepth, ']');
  check(deep, false);
  std::string fine(json::kMaxDepth - 1, '[');
  fine += std::string(json::kMaxDepth - 1, ']');
  check(fine, true);
}

TEST(JsonDirect, LargeObjectsFindRepeatedKeys) {
  // The counts sit just below, at and just above 32, then far past it, so key lookup is tried in
  // small and large objects alike.
  for (int keys : {31, 32, 33, 200}) {
    std::string text = "{";
    // The closing brace is left off so that each check below can add its own ending. With 31 keys
    // the text runs from "k0":0 to "k30":30.
    for (int i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    check(text + "}", true);
    // The first key is repeated here and the last one in the next check, so both ends of the key
    // list have to be found.
    check(text + ",\"k0\":1}", false);
    check(text + ",\"k" + std::to_string(keys - 1) + "\":1}", false);
    // The inner object's index must not leak into the outer one's.
    check("{\"o\":" + text + "},\"k1\":2}", true);
  }
}

// Random documents of every shape, with white space and line breaks between
// tokens, then with one byte changed.
std::string random_value(std::mt19937_64& rng, int depth) {
  // pick(n) gives 0 to n - 1. It divides by n, so n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  auto space = [&] {
    static const char* const spaces[] = {"", "", " ", "\n", "\r\n  ", "\t"};
    return std::string(spaces[pick(6)]);
  };
  static const char* const strings[] = {"", "a", "long text past the short string buffer", "é", "\\n", "\\u00e9",
                                        "\\ud83d\\ude00", "\\\"", "中文", "x\\/y"};
  static const char* const numbers[] = {"0", "-0", "7", "-7", "123456789012", "18446744073709551615", "-1.5",
                                        "3.25e2", "1E-7", "0.1", "-9223372036854775808"};
  // Past depth 4 the choice narrows to strings, numbers, words and empty containers, which ends
  // the recursion.
  const int kind = depth > 4 ? pick(4) : pick(6);
  switch (kind) {
    case 0: return std::string("\"") + strings[pick(10)] + "\"";
    case 1: return numbers[pick(11)];
    case 2: {
      static const char* const words[] = {"true", "false", "null"};
      return words[pick(3)];
    }
    case 3: return pick(2) ? "[]" : "{}";
    case 4: {
      std::string s = "[" + space();
      const int n = pick(5);
      for (int i = 0; i < n; ++i) s += (i ? "," + space() : "") + random_value(rng, depth + 1) + space();
      return s + "]";
    }
    default: {
      std::string s = "{" + space();
      // The outermost object may get up to 39 members, enough to pass the 32 keys tried above;
      // inner ones get at most 5.
      const int n = depth == 0 ? pick(40) : pick(6);
      for (int i = 0; i < n; ++i) {
        // The index at the end of the name keeps the keys of one object distinct. A repeated key
        // would make the full reader refuse the document, and check() would return before asking
        // for an answer.
        s += (i ? "," + space() : "") + "\"" + strings[pick(3)] + std::to_string(i) + "\"" + space() + ":" + space() +
             random_value(rng, depth + 1) + space();
      }
      return s + "}";
    }
  }
}

TEST(JsonDirect, AgreesOnRandomDocumentsAndTheirDamagedCopies) {
  // The fixed seed gives the same sequence of draws on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261229);
  const char damage[] = {'"', '\\', ',', ':', '{', '}', '[', ']', '\n', 'x', '\x80', '0', '-', '.', 'e'};
  for (int n = 0; n < 3000; ++n) {
    std::string text = random_value(rng, 0);
    check(text, true);
    // An empty text would make the modulo below divide by zero.
    if (text.empty()) continue;
    // The new byte may equal the old one or leave the document well formed, so the check after it
    // demands no refusal.
    text[rng() % text.size()] = damage[rng() % sizeof damage];
    check(text, false);
  }
}

}  // namespace
