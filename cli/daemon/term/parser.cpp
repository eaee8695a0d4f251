/*
 * Turns a stream of terminal bytes into calls on a ParserHandler. feed() picks a reader by state:
 * ground() for text, sequence() for escape, CSI and DCS headers, string() for OSC, DCS data and
 * ignored strings; each returns where it stopped. Headers run through a constexpr table, where
 * step() performs the action and then enter() prepares the next state. Text runs, whole characters
 * and simple control sequences take shortcuts that must lead to the same calls. Progress is kept
 * in members, so input may be cut at any byte, but one stream's chunks must reach the same Parser
 * in order.
 */
#include "cli/daemon/term/parser.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cli/daemon/term/unicode.h"

namespace term {
namespace {

// A table entry: the action in the high nibble, the next state in the low one
// (kStay keeps the state without running its entry action).
enum Action : std::uint8_t { None, Execute, Collect, Param, EscDispatch, CsiDispatch, Hook };
// Must differ from every state number and fit in four bits; the states run from 0 to 13.
constexpr int kStay = 15;
constexpr int kStates = 14;

struct Table {
  std::array<std::array<std::uint8_t, 256>, kStates> at{};
};

// Later set() calls overwrite earlier ones, so broad ranges come first and exceptions after them.
// A byte given no rule keeps the default of no action and no state change, which is how DEL is
// ignored in every header state.
constexpr Table make_table() {
  Table t{};
  auto set = [&t](int s, int lo, int hi, Action a, int next) {
    // CsiDispatch (5) to Ground (0) packs as 0x50, and Hook (6) to DcsPass (10) as 0x6A.
    for (int b = lo; b <= hi; ++b) t.at[s][b] = static_cast<std::uint8_t>(a << 4 | next);
  };
  // Leaves out 0x18, 0x1A and 0x1B, which the last loop of make_table() sets for every state. The
  // other controls run in the middle of a sequence without disturbing it.
  auto c0 = [&set](int s, Action a) {
    set(s, 0x00, 0x17, a, kStay);
    set(s, 0x19, 0x19, a, kStay);
    set(s, 0x1C, 0x1F, a, kStay);
  };
  for (int s = 0; s < kStates; ++s) set(s, 0x00, 0xFF, None, kStay);

  using P = Parser;
  c0(P::Ground, Execute);

  // The single-byte rules below must follow the 0x30-0x7E range, or P, X, ^, _, [ and ] would be
  // dispatched as plain escapes.
  c0(P::Escape, Execute);
  set(P::Escape, 0x20, 0x2F, Collect, P::EscapeInter);
  set(P::Escape, 0x30, 0x7E, EscDispatch, P::Ground);
  set(P::Escape, 'P', 'P', None, P::DcsEntry);
  set(P::Escape, 'X', 'X', None, P::SosString);
  set(P::Escape, '^', '_', None, P::SosString);
  set(P::Escape, '[', '[', None, P::CsiEntry);
  set(P::Escape, ']', ']', None, P::OscString);

  c0(P::EscapeInter, Execute);
  set(P::EscapeInter, 0x20, 0x2F, Collect, kStay);
  set(P::EscapeInter, 0x30, 0x7E, EscDispatch, P::Ground);

  c0(P::CsiEntry, Execute);
  set(P::CsiEntry, 0x20, 0x2F, Collect, P::CsiInter);
  set(P::CsiEntry, 0x30, 0x3B, Param, P::CsiParam);
  set(P::CsiEntry, 0x3C, 0x3F, Collect, P::CsiParam);
  set(P::CsiEntry, 0x40, 0x7E, CsiDispatch, P::Ground);

  c0(P::CsiParam, Execute);
  set(P::CsiParam, 0x30, 0x3B, Param, kStay);
  set(P::CsiParam, 0x3C, 0x3F, None, P::CsiIgnore);
  set(P::CsiParam, 0x20, 0x2F, Collect, P::CsiInter);
  set(P::CsiParam, 0x40, 0x7E, CsiDispatch, P::Ground);

  c0(P::CsiInter, Execute);
  set(P::CsiInter, 0x20, 0x2F, Collect, kStay);
  set(P::CsiInter, 0x30, 0x3F, None, P::CsiIgnore);
  set(P::CsiInter, 0x40, 0x7E, CsiDispatch, P::Ground);

  // Swallows the rest of a malformed CSI: its final byte returns to ground without a dispatch, so
  // the tail is not printed as text.
  c0(P::CsiIgnore, Execute);
  set(P::CsiIgnore, 0x40, 0x7E, None, P::Ground);

  set(P::DcsEntry, 0x20, 0x2F, Collect, P::DcsInter);
  set(P::DcsEntry, 0x30, 0x39, Param, P::DcsParam);
  set(P::DcsEntry, 0x3A, 0x3A, None, P::DcsIgnore);
  set(P::DcsEntry, 0x3B, 0x3B, Param, P::DcsParam);
  set(P::DcsEntry, 0x3C, 0x3F, Collect, P::DcsParam);
  set(P::DcsEntry, 0x40, 0x7E, Hook, P::DcsPass);

  set(P::DcsParam, 0x30, 0x39, Param, kStay);
  set(P::DcsParam, 0x3B, 0x3B, Param, kStay);
  set(P::DcsParam, 0x3A, 0x3A, None, P::DcsIgnore);
  set(P::DcsParam, 0x3C, 0x3F, None, P::DcsIgnore);
  set(P::DcsParam, 0x20, 0x2F, Collect, P::DcsInter);
  set(P::DcsParam, 0x40, 0x7E, Hook, P::DcsPass);

  set(P::DcsInter, 0x20, 0x2F, Collect, kStay);
  set(P::DcsInter, 0x30, 0x3F, None, P::DcsIgnore);
  set(P::DcsInter, 0x40, 0x7E, Hook, P::DcsPass);

  // From anywhere: CAN and SUB abandon the sequence, ESC starts a new one.
  for (int s = 0; s < kStates; ++s) {
    set(s, 0x18, 0x18, None, P::Ground);
    set(s, 0x1A, 0x1A, None, P::Ground);
    set(s, 0x1B, 0x1B, None, P::Escape);
  }
  return t;
}

constexpr Table kTable = make_table();

// The end of the run of printable ASCII that starts at `p`.
inline const char* scan_printable(const char* p, const char* end) {
#if defined(__SSE2__)
  // Signed compare: "below 0x20" also catches every byte from 0x80.
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  // Only full 16-byte loads are made, so nothing past `end` is read; the scalar loop finishes the
  // tail.
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, del));
    const int mask = _mm_movemask_epi8(stop);
    // Bit i of the mask stands for byte i, so the lowest set bit is the first stop: with "abc" and
    // then ESC the mask's lowest bit is 3 and the result is p + 3.
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && static_cast<unsigned char>(*p - 0x20) < 0x5F) ++p;
  return p;
}

}  // namespace

// Members that are set again before their next use, such as buffer_limit_ and utf8_cp_, are left
// alone. clear() keeps the buffer's capacity.
void Parser::reset() {
  state_ = Ground;
  utf8_need_ = 0;
  seq_ = Sequence{};
  seq_void_ = false;
  buffer_.clear();
  string_overflow_ = false;
  string_esc_ = false;
  string_utf8_need_ = 0;
}

// Each reader consumes at least one byte per call, so the loop ends. State changes take effect
// here, when a reader returns.
void Parser::feed(std::string_view bytes, ParserHandler& h) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    switch (state_) {
      case Ground:
        p = ground(p, end, h);
        break;
      case OscString:
      case DcsPass:
      case DcsIgnore:
      case SosString:
        p = string(p, end, h);
        break;
      default:
        p = sequence(p, end, h);
        break;
    }
  }
}

const char* Parser::sequence(const char* p, const char* end, ParserHandler& h) {
  while (p < end) {
    const auto b = static_cast<unsigned char>(*p++);
    // Digits of parameters are most of a sequence's bytes.
    if (state_ == CsiParam && static_cast<unsigned char>(b - '0') <= 9) {
      // Same outcome as the table's entry for a digit in CsiParam (Param, kStay), without the
      // look-up.
      param_byte(b);
      continue;
    }
    step(b, h);
    // Relies on the order of the State enum: DcsPass and all states after it belong to string().
    if (state_ == Ground || state_ >= DcsPass) break;
  }
  return p;
}

const char* Parser::ground(const char* p, const char* end, ParserHandler& h) {
  while (p < end) {
    const auto b = static_cast<unsigned char>(*p);
    // Checked first because a character cut by the end of the previous chunk is still open here.
    // For E2 followed by "(", utf8_continue() prints U+FFFD and refuses the byte, and the next
    // round prints "(".
    if (utf8_need_) {
      // A byte that does not continue the sequence is read again afresh.
      if (utf8_continue(b, h)) ++p;
      continue;
    }
    if (b >= 0x20 && b < 0x7F) {
      const char* q = scan_printable(p, end);
      h.print_ascii(p, static_cast<std::size_t>(q - p));
      p = q;
      continue;
    }
    if (b >= 0x80) {
      // A whole, valid character in the buffer is decoded at once; the rest
      // (cut by the chunk's end, or invalid) goes byte by byte.
      std::size_t pos = 0;
      const std::string_view rest(p, static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - p, 4)));
      // U+FFFD doubles as the failure value. A correctly encoded U+FFFD also takes the slow path,
      // which decodes it to the same character.
      const char32_t cp = b >= 0xC2 && b <= 0xF4 ? next_utf8(rest, pos) : 0xFFFD;
      if (cp != 0xFFFD) {
        h.print(cp);
        p += pos;
        continue;
      }
      ++p;
      utf8_start(b, h);
      continue;
    }
    // Needs at least one byte after "ESC [". On null, `p` still points at the ESC, so step() below
    // starts the sequence from the beginning.
    if (b == 0x1B && end - p > 2 && p[1] == '[') {
      if (const char* q = csi_at_once(p + 2, end, h)) {
        p = q;
        continue;
      }
    }
    ++p;
    step(b, h);
    if (state_ != Ground) return p;
  }
  return p;
}

// The common control sequence, whole in the buffer: an optional private
// marker, parameters, a final byte. Read here in one go, with the same
// outcome as the state machine's; null (nothing done) for anything else,
// which the state machine then reads from its ESC.
const char* Parser::csi_at_once(const char* p, const char* end, ParserHandler& h) {
  // Marker, count and colon bits stay in locals until the final byte is found. Only seq_.params is
  // written early, which is harmless on failure: the state machine restarts at count 0 and zeroes
  // each parameter as it opens it.
  std::uint8_t marker = 0;
  if (p < end && static_cast<unsigned char>(*p) >= 0x3C && static_cast<unsigned char>(*p) <= 0x3F) {
    marker = static_cast<std::uint8_t>(*p++);
  }
  int count = 0;
  std::uint32_t colon = 0;
  for (; p < end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (static_cast<unsigned char>(b - '0') <= 9) {
      if (count == 0) {
        count = 1;
        seq_.params[0] = 0;
      }
      const std::uint32_t v = seq_.params[count - 1] * 10u + (b - '0');
      seq_.params[count - 1] = static_cast<std::uint16_t>(v > 0xFFFF ? 0xFFFF : v);
    } else if (b == ';' || b == ':') {
      if (count == 0) {
        count = 1;
        seq_.params[0] = 0;
      }
      // A 33rd parameter is left to the state machine, which voids the sequence but still reads to
      // its final byte.
      if (count == Sequence::kMaxParams) return nullptr;
      if (b == ':') colon |= 1u << (count - 1);
      seq_.params[count++] = 0;
    } else if (b >= 0x40 && b <= 0x7E) {
      seq_.marker = marker;
      seq_.inter = 0;
      seq_.final = b;
      seq_.count = count;
      seq_.colon = colon;
      seq_void_ = false;
      h.csi_dispatch(seq_);
      return p + 1;
    } else {
      // Controls, intermediates, a late marker, DEL and bytes from 0x80 all need the state
      // machine's rules.
      return nullptr;
    }
  }
  return nullptr;
}

// Sets how many bytes must follow and the range allowed for the first of them. A byte that cannot
// lead a character prints U+FFFD at once and leaves utf8_need_ at 0.
void Parser::utf8_start(unsigned char b, ParserHandler& h) {
  utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    utf8_need_ = 1, utf8_cp_ = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_need_ = 2, utf8_cp_ = b & 0x0F;
    if (b == 0xE0) utf8_lo_ = 0xA0;  // overlong
    if (b == 0xED) utf8_hi_ = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_need_ = 3, utf8_cp_ = b & 0x07;
    if (b == 0xF0) utf8_lo_ = 0x90;  // overlong
    if (b == 0xF4) utf8_hi_ = 0x8F;  // beyond U+10FFFF
  } else {
    h.print(0xFFFD);
  }
}

bool Parser::utf8_continue(unsigned char b, ParserHandler& h) {
  if (b < utf8_lo_ || b > utf8_hi_) {
    utf8_need_ = 0;
    h.print(0xFFFD);
    return false;
  }
  // E2 82 AC builds up as 0x02, then 0x82, then 0x20AC. The narrowed range applies to the first
  // continuation byte only, so it is widened again here.
  utf8_cp_ = utf8_cp_ << 6 | (b & 0x3F);
  utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
  if (--utf8_need_ == 0) h.print(utf8_cp_);
  return true;
}

// The action runs before the state changes, so a collected or parameter byte is stored in seq_
// before enter() is called. Only entering Escape, CsiEntry or DcsEntry clears seq_.
void Parser::step(unsigned char b, ParserHandler& h) {
  const std::uint8_t e = kTable.at[state_][b];
  switch (static_cast<Action>(e >> 4)) {
    case None:
      break;
    case Execute:
      h.execute(b);
      break;
    case Collect:
      collect(b);
      break;
    case Param:
      param_byte(b);
      break;
    case EscDispatch:
      if (!seq_void_) h.esc_dispatch(seq_.inter, b);
      break;
    case CsiDispatch:
      seq_.final = b;
      if (!seq_void_) h.csi_dispatch(seq_);
      break;
    case Hook:
      // Nothing is dispatched yet: seq_ waits, untouched by the data, until end_string() passes
      // both on together.
      seq_.final = b;
      break;
  }
  const int next = e & 15;
  if (next == Ground) {
    state_ = Ground;  // nothing to set up
  } else if (next != kStay) {
    enter(static_cast<State>(next));
  }
}

void Parser::enter(State s) {
  state_ = s;
  switch (s) {
    case Escape:
    case CsiEntry:
    case DcsEntry:
      // Parameters past `count` are never read, so they need no clearing.
      seq_.marker = seq_.inter = seq_.final = 0;
      seq_.count = 0;
      seq_.colon = 0;
      seq_void_ = false;
      break;
    case OscString:
    case DcsPass:
      // Capacity left from an earlier string is reused; the reserve spares short strings repeated
      // growth.
      buffer_.clear();
      if (buffer_.capacity() < 256) buffer_.reserve(256);
      buffer_limit_ = kStringLimit;
      string_overflow_ = false;
      [[fallthrough]];
    case DcsIgnore:
    case SosString:
      string_esc_ = false;
      string_utf8_need_ = 0;
      break;
    default:
      break;
  }
}

// The first byte opens parameter 0, so ";5" gives the two parameters 0 and 5. Once a value reaches
// 65535 further digits leave it there, and the 32-bit product cannot overflow.
void Parser::param_byte(unsigned char b) {
  if (seq_.count == 0) {
    seq_.count = 1;
    seq_.params[0] = 0;
  }
  if (b >= '0' && b <= '9') {
    std::uint32_t v = seq_.params[seq_.count - 1] * 10u + (b - '0');
    seq_.params[seq_.count - 1] = static_cast<std::uint16_t>(v > 0xFFFF ? 0xFFFF : v);
    return;
  }
  if (seq_.count == Sequence::kMaxParams) {
    // Later digits still land in the last parameter, but a void sequence is never dispatched.
    seq_void_ = true;
    return;
  }
  if (b == ':') seq_.colon |= 1u << (seq_.count - 1);
  seq_.params[seq_.count++] = 0;
}

// The table sends 0x3C-0x3F here only from the two entry states, so a sequence has at most one
// marker.
void Parser::collect(unsigned char b) {
  if (b >= 0x3C && b <= 0x3F) {
    seq_.marker = b;
  } else if (seq_.inter) {
    seq_void_ = true;  // no sequence we know has two intermediates
  } else {
    seq_.inter = b;
  }
}

const char* Parser::string(const char* p, const char* end, ParserHandler& h) {
  const bool keep = state_ == OscString || state_ == DcsPass;
  while (p < end) {
    const auto b = static_cast<unsigned char>(*p++);
    // The flag lives in a member so that ESC and its backslash may arrive in different chunks.
    if (string_esc_) {
      string_esc_ = false;
      if (b == '\\') {
        end_string(h, Terminator::St);
        return p;
      }
      if (state_ == DcsPass) {
        put(0x1B);
        put(b);
        continue;
      }
      // ESC and anything else abandons the string and starts a new sequence.
      drop_string();
      // enter() must come before step(), as `b` is looked up in the Escape row: ESC ] inside an
      // OSC string opens a new one.
      enter(Escape);
      step(b, h);
      return p;
    }
    if (b < 0x20) {
      if (b == 0x1B) {
        string_esc_ = true;
      } else if (b == 0x18 || b == 0x1A) {
        drop_string();
        return p;
      } else if (b == 0x07 && state_ == OscString) {
        end_string(h, Terminator::Bel);
        return p;
      } else if (state_ == DcsPass) {
        put(b);
      }
      continue;
    }
    // A lone 0x9C is ST; inside a UTF-8 character it is a continuation byte.
    if (b == 0x9C && string_utf8_need_ == 0) {
      end_string(h, Terminator::St);
      return p;
    }
    if (b >= 0x80) {
      if (string_utf8_need_ && (b & 0xC0) == 0x80) {
        --string_utf8_need_;
      } else {
        // A lead byte restarts the count even if the previous character was incomplete; a stray
        // continuation byte sets it to 0. The bytes themselves are stored unchecked.
        string_utf8_need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
      }
    } else {
      string_utf8_need_ = 0;
    }
    if (keep) put(b);
  }
  return p;
}

void Parser::put(unsigned char b) {
  if (string_overflow_) return;
  if (buffer_.size() >= buffer_limit_) {
    // The higher limit is granted only when the first is reached, since the prefix is surely in
    // the buffer by then. enter() puts the lower one back for the next string.
    if (state_ == OscString && buffer_limit_ < kClipboardLimit && buffer_.starts_with("52;")) {
      buffer_limit_ = kClipboardLimit;
    } else {
      // From here the rest of the string is read but not stored, and end_string() dispatches
      // nothing.
      string_overflow_ = true;
      buffer_.clear();
      buffer_.shrink_to_fit();
      return;
    }
  }
  buffer_.push_back(static_cast<char>(b));
}

// The handler gets a view of buffer_, which drop_string() clears right after, so the data is valid
// only during the call.
void Parser::end_string(ParserHandler& h, Terminator t) {
  const State s = state_;
  state_ = Ground;
  if (!string_overflow_) {
    if (s == OscString) h.osc_dispatch(buffer_, t);
    if (s == DcsPass && !seq_void_) h.dcs_dispatch(seq_, buffer_);
  }
  drop_string();
}

void Parser::drop_string() {
  state_ = Ground;
  buffer_.clear();
  // A long clipboard write should not keep its megabyte for good.
  if (buffer_.capacity() > kStringLimit) buffer_.shrink_to_fit();
  string_overflow_ = false;
  string_esc_ = false;
}

}  // namespace term
