// The daemon's records through the guest's memory and back.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "plugin-host/component/exports.h"
#include "plugin-host/component/records.h"
#include "plugin-host/component/world.h"
#include "plugin-host/tests/buffer_guest.h"

namespace {

using component::Val;

Val text(std::string s) { return Val::text(std::move(s)); }
// An option is a variant on the wire: case 0 is none and carries nothing, case 1 is some and
// carries its one value.
Val none() { return Val::with_case(0); }
Val some(Val v) { return Val::with_case(1, {std::move(v)}); }

// `v` stored as `type` in a guest and read back.
Val through_guest(const component::TypeRef& type, const Val& v) {
  // Address 256 is a multiple of 8, the largest alignment the canonical ABI asks for, so the same
  // address suits every type. EXPECT is used because ASSERT cannot return from a function with a
  // result; a failed load gives an empty Val, so the caller's comparison still runs without
  // touching a missing value.
  host_test::BufferGuest g;
  Status stored = component::store(g, *type, v, 256);
  EXPECT_TRUE(stored) << stored.error().text();
  auto back = component::load(g, *type, 256);
  EXPECT_TRUE(back) << back.error().text();
  return back ? *back : Val{};
}

TEST(ComponentRecords, EveryViewCaseArrivesAsTheDaemonsView) {
  const auto& w = sandbox::v0_1::wit();
  using plugin::View;
  // Fields are matched by position: title, detail, badge, tone, url. Tone 1 must come out as Good
  // here, and tone 3 in the card below as Bad.
  Val item = Val::all({text("build"), some(text("ok")), none(), Val::of(1), some(text("https://ci.dev/1"))});
  Val card = Val::all({text("Deploy"), none(), Val::all({Val::all({text("env"), text("prod")})}), Val::of(3), none()});
  // Records and lists are both built with Val::all; the type passed to the store decides how they
  // are laid out. The outer pair is columns, then rows, with one row of two cells.
  Val table = Val::all({Val::all({text("a"), text("b")}), Val::all({Val::all({text("1"), text("2")})})});
  struct Row {
    Val wire;
    View want;
  };
  plugin::Card want_card{"Deploy", std::nullopt, {{"env", "prod"}}, plugin::Tone::Bad, std::nullopt};
  // Chart, case 3, is checked apart from these rows because a NaN never equals itself, so
  // comparing whole views could not succeed.
  for (const Row& row : {
           Row{Val::with_case(0, {Val::all({item})}),
               View{View::List{{plugin::Item{"build", "ok", std::nullopt, plugin::Tone::Good, "https://ci.dev/1"}}}}},
           Row{Val::with_case(1, {card}), View{View::Card{want_card}}},
           Row{Val::with_case(2, {table}), View{View::Table{{"a", "b"}, {{"1", "2"}}}}},
           Row{Val::with_case(4), View{View::Empty{}}},
       }) {
    EXPECT_EQ(sandbox::v0_1::view_of(through_guest(w.view, row.wire)), row.want);
  }
  // A chart's values keep NaN's payload, -0's sign and the missing ones.
  const std::uint64_t nan = 0x7ff8000000000123ull;
  // Floats travel as their 64-bit patterns, so the NaN and -0 are handed over as integers and no
  // arithmetic can change them.
  Val series = Val::all({text("load"), Val::all({some(Val::of(nan)), some(Val::of(std::bit_cast<std::uint64_t>(-0.0))), none()})});
  Val chart = Val::all({Val::of(2), Val::all({text("mon")}), Val::all({series}), some(text("%"))});
  View view = sandbox::v0_1::view_of(through_guest(w.view, Val::with_case(3, {chart})));
  const View::Chart* c = view.get_if<View::Chart>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->chart, show::ChartKind::Area);
  EXPECT_EQ(c->unit, "%");
  ASSERT_EQ(c->series.at(0).values.size(), 3u);
  // Bits are compared, since == on doubles would reject the equal NaN and would accept 0 in place
  // of -0.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*c->series[0].values[0]), nan);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*c->series[0].values[1]), std::bit_cast<std::uint64_t>(-0.0));
  EXPECT_FALSE(c->series[0].values[2]);
}

TEST(ComponentRecords, OutcomesCarryTheirPayloads) {
  const auto& w = sandbox::v0_1::wit();
  using plugin::Outcome;
  EXPECT_EQ(sandbox::v0_1::outcome_of(through_guest(w.outcome, Val::with_case(0))), Outcome{Outcome::Done{}});
  EXPECT_EQ(sandbox::v0_1::outcome_of(through_guest(w.outcome, Val::with_case(5, {text("fix the build")}))),
            Outcome{Outcome::DraftAgent{"fix the build"}});
  // A variant inside a variant: outcome case 2 carries a view, itself case 4 with no payload.
  EXPECT_EQ(sandbox::v0_1::outcome_of(through_guest(w.outcome, Val::with_case(2, {Val::with_case(4)}))),
            Outcome{Outcome::Show{plugin::View{plugin::View::Empty{}}}});
}

TEST(ComponentRecords, AnEventAndAContextKeepEveryField) {
  const auto& w = sandbox::v0_1::wit();
  plugin::Agent ada{"a1", "Ada", "claude", "idle", "/p", "main"}, bo{"a2", "Bo", "codex", "running", "/p", std::nullopt};
  // The time is 2^64-1, so a value cut to 32 bits on the way would show. One agent has a branch
  // and the other none, which covers both forms of the option.
  plugin::EventData event{"a-topic-no-one-knows", 18446744073709551615ull, "/p", {ada, bo}, "details"};
  Val wire = sandbox::v0_1::event_val(event);
  EXPECT_EQ(through_guest(w.event, wire), wire);
  EXPECT_EQ(wire.items[0].bytes, "a-topic-no-one-knows");
  // Item 3 is the agent list, item 1 in it Bo, and item 5 the branch.
  EXPECT_EQ(wire.items[3].items[1].items[5], none());  // Bo has no branch
  Val ctx = sandbox::v0_1::context_val(plugin::Context{std::nullopt, ada});
  EXPECT_EQ(through_guest(w.context, ctx), ctx);
  EXPECT_EQ(ctx.items[0], none());
}

}  // namespace

namespace {

using sandbox::Value;
using host_test::i32s;

// The exports over a guest whose core functions the test plays: each call
// sees the core arguments, and answers what the test wrote into memory.
TEST(ComponentExports, ArgumentsGoInAndAnswersComeBackAsRecords) {
  host_test::BufferGuest g;
  std::vector<Value> seen;
  int post_returns = 0;
  std::uint32_t answer_at = 2048;
  component::CoreCall post = [&](const std::vector<Value>&) {
    ++post_returns;
    return Result<std::vector<Value>>(std::vector<Value>{});
  };
  // The lambda captures by reference, so this one export serves all three calls below: each writes
  // a new answer at 2048 first, and `seen` holds the arguments of the latest call only.
  sandbox::v0_1::CoreExport f{[&](const std::vector<Value>& args) {
                                seen = args;
                                return Result<std::vector<Value>>(i32s({answer_at}));
                              },
                              &post};
  // call-tool: err("no such tool") through the return pointer.
  g.mem[answer_at] = 1;
  // The case byte sits at 2048, the text's pointer at 2052 and its length at 2056, as the payload
  // is aligned to 4.
  std::uint32_t msg = g.put(3000, "no such tool");
  std::memcpy(g.mem.data() + answer_at + 4, &msg, 4);
  std::uint32_t len = 12;
  std::memcpy(g.mem.data() + answer_at + 8, &len, 4);
  auto tool = sandbox::v0_1::call_tool(g, f, "greet", "{}");
  ASSERT_TRUE(tool) << tool.error().text();
  // The outer result says whether the call itself worked; the inner one is the tool's own error,
  // so a refusal by the tool is still a successful call.
  ASSERT_FALSE(*tool);
  EXPECT_EQ(tool->error().text(), "no such tool");
  // Two strings, each flattened to a pointer and a length.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g.mem.data() + seen[0].bits), seen[1].bits), "greet");

  // render-panel: its 19 flat arguments arrive as one pointer to the tuple.
  g.mem[answer_at] = 4;
  plugin::Agent ada{"a1", "Ada", "claude", "idle", "/p", "main"};
  // The name takes 2, the optional project 3, and the optional agent 14: its case, five strings
  // and an optional branch. That makes 19, above the ABI's limit of 16 flat parameters, so they
  // are stored in memory instead.
  auto view = sandbox::v0_1::render_panel(g, f, "main", plugin::Context{"/p", ada});
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(*view, plugin::View{plugin::View::Empty{}});
  ASSERT_EQ(seen.size(), 1u);
  const auto& w = sandbox::v0_1::wit();
  auto args = component::load(g, *component::types::tuple({component::types::string(), w.context}),
                              std::uint32_t(seen[0].bits));
  ASSERT_TRUE(args) << args.error().text();
  EXPECT_EQ(args->items[1], sandbox::v0_1::context_val(plugin::Context{"/p", ada}));

  // run-command: toast("hi").
  g.mem[answer_at] = 1;
  msg = g.put(3100, "hi");
  std::memcpy(g.mem.data() + answer_at + 4, &msg, 4);
  len = 2;
  std::memcpy(g.mem.data() + answer_at + 8, &len, 4);
  auto outcome = sandbox::v0_1::run_command(g, f, "say", plugin::Context{});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(*outcome, plugin::Outcome{plugin::Outcome::Toast{"hi"}});
  // Once for each of the three calls, the tool's error included.
  EXPECT_EQ(post_returns, 3);
}

}  // namespace
