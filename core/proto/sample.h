// core/proto/sample.h: sample values of any declared record, built from the
// same fields() declaration as its codecs, for the generated round-trip and
// robustness tests. A seed always gives the same value. Samples hold the
// awkward cases on purpose: empty and multi-byte texts, quotes and control
// characters, extreme integers, absent and present options, empty and short
// lists. Floats are finite, since NaN is unequal to itself.
//
// Include only in tests: it instantiates every record's generator in place.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/proto/codec.h"
#include "core/utf8.h"

namespace proto {

class Sampler {
 public:
  explicit Sampler(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

  // splitmix64
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
  bool coin() { return next() & 1; }

  // Nested records past this depth get absent options and empty lists, so
  // recursive declarations end.
  static constexpr int kMaxDepth = 4;
  int depth = 0;
  // Where sampled paths lie: a fuzzer aims them into a folder of its own.
  std::string path_root = "/tmp/";

 private:
  std::uint64_t state_;
};

namespace detail {

inline std::string sample_text(Sampler& s) {
  static constexpr std::string_view pieces[] = {
      "a", "Z", "0", " ", "\"", "\\", "\n", "\t", "\r", std::string_view("\0", 1), "/", "é", "ß",
      "€", "😀", "\xCC\x81" /* combining acute */, "\xE2\x80\xA8" /* line separator */, "…", "{", "}",
  };
  std::string out;
  for (std::uint64_t n = s.below(7); n > 0; --n) out += pieces[s.below(std::size(pieces))];
  return out;
}

template <class T>
void sample_value(Sampler& s, T& v);

struct SampleVisitor {
  Sampler& s;
  template <class F>
  void operator()(std::string_view, F& f, FieldOptions = {}) {
    sample_value(s, f);
  }
  template <class F>
  void operator()(F& f) {
    sample_value(s, f);
  }
};

template <class R>
void sample_record(Sampler& s, R& rec) {
  ++s.depth;
  SampleVisitor visitor{s};
  rec.fields(visitor);
  --s.depth;
}

// One function per variant, called through a table (see OneOf on why).
template <class T, class A>
void sample_variant_as(Sampler& s, T& v) {
  sample_record(s, v.value.template emplace<A>());
}

template <class T, class Alts = typename T::Alternatives>
struct VariantSamplers;
template <class T, class... A>
struct VariantSamplers<T, OneOf<A...>> {
  static constexpr std::array<void (*)(Sampler&, T&), sizeof...(A)> all{&sample_variant_as<T, A>...};
};

template <class I>
I sample_integer(Sampler& s) {
  using L = std::numeric_limits<I>;
  switch (s.below(5)) {
    case 0: return 0;
    case 1: return L::max();
    case 2: return L::min();
    case 3: return static_cast<I>(s.below(300));
    default: return static_cast<I>(s.next());
  }
}

template <class F>
F sample_float(Sampler& s) {
  switch (s.below(4)) {
    case 0: return 0;
    case 1: return F(50);
    case 2: return F(-0.1);
    default:
      for (;;) {
        using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
        const F f = std::bit_cast<F>(static_cast<Bits>(s.next()));
        if (std::isfinite(f)) return f;
      }
  }
}


template <class T>
void sample_value(Sampler& s, T& v) {
  const bool deep = s.depth >= Sampler::kMaxDepth;
  if constexpr (std::is_same_v<T, bool>) v = s.coin();
  else if constexpr (std::is_integral_v<T>) v = sample_integer<T>(s);
  else if constexpr (std::is_floating_point_v<T>) v = sample_float<T>(s);
  else if constexpr (std::is_same_v<T, std::string>) v = sample_text(s);
  else if constexpr (std::is_same_v<T, std::filesystem::path>) v = s.path_root + sample_text(s);
  else if constexpr (std::is_same_v<T, Unit>) {}
  else if constexpr (std::is_same_v<T, wire::Bytes>) {
    v.resize(s.below(9));
    for (auto& b : v) b = static_cast<std::uint8_t>(s.next());
  } else if constexpr (Identifier<T>) {
    for (auto& b : v.bytes) b = static_cast<std::uint8_t>(s.next());
  } else if constexpr (is_optional<T>) {
    if (deep || s.coin()) {
      v.reset();
    } else {
      v.emplace();
      sample_value(s, *v);
    }
  } else if constexpr (is_vector<T>) {
    v.clear();
    for (std::uint64_t n = deep ? 0 : s.below(4); n > 0; --n) {
      typename T::value_type e{};
      sample_value(s, e);
      v.push_back(std::move(e));
    }
  } else if constexpr (is_map<T>) {
    v.clear();
    for (std::uint64_t n = deep ? 0 : s.below(4); n > 0; --n) {
      typename T::key_type k{};
      typename T::mapped_type x{};
      sample_value(s, k);
      sample_value(s, x);
      v.insert_or_assign(std::move(k), std::move(x));
    }
  } else if constexpr (is_pair<T>) {
    sample_value(s, v.first);
    sample_value(s, v.second);
  } else if constexpr (is_tuple<T> || is_array<T>) {
    std::apply([&](auto&... e) { (sample_value(s, e), ...); }, v);
  } else if constexpr (is_outcome<T>) {
    if (s.coin()) {
      v = T::success({});
      sample_value(s, v.value());
    } else {
      v = T::failure(sample_text(s));
    }
  } else if constexpr (is_box<T>) sample_value(s, *v);
  else if constexpr (PlainEnum<T>) v = static_cast<T>(s.below(enum_count<T>));
  else if constexpr (Tagged<T>) {
    constexpr auto& samplers = VariantSamplers<T>::all;
    samplers[s.below(samplers.size())](s, v);
  } else if constexpr (Record<T>) sample_record(s, v);
  else static_assert(always_false<T>, "this type has no sample");
}

}  // namespace detail

// The sample value of T for `seed`.
template <class T>
T sample(std::uint64_t seed, std::string path_root = "/tmp/") {
  Sampler s(seed);
  s.path_root = std::move(path_root);
  T v{};
  detail::sample_value(s, v);
  return v;
}

}  // namespace proto
