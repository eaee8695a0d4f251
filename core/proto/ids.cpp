/*
 * Turns 16-byte identifiers into text and back, makes random ones and hashes them. The length of a
 * text picks its form, and parse_digits then reads the digits, with hyphens either required at
 * fixed places or not accepted at all. SessionId reuses the Uuid code; its from_str walks the text
 * first to word an exact error and leaves the conversion to Uuid::parse, so both must accept the
 * same forms.
 */
#include "core/proto/ids.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/i18n.h"
#include "core/unique_fd.h"

namespace proto {
namespace {

// Gives 0 to 15, or -1 for a character that is no digit, which callers test before using the
// value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds only the ASCII letters A to Z, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// 32 hexadecimal digits, with a hyphen required exactly where `hyphens` says.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
  Uuid id;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Hyphens sit after 8, 12, 16 and 20 digits, which in the 36-character text are the indexes 8,
    // 13, 18 and 23.
    const bool hyphen_here = hyphens && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_here) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_digit(text[i]);
    // The digit limit keeps digit / 2 inside the 16 bytes.
    if (v < 0 || digit >= 32) return std::nullopt;
    // An even digit fills the high half of its byte and the next one the low half: "a7" gives
    // 0xA0, then 0xA7. The OR relies on the bytes starting at zero.
    id.bytes[digit / 2] = static_cast<std::uint8_t>(id.bytes[digit / 2] | (digit % 2 ? v : v << 4));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return id;
}

// Either source may deliver fewer bytes than asked or be interrupted by a signal, so both loops go
// on from `got`. The device supplies only what getrandom left unfilled.
void fill_random(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got < n) {
    // A device, not a file: read as one, never through the file reader.
    UniqueFd urandom(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    while (urandom.valid() && got < n) {
      const ssize_t r = ::read(urandom.get(), out + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
  }
}

}  // namespace

std::string Uuid::text() const {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

std::string Uuid::hex() const {
  std::string out = text();
  std::erase(out, '-');
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b) return false;
  return true;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  // The lengths are 32 bare digits, 36 with hyphens, 38 with two braces added, and 45 with the 9
  // characters of the prefix.
  switch (text.size()) {
    case 32: return parse_digits(text, false);
    case 36: return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!iequals(text.substr(0, urn.size()), urn)) return std::nullopt;
      return parse_digits(text.substr(urn.size()), true);
    default: return std::nullopt;
  }
}

Uuid Uuid::random() {
  Uuid id;
  fill_random(id.bytes.data(), id.bytes.size());
  // Only the high half of the byte is replaced: 0xA7 becomes 0x47.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10, so 0xFF turns into 0xBF and the digit here is 8, 9, a or b.
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

// The first hyphen stands at index 8, so the cut holds digits only.
std::string SessionId::short_id() const { return text().substr(0, 8); }

std::optional<SessionId> SessionId::parse(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id) return std::nullopt;
  return SessionId{*id};
}

Result<SessionId> SessionId::from_str(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  std::size_t start = 0;  // where the 32 digits and their hyphens begin
  bool hyphens = true;
  switch (text.size()) {
    case 32: hyphens = false; break;
    case 36: break;
    case 38:
      if (text.front() != '{' || text.back() != '}') {
        return Error(i18n::translate("a session id of 38 characters is the hyphenated form in braces"));
      }
      start = 1;
      break;
    case 45:
      if (!iequals(text.substr(0, urn.size()), urn)) {
        return Error(i18n::translate("a session id of 45 characters starts with \"urn:uuid:\""));
      }
      start = urn.size();
      break;
    default:
      return Error(i18n::translate("a session id has 32, 36, 38 or 45 characters, not %{n}", {{"n", text.size()}}));
  }
  // Where each of the five groups of 8, 4, 4, 4 and 12 digits ends in the
  // hyphenated form.
  constexpr std::size_t kGroupEnds[] = {8, 13, 18, 23, 36};
  const std::string_view body = text.substr(start, hyphens ? 36 : 32);
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Counted from 1 in the whole text, prefix included: in the braced form, index 8 of the body
    // is character 10.
    const std::size_t at = start + i + 1;
    const char c = body[i];
    if (hyphens) {
      std::size_t group = 1;
      while (kGroupEnds[group - 1] < i) ++group;
      // The search for the group ends because the last entry, 36, is above any index of the body.
      // At i = 8 the group is 1 and a hyphen is due; at i = 9 it is 2.
      if (kGroupEnds[group - 1] == i) {
        if (c == '-') continue;
        return Error(i18n::translate("group %{group} of the session id ends at character %{at} with a hyphen, not \"%{c}\"",
                                     {{"group", group}, {"at", at}, {"c", std::string(1, c)}}));
      }
      if (c == '-') {
        return Error(i18n::translate("group %{group} of the session id is cut short by a hyphen at character %{at}",
                                     {{"group", group}, {"at", at}}));
      }
    }
    if (hex_digit(c) < 0) {
      // Unsigned, so that a byte above 0x7F is printed as two digits: a line feed shows as \x0A,
      // and 0xC3 as \xC3.
      const unsigned char b = static_cast<unsigned char>(c);
      char shown[8];
      if (b >= 0x20 && b < 0x7F) {
        shown[0] = c;
        shown[1] = '\0';
      } else {
        std::snprintf(shown, sizeof shown, "\\x%02X", b);
      }
      return Error(i18n::translate("character %{at} of the session id, \"%{c}\", is not a hexadecimal digit",
                                   {{"at", at}, {"c", std::string(shown)}}));
    }
  }
  std::optional<Uuid> id = Uuid::parse(text);
  if (!id) return Error(i18n::translate("not a session id"));
  return SessionId{*id};
}

SessionId SessionId::random() { return SessionId{Uuid::random()}; }

}  // namespace proto

// Multiplying one half by an odd constant before the XOR keeps identifiers with equal halves from
// all hashing to zero. The halves are read in the machine's byte order, so a hash is not portable
// between machines.
std::size_t std::hash<proto::Uuid>::operator()(const proto::Uuid& id) const noexcept {
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, id.bytes.data(), 8);
  std::memcpy(&b, id.bytes.data() + 8, 8);
  return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}
