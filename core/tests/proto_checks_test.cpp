// The checks of core/tests/proto_checks.h, compiled once for every type that
// a test file lists, and the allocation guard they use: this test program's
// operator new notes the largest single allocation while a thread asks for
// it. Under AddressSanitizer the sanitizer's allocator stays in place, and it
// reports oversized allocations by itself.
#include "core/tests/proto_checks.h"

#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "core/proto/codec.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORO_ALLOC_GUARD 0
#else
#define VORO_ALLOC_GUARD 1
#endif

namespace {
thread_local bool tracking = false;
thread_local std::size_t largest = 0;
}  // namespace

void proto_checks::start_tracking() {
  largest = 0;
  tracking = true;
}

std::size_t proto_checks::stop_tracking() {
  tracking = false;
  return largest;
}

#if VORO_ALLOC_GUARD
namespace {
void* allocate(std::size_t n) {
  if (tracking && n > largest) largest = n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace proto_checks {
namespace {

constexpr std::uint64_t kSamples = 150;
constexpr int kRandomInputs = 4000;
constexpr int kMutationsPerSample = 30;

// What a decoder may allocate for an input of `n` bytes: the 1 MiB of
// up-front reservation, plus room proportional to what the input holds.
std::size_t allowed_allocation(std::size_t n) { return (2u << 20) + 256 * n; }

// Decodes `bytes` under the allocation guard. A value must encode again, and
// that encoding must decode and encode to the same bytes (floats compare by bits).
void decode_must_be_sane(const Subject& s, const wire::Bytes& bytes) {
  start_tracking();
  auto again = s.reencode(bytes);
  const std::size_t largest = stop_tracking();
  ASSERT_LE(largest, allowed_allocation(bytes.size())) << "input of " << bytes.size() << " bytes";
  if (!again) return;
  auto twice = s.reencode(*again);
  ASSERT_TRUE(twice) << twice.error().text();
  ASSERT_EQ(*again, *twice);
}

void json_must_be_sane(const Subject& s, const std::string& text) {
  auto again = s.json_rewrite(text);
  if (!again) return;
  auto twice = s.json_rewrite(*again);
  ASSERT_TRUE(twice) << twice.error().text() << "\n" << *again;
  ASSERT_EQ(*again, *twice);
}

wire::Bytes mutate(wire::Bytes b, std::mt19937_64& rng) {
  static constexpr std::uint8_t special[] = {0x00, 0x01, 0x02, 0x0F, 0x10, 0x7F, 0x80, 0xFF};
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  switch (pick(5)) {
    case 0:
      if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
      break;
    case 1:
      if (!b.empty()) b[pick(b.size())] = special[pick(std::size(special))];
      break;
    case 2: b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), special[pick(std::size(special))]); break;
    case 3:
      if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())));
      break;
    default: b.resize(pick(b.size() + 1)); break;
  }
  return b;
}

std::string mutate_text(std::string s, std::mt19937_64& rng) {
  static constexpr char pieces[] = "{}[]\",:0-1.5eEtfn \\u\xC3\xFF";
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const char c = pieces[pick(sizeof pieces - 1)];
  switch (pick(4)) {
    case 0:
      if (!s.empty()) s[pick(s.size())] = c;
      break;
    case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)), c); break;
    case 2:
      if (!s.empty()) s.erase(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size())));
      break;
    default: s.resize(pick(s.size() + 1)); break;
  }
  return s;
}

}  // namespace

std::string subject_name(const ::testing::TestParamInfo<const Subject*>& info) { return std::string(info.param->name); }

std::string without_layout(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      out += c;
      if (c == '\\') out += text[++i];
      if (c == '"') quoted = false;
      continue;
    }
    if (c == ' ' || c == '\n') continue;
    if ((c == ')' || c == ']' || c == '}') && !out.empty() && out.back() == ',') out.pop_back();
    if (c == '"') quoted = true;
    out += c;
  }
  return out;
}

TEST_P(ProtoCodec, BinaryRoundTrip) {
  const Subject& s = *GetParam();
  for (std::uint64_t seed = 0; seed < kSamples; ++seed) {
    auto bytes = s.encode_sample(seed);
    ASSERT_TRUE(bytes) << bytes.error().text();
    std::string why;
    ASSERT_TRUE(s.decodes_to_sample(seed, *bytes, &why)) << why;

    wire::Bytes trailing = *bytes;
    trailing.push_back(0xFF);
    ASSERT_TRUE(s.decodes_to_sample(seed, trailing, &why)) << "bytes after the value are ignored: " << why;

    for (std::size_t cut = 0; cut < bytes->size(); ++cut)
      ASSERT_FALSE(s.reencode(std::span(bytes->data(), cut))) << "a value cut to " << cut << " of " << bytes->size()
                                                              << " bytes decoded";
  }
}

TEST_P(ProtoCodec, JsonRoundTrip) {
  const Subject& s = *GetParam();
  for (std::uint64_t seed = 0; seed < kSamples; ++seed) {
    std::string why;
    for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented}) {
      auto text = s.sample_json(seed, layout);
      ASSERT_TRUE(text) << text.error().text();
      ASSERT_TRUE(s.json_reads_to_sample(seed, *text, &why)) << why << "\n" << *text;
    }
    ASSERT_TRUE(s.json_value_round_trip(seed, &why)) << why;
  }
}

TEST_P(ProtoCodec, DebugTextOneLineAndMultiLine) {
  const Subject& s = *GetParam();
  for (std::uint64_t seed = 0; seed < kSamples; ++seed) {
    const std::string one = s.sample_debug(seed, proto::DebugForm::OneLine);
    const std::string multi = s.sample_debug(seed, proto::DebugForm::MultiLine);
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(std::string::npos, one.find('\n')) << one;
    // Both forms say the same once layout (blanks, line breaks, final commas) is set aside.
    ASSERT_EQ(without_layout(one), without_layout(multi)) << multi;
  }
}

TEST_P(ProtoCodec, RandomBytesGiveValueOrError) {
  const Subject& s = *GetParam();
  std::mt19937_64 rng(20240611);
  static constexpr std::uint8_t small[] = {0x00, 0x01, 0x02, 0x03, 0x10, 0x7F, 0x80, 0xFF};
  for (int i = 0; i < kRandomInputs; ++i) {
    wire::Bytes b(rng() % 96);
    const bool biased = i % 2 == 0;  // bytes near the tags and lengths a decoder branches on
    for (auto& x : b) x = biased ? small[rng() % std::size(small)] : static_cast<std::uint8_t>(rng());
    ASSERT_NO_FATAL_FAILURE(decode_must_be_sane(s, b));
  }
}

TEST_P(ProtoCodec, MutatedEncodingsGiveValueOrError) {
  const Subject& s = *GetParam();
  std::mt19937_64 rng(7);
  for (std::uint64_t seed = 0; seed < kSamples; ++seed) {
    auto bytes = s.encode_sample(seed);
    ASSERT_TRUE(bytes);
    wire::Bytes b = *bytes;
    for (int m = 0; m < kMutationsPerSample; ++m) {
      b = m % 3 == 0 ? mutate(*bytes, rng) : mutate(b, rng);
      ASSERT_NO_FATAL_FAILURE(decode_must_be_sane(s, b));
    }
  }
}

TEST_P(ProtoCodec, MutatedJsonGivesValueOrError) {
  const Subject& s = *GetParam();
  std::mt19937_64 rng(11);
  for (std::uint64_t seed = 0; seed < kSamples; ++seed) {
    auto text = s.sample_json(seed, json::Layout::Compact);
    ASSERT_TRUE(text);
    std::string t = *text;
    for (int m = 0; m < kMutationsPerSample; ++m) {
      t = m % 3 == 0 ? mutate_text(*text, rng) : mutate_text(t, rng);
      ASSERT_NO_FATAL_FAILURE(json_must_be_sane(s, t));
    }
  }
}

}  // namespace proto_checks

namespace {

TEST(ProtoAllocGuard, SeesALargeAllocation) {
  if (!VORO_ALLOC_GUARD) GTEST_SKIP() << "the sanitizer's allocator is in charge";
  proto_checks::start_tracking();
  auto* big = new std::vector<char>(5 << 20);
  EXPECT_GE(proto_checks::stop_tracking(), std::size_t{5 << 20});
  delete big;
}

TEST(ProtoAllocGuard, AFalseCountReservesNoMoreThanItsCap) {
  if (!VORO_ALLOC_GUARD) GTEST_SKIP() << "the sanitizer's allocator is in charge";
  // A count of 3,000,000 u64 elements over 3,000,000 bytes of zeros: the
  // count fits the input, so the decoder reserves, but at most 1 MiB.
  wire::Bytes payload{0xC0, 0x8D, 0xB7, 0x01};
  payload.resize(4 + 3000000, 0);
  proto_checks::start_tracking();
  auto v = wire::decode<std::vector<std::uint64_t>>(payload);
  proto_checks::stop_tracking();
  ASSERT_TRUE(v);
  EXPECT_EQ(3000000u, v->size());
  // And a count far past the input reserves nothing up front.
  wire::Bytes liar{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x02};
  proto_checks::start_tracking();
  auto refused = wire::decode<std::vector<std::uint64_t>>(liar);
  EXPECT_LT(proto_checks::stop_tracking(), std::size_t{1024});
  EXPECT_FALSE(refused);
}

}  // namespace
