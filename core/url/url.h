// core/url/url.h: web addresses parsed and written back the way browsers do
// it (the WHATWG URL standard's basic parser and serializer, without state
// overrides): every scheme, relative addresses against a base, special
// schemes with their default ports, opaque paths, the percent-encode sets,
// IPv4 in its lenient spellings, IPv6, and international domain names through
// ICU's UTS 46 processing. Pure functions, callable from any thread; a text
// that does not parse gives none, never an error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url {

// A host as the parser leaves it.
struct Host {
  enum class Kind : std::uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };
  Kind kind = Kind::Empty;
  std::string text;                     // domain or opaque host; "" otherwise
  std::uint32_t ipv4 = 0;               // Ipv4
  std::array<std::uint16_t, 8> ipv6{};  // Ipv6, the eight pieces
  bool operator==(const Host&) const = default;
};

// A parsed URL. `path` holds a list path as its segments each preceded by
// "/" ("" is the empty list, "/" a list of one empty segment), or the opaque
// path as it is.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string href() const;
  std::string origin() const;    // "null" for an opaque origin
  std::string hostname() const;  // the serialized host, "" without one
  std::string host_port() const; // hostname and ":" port when there is one
  std::string search() const;    // "?" + query, "" when the query is empty or absent
  std::string hash() const;      // "#" + fragment, likewise
};

// `input` as an absolute URL, or relative to `base`; none on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
// The same with the base given as text (parsed first; none when it does not).
std::optional<Url> parse(std::string_view input, std::string_view base);

// The standard's host serialization: a domain or opaque host as it is, IPv4
// dotted decimal, IPv6 in square brackets compressed (never with an embedded
// dotted IPv4 part), an empty host as "".
std::string serialize_host(const Host& host);

// The scheme's default port, or none ("file" and non-special schemes).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The standard's percent-decoding: each "%" and two hex digits becomes that
// byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// The host parser alone: `text` as the host of a special URL (true) or of an
// opaque one (false).
std::optional<Host> parse_host(std::string_view text, bool special);

}  // namespace url
