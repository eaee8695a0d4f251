/*
 * Checks which handler calls the parser makes for given bytes. Each case feeds its chunks to one
 * parser, a handler writes each call down as a line of text, and the resulting log is compared
 * with the expected one. The fixed cases cover plain text, UTF-8, escape sequences, control
 * strings and their limits. A last test feeds random streams both whole and byte by byte and wants
 * the same log, apart from where text runs are cut.
 */
#include "cli/daemon/term/parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace term {
namespace {

// Writes every call as a short line, so a case reads as a list.
class Recorder : public ParserHandler {
 public:
  std::vector<std::string> log;

  // The text comes as a pointer and a length, so the copy goes by n and does not look for a
  // terminating zero.
  void print_ascii(const char* text, std::size_t n) override { log.push_back("text " + std::string(text, n)); }
  void print(char32_t cp) override {
    char buf[16];
    std::snprintf(buf, sizeof buf, "char U+%04X", static_cast<unsigned>(cp));
    log.push_back(buf);
  }
  void execute(std::uint8_t c) override { log.push_back("exec " + std::to_string(c)); }
  // An inter of 0 means there was none and adds nothing to the line.
  void esc_dispatch(std::uint8_t inter, std::uint8_t final) override {
    log.push_back(std::string("esc ") + (inter ? std::string(1, static_cast<char>(inter)) : "") +
                  static_cast<char>(final));
  }
  void csi_dispatch(const Sequence& s) override { log.push_back("csi " + describe(s)); }
  void osc_dispatch(std::string_view data, Terminator end) override {
    log.push_back("osc " + std::string(data) + (end == Terminator::Bel ? " BEL" : " ST"));
  }
  void dcs_dispatch(const Sequence& s, std::string_view data) override {
    log.push_back("dcs " + describe(s) + " [" + std::string(data) + "]");
  }

  // Spells a sequence out again as marker, parameters, intermediate and final byte. The separator
  // after parameter i comes from sub_follows(i), so 4:3m and 4;3m stay apart in the log; an
  // omitted parameter shows as 0.
  static std::string describe(const Sequence& s) {
    std::string out;
    if (s.marker) out += static_cast<char>(s.marker);
    for (int i = 0; i < s.count; ++i) {
      out += std::to_string(s.params[i]);
      if (i + 1 < s.count) out += s.sub_follows(i) ? ':' : ';';
    }
    if (s.inter) out += static_cast<char>(s.inter);
    out += static_cast<char>(s.final);
    return out;
  }
};

std::vector<std::string> parse(const std::vector<std::string>& chunks) {
  // Parser and recorder outlive the loop, so a sequence split between chunks is carried over.
  Parser p;
  Recorder r;
  for (const std::string& c : chunks) p.feed(c, r);
  return r.log;
}

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> expect;
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.chunks), c.expect);
  }
}

TEST(TermParser, GroundTextAndControls) {
  run({
      {"one run", {"hello world"}, {"text hello world"}},
      {"controls split runs", {"ab\r\ncd\x07"}, {"text ab", "exec 13", "exec 10", "text cd", "exec 7"}},
      {"DEL is ignored", {"a\x7f" "b"}, {"text a", "text b"}},
      {"long run crosses the vector width", {std::string(40, 'x') + "\n"}, {"text " + std::string(40, 'x'), "exec 10"}},
  });
}

TEST(TermParser, Utf8) {
  // A cut-off but valid start counts as one error, while bytes that cannot belong together count
  // one each: E4 B8 before "a" gives one U+FFFD, but 80 cannot follow E0, so E0 80 AF gives three.
  run({
      {"two, three and four bytes", {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"}, {"char U+00E9", "char U+4E2D", "char U+1F600"}},
      {"split across chunks", {"\xe4", "\xb8", "\xad" "a"}, {"char U+4E2D", "text a"}},
      {"stray continuation", {"\x80" "a"}, {"char U+FFFD", "text a"}},
      {"cut by ASCII", {"\xe4\xb8" "a"}, {"char U+FFFD", "text a"}},
      {"cut by ESC", {"\xe4\x1b[m"}, {"char U+FFFD", "csi m"}},
      {"overlong", {"\xc0\xaf"}, {"char U+FFFD", "char U+FFFD"}},
      {"overlong three bytes", {"\xe0\x80\xaf"}, {"char U+FFFD", "char U+FFFD", "char U+FFFD"}},
      {"surrogate", {"\xed\xa0\x80"}, {"char U+FFFD", "char U+FFFD", "char U+FFFD"}},
      {"beyond U+10FFFF", {"\xf4\x90\x80\x80"}, {"char U+FFFD", "char U+FFFD", "char U+FFFD", "char U+FFFD"}},
      {"invalid lead bytes", {"\xf5\xff"}, {"char U+FFFD", "char U+FFFD"}},
      // A raw 0x9B is not CSI: it is a broken UTF-8 byte.
      {"raw C1 is not a control", {"\x9b" "31m"}, {"char U+FFFD", "text 31m"}},
  });
}

TEST(TermParser, EscapeAndCsi) {
  // Literals such as "\x1b" "7" are split because a hex escape takes in the hex digits that follow
  // it. A voided sequence is still read up to its final byte, so just the X after it shows in the
  // log.
  run({
      {"escape", {"\x1b" "7\x1b(0"}, {"esc 7", "esc (0"}},
      {"no parameters", {"\x1b[H"}, {"csi H"}},
      {"parameters", {"\x1b[12;34H"}, {"csi 12;34H"}},
      {"empty parameters count", {"\x1b[;5H"}, {"csi 0;5H"}},
      {"private marker", {"\x1b[?1049h"}, {"csi ?1049h"}},
      {"intermediate", {"\x1b[4 q\x1b[?2026$p"}, {"csi 4 q", "csi ?2026$p"}},
      {"colon sub-parameters", {"\x1b[4:3m\x1b[4;3m"}, {"csi 4:3m", "csi 4;3m"}},
      {"colour with empty colour space", {"\x1b[38:2::1:2:3m"}, {"csi 38:2:0:1:2:3m"}},
      {"value saturates", {"\x1b[99999999A"}, {"csi 65535A"}},
      {"split anywhere", {"\x1b", "[", "1", "2;", "3", "H"}, {"csi 12;3H"}},
      {"controls execute inside", {"\x1b[1\n2H"}, {"exec 10", "csi 12H"}},
      {"CAN abandons", {"\x1b[12\x18H"}, {"text H"}},
      {"ESC restarts", {"\x1b[12\x1b[3H"}, {"csi 3H"}},
      {"marker after parameters is ignored", {"\x1b[1?2hX"}, {"text X"}},
      {"two intermediates are void", {"\x1b[1 $qX"}, {"text X"}},
  });
}

TEST(TermParser, TooManyParametersVoidTheSequence) {
  std::string many = "\x1b[";
  for (int i = 0; i < 33; ++i) many += "1;";
  many += "mX";
  run({{"33 parameters", {many}, {"text X"}}});
  // 31 parameters with a semicolon and a last one without make 32, which still gives its one call.
  std::string enough = "\x1b[";
  for (int i = 0; i < 31; ++i) enough += "1;";
  enough += "1m";
  EXPECT_EQ(parse({enough}).size(), 1u);
}

TEST(TermParser, OscStrings) {
  // An ESC that ends a string early goes on to start the next sequence, which is why the abandoned
  // title is followed by csi 1m.
  run({
      {"BEL", {"\x1b]0;title\x07"}, {"osc 0;title BEL"}},
      {"ESC backslash", {"\x1b]2;t\x1b\\"}, {"osc 2;t ST"}},
      {"lone 0x9C", {"\x1b]2;t\x9c" "a"}, {"osc 2;t ST", "text a"}},
      {"0x9C inside UTF-8 is data", {"\x1b]2;\xc4\x9c\x07"}, {"osc 2;\xc4\x9c BEL"}},
      {"split", {"\x1b]2;ab", "cd\x1b", "\\"}, {"osc 2;abcd ST"}},
      {"ESC and another byte abandon it", {"\x1b]2;t\x1b[1m"}, {"csi 1m"}},
      {"CAN abandons it", {"\x1b]2;t\x18" "a"}, {"text a"}},
      {"C0 inside is dropped", {"\x1b]2;a\nb\x07"}, {"osc 2;ab BEL"}},
      {"APC is dropped", {"\x1b_Gdata\x1b\\x"}, {"text x"}},
  });
}

TEST(TermParser, OscLimits) {
  const std::string big(Parser::kStringLimit + 10, 'a');
  run({{"too long is dropped whole", {"\x1b]2;" + big + "\x07" "b"}, {"text b"}}});
  // Clipboard writes may be longer.
  const std::string clip(200 * 1024, 'Q');
  auto log = parse({"\x1b]52;c;" + clip + "\x07"});
  ASSERT_EQ(log.size(), 1u);
  // The 4 is the length of " BEL": 9 + 204,800 + 4 = 204,813 characters.
  EXPECT_EQ(log[0].size(), std::string("osc 52;c;").size() + clip.size() + 4);
}

TEST(TermParser, Dcs) {
  // Unlike in an OSC string, an ESC followed by something other than a backslash is kept as data
  // here, and so is BEL.
  run({
      {"status string query", {"\x1bP$qm\x1b\\"}, {"dcs $q [m]"}},
      {"nested ESC stays data", {"\x1bP1$qa\x1b[mb\x1b\\"}, {"dcs 1$q [a\x1b[mb]"}},
      {"BEL is not an end", {"\x1bP$q\x07m\x1b\\"}, {"dcs $q [\x07m]"}},
  });
}

// A log with adjacent text joined: how text is cut into runs depends on the
// chunks and means nothing.
std::vector<std::string> joined_text(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    // rfind with position 0 tests for a prefix. "text a" and "text b" in a row become "text ab";
    // another call between them keeps them apart.
    if (line.rfind("text ", 0) == 0 && !out.empty() && out.back().rfind("text ", 0) == 0) {
      out.back() += line.substr(5);
    } else {
      out.push_back(line);
    }
  }
  return out;
}

TEST(TermParser, WholeSequencesReadAsTheyDoByteByByte) {
  // Fed a byte at a time every sequence goes through the state machine; fed
  // whole, the common ones are read in one go. Both must agree.
  const std::string pieces[] = {"ab", "\x1b[", "\x1b[", "1", "38", "65535", "99999", ";", ";", ":", "?", ">", "<",
                                " ", "m", "H", "J", "\x7f", "\x1b", "\n", "\x18", "\xc3\xa9", "\x1b]0;t\x07",
                                std::string(31, ';'), std::string(33, ';'), "\x1bP1$q\x1b\\", "~"};
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string stream;
    // Many pieces are fragments, so a stream may join them into valid, void or unfinished
    // sequences; the runs of 31 and 33 semicolons lie on either side of the parameter limit.
    for (int i = 0; i < 12; ++i) stream += pieces[pick(rng)];
    std::vector<std::string> bytes;
    for (char c : stream) bytes.emplace_back(1, c);
    EXPECT_EQ(joined_text(parse(bytes)), joined_text(parse({stream}))) << ::testing::PrintToString(stream);
  }
}

}  // namespace
}  // namespace term
