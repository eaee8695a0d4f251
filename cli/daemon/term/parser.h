// cli/daemon/term/parser.h: the escape-sequence parser. A DEC-style state
// machine (ground, escape, CSI, DCS, OSC and ignored strings) driven by a
// static table of one-byte entries, with a bulk path for runs of printable
// ASCII and a UTF-8 decoder in the ground state. It never allocates per byte;
// only the string buffer (OSC, DCS) grows, up to fixed limits.
//
// Rules that differ from a plain DEC machine:
// - raw bytes 0x80-0x9F are never C1 controls; C1 exists only in ESC form;
// - invalid UTF-8 prints U+FFFD, one per maximal invalid sequence;
// - parameters keep a "colon follows" bit, so "4:3" is not "4;3";
// - more than 32 parameters void the sequence; a value saturates at 65535;
// - an OSC string ends on BEL, ESC \ or a lone 0x9C; CAN, SUB or ESC plus any
//   other byte abandons it; it holds at most 64 KiB (1 MiB for clipboard
//   writes, OSC 52) and is dropped whole when longer;
// - in DCS data an ESC not followed by \ stays data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

// A parsed control sequence (CSI, or the opening of a DCS).
struct Sequence {
  static constexpr int kMaxParams = 32;
  std::uint8_t marker = 0;  // private marker: '?', '>', '<', '=' or 0
  std::uint8_t inter = 0;   // intermediate byte (0x20-0x2F) or 0
  std::uint8_t final = 0;
  int count = 0;            // parameters given (an empty one counts, as 0)
  std::uint16_t params[kMaxParams] = {};
  std::uint32_t colon = 0;  // bit i: parameter i is followed by ':' (a sub-parameter)

  // Parameter i, or `fallback` when it is absent or 0.
  int param(int i, int fallback) const { return i < count && params[i] ? params[i] : fallback; }
  bool sub_follows(int i) const { return i < count && (colon >> i & 1); }
  // Marker, intermediate and final in one number, for one switch.
  std::uint32_t key() const { return std::uint32_t{marker} << 16 | std::uint32_t{inter} << 8 | final; }
};

constexpr std::uint32_t seq_key(char marker, char inter, char final) {
  return std::uint32_t(static_cast<unsigned char>(marker)) << 16 |
         std::uint32_t(static_cast<unsigned char>(inter)) << 8 | static_cast<unsigned char>(final);
}

// How a string sequence ended; a reply ends the same way.
enum class Terminator : std::uint8_t { Bel, St };

// What the parser found, in order. Calls are synchronous, inside feed().
class ParserHandler {
 public:
  virtual ~ParserHandler() = default;
  // A run of printable ASCII (0x20-0x7E).
  virtual void print_ascii(const char* text, std::size_t n) = 0;
  // One decoded non-ASCII code point (U+FFFD for invalid input).
  virtual void print(char32_t cp) = 0;
  // A C0 control.
  virtual void execute(std::uint8_t c) = 0;
  virtual void esc_dispatch(std::uint8_t inter, std::uint8_t final) = 0;
  virtual void csi_dispatch(const Sequence& seq) = 0;
  virtual void osc_dispatch(std::string_view data, Terminator end) = 0;
  virtual void dcs_dispatch(const Sequence& seq, std::string_view data) = 0;
};

class Parser {
 public:
  static constexpr std::size_t kStringLimit = 64 * 1024;
  static constexpr std::size_t kClipboardLimit = 1024 * 1024;

  void feed(std::string_view bytes, ParserHandler& handler);
  // Back to the ground state, dropping any half-read sequence.
  void reset();
  // Bytes held by the string buffer.
  std::size_t buffer_capacity() const { return buffer_.capacity(); }

  enum State : std::uint8_t {
    Ground, Escape, EscapeInter, CsiEntry, CsiParam, CsiInter, CsiIgnore,
    DcsEntry, DcsParam, DcsInter, DcsPass, DcsIgnore, OscString, SosString,
  };

 private:
  const char* ground(const char* p, const char* end, ParserHandler& h);
  const char* string(const char* p, const char* end, ParserHandler& h);
  const char* sequence(const char* p, const char* end, ParserHandler& h);
  const char* csi_at_once(const char* p, const char* end, ParserHandler& h);
  void utf8_start(unsigned char b, ParserHandler& h);
  bool utf8_continue(unsigned char b, ParserHandler& h);
  void step(unsigned char b, ParserHandler& h);
  void enter(State s);
  void param_byte(unsigned char b);
  void collect(unsigned char b);
  void put(unsigned char b);
  void end_string(ParserHandler& h, Terminator t);
  void drop_string();

  State state_ = Ground;
  // UTF-8 in the ground state.
  int utf8_need_ = 0;
  char32_t utf8_cp_ = 0;
  unsigned char utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
  // The sequence being read.
  Sequence seq_;
  bool seq_void_ = false;  // too many parameters or intermediates
  // String sequences.
  std::string buffer_;
  std::size_t buffer_limit_ = kStringLimit;
  bool string_overflow_ = false;
  bool string_esc_ = false;  // an ESC was seen inside a string
  int string_utf8_need_ = 0;
};

}  // namespace term
