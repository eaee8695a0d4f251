/*
 * Converts between bytes and base64 text by packing bits into a 32-bit number: three bytes make 24
 * bits, which are read as four values of 6 bits. encode() sizes the string and lets encode_into()
 * fill it, and encode_url() rewrites the output of encode(). The two decoders run the same loop
 * over different tables and differ in how they treat padding and leftover bits. On bad input they
 * give an Error, not partial output.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The reverse table: a byte of the alphabet gives its position ('a' gives 26), any other byte, "="
// included, gives -1.
constexpr std::array<std::int8_t, 256> make_values(std::string_view alphabet) {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  // The cast keeps the index from going negative where char is signed; the decoders need it even
  // more, as their input can hold any byte.
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}

constexpr std::array<std::int8_t, 256> kValues = make_values(kAlphabet);
constexpr std::array<std::int8_t, 256> kUrlValues = make_values(kUrlAlphabet);

}  // namespace

// Writes no terminating zero.
char* encode_into(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[v >> 12 & 63];
    out[2] = kAlphabet[v >> 6 & 63];
    out[3] = kAlphabet[v & 63];
    out += 4;
  }
  if (i < n) {
    // One or two bytes are left, and the missing ones count as zero bits: "M" gives "TQ==", "Ma"
    // gives "TWE=".
    const bool two = n - i == 2;
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[v >> 12 & 63];
    out[2] = two ? kAlphabet[v >> 6 & 63] : '=';
    out[3] = '=';
    out += 4;
  }
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out(encoded_size(bytes.size()), '\0');
  encode_into(bytes, out.data());
  return out;
}

Result<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return Error("invalid base64: its length is not a multiple of 4");
  std::size_t padding = 0;
  // Looks at the last two characters only. An "=" further forward stays in the loop, where the
  // table refuses it.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const std::int8_t v = kValues[static_cast<unsigned char>(text[i])];
    if (v < 0) return Error("invalid base64: unexpected character at position " + std::to_string(i));
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out += static_cast<char>(acc >> 16 & 0xFF);
      out += static_cast<char>(acc >> 8 & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
    }
  }
  // Three characters carry 18 bits: two bytes and 2 spare bits, which the shifts drop. With two
  // characters it is one byte and 4 spare bits.
  if (padding == 1) {
    out += static_cast<char>(acc >> 10 & 0xFF);
    out += static_cast<char>(acc >> 2 & 0xFF);
  } else if (padding == 2) {
    out += static_cast<char>(acc >> 4 & 0xFF);
  }
  return out;
}

Result<std::string> decode_url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character carries 6 bits, too few for a byte. The length is taken after the "=" are gone.
  if (text.size() % 4 == 1) return Error("invalid base64url: its length leaves one character over");
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::int8_t v = kUrlValues[static_cast<unsigned char>(text[i])];
    if (v < 0) return Error("invalid base64url: unexpected character at position " + std::to_string(i));
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out += static_cast<char>(acc >> 16 & 0xFF);
      out += static_cast<char>(acc >> 8 & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
    }
  }
  const std::size_t rest = text.size() % 4;
  if (rest == 3) {
    // The 2 spare bits must be zero: "TWE" is accepted, "TWF" is refused.
    if ((acc & 0x3) != 0) return Error("invalid base64url: bits set past the last byte at position " + std::to_string(text.size() - 1));
    out += static_cast<char>(acc >> 10 & 0xFF);
    out += static_cast<char>(acc >> 2 & 0xFF);
  } else if (rest == 2) {
    if ((acc & 0xF) != 0) return Error("invalid base64url: bits set past the last byte at position " + std::to_string(text.size() - 1));
    out += static_cast<char>(acc >> 4 & 0xFF);
  }
  return out;
}

std::string encode_url(std::string_view bytes) {
  std::string out = encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  // The alphabets differ in these two characters alone, so swapping them in place is enough.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace base64
