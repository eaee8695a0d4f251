// The screen model against hostile and heavy input: random bytes never break
// it or grow it without bound, and plain text does not allocate per byte.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "cli/daemon/term/snapshot.h"
#include "cli/tests/daemon/term/term_test_util.h"

// Counts allocations made through operator new, for the hot-path test below.
namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Every form of the plain operators is replaced, so that whatever form
// allocates, the matching form frees (the library's nothrow and array forms
// would otherwise pair its own allocation with this free).
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace term {
namespace {

using test::canonical;

std::string random_bytes(std::mt19937& rng, std::size_t n, bool escape_heavy) {
  // Escape-heavy input draws from the bytes that steer the parser.
  static const char kSteer[] = "\x1b\x1b\x1b[[]]P_^X0123456789;;::?>?< $!\"q m h l H J K r t \x07\x18\\\x9c\xc3\xe4\xf0\x80\x8d";
  std::string out(n, '\0');
  for (char& c : out) {
    c = escape_heavy && rng() % 3 ? kSteer[rng() % (sizeof kSteer - 1)] : static_cast<char>(rng());
  }
  return out;
}

void check_sane(const Terminal& t) {
  ASSERT_GE(t.cursor().x, 0);
  ASSERT_LT(t.cursor().x, t.columns());
  ASSERT_GE(t.cursor().y, 0);
  ASSERT_LT(t.cursor().y, t.rows());
  ASSERT_LE(t.history_size(), t.scrollback_limit());
}

void run_random(std::uint32_t seed, bool escape_heavy) {
  std::mt19937 rng(seed);
  Terminal t({.columns = 80, .rows = 24, .scrollback = 2000});
  std::size_t events = 0;
  t.set_event_sink([&events](Event&&) { ++events; });
  std::size_t peak = 0;
  for (int chunk = 0; chunk < 1500; ++chunk) {
    t.feed(random_bytes(rng, 1 + rng() % 4096, escape_heavy));
    if (rng() % 200 == 0) t.resize(2 + static_cast<int>(rng() % 150), 1 + static_cast<int>(rng() % 60));
    if (rng() % 100 == 0) {
      const std::vector<int> columns{0, 1, 2};
      t.overwrite(t.history_size() ? -1 : 0, columns, U'\u2022');
    }
    ASSERT_NO_FATAL_FAILURE(check_sane(t));
    peak = std::max(peak, t.memory_bytes());
  }
  // Whatever the bytes did, the snapshot still rebuilds the screen.
  const std::string snap = terminal_snapshot(t);
  Terminal fresh({.columns = t.columns(), .rows = t.rows(), .scrollback = 2000});
  fresh.feed(snap);
  EXPECT_EQ(canonical(fresh), canonical(t));
  EXPECT_LT(peak, 24u * 1024 * 1024) << "events seen: " << events;
}

TEST(TermRobustness, RandomBytesNeverBreakIt) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    run_random(seed, false);
  }
}

TEST(TermRobustness, EscapeHeavyGarbageNeverBreaksIt) {
  for (std::uint32_t seed : {4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    run_random(seed, true);
  }
}

TEST(TermRobustness, PlainTextAllocatesNothingPerByte) {
  std::string text;
  for (int i = 0; text.size() < (4u << 20); ++i) {
    text += "line " + std::to_string(i) + " of plain text that fills about fifty-seven columns\r\n";
  }
  Terminal t({.columns = 200, .rows = 50, .scrollback = 10000});
  t.feed(text);  // warm up: the scrollback is full from here on
  ASSERT_EQ(t.history_size(), 10000u);
  const long before = g_allocations.load();
  t.feed(text);
  const long allocations = g_allocations.load() - before;
  // 4 MiB and about 60,000 lines: at most the odd scrollback block or index.
  EXPECT_LT(allocations, 200) << allocations << " allocations";
}

}  // namespace
}  // namespace term
