// plugin-host/tests/buffer_guest.h: a guest for the component layer's tests:
// a byte buffer as its memory, a bump allocator as its cabi_realloc that
// records how it was called and can be told to answer badly.
#pragma once

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "plugin-host/component/abi.h"

namespace host_test {

using sandbox::Value;

class BufferGuest : public component::Guest {
 public:
  enum class Answer { fine, misaligned, outside, trap };

  explicit BufferGuest(std::size_t size = 1 << 16) : mem(size, 0) {}

  std::span<std::uint8_t> memory() override { return mem; }
  Result<std::uint32_t> realloc(std::uint32_t old_ptr, std::uint32_t old_size, std::uint32_t align,
                                std::uint32_t size) override {
    calls.push_back({old_ptr, old_size, align, size});
    switch (answer) {
      case Answer::trap: return Error("unreachable executed");
      case Answer::misaligned: return std::uint32_t(next + 1);
      case Answer::outside: return std::uint32_t(mem.size() - 4);
      case Answer::fine: break;
    }
    next = (next + align - 1) / align * align;
    std::uint32_t ptr = next;
    next += size;
    if (next > mem.size()) mem.resize((next + 0xffff) & ~0xffffu);  // memory.grow
    return ptr;
  }
  component::Handles& handles() override { return table; }

  // Writes `bytes` at `at` and answers `at`.
  std::uint32_t put(std::uint32_t at, std::string_view bytes) {
    std::memcpy(mem.data() + at, bytes.data(), bytes.size());
    return at;
  }
  std::uint32_t u32_at(std::uint32_t at) const {
    std::uint32_t v;
    std::memcpy(&v, mem.data() + at, 4);
    return v;
  }

  std::vector<std::uint8_t> mem;
  std::uint32_t next = 4096;
  Answer answer = Answer::fine;
  std::vector<std::array<std::uint32_t, 4>> calls;
  component::Handles table;
};

inline std::vector<Value> i32s(std::initializer_list<std::uint32_t> v) {
  std::vector<Value> out;
  for (std::uint32_t x : v) out.push_back(Value{Value::Type::i32, x});
  return out;
}

}  // namespace host_test
