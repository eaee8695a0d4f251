// Values across the component boundary, over a byte buffer standing for the
// guest's memory and a realloc that records how it was called.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plugin-host/component/abi.h"
#include "plugin-host/component/world.h"
#include "plugin-host/tests/buffer_guest.h"

namespace {

using component::Kind;
using component::Val;
using sandbox::Value;
using host_test::BufferGuest;
using host_test::i32s;
namespace t = component::types;

// Lifts one value from core values, reading them from the first. The cursor `at` is dropped
// afterwards, so values left over at the end go unnoticed here.
Result<Val> lift(BufferGuest& g, const component::TypeRef& type, const std::vector<Value>& flat) {
  std::size_t at = 0;
  return component::lift_flat(g, *type, flat, at);
}

// Lowered into the guest and lifted back, through memory.
Result<Val> round_trip(BufferGuest& g, const component::TypeRef& type, const Val& v) {
  // 256 is a multiple of 8, which suits the alignment of every type the rows store. It also lies
  // well below 4096, where the guest's allocator starts, so the strings and lists that `store`
  // allocates cannot land on the value itself.
  const std::uint32_t at = 256;
  Status stored = component::store(g, *type, v, at);
  if (!stored) return std::move(stored).error();
  return component::load(g, *type, at);
}

// An option is a variant of two cases, absent as 0 and present as 1. The same numbers appear as
// the tag byte in guest memory.
Val some(Val v) { return Val::with_case(1, {std::move(v)}); }
Val none() { return Val::with_case(0); }
// Floats travel as their raw bits, so equality is exact: compared as doubles, a NaN would differ
// from itself and -0 would equal 0.
Val f64(double d) { return Val::of(std::bit_cast<std::uint64_t>(d)); }

// Fields go by position, not by name, so their order must match the world's record: five strings,
// then the optional branch. The offsets and realloc sizes expected further down depend on these
// very texts.
Val agent(std::optional<std::string> branch) {
  return Val::all({Val::text("a1"), Val::text("Ada"), Val::text("claude"), Val::text("running"), Val::text("/p"),
                   branch ? some(Val::text(*branch)) : none()});
}

// Its list holds one agent with a branch and one without, so a wrong element size or a misread tag
// in the first would spoil the second.
Val event(std::uint64_t at) {
  return Val::all({Val::text("turn_done"), Val::of(at), Val::text("/p"), Val::all({agent("main"), agent({})}), none()});
}

// One case of the table. `run` gets a guest of its own; a row with `value` must succeed with
// exactly that, and a row without one must fail with exactly the text in `failure`.
struct Row {
  std::string name;
  std::function<Result<Val>(BufferGuest&)> run;
  std::optional<Val> value;  // else the failure's text
  std::string failure;
};

TEST(CanonicalAbi, EveryRowLiftsItsValueOrFailsNamingIt) {
  const auto& w = sandbox::v0_1::wit();
  const std::string accents = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // é€😀
  // A quiet NaN with 0x123 in its payload: code that swapped it for a standard NaN would lose
  // those bits and fail the row.
  const Val nan = Val::of(0x7ff8000000000123ull), minus_zero = f64(-0.0);
  // Far more than the guest's 64 KiB, so realloc has to grow the memory in the middle of a store.
  // A view of the memory taken before that call would no longer be valid after it.
  const std::string five_mib(5u << 20, 'x');
  // `{}` in third place is the empty optional that marks a failing row. The bounds rows sit at the
  // edges: 65533 + 4 is 65537, one more than 65536, and 16 + 4294967295 would wrap to 15 in 32
  // bits and look as if it were inside. The misaligned list has a pointer that is in range, so
  // only the alignment check can refuse it.
  const std::vector<Row> rows = {
      {"at 0", [&](BufferGuest& g) { return round_trip(g, w.event, event(0)); }, event(0), ""},
      {"at 2^64-1",
       [&](BufferGuest& g) { return round_trip(g, w.event, event(std::numeric_limits<std::uint64_t>::max())); },
       event(std::numeric_limits<std::uint64_t>::max()), ""},
      {"empty string", [](BufferGuest& g) { return round_trip(g, t::string(), Val::text("")); }, Val::text(""), ""},
      {"multibyte string", [&](BufferGuest& g) { return round_trip(g, t::string(), Val::text(accents)); },
       Val::text(accents), ""},
      {"C3 28", [](BufferGuest& g) { return lift(g, t::string(), i32s({g.put(100, "\xC3\x28"), 2})); }, {},
       "string at 100 of 2 bytes is not valid UTF-8"},
      {"one byte past memory",
       [](BufferGuest& g) { return lift(g, t::string(), i32s({std::uint32_t(g.mem.size() - 3), 4})); }, {},
       "string at 65533 of 4 bytes is outside memory (65536 bytes)"},
      {"length 2^32-1", [](BufferGuest& g) { return lift(g, t::string(), i32s({16, 0xffffffffu})); }, {},
       "string at 16 of 4294967295 bytes is outside memory (65536 bytes)"},
      {"empty list<u8>", [](BufferGuest& g) { return round_trip(g, t::list(t::prim(Kind::U8)), Val::text("")); },
       Val::text(""), ""},
      {"5 MiB list<u8>", [&](BufferGuest& g) { return round_trip(g, t::list(t::prim(Kind::U8)), Val::text(five_mib)); },
       Val::text(five_mib), ""},
      {"list<u8> past memory",
       [](BufferGuest& g) { return lift(g, t::list(t::prim(Kind::U8)), i32s({8, 0xffffffffu})); }, {},
       "list at 8 of 4294967295 bytes is outside memory (65536 bytes)"},
      {"option discriminant 2",
       [](BufferGuest& g) { return component::load(g, *t::option(t::string()), g.put(64, "\x02")); }, {},
       "invalid case 2 for option (2 cases)"},
      {"result discriminant 2",
       [](BufferGuest& g) { return lift(g, t::result(t::string(), t::string()), i32s({2, 0, 0})); }, {},
       "invalid case 2 for result (2 cases)"},
      {"tone 4", [&](BufferGuest& g) { return lift(g, w.tone, i32s({4})); }, {}, "invalid case 4 for tone (4 cases)"},
      {"view case 5", [&](BufferGuest& g) { return component::load(g, *w.view, g.put(64, "\x05")); }, {},
       "invalid case 5 for view (5 cases)"},
      {"outcome case 6", [&](BufferGuest& g) { return component::load(g, *w.outcome, g.put(64, "\x06")); }, {},
       "invalid case 6 for outcome (6 cases)"},
      {"view empty", [&](BufferGuest& g) { return component::load(g, *w.view, g.put(64, "\x04")); },
       Val::with_case(4), ""},
      {"NaN and -0 in list<option<f64>>",
       [&](BufferGuest& g) { return round_trip(g, t::list(t::option(t::prim(Kind::F64))), Val::all({some(nan), some(minus_zero), none()})); },
       Val::all({some(nan), some(minus_zero), none()}), ""},
      {"misaligned list<agent>", [&](BufferGuest& g) { return lift(g, t::list(w.agent), i32s({2, 1})); }, {},
       "misaligned pointer 2 for list (alignment 4)"},
      {"unissued handle", [](BufferGuest& g) { return lift(g, t::own("output-stream"), i32s({7})); }, {},
       "unknown handle 7"},
      {"borrow after drop",
       [](BufferGuest& g) {
         // 40 is the host's number for the resource and `h` the guest's handle to it. A new table
         // issues 1 first, which is why the failure names handle 1.
         std::uint32_t h = g.table.issue(40);
         (void)g.table.take(h);
         return lift(g, t::borrow("output-stream"), i32s({h}));
       },
       {}, "handle 1 was already dropped"},
      {"double drop",
       [](BufferGuest& g) {
         std::uint32_t h = g.table.issue(40);
         // Lifting an `own` moves the resource out of the guest's table, so the second lift finds
         // the handle spent. Should the first one fail, its own error is returned and the row's
         // text will not match.
         auto first = lift(g, t::own("output-stream"), i32s({h}));
         return first ? lift(g, t::own("output-stream"), i32s({h})) : first;
       },
       {}, "handle 1 was already dropped"},
      {"borrow of a live handle",
       [](BufferGuest& g) { return lift(g, t::borrow("output-stream"), i32s({g.table.issue(40)})); }, Val::of(40), ""},
  };
  for (const Row& row : rows) {
    // A new guest for each row keeps handle numbers, the 65536 in the messages and the list of
    // realloc calls independent of the rows before.
    BufferGuest g;
    Result<Val> got = row.run(g);
    if (row.value) {
      ASSERT_TRUE(got) << row.name << ": " << got.error().text();
      EXPECT_TRUE(*got == *row.value) << row.name;
    } else {
      ASSERT_FALSE(got) << row.name;
      EXPECT_EQ(got.error().text(), row.failure) << row.name;
      // Lifting only reads the guest's memory, so a refused value must leave no realloc call
      // behind.
      EXPECT_TRUE(g.calls.empty()) << row.name << ": a failed lift allocated";
    }
  }
}

TEST(CanonicalAbi, RecordsSitAtTheirCanonicalOffsets) {
  const auto& w = sandbox::v0_1::wit();
  // Five strings of pointer and length take 40 bytes; the option's tag sits at 40, is padded to
  // 44, and its string's pointer and length end at 52.
  EXPECT_EQ(component::size_of(*w.agent), 52u);
  EXPECT_EQ(component::align_of(*w.agent), 4u);
  // The one-byte tag is padded to 8 so that the f64 is aligned, which gives 8 + 8.
  EXPECT_EQ(component::size_of(*t::option(t::prim(Kind::F64))), 16u);
  EXPECT_EQ(component::size_of(*w.event), 48u);  // the u64 aligns it to 8
  for (bool with_branch : {true, false}) {
    BufferGuest g;
    ASSERT_TRUE(component::store(g, *w.agent, agent(with_branch ? std::optional<std::string>("main") : std::nullopt), 256));
    EXPECT_EQ(g.mem[256 + 40], with_branch ? 1 : 0);
    if (with_branch) {
      std::uint32_t ptr = g.u32_at(256 + 44);
      EXPECT_EQ(g.u32_at(256 + 48), 4u);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(g.mem.data() + ptr), 4), "main");
    }
    // The id's pointer and length come first.
    EXPECT_EQ(g.u32_at(256 + 4), 2u);
  }
  // NaN's payload and -0's sign, bit for bit, each after its 8-byte-aligned tag.
  BufferGuest g;
  ASSERT_TRUE(component::store(g, *t::option(t::prim(Kind::F64)), some(Val::of(0x7ff8000000000123ull)), 256));
  std::uint64_t bits;
  std::memcpy(&bits, g.mem.data() + 264, 8);
  EXPECT_EQ(bits, 0x7ff8000000000123ull);
}

TEST(CanonicalAbi, ReallocIsAskedForEachBufferAndItsAnswerChecked) {
  {
    BufferGuest g;
    ASSERT_TRUE(component::lower_flat(g, *t::string(), Val::text("")));
    ASSERT_TRUE(component::lower_flat(g, *t::list(sandbox::v0_1::wit().agent), Val::all({agent({})})));
    using C = std::array<std::uint32_t, 4>;
    // Each entry is old pointer, old size, alignment, size. Even the empty string asks, for 0
    // bytes. The list's block of 52 comes first, then the agent's strings in field order: "a1" 2,
    // "Ada" 3, "claude" 6, "running" 7, "/p" 2. The absent branch asks for nothing.
    EXPECT_EQ(g.calls, (std::vector<C>{C{0, 0, 1, 0}, C{0, 0, 4, 52}, C{0, 0, 1, 2}, C{0, 0, 1, 3}, C{0, 0, 1, 6},
                                       C{0, 0, 1, 7}, C{0, 0, 1, 2}}));
  }
  struct Case {
    BufferGuest::Answer answer;
    std::string failure;
  };
  // The list's alignment of 4 is what makes 4097 wrong; a string, with alignment 1, would accept
  // it. 65532 is a multiple of 4, so only the range check can refuse it: 52 bytes from there end
  // past 65536.
  for (const Case& c : {Case{BufferGuest::Answer::misaligned, "misaligned pointer 4097 for cabi_realloc's answer (alignment 4)"},
                        Case{BufferGuest::Answer::outside, "cabi_realloc's answer at 65532 of 52 bytes is outside memory (65536 bytes)"},
                        Case{BufferGuest::Answer::trap, "cabi_realloc: unreachable executed"}}) {
    BufferGuest g;
    g.answer = c.answer;
    auto lowered = component::lower_flat(g, *t::list(sandbox::v0_1::wit().agent), Val::all({agent({})}));
    ASSERT_FALSE(lowered);
    EXPECT_EQ(lowered.error().text(), c.failure);
  }
}

TEST(CanonicalAbi, ARequestArrivesFlatAndAViewThroughTheReturnPointer) {
  const auto& w = sandbox::v0_1::wit();
  // Method 2, url 2, headers 2, and the optional body 3: a tag, a pointer and a length.
  EXPECT_EQ(component::flatten(*w.request).size(), 9u);
  BufferGuest g;
  // http(request) -> result<response, string>: nine core values and the return pointer.
  std::uint32_t method = g.put(100, "GET"), url = g.put(110, "https://x.dev/"), body = g.put(130, "hi");
  // In order: method, url, an empty header list as 0 and 0, the body's tag 1 with its pointer and
  // length, and last the return pointer 512.
  std::vector<Value> flat = i32s({method, 3, url, 14, 0, 0, 1, body, 2, 512});
  Val seen;
  auto answered = component::call_import(g, sandbox::v0_1::host_functions()[0], flat, [&](std::vector<Val> args) {
    seen = args.at(0);
    return Result<std::vector<Val>>(std::vector<Val>{
        Val::with_case(0, {Val::all({Val::of(200), Val::all({}), Val::text("ok")})})});
  });
  ASSERT_TRUE(answered) << answered.error().text();
  // The result went to memory at 512, so no core value is returned.
  EXPECT_TRUE(answered->empty());
  EXPECT_TRUE(seen == Val::all({Val::text("GET"), Val::text("https://x.dev/"), Val::all({}), some(Val::text("hi"))}));
  EXPECT_EQ(g.mem[512], 0);  // ok
  // The payload follows the tag at the next multiple of 4, so the status is at 516, low byte
  // first.
  EXPECT_EQ(g.mem[516] | g.mem[517] << 8, 200);
  // A misaligned return pointer is refused before the host answers into it.
  flat.back() = Value{Value::Type::i32, 513};
  auto misaligned = component::call_import(g, sandbox::v0_1::host_functions()[0], flat,
                                           [](std::vector<Val>) { return Result<std::vector<Val>>(std::vector<Val>{Val::with_case(1, {Val::text("no")})}); });
  ASSERT_FALSE(misaligned);
  EXPECT_EQ(misaligned.error().text(), "misaligned return pointer 513 of http");

  // render-panel(id, ctx) -> view comes back through a pointer.
  const component::FuncType& render = sandbox::v0_1::exports()[2];
  Val ctx = Val::all({none(), none()});
  int post_returns = 0;
  // `core` and `post` capture this and `answer_case` by reference, so changing them below changes
  // what the next call answers.
  std::uint32_t answer_at = 1024;
  std::uint8_t answer_case = 4;  // empty
  component::CoreCall core = [&](const std::vector<Value>& args) {
    // id, option<string> and option<agent> flatten to 19 values: they come
    // through memory.
    EXPECT_EQ(args.size(), 1u);
    g.mem[answer_at] = answer_case;
    return Result<std::vector<Value>>(i32s({answer_at}));
  };
  component::CoreCall post = [&](const std::vector<Value>& results) {
    ++post_returns;
    // The post-return gets the same core results as the call gave, so the guest can tell which
    // answer to release.
    EXPECT_EQ(results.at(0).bits, answer_at);
    return Result<std::vector<Value>>(std::vector<Value>{});
  };
  auto view = component::call_export(g, render, {Val::text("main"), ctx}, core, &post);
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_TRUE(view->at(0) == Val::with_case(4));
  EXPECT_EQ(post_returns, 1);
  // Misaligned, or a trap: no value, and no post-return.
  answer_at = 1026;
  auto bad = component::call_export(g, render, {Val::text("main"), ctx}, core, &post);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "misaligned return pointer 1026 of render-panel");
  component::CoreCall trap = [](const std::vector<Value>&) { return Result<std::vector<Value>>(Error("unreachable executed")); };
  EXPECT_FALSE(component::call_export(g, render, {Val::text("main"), ctx}, trap, &post));
  // The pointer is aligned again, so the failure can only come from the case number.
  answer_at = 1024;
  answer_case = 5;
  auto case5 = component::call_export(g, render, {Val::text("main"), ctx}, core, &post);
  ASSERT_FALSE(case5);
  EXPECT_EQ(case5.error().text(), "the result of render-panel: invalid case 5 for view (5 cases)");
  // Still the one from the successful call: none of the three failures ran the post-return.
  EXPECT_EQ(post_returns, 1);
}

}  // namespace
