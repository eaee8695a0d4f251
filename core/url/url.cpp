/*
 * Parses text into a Url and writes it back as a string. parse tidies the input, then basic_parse
 * runs a state machine over it that fills the Url part by part and borrows from the base what the
 * input leaves out. Hosts go through parse_host, which chooses between IPv6, opaque, IPv4 and
 * domain handling. Text components are stored already percent-encoded, so href and the other
 * accessors mostly join strings, while serialize_host formats numeric addresses. A failure at any
 * step gives an empty optional, not a partial Url.
 */
#include "core/url/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/utf8.h"

namespace url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// --- percent-encode sets, as one bit per set for each ASCII byte ---

enum Set : std::uint8_t { kC0 = 1, kFragment = 2, kQuery = 4, kSpecialQuery = 8, kPath = 16, kUserinfo = 32 };

// Each byte's entry holds the sets that encode it, so a test is one lookup and one mask. "%" is in
// none of them, which keeps escapes already in the input: "%20" does not turn into "%2520".
struct SetTable {
  std::uint8_t bits[256];
  constexpr SetTable() : bits{} {
    for (int c = 0; c < 256; ++c) {
      // Controls, DEL and the bytes from 0x80 up belong to all sets, so UTF-8 text is escaped byte
      // by byte: C3 A9 becomes "%C3%A9".
      if (c < 0x20 || c > 0x7e) bits[c] = kC0 | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo;
    }
    auto add = [this](const char* chars, std::uint8_t sets) {
      for (const char* p = chars; *p; ++p) bits[static_cast<unsigned char>(*p)] |= sets;
    };
    add(" \"<>`", kFragment);
    // From here the sets nest: path is query plus the characters of the "?" line, and userinfo is
    // path plus the delimiters added last.
    add(" \"#<>", kQuery | kSpecialQuery | kPath | kUserinfo);
    add("'", kSpecialQuery);
    add("?`{}", kPath | kUserinfo);
    add("/:;=@[\\]^|", kUserinfo);
  }
};
constexpr SetTable kSets;

void append_encoded(std::string& out, char ch, Set set) {
  const auto c = static_cast<unsigned char>(ch);
  if (kSets.bits[c] & set) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  } else {
    out += ch;
  }
}

void append_encoded(std::string& out, std::string_view text, Set set) {
  // The bytes that stay as they are go in by runs.
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && !(kSets.bits[static_cast<unsigned char>(text[run])] & set)) ++run;
    out.append(text, i, run - i);
    if (run < text.size()) append_encoded(out, text[run++], set);
    i = run;
  }
}

// The bytes a state of the parser stops at, as a table: the ones it
// looks at one by one, and those of a percent-encode set it encodes.
struct Stops {
  bool at[256];
  constexpr Stops(const char* stops, std::uint8_t set) : at{} {
    for (int c = 0; c < 256; ++c) at[c] = set != 0 && (kSets.bits[c] & set) != 0;
    for (const char* p = stops; *p; ++p) at[static_cast<unsigned char>(*p)] = true;
  }
};
// A backslash ends a run in each of these tables, though it is a delimiter only in special URLs.
// Elsewhere the state takes it into its buffer as text and goes on.
constexpr Stops kAuthorityStops("@/?#\\", 0);
constexpr Stops kHostStops(":/?#\\[]", 0);
// "?" and "#" need no mention here, because kPath contains both.
constexpr Stops kPathStops("/\\", kPath);

// The end of the run from `from` of bytes the state does not stop at.
std::size_t run_end(std::string_view input, std::size_t from, const Stops& stops) {
  std::size_t at = from;
  while (at < input.size() && !stops.at[static_cast<unsigned char>(input[at])]) ++at;
  return at;
}

// --- input clean-up ---

// C0 controls and spaces at either end go, tabs and line breaks go wherever
// they are, and ill-formed UTF-8 becomes U+FFFD. Most input needs none of it
// and is used in place.
std::string_view cleaned(std::string_view text, std::string& storage) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  bool plain = true;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x80) {
      plain = false;
      break;
    }
  }
  // The result is a view into text or into storage, so both must outlive its use.
  if (plain) return text;
  storage.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') storage += c;
  }
  // Tested after the removal, because dropping a tab from between two bytes can join them into a
  // valid character.
  if (!utf8::valid(storage)) storage = utf8::sanitize(storage);
  return storage;
}

// --- special schemes ---

int special_index(std::string_view scheme) {
  // The order matters, since default_port switches on these positions. The match is
  // case-sensitive; basic_parse lowers the scheme beforehand.
  static constexpr std::string_view kSpecial[] = {"ftp", "file", "http", "https", "ws", "wss"};
  for (int i = 0; i < 6; ++i) {
    if (scheme == kSpecial[i]) return i;
  }
  return -1;
}

// --- IPv4 ---

// One part of an IPv4 host: decimal, "0x" hexadecimal or "0" octal. Values
// past 2^32 are held at 2^32 + 1, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // The size test keeps a lone "0" decimal. "0x" with nothing behind it leaves no digits and gives
  // 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  constexpr std::uint64_t kTooBig = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // Holding the value here keeps a long string of digits from wrapping round to a small number.
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

// Whether a domain's last label makes it an IPv4 host (which then must parse
// as one): all digits, or a number by ipv4_number.
bool ends_in_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) return false;
    domain.remove_suffix(1);
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && ascii_digit(c);
  return digits || ipv4_number(last).has_value();
}

// Fewer than four parts are allowed, and the last one fills the bytes that remain. "127.1" has the
// parts 127 and 1, and 1 + (127 << 24) is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint64_t numbers[4];
  std::size_t count = 0;
  if (!text.empty() && text.back() == '.' && text.size() > 1) text.remove_suffix(1);
  for (;;) {
    const std::size_t dot = text.find('.');
    // Tested before the store, so a fifth part cannot write past the array.
    if (count == 4) return std::nullopt;
    std::optional<std::uint64_t> n = ipv4_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part has 5 - count bytes to itself: 8 bits after three others, all 32 when it stands
  // alone. The held value 2^32 + 1 fails in each case.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t value = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(value);
}

// --- IPv6 ---

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
  // piece is the next group to fill, and compress is the group at which "::" ended, or -1. Groups
  // after "::" are first written right behind that point and moved to the end once the text is
  // read.
  std::array<std::uint16_t, 8> pieces{};
  int piece = 0;
  int compress = -1;
  std::size_t at = 0;
  auto c = [&](std::size_t i) -> char { return i < text.size() ? text[i] : '\0'; };
  const auto end = [&] { return at >= text.size(); };
  // A leading ":" must be the start of "::". It uses up one group, which stays zero.
  if (c(at) == ':') {
    if (c(at + 1) != ':') return std::nullopt;
    at += 2;
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    if (c(at) == ':') {
      // A second "::" would leave open how many zero groups each one stands for.
      if (compress >= 0) return std::nullopt;
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && !end() && hex_value(c(at)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(c(at)));
      ++at;
      ++length;
    }
    if (!end() && c(at) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // Goes back over the digits just read as hexadecimal, to read them again as decimal.
      at -= static_cast<std::size_t>(length);
      // The address needs two groups, so at most six may be filled before it.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (!end()) {
        int part = -1;
        if (seen > 0) {
          if (c(at) == '.' && seen < 4) {
            ++at;
          } else {
            return std::nullopt;
          }
        }
        if (end() || !ascii_digit(c(at))) return std::nullopt;
        while (!end() && ascii_digit(c(at))) {
          const int digit = c(at) - '0';
          if (part == 0) return std::nullopt;  // a leading zero
          part = part < 0 ? digit : part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++at;
        }
        // Two decimal parts share one group: 1 and then 2 give 0x0102.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (!end() && c(at) == ':') {
      ++at;
      // A single ":" promises another group, so "1:" is refused.
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress >= 0) {
    // Moves the groups behind "::" to the end, last one first, and the zeros take their place. For
    // "::1" compress is 1 and piece is 2, so a single swap takes pieces[1] to pieces[7].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return pieces;
}

// --- domains ---

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the rule for opaque hosts. As "%" is refused, a name that still holds one after
// decoding fails: "%2541" decodes to "%41" and goes no further.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f; }


// UTS 46 processing as the standard asks for it: nontransitional, CheckBidi
// and CheckJoiners on, hyphen checks, STD3 rules and DNS length limits off;
// everything else ICU reports is a failure.
std::optional<std::string> idna_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened once and kept for the life of the process. If opening fails, later calls return none as
  // well.
  static UIDNA* const idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (idna == nullptr) return std::nullopt;
  // The size is an estimate. On overflow ICU reports the length it needs, and the second round
  // uses it. status is reset in each round because ICU calls return at once when it already holds
  // a failure.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int round = 0; round < 2; ++round) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // ICU reports problems with the name itself in info.errors and not in status, so both have to
    // be tested.
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lowered(label[0]) == 'x' && ascii_lowered(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (std::size_t i = 0; i < domain.size() && plain; ++i) {
    if (static_cast<unsigned char>(domain[i]) >= 0x80) plain = false;
    // A label with the "xn--" prefix is ASCII but holds encoded text, so it goes through ICU to be
    // checked. Other ASCII names only need lowering.
    if ((i == 0 || domain[i - 1] == '.') && starts_with_xn(std::string_view(domain).substr(i))) plain = false;
  }
  std::optional<std::string> ascii;
  if (plain) {
    ascii = domain;
    for (char& c : *ascii) c = ascii_lowered(c);
  } else {
    ascii = idna_to_ascii(domain);
  }
  if (!ascii || ascii->empty()) return std::nullopt;
  // Tested on the result and not on the input, since the mapping can produce a forbidden
  // character: a full-width slash becomes "/".
  for (char c : *ascii) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return ascii;
}

// The host of a non-special scheme keeps its case and its escapes. It is not decoded, and digits
// are not read as an IPv4 address.
std::optional<Host> parse_opaque_host(std::string_view text) {
  for (char c : text) {
    if (forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  Host host;
  host.kind = Host::Kind::Opaque;
  append_encoded(host.text, text, kC0);
  return host;
}

// --- paths ---

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

// "%2e" counts as a dot in either position and either case, so ".%2E" is a double dot as well.
// Each successful call of dot moves at past what it matched.
bool is_double_dot(std::string_view s) {
  auto dot = [&](std::size_t at, std::size_t* next) {
    if (at < s.size() && s[at] == '.') {
      *next = at + 1;
      return true;
    }
    if (at + 3 <= s.size() && s[at] == '%' && s[at + 1] == '2' &&
        (s[at + 2] == 'e' || s[at + 2] == 'E')) {
      *next = at + 3;
      return true;
    }
    return false;
  };
  std::size_t at = 0;
  return dot(0, &at) && dot(at, &at) && at == s.size();
}

// "C:" or "C|" (normalized: only "C:").
bool is_drive_letter(std::string_view s, bool normalized) {
  return s.size() == 2 && ascii_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// What follows the pair must end the segment: "C:/x" and "C|" pass, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2), false)) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The first segment of a list path, or the whole when it has one segment.
std::string_view first_segment(const std::string& path) {
  if (path.empty()) return {};
  // The search starts behind the leading "/", so "/C:/a" gives "C:".
  const std::size_t next = path.find('/', 1);
  return std::string_view(path).substr(1, next == std::string::npos ? std::string::npos : next - 1);
}

bool has_one_segment(const std::string& path) { return !path.empty() && path.find('/', 1) == std::string::npos; }

// Drops the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes "". A file path
// that is just a drive letter stays, so ".." cannot climb above "C:".
void shorten_path(Url& url) {
  if (url.path.empty()) return;
  if (url.scheme == "file" && has_one_segment(url.path) && is_drive_letter(first_segment(url.path), true)) return;
  url.path.resize(url.path.rfind('/'));
}

// --- the parser ---

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment,
};

// A NUL byte in the input has the same value, so the states test eof where they must tell the two
// apart.
constexpr char kEof = '\0';

// Each turn handles the byte at p in one state. A state that leaves its byte to the next state
// does --p, which the loop's ++p cancels. The end of input is passed on in the same way, so
// several states may see it in turn. base may be null; the input must have been through cleaned.
std::optional<Url> basic_parse(std::string_view input, const Url* base) {
  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  buffer.reserve(input.size());
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;
  const std::size_t n = input.size();
  // The pointer may go one before the start ("start over") and runs one past
  // the end, where c is the end-of-input marker.
  for (std::ptrdiff_t p = 0;; ++p) {
    const bool eof = static_cast<std::size_t>(p) >= n;
    const char c = eof ? kEof : input[static_cast<std::size_t>(p)];
    auto remaining_starts = [&](char want) {
      return static_cast<std::size_t>(p) + 1 < n && input[static_cast<std::size_t>(p) + 1] == want;
    };
    auto rest = [&] { return eof ? std::string_view() : input.substr(static_cast<std::size_t>(p)); };
    switch (state) {
      case State::SchemeStart:
        if (!eof && ascii_alpha(c)) {
          buffer += ascii_lowered(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;
      case State::Scheme:
        if (!eof && (ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += ascii_lowered(c);
        } else if (!eof && c == ':') {
          url.scheme.assign(buffer);
          buffer.clear();
          special = special_index(url.scheme) >= 0;
          if (url.scheme == "file") {
            state = State::File;
          } else if (special && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts('/')) {
            // Steps over the "/" just seen, so the next state looks at the byte behind it.
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // There was no scheme after all: "a/b" looks like one until the "/". Reading starts
          // again, with ++p bringing p to 0.
          p = -1;
        }
        break;
      case State::NoScheme:
        // An opaque path has no segments to resolve against, so a fragment is the one thing such a
        // base can take.
        if (!base || (base->opaque_path && c != '#')) return std::nullopt;
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          special = special_index(url.scheme) >= 0;
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment.emplace();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Relative:
        // base is not null here, as both states that lead to this one have tested it.
        url.scheme = base->scheme;
        special = special_index(url.scheme) >= 0;
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          // An empty reference and "#x" keep the base's query. "?" starts a new one, and a path
          // drops it.
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (!eof) {
            url.query.reset();
            // Removes the base's last segment, so "c" against "/a/b" gives "/a/c".
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;
      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts('/')) {
          ++p;
        } else {
          --p;
        }
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (eof || (c != '/' && c != '\\')) {
          state = State::Authority;
          --p;
        }
        break;
      case State::Authority:
        if (!eof && c == '@') {
          // The "@" before this one turns out to be part of the credentials. In "a@b@h" the
          // username is "a" after the first "@"; the second adds "%40b", which makes "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              // The first ":" divides username from password. Later ones belong to the password
              // and are encoded.
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, kUserinfo);
          }
          buffer.clear();
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The bytes since the last "@" are the host and port, so p returns to just before the
          // first of them. This needs buffer to hold exactly the bytes read, which is why nothing
          // is encoded on the way in.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          // Up to the next byte this state looks at, in one go.
          const std::size_t end = run_end(input, static_cast<std::size_t>(p) + 1, kAuthorityStops);
          buffer.append(input, static_cast<std::size_t>(p), end - static_cast<std::size_t>(p));
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;
      case State::Host:
        if (!eof && c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          std::optional<Host> host = parse_host(buffer, special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          if (buffer.empty()) {
            url.host = Host{};
          } else {
            std::optional<Host> host = parse_host(buffer, special);
            if (!host) return std::nullopt;
            url.host = std::move(*host);
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          // Inside brackets a ":" belongs to the IPv6 address and does not start the port.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          const std::size_t end = run_end(input, static_cast<std::size_t>(p) + 1, kHostStops);
          buffer.append(input, static_cast<std::size_t>(p), end - static_cast<std::size_t>(p));
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;
      case State::Port:
        if (!eof && ascii_digit(c)) {
          buffer += c;
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // A ":" with no digits behind it is accepted and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so a long number cannot overflow port.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::File:
        url.scheme = "file";
        special = true;
        // A file URL has a host even when the input has no "//". The relative branch below
        // replaces it with the base's.
        url.host = Host{};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (!eof) {
            url.query.reset();
            // A drive letter makes the path start afresh: "D|/x" against "/C:/a" must not end up
            // below "C:".
            if (!starts_with_drive_letter(rest())) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_drive_letter(rest()) && !base->opaque_path &&
                is_drive_letter(first_segment(base->path), true)) {
              url.path = "/";
              url.path += first_segment(base->path);
            }
          }
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_drive_letter(buffer, false)) {
            // The buffer stays: the path state takes it as the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = Host{};
            state = State::PathStart;
          } else {
            std::optional<Host> host = parse_host(buffer, true);
            if (!host) return std::nullopt;
            if (host->kind == Host::Kind::Domain && host->text == "localhost") host = Host{};
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += c;
        }
        break;
      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (!eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // When a dot segment comes last, a "/" is added so that the path still ends as a folder:
          // both "/a/b/.." and "/a/." give "/a/". When a slash follows, the next segment brings
          // its own.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path += '/';
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path += '/';
          } else {
            // The first segment of a file path stores "C|" as "C:", the only form in which
            // shorten_path recognizes a drive letter.
            if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer, false)) buffer[1] = ':';
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          const std::size_t end = run_end(input, static_cast<std::size_t>(p), kPathStops);
          if (end > static_cast<std::size_t>(p)) {
            buffer.append(input, static_cast<std::size_t>(p), end - static_cast<std::size_t>(p));
            p = static_cast<std::ptrdiff_t>(end) - 1;
          } else {
            // Here c is either in the path set, and is escaped, or a backslash in a URL that is
            // not special, and goes in unchanged.
            append_encoded(buffer, c, kPath);
          }
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (!eof) {
          // Only controls, DEL and non-ASCII bytes are escaped in an opaque path, so a space in
          // the middle of it stays a space.
          append_encoded(url.path, c, kC0);
        }
        break;
      case State::Query:
        if (eof || c == '#') {
          // The set depends on the scheme: a single quote is escaped in the query of a special URL
          // and kept in others.
          append_encoded(*url.query, buffer, special ? kSpecialQuery : kQuery);
          buffer.clear();
          if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          // Only "#" ends a query, so the whole run up to it is taken in one step and a further
          // "?" is plain data.
          const std::size_t end = std::min(input.find('#', static_cast<std::size_t>(p)), n);
          buffer.append(input, static_cast<std::size_t>(p), end - static_cast<std::size_t>(p));
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;
      case State::Fragment:
        if (!eof) append_encoded(*url.fragment, c, kFragment);
        break;
    }
    // p is still at the end only if the state that saw the end did not step back, which means that
    // no other state has to see it.
    if (p >= static_cast<std::ptrdiff_t>(n)) break;
  }
  return url;
}

void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is written "::".
  int best = -1;
  // Starting at 1 leaves a single zero piece as it is, and the strict comparison below keeps the
  // first of two equal runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kLowerHex[] = "0123456789abcdef";
  out += '[';
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before has already written its ":", so one more completes the "::". The pieces
      // 1, 0, 0, 2, 0, 0, 0, 3 give "[1:0:0:2::3]".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (pieces[i] >> shift) & 0xf;
      // Leading zeros are skipped, but the last digit is written in any case, so a zero piece
      // gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kLowerHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

}  // namespace

// The cases are positions in special_index: 0 is ftp, 2 http, 3 https, 4 ws and 5 wss. file, at 1,
// has no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  switch (special_index(scheme)) {
    case 0: return 21;
    case 2: case 4: return 80;
    case 3: case 5: return 443;
    default: return std::nullopt;
  }
}

std::optional<Host> parse_host(std::string_view text, bool special) {
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return std::nullopt;
    std::optional<std::array<std::uint16_t, 8>> pieces = parse_ipv6(text.substr(1, text.size() - 2));
    if (!pieces) return std::nullopt;
    Host host;
    host.kind = Host::Kind::Ipv6;
    host.ipv6 = *pieces;
    return host;
  }
  if (!special) return parse_opaque_host(text);
  std::string decoded = text.find('%') == std::string_view::npos ? std::string(text) : percent_decode(text);
  // The escapes may have stood for bytes that are not valid UTF-8, even though the input was.
  if (!utf8::valid(decoded)) decoded = utf8::sanitize(decoded);
  std::optional<std::string> ascii = domain_to_ascii(decoded);
  if (!ascii) return std::nullopt;
  Host host;
  if (ends_in_number(*ascii)) {
    std::optional<std::uint32_t> v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    host.kind = Host::Kind::Ipv4;
    host.ipv4 = *v4;
    return host;
  }
  host.kind = Host::Kind::Domain;
  host.text = std::move(*ascii);
  return host;
}

std::string serialize_host(const Host& host) {
  switch (host.kind) {
    case Host::Kind::Domain:
    case Host::Kind::Opaque:
      return host.text;
    case Host::Kind::Ipv4: {
      std::string out;
      for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((host.ipv4 >> shift) & 0xff);
        if (shift) out += '.';
      }
      return out;
    }
    case Host::Kind::Ipv6: {
      std::string out;
      append_ipv6(out, host.ipv6);
      return out;
    }
    case Host::Kind::Empty:
      break;
  }
  return "";
}

bool Url::special() const { return special_index(scheme) >= 0; }

std::string Url::hostname() const { return host ? serialize_host(*host) : ""; }

std::string Url::host_port() const {
  std::string out = hostname();
  if (host && port) out += ":" + std::to_string(*port);
  return out;
}

// An empty query gives "" here, while href still writes its "?".
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

// A query or fragment is written when it is present, even if empty, so "?" and "#" at the end
// survive. With no host, the path "//x", as "a:/..//x" yields, is written "a:/.//x".
std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + path.size() + 16 + (host ? host->text.size() : 0));
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    // A password without a username still needs the "@", as in ":p@h".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += serialize_host(*host);
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // A path that begins with an empty segment would read back as a host.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  // A blob URL takes its origin from the URL in its path. Only http and https are followed, so the
  // call goes one level deep at most.
  if (scheme == "blob") {
    const std::optional<Url> inner = parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  const int index = special_index(scheme);
  if (index < 0 || scheme == "file") return "null";
  return scheme + "://" + host_port();
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  // Has to live until basic_parse returns, as the input may be a view of it. The Url holds its own
  // copies.
  std::string storage;
  return basic_parse(cleaned(input, storage), base);
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  const std::optional<Url> parsed_base = parse(base);
  if (!parsed_base) return std::nullopt;
  // The base may be a local, because basic_parse copies what it takes from it.
  return parse(input, &*parsed_base);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes once, from left to right: "%2541" gives "%41" and not "A". A "%" without two
    // hexadecimal digits behind it stays as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace url
