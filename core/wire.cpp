#include "core/wire.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/utf8.h"

namespace wire {

std::string_view text(WireError e) {
  switch (e) {
    case WireError::UnexpectedEnd: return "Hit the end of buffer, expected more data";
    case WireError::BadVarint: return "A variable-length integer did not end within the bytes its width allows";
    case WireError::BadBool: return "Found a bool that wasn't 0 or 1";
    case WireError::BadUtf8: return "Tried to parse invalid utf-8";
    case WireError::BadOptionTag: return "Found an Option discriminant that wasn't 0 or 1";
    case WireError::DecodeRefused: return "Decoding failed";
    case WireError::EncodeRefused: return "Encoding failed";
  }
  return "Decoding failed";
}

Error error(WireError e) { return Error(std::string(text(e))); }

// --- Writer ---

void Writer::varint(std::uint64_t v) {
  std::uint8_t buf[10];
  int n = 0;
  while (v >= 0x80) {
    buf[n++] = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<std::uint8_t>(v);
  out_.insert(out_.end(), buf, buf + n);
}

void Writer::i32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  varint((u << 1) ^ static_cast<std::uint32_t>(v >> 31));
}

void Writer::i64(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  varint((u << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

namespace {
template <class U>
void put_le(Bytes& out, U bits) {
  for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}
}  // namespace

void Writer::f32(float v) { put_le(out_, std::bit_cast<std::uint32_t>(v)); }
void Writer::f64(double v) { put_le(out_, std::bit_cast<std::uint64_t>(v)); }

void Writer::text(std::string_view s) {
  if (!utf8::valid(s)) {
    const std::string clean = utf8::sanitize(s);
    count(clean.size());
    out_.insert(out_.end(), clean.begin(), clean.end());
    return;
  }
  count(s.size());
  out_.insert(out_.end(), s.begin(), s.end());
}

void Writer::path(std::string_view native) {
  if (!utf8::valid(native)) {
    fail(WireError::EncodeRefused);
    return;
  }
  count(native.size());
  out_.insert(out_.end(), native.begin(), native.end());
}

void Writer::bytes(std::span<const std::uint8_t> b) {
  count(b.size());
  // Room for the fields after a large byte list and for a frame's length in
  // front, so that neither moves it to new memory again.
  if (b.size() > 4096) out_.reserve(out_.size() + b.size() + 256);
  out_.insert(out_.end(), b.begin(), b.end());
}

void Writer::id(const Id& id) {
  count(id.size());
  out_.insert(out_.end(), id.begin(), id.end());
}

// --- Reader ---

std::span<const std::uint8_t> Reader::take(std::size_t n) {
  if (failed()) return {};
  if (n > remaining()) {
    fail(WireError::UnexpectedEnd);
    return {};
  }
  auto out = in_.subspan(at_, n);
  at_ += n;
  return out;
}

std::uint64_t Reader::varint(int max_bytes, std::uint8_t last_limit) {
  if (failed()) return 0;
  std::uint64_t value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (at_ >= in_.size()) {
      fail(WireError::UnexpectedEnd);
      return 0;
    }
    const std::uint8_t b = in_[at_++];
    if (i == max_bytes - 1) {
      // The last allowed byte must not carry bits past the width, nor a
      // continuation bit.
      if (b > last_limit) {
        fail(WireError::BadVarint);
        return 0;
      }
      return value | (static_cast<std::uint64_t>(b) << (7 * i));
    }
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) return value;
  }
  return value;  // not reached: the loop returns at its last byte
}

std::uint8_t Reader::u8() {
  auto b = take(1);
  return b.empty() ? 0 : b[0];
}

bool Reader::boolean() {
  auto b = take(1);
  if (b.empty()) return false;
  if (b[0] > 1) fail(WireError::BadBool);
  return b[0] == 1;
}

std::int32_t Reader::i32() {
  const std::uint32_t u = u32();
  return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1)));
}

std::int64_t Reader::i64() {
  const std::uint64_t u = u64();
  return static_cast<std::int64_t>((u >> 1) ^ (0ull - (u & 1)));
}

namespace {
template <class U>
U get_le(std::span<const std::uint8_t> b) {
  U bits = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) bits |= static_cast<U>(b[i]) << (8 * i);
  return bits;
}
}  // namespace

float Reader::f32() {
  auto b = take(4);
  return b.empty() ? 0.0f : std::bit_cast<float>(get_le<std::uint32_t>(b));
}

double Reader::f64() {
  auto b = take(8);
  return b.empty() ? 0.0 : std::bit_cast<double>(get_le<std::uint64_t>(b));
}

std::span<const std::uint8_t> Reader::take_counted() {
  const std::uint64_t n = count();
  if (failed()) return {};
  if (n > remaining()) {  // checked before anything is copied or reserved
    fail(WireError::UnexpectedEnd);
    return {};
  }
  return take(static_cast<std::size_t>(n));
}

std::string Reader::text() {
  auto b = take_counted();
  std::string_view view(reinterpret_cast<const char*>(b.data()), b.size());
  if (!utf8::valid(view)) {
    fail(WireError::BadUtf8);
    return {};
  }
  return std::string(view);
}

Bytes Reader::bytes() {
  auto b = take_counted();
  return Bytes(b.begin(), b.end());
}

Id Reader::id() {
  const std::uint64_t n = count();
  Id out{};
  if (failed()) return out;
  if (n > remaining()) {
    fail(WireError::UnexpectedEnd);
    return out;
  }
  if (n != out.size()) {
    fail(WireError::DecodeRefused);
    return out;
  }
  auto b = take(out.size());
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

bool Reader::option() {
  auto b = take(1);
  if (b.empty()) return false;
  if (b[0] > 1) fail(WireError::BadOptionTag);
  return b[0] == 1;
}

std::uint32_t Reader::index(std::uint32_t variants) {
  const std::uint32_t i = u32();
  if (!failed() && i >= variants) fail(WireError::DecodeRefused);
  return failed() ? 0 : i;
}

std::size_t Reader::reservation(std::uint64_t count, std::size_t element_size) const {
  if (count > remaining()) return 0;
  const std::size_t cap = kMaxReservation / std::max<std::size_t>(element_size, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
}

}  // namespace wire
