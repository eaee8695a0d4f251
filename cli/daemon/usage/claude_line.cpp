#include "cli/daemon/usage/claude_line.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "core/chat/texts.h"

namespace usage {

namespace {

using Json = nlohmann::json;

constexpr int kDeepest = 64;  // deeper lines go to the JSON library

// The length of the run at `p` (of at most `n` bytes) before the first
// quote, backslash or control character: what a string's scan passes over
// at once.
std::size_t plain_run(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    if (const int mask = _mm_movemask_epi8(stop)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  // Eight bytes at a time where the first byte is the lowest.
  for (; std::endian::native == std::endian::little && i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    // A borrow can mark bytes above a true stop, never below one, so the
    // lowest marked byte is the first stop.
    const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const std::uint64_t stop =
        zero_byte(x ^ (kOnes * '"')) | zero_byte(x ^ (kOnes * '\\')) | ((x - kOnes * 0x20) & ~x & kHigh);
    if (stop) return i + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
  }
  return n;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Text {
  std::string_view raw;  // between the quotes, escapes as written
  bool escaped = false;
};

// A count of the usage object as transcript::usage_of reads it.
struct Count {
  std::uint64_t value = 0;
};

// One pass over a line: every rule of the JSON grammar is checked, and any
// failure, or anything the reader leaves to the library, stops it (`fine`
// false). The JSON library then reads the line and decides.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  bool fine() const { return fine_; }
  void give_up() { fine_ = false; }

  void space() {
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
  }
  bool at_end() {
    space();
    return at_ == t_.size();
  }
  char peek() {
    space();
    return at_ < t_.size() ? t_[at_] : '\0';
  }

  // A string at the cursor.
  [[gnu::always_inline]] bool string(Text& out) {
    if (peek() != '"') return fail();
    const std::size_t start = ++at_;
    out.escaped = false;
    while (at_ < t_.size()) {
      at_ += plain_run(t_.data() + at_, t_.size() - at_);
      if (at_ >= t_.size()) break;
      const auto c = static_cast<unsigned char>(t_[at_]);
      if (c == '"') {
        out.raw = std::string_view(t_.data() + start, at_ - start);
        ++at_;
        return true;
      }
      if (c < 0x20) return fail();
      if (c == '\\') {
        out.escaped = true;
        if (++at_ >= t_.size()) return fail();
        const char e = t_[at_];
        if (e == 'u') {
          if (at_ + 5 > t_.size()) return fail();
          unsigned v = 0;
          for (std::size_t k = 1; k <= 4; ++k) {
            const int d = hex_digit(t_[at_ + k]);
            if (d < 0) return fail();
            v = v * 16 + static_cast<unsigned>(d);
          }
          // Surrogate pairs and their rules are the library's.
          if (v >= 0xD800 && v <= 0xDFFF) return fail();
          at_ += 5;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return fail();
      }
      ++at_;
    }
    return fail();
  }

  // A number at the cursor, as a count: non-negative integers exactly, any
  // other number as 0 (as the usage reader takes them); integers too long
  // to be sure of are the library's.
  bool number(Count& out) {
    space();
    const std::size_t start = at_;
    const bool negative = at_ < t_.size() && t_[at_] == '-';
    if (negative) ++at_;
    const std::size_t digits = at_;
    if (at_ >= t_.size() || !digit(t_[at_])) return fail();
    if (t_[at_] == '0') {
      ++at_;
    } else {
      while (at_ < t_.size() && digit(t_[at_])) ++at_;
    }
    const std::size_t whole = at_ - digits;
    bool integer = true;
    std::size_t exponent_digits = 0;
    if (at_ < t_.size() && t_[at_] == '.') {
      integer = false;
      ++at_;
      if (at_ >= t_.size() || !digit(t_[at_])) return fail();
      while (at_ < t_.size() && digit(t_[at_])) ++at_;
    }
    if (at_ < t_.size() && (t_[at_] == 'e' || t_[at_] == 'E')) {
      integer = false;
      ++at_;
      if (at_ < t_.size() && (t_[at_] == '+' || t_[at_] == '-')) ++at_;
      if (at_ >= t_.size() || !digit(t_[at_])) return fail();
      const std::size_t from = at_;
      while (at_ < t_.size() && digit(t_[at_])) ++at_;
      exponent_digits = at_ - from;
    }
    out.value = 0;
    // The library refuses a number out of a double's range: only numbers
    // short enough to lie well inside it are read here.
    if (!integer && (at_ - start > 40 || exponent_digits > 2)) return fail();
    if (!integer || negative) return true;
    if (whole > 19) return fail();
    for (std::size_t k = start; k < at_; ++k) out.value = out.value * 10 + static_cast<std::uint64_t>(t_[k] - '0');
    return true;
  }

  // Any value, passed over.
  bool skip(int depth) {
    switch (peek()) {
      case '"': {
        Text ignored;
        return string(ignored);
      }
      case '{': return object(depth, [&](const Text&) { return skip(depth + 1); });
      case '[': return array(depth, [&] { return skip(depth + 1); });
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: {
        Count ignored;
        return number(ignored);
      }
    }
  }

  // An object at the cursor; `member(key)` reads each value.
  template <class Member>
  bool object(int depth, Member&& member) {
    if (depth > kDeepest || peek() != '{') return fail();
    ++at_;
    if (peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      Text key;
      if (!string(key)) return false;
      // An escaped key may spell a wanted one: the library's.
      if (key.escaped) return fail();
      if (peek() != ':') return fail();
      ++at_;
      if (!member(key)) return fail();
      const char next = peek();
      ++at_;
      if (next == '}') return true;
      if (next != ',') return fail();
    }
  }

  template <class Element>
  bool array(int depth, Element&& element) {
    if (depth > kDeepest || peek() != '[') return fail();
    ++at_;
    if (peek() == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      if (!element()) return fail();
      const char next = peek();
      ++at_;
      if (next == ']') return true;
      if (next != ',') return fail();
    }
  }

  // A value that is read as a text when it is one; `out` none otherwise.
  [[gnu::always_inline]] bool maybe_text(std::optional<std::string_view>& out, int depth) {
    out.reset();
    if (peek() != '"') return skip(depth);
    Text text;
    if (!string(text)) return false;
    if (text.escaped) return fail();  // the value would need unescaping
    out = text.raw;
    return true;
  }

  // A value that is a flag when it is the word true.
  bool flag(bool& out, int depth) {
    out = false;
    if (peek() == 't') {
      out = true;
      return word("true");
    }
    return skip(depth);
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool word(std::string_view w) {
    if (t_.substr(at_, w.size()) != w) return fail();
    at_ += w.size();
    return true;
  }
  bool fail() {
    fine_ = false;
    return false;
  }

  std::string_view t_;
  std::size_t at_ = 0;
  bool fine_ = true;
};

// Whether a key is the word `w`, compared at its known length.
template <std::size_t N>
bool is(std::string_view key, const char (&w)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), w, N - 1) == 0;
}

// The text of a JSON string's content without "\u" escapes; none when it
// holds one.
std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    switch (raw[++i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

const Json kNull;

const Json& member_of(const Json& object, const char* name) {
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

std::optional<std::string_view> text_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const std::string&>());
}

// Whether the chat reader surely takes the prompt text for the user's own
// words: it opens with a printable character other than "[" (a notice such
// as an interruption) and holds no "<" (no tag, reminder or command), and no
// "\u" escape that could spell one. Anything else goes to the chat reader.
bool plain_words(const Text& text) {
  const std::string_view raw = text.raw;
  if (raw.empty() || raw[0] <= ' ' || raw[0] > '~' || raw[0] == '[' || raw[0] == '\\') return false;
  if (std::memchr(raw.data(), '<', raw.size())) return false;
  return !text.escaped || raw.find("\\u") == std::string_view::npos;
}

bool is_prompt_block_type(std::optional<std::string_view> type) { return type && (*type == "text" || *type == "image"); }

}  // namespace

std::optional<ClaudeLine> read_claude_line(std::string_view text) {
  Scanner s(text);
  ClaudeLine out;
  bool sidechain = false, meta = false, summary = false;
  enum class Content { Other, Text, Array } content = Content::Other;
  Text content_text;

  auto read_usage = [&](int depth) {
    out.usage = transcript::Counts{};
    if (s.peek() != '{') return s.skip(depth);
    transcript::Counts counts;
    const bool read = s.object(depth, [&](const Text& key) {
      std::uint64_t* slot = is(key.raw, "input_tokens")                  ? &counts.input
                            : is(key.raw, "output_tokens")               ? &counts.output
                            : is(key.raw, "cache_read_input_tokens")     ? &counts.cache_read
                            : is(key.raw, "cache_creation_input_tokens") ? &counts.cache_creation
                                                                       : nullptr;
      if (!slot) return s.skip(depth + 1);
      // Only an integer counts; anything else reads as 0.
      *slot = 0;
      const char c = s.peek();
      if (c != '-' && (c < '0' || c > '9')) return s.skip(depth + 1);
      Count n;
      if (!s.number(n)) return false;
      *slot = n.value;
      return true;
    });
    out.usage = counts;
    return read;
  };
  auto read_content = [&](int depth) {
    content = Content::Other;
    out.prompt = false;
    const char c = s.peek();
    if (c == '"') {
      if (!s.string(content_text)) return false;
      content = Content::Text;
      out.prompt = true;
      return true;
    }
    if (c != '[') return s.skip(depth);
    content = Content::Array;
    return s.array(depth, [&] {
      if (s.peek() != '{') return s.skip(depth + 1);
      std::optional<std::string_view> type;
      const bool read = s.object(depth + 1, [&](const Text& key) {
        if (is(key.raw, "type")) return s.maybe_text(type, depth + 2);
        return s.skip(depth + 2);
      });
      if (is_prompt_block_type(type)) out.prompt = true;
      return read;
    });
  };
  auto read_message = [&](int depth) {
    out.message_object = false;
    out.message_id.reset();
    out.model.reset();
    out.usage.reset();
    content = Content::Other;
    out.prompt = false;
    if (s.peek() != '{') return s.skip(depth);
    out.message_object = true;
    return s.object(depth, [&](const Text& key) {
      if (is(key.raw, "id")) return s.maybe_text(out.message_id, depth + 1);
      if (is(key.raw, "model")) return s.maybe_text(out.model, depth + 1);
      if (is(key.raw, "usage")) return read_usage(depth + 1);
      if (is(key.raw, "content")) return read_content(depth + 1);
      return s.skip(depth + 1);
    });
  };

  if (s.peek() != '{') return std::nullopt;
  const bool read = s.object(1, [&](const Text& key) {
    const std::string_view k = key.raw;
    if (is(k, "type")) return s.maybe_text(out.type, 2);
    if (is(k, "timestamp")) return s.maybe_text(out.timestamp, 2);
    if (is(k, "uuid")) return s.maybe_text(out.uuid, 2);
    if (is(k, "cwd")) return s.maybe_text(out.cwd, 2);
    if (is(k, "message")) return read_message(2);
    if (is(k, "isSidechain")) return s.flag(sidechain, 2);
    if (is(k, "isMeta")) return s.flag(meta, 2);
    if (is(k, "isCompactSummary")) return s.flag(summary, 2);
    return s.skip(2);
  });
  if (!read || !s.fine() || !s.at_end()) return std::nullopt;

  // The chat reader makes one user item of a plain-text prompt that holds
  // the user's own words, none of a side chain's, a meta or a summary line.
  if (out.type && *out.type == "user" && content == Content::Text) {
    if (sidechain || meta || summary) {
      out.prompts = 0;
    } else if (plain_words(content_text)) {
      out.prompts = 1;
    } else {
      std::optional<std::string> words =
          content_text.escaped ? unescape(content_text.raw) : std::string(content_text.raw);
      if (!words) return std::nullopt;
      const chat::UserText clean = chat::clean_user_text(*words);
      out.prompts = clean.kind == chat::UserText::Kind::Plain && !clean.text.empty() ? 1 : 0;
    }
  }
  return out;
}

ClaudeLine claude_line_of(const Json& j) {
  ClaudeLine out;
  out.type = text_of(member_of(j, "type"));
  out.timestamp = text_of(member_of(j, "timestamp"));
  out.uuid = text_of(member_of(j, "uuid"));
  out.cwd = text_of(member_of(j, "cwd"));
  const Json& message = member_of(j, "message");
  out.message_object = message.is_object();
  out.message_id = text_of(member_of(message, "id"));
  out.model = text_of(member_of(message, "model"));
  if (out.message_object) out.usage = transcript::usage_of(message);
  const Json& content = member_of(message, "content");
  if (content.is_string()) {
    out.prompt = true;
  } else if (content.is_array()) {
    for (const Json& block : content)
      if (is_prompt_block_type(text_of(member_of(block, "type")))) out.prompt = true;
  }
  return out;
}

}  // namespace usage
