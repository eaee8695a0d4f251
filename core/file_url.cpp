/*
 * Converts between absolute local paths and "file:" URLs by scanning bytes, without looking at the
 * disk. path_to_file_url escapes the bytes that kept_in_path refuses and file_url_to_path decodes
 * them with hex_value, so a path written by the first reads back the same from the second.
 */
#include "core/file_url.h"

#include <cctype>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a URL's path writes as they are: the URL standard's path
// percent-encode set leaves these (and every non-control ASCII character but
// space, quote, #, <, >, ?, `, {, }) alone; "%" is encoded so the path reads
// back unchanged.
bool kept_in_path(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}': case '%': return false;
    default: return true;
  }
}

}  // namespace

std::string file_url_to_path(std::string_view text) {
  std::string_view rest = text;
  if (rest.size() < 5) return std::string(text);
  std::string scheme(rest.substr(0, 5));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "file:") return std::string(text);
  rest.remove_prefix(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::string(text);
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::string(text);
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with("/")) return std::string(text);
  // Cut before decoding: an escaped "%3F" then becomes a "?" in the path rather than ending it.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Both digits must be there and be hexadecimal, otherwise the "%" is copied as it is. "%2F"
    // gives 2 * 16 + 15 = 47, a "/".
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  return out;
}

std::optional<std::string> path_to_file_url(std::string_view path) {
  if (!path.starts_with("/")) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (kept_in_path(c)) {
      out += ch;
    } else {
      out += '%';
      // High half first: a space, 0x20, becomes "%20". A character outside ASCII gets one escape
      // per byte.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}
