// core/wire.h: the compact binary encoding of every message on the daemon
// socket and of every record inside one. The encoding carries no names, tags
// or record lengths: a value's bytes follow from its declared type alone.
//
//   bool                 one byte, 0 or 1
//   u8                   one raw byte
//   u16 / u32 / u64      unsigned LEB128, at most 3 / 5 / 10 bytes; the last
//                        allowed byte may be at most 03 / 0F / 01
//   i32 / i64            zigzag (0,-1,1,-2 -> 0,1,2,3), then as u32 / u64
//   f32 / f64            IEEE 754, little-endian
//   count, length        as u64
//   text, path           byte length, then the UTF-8 bytes
//   bytes                count, then the raw bytes
//   16-byte identifier   the count 16 (byte 10), then the 16 bytes
//   optional             00, or 01 and the value
//   sequence / map       count, then elements / key-value pairs (map keys ascending)
//   record, tuple        the fields in declared order, nothing else
//   enumeration          variant position as u32, then the variant's payload
//   success-or-error     00 and the value, or 01 and the error text
//
// Writer and Reader hold a failure latch: the first failure is kept, every
// later call is a no-op giving zero values, and the caller checks once at the
// end. A Reader never trusts a peer's count with memory: lengths are checked
// against the remaining input before anything is copied, and reservations are
// capped (reservation()).
//
// Records are encoded with wire::encode / wire::decode, declared here and
// defined by the record mechanism (core/proto/record.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace wire {

enum class WireError : std::uint8_t {
  UnexpectedEnd,
  BadVarint,
  BadBool,
  BadUtf8,
  BadOptionTag,
  DecodeRefused,
  EncodeRefused,
};

// The error's fixed text ("Hit the end of buffer, expected more data", ...).
std::string_view text(WireError e);

using Bytes = std::vector<std::uint8_t>;
using Id = std::array<std::uint8_t, 16>;

// A sequence never reserves more than this much memory before its elements arrive.
inline constexpr std::size_t kMaxReservation = 1 << 20;

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void u16(std::uint16_t v) { varint(v); }
  void u32(std::uint32_t v) { varint(v); }
  void u64(std::uint64_t v) { varint(v); }
  void i32(std::int32_t v);
  void i64(std::int64_t v);
  void f32(float v);
  void f64(double v);
  void count(std::uint64_t n) { varint(n); }
  // Writes `s`; a text that is not valid UTF-8 is written sanitized rather
  // than failing the whole message.
  void text(std::string_view s);
  // Writes a path's bytes; a path that is not valid UTF-8 fails the encoding
  // (EncodeRefused), since changing it would name another file.
  void path(std::string_view native);
  void bytes(std::span<const std::uint8_t> b);
  void id(const Id& id);
  void option(bool present) { out_.push_back(present ? 1 : 0); }
  void index(std::uint32_t i) { varint(i); }

  void fail(WireError e) {
    if (!error_) error_ = e;
  }
  bool failed() const { return error_.has_value(); }
  std::optional<WireError> error() const { return error_; }
  const Bytes& out() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  void varint(std::uint64_t v);
  Bytes out_;
  std::optional<WireError> error_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  std::uint8_t u8();
  bool boolean();
  std::uint16_t u16() { return static_cast<std::uint16_t>(varint(3, 0x03)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(varint(5, 0x0F)); }
  std::uint64_t u64() { return varint(10, 0x01); }
  std::int32_t i32();
  std::int64_t i64();
  float f32();
  double f64();
  std::uint64_t count() { return u64(); }
  std::string text();
  std::string path() { return text(); }
  Bytes bytes();
  Id id();
  // An optional value's tag: false absent, true present.
  bool option();
  // A variant position; one at or past `variants` fails with DecodeRefused.
  std::uint32_t index(std::uint32_t variants);

  // How many elements of `element_size` bytes a sequence of `count` may
  // reserve up front: none unless at least `count` bytes remain, and never
  // more than kMaxReservation bytes' worth.
  std::size_t reservation(std::uint64_t count, std::size_t element_size) const;

  // Records nest at most kMaxNesting deep: a recursive record could otherwise
  // make the decoder recurse until the stack runs out. enter() fails the
  // reader (DecodeRefused) past the limit; each enter() that succeeded is
  // paired with a leave().
  static constexpr int kMaxNesting = 64;
  bool enter() {
    if (++depth_ <= kMaxNesting) return true;
    --depth_;
    fail(WireError::DecodeRefused);
    return false;
  }
  void leave() { --depth_; }

  void fail(WireError e) {
    if (!error_) error_ = e;
  }
  bool failed() const { return error_.has_value(); }
  std::optional<WireError> error() const { return error_; }
  std::size_t remaining() const { return in_.size() - at_; }
  std::size_t position() const { return at_; }

 private:
  std::uint64_t varint(int max_bytes, std::uint8_t last_limit);
  // The next `n` bytes, or an empty span and UnexpectedEnd when fewer remain.
  std::span<const std::uint8_t> take(std::size_t n);
  // A count, then that many bytes.
  std::span<const std::uint8_t> take_counted();

  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  int depth_ = 0;
  std::optional<WireError> error_;
};

// The encoded bytes of `value`; fails only with EncodeRefused (a path that is
// not valid UTF-8). Defined for every declared record (core/proto/record.h).
template <class T>
Result<Bytes> encode(const T& value);

// The value encoded at the start of `bytes` (later bytes are ignored), or the
// text of the first WireError met.
template <class T>
Result<T> decode(std::span<const std::uint8_t> bytes);

// An Error holding the text of `e`.
Error error(WireError e);

}  // namespace wire
