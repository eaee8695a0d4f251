#include "core/browser_guard/web_url.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/utf8.h"

namespace browser_guard {
namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lowered(text[i]) != prefix[i]) return false;
  }
  return true;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Input clean-up before parsing: C0 controls and spaces at either end go, and
// tabs and line breaks go wherever they are; ill-formed UTF-8 becomes U+FFFD.
std::string cleaned_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return utf8::valid(out) ? out : utf8::sanitize(out);
}

// --- IPv4 in the URL standard's lenient forms (hex, octal, fewer parts) ---

// One part of an IPv4 host: decimal, "0x" hexadecimal or "0" octal. Values
// past 2^32 are held at 2^32 + 1, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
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
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

// Whether a domain's last label makes it an IPv4 host (which then must parse
// as one): all digits, or a number by ipv4_number.
bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && ascii_digit(c);
  return digits || ipv4_number(last).has_value();
}

std::optional<IpAddress> parse_url_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  IpAddress ip;
  for (int i = 0; i < 4; ++i) ip.bytes[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
  return ip;
}

// --- IPv6, by the URL standard's own algorithm ---

std::optional<IpAddress> parse_url_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> pieces{};
  int piece = 0;
  int compress = -1;
  std::size_t at = 0;
  auto c = [&](std::size_t i) -> char { return i < text.size() ? text[i] : '\0'; };
  const auto end = [&] { return at >= text.size(); };
  if (c(at) == ':') {
    if (c(at + 1) != ':') return std::nullopt;
    at += 2;
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    if (c(at) == ':') {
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
    if (c(at) == '.' && !end()) {
      // An IPv4 address in the last two pieces.
      if (length == 0 || piece > 6) return std::nullopt;
      at -= static_cast<std::size_t>(length);
      int seen = 0;
      while (!end()) {
        if (seen > 0) {
          if (c(at) != '.' || seen >= 4) return std::nullopt;
          ++at;
        }
        if (!ascii_digit(c(at)) || end()) return std::nullopt;
        int part = -1;
        while (!end() && ascii_digit(c(at))) {
          const int digit = c(at) - '0';
          if (part == 0) return std::nullopt;  // a leading zero
          part = part < 0 ? digit : part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++at;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (!end() && c(at) == ':') {
      ++at;
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress >= 0) {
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
  IpAddress ip;
  ip.v6 = true;
  for (int i = 0; i < 8; ++i) {
    ip.bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xff);
  }
  return ip;
}

// --- domains ---

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  return std::strchr("#%/:<>?@[\\]^|", c) != nullptr;
}

// UTS 46 processing as the URL standard asks for it: no hyphen rules, no
// STD3 rules, nontransitional, no DNS length limits; everything else that
// ICU reports is a failure.
std::optional<std::string> idna_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  static UIDNA* const idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (idna == nullptr) return std::nullopt;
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
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain) {
    for (std::string_view label : split_dots(domain)) plain = plain && !starts_with_ci(label, "xn--");
  }
  if (!plain) return idna_to_ascii(domain);
  std::string out = domain;
  for (char& c : out) c = ascii_lowered(c);
  return out;
}

// The host of a web URL as its text (see WebUrl::host); none when the parser
// refuses it.
std::optional<std::string> parse_host(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    if (text.back() != ']') return std::nullopt;
    std::optional<IpAddress> ip = parse_url_ipv6(text.substr(1, text.size() - 2));
    if (!ip) return std::nullopt;
    return ip_text(*ip);
  }
  std::optional<std::string> ascii = domain_to_ascii(utf8::sanitize(percent_decoded(text)));
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii) {
    if (forbidden_in_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) {
    std::optional<IpAddress> ip = parse_url_ipv4(*ascii);
    if (!ip) return std::nullopt;
    return ip_text(*ip);
  }
  while (!ascii->empty() && ascii->back() == '.') ascii->pop_back();
  return ascii;
}

// --- path, query and fragment ---

enum class Part { Path, Query, Fragment };

bool must_encode(unsigned char c, Part part) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (part) {
    case Part::Fragment:
      return std::strchr(" \"<>`", c) != nullptr;
    case Part::Query:
      return std::strchr(" \"#<>'", c) != nullptr;
    case Part::Path:
      return std::strchr(" \"#<>?`{}", c) != nullptr;
  }
  return false;
}

void append_encoded(std::string& out, std::string_view text, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (must_encode(c, part)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
}

bool is_single_dot(std::string_view s) { return s == "." || (s.size() == 3 && starts_with_ci(s, "%2e")); }

bool is_double_dot(std::string_view s) {
  return s == ".." || (s.size() == 4 && (starts_with_ci(s, ".%2e") || starts_with_ci(s, "%2e."))) ||
         (s.size() == 6 && starts_with_ci(s, "%2e%2e"));
}

// The path as its segments, with "." and ".." taken out and "\" read as "/".
std::string normalized_path(std::string_view path) {
  std::vector<std::string> segments;
  for (;;) {
    const std::size_t cut = path.find_first_of("/\\");
    const std::string_view segment = path.substr(0, cut);
    const bool last = cut == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, segment, Part::Path);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    path.remove_prefix(cut + 1);
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  return out;
}

// Path, query and fragment of what follows a web URL's authority.
std::string normalized_rest(std::string_view text) {
  const std::size_t hash = text.find('#');
  const std::size_t question = text.substr(0, hash).find('?');
  std::string_view path = text.substr(0, std::min(question, hash));
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  std::string out = normalized_path(path);
  if (question != std::string_view::npos) {
    out += '?';
    append_encoded(out, text.substr(question + 1, hash == std::string_view::npos ? hash : hash - question - 1),
                   Part::Query);
  }
  if (hash != std::string_view::npos) {
    out += '#';
    append_encoded(out, text.substr(hash + 1), Part::Fragment);
  }
  return out;
}

}  // namespace

std::optional<IpAddress> parse_ip(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  IpAddress ip;
  if (::inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (::inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

std::string ip_text(const IpAddress& ip) {
  auto dotted = [](const std::uint8_t* b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
  };
  if (!ip.v6) return dotted(ip.bytes.data());
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.bytes.data(), kMapped, 12) == 0) return dotted(ip.bytes.data() + 12);
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (unsigned{ip.bytes[2 * i]} << 8) | ip.bytes[2 * i + 1];
  // The first longest run of two or more zero pieces is written "::".
  int best = -1;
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
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (pieces[i] >> shift) & 0xf;
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

bool is_this_machine_ip(const IpAddress& ip) {
  if (!ip.v6) return ip.bytes[0] == 0 || ip.bytes[0] == 127;
  for (int i = 0; i < 10; ++i) {
    if (ip.bytes[i] != 0) return false;
  }
  const bool compatible = ip.bytes[10] == 0 && ip.bytes[11] == 0;
  const bool mapped = ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
  // :: and ::1 read as IPv4-compatible 0.0.0.0 and 0.0.0.1, which the rule
  // for the embedded address already calls this machine.
  return (compatible || mapped) && (ip.bytes[12] == 0 || ip.bytes[12] == 127);
}

std::optional<WebUrl> parse_web_url(std::string_view given) {
  const std::string input = cleaned_input(given);
  std::string_view text = input;
  // The scheme: a letter, then letters, digits, "+", "-" and ".", then ":".
  if (text.empty() || !ascii_alpha(text.front())) return std::nullopt;
  std::size_t colon = 1;
  auto scheme_char = [](char c) { return ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.'; };
  while (colon < text.size() && scheme_char(text[colon])) ++colon;
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;
  WebUrl url;
  for (char c : text.substr(0, colon)) url.scheme += ascii_lowered(c);
  if (url.scheme != "http" && url.scheme != "https" && url.scheme != "ws" && url.scheme != "wss") return std::nullopt;
  text.remove_prefix(colon + 1);
  // Any run of slashes, either way round, leads to the authority.
  while (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  const std::size_t authority_end = text.find_first_of("/\\?#");
  std::string_view authority = text.substr(0, authority_end);
  const std::string_view after = authority_end == std::string_view::npos ? "" : text.substr(authority_end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The port starts at the first ":" outside square brackets.
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size() && port_colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) port_colon = i;
  }
  const std::string_view host_text = authority.substr(0, port_colon);
  if (host_text.empty()) return std::nullopt;
  if (port_colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(port_colon + 1);
    std::uint32_t port = 0;
    for (char c : digits) {
      if (!ascii_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    const std::uint32_t default_port = url.scheme == "http" || url.scheme == "ws" ? 80 : 443;
    if (!digits.empty() && port != default_port) url.port = static_cast<std::uint16_t>(port);
  }
  std::optional<std::string> host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  url.rest = normalized_rest(after);
  return url;
}

}  // namespace browser_guard
