// Values crossing the boundary through a real guest, the echo fixture,
// both ways: what the host lowers comes back lifted, and answers laid out
// byte by byte in the guest's memory are read as the canonical ABI says or
// refused naming what is wrong. The same rows run through jco's transpile
// of the same component under Node, a second implementation, with the
// same results.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/runner.h"
#include "plugin-host/tests/fixtures.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

// An answer laid out in the guest's memory from 1024, where the echo
// fixture decodes it: the pointer to the answer first.
class Image {
 public:
  static constexpr std::uint32_t kBase = 1024;
  explicit Image(std::uint32_t answer_offset = 8) { u32(kBase + answer_offset), pad(kBase + answer_offset); }

  std::uint32_t here() const { return kBase + static_cast<std::uint32_t>(bytes_.size()); }
  Image& u8(std::uint8_t v) { return put(v, 1); }
  Image& u32(std::uint64_t v) { return put(v, 4); }
  Image& u64(std::uint64_t v) { return put(v, 8); }
  Image& text(std::string_view s) { bytes_ += s; return *this; }
  // Zeros up to the address `at`.
  Image& pad(std::uint32_t at) {
    while (here() < at) bytes_.push_back('\0');
    return *this;
  }
  std::string hex() const;

 private:
  Image& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }
  std::string bytes_;
};

std::string hex_of(std::string_view bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

std::string Image::hex() const { return hex_of(bytes_); }

// A result<string, string> at 1032 with its case and text at 1048.
std::string tool_answer(std::uint8_t c, std::uint64_t ptr, std::uint64_t len, std::string_view text) {
  return Image().u8(c).pad(1036).u32(ptr).u32(len).pad(1048).text(text).hex();
}

// A view of one list item of `tone`, at 1032.
std::string list_of_tone(std::uint8_t tone) {
  Image i;
  i.u8(0).pad(1036).u32(1048).u32(1);  // list: one item at 1048
  i.pad(1048).u32(1100).u32(1);         // title "a" at 1100
  i.pad(1080).u8(tone);                 // detail and badge none, then the tone
  return i.pad(1100).text("a").hex();
}

// A chart of one series whose values are -0, none and a NaN.
std::string chart() {
  Image i;
  i.u8(3).pad(1036);                                     // view case chart, its payload at 1036
  i.u8(0).pad(1040).u32(1200).u32(3).u32(1232).u32(1);  // bar; labels at 1200; one series at 1232
  i.pad(1200).u32(1260).u32(1).u32(1261).u32(1).u32(1262).u32(1);  // labels "x" "y" "z"
  i.pad(1232).u32(1263).u32(1).u32(1264).u32(3);       // series "s", values at 1264
  i.pad(1260).text("xyzs").pad(1264);
  i.u8(1).pad(1272).u64(std::bit_cast<std::uint64_t>(-0.0));
  i.u8(0).pad(1288).u64(0);
  return i.u8(1).pad(1304).u64(0x7ff8000000000123ull).hex();
}

struct Row {
  const char* what;
  std::string op;  // tool, panel, command, event
  std::string name;
  std::string text;
  std::string want;  // the summary, or "fail"
  std::string names = {};  // what a failure's sentence names
  bool jco = true;         // jco reads it too (it does not check alignment)
};

std::vector<Row> rows() {
  const std::string five_mib(5u << 20, 'x');
  return {
      {"empty string", "tool", "echo", "", "ok:"},
      {"string of 2, 3 and 4 bytes", "tool", "echo", "é€😀", "ok:é€😀"},
      {"5 MiB string", "tool", "echo", five_mib, "ok:" + five_mib},
      {"ok case", "tool", "image", tool_answer(0, 1048, 2, "hi"), "ok:hi"},
      {"err case", "tool", "image", tool_answer(1, 1048, 2, "no"), "err:no"},
      {"result case 2", "tool", "image", tool_answer(2, 1048, 2, "hi"), "fail", "invalid case 2"},
      {"invalid UTF-8", "tool", "image", tool_answer(0, 1048, 2, "\xc3\x28"), "fail", "not valid UTF-8"},
      {"one byte past memory", "tool", "image", tool_answer(0, 131071, 2, ""), "fail", "outside memory"},
      {"length 2^32-1", "tool", "image", tool_answer(0, 1048, 0xffffffffu, ""), "fail", "outside memory"},
      {"tone 1", "panel", list_of_tone(1), "", "list:a|1"},
      {"tone 4", "panel", list_of_tone(4), "", "fail", "invalid case 4"},
      {"view case 5", "panel", Image().u8(5).hex(), "", "fail", "invalid case 5"},
      {"empty view", "panel", Image().u8(4).hex(), "", "empty"},
      // -0 keeps its sign; the NaN is lifted with its payload (the ABI
      // table reads it raw), then the view's clamp makes it none.
      {"NaN and -0", "panel", chart(), "", "chart:s=8000000000000000,none,none"},
      {"misaligned view", "panel", Image(9).u8(4).hex(), "", "fail", "misaligned return pointer 1033", false},
      {"toast", "command", Image().u8(1).pad(1036).u32(1048).u32(1).pad(1048).text("x").hex(), "", "toast:x"},
      {"shown view", "command", Image().u8(2).pad(1036).u8(4).hex(), "", "show:empty"},
      {"outcome case 6", "command", Image().u8(6).hex(), "", "fail", "invalid case 6"},
      {"at 0", "event", "0", "", "at=0000000000000000"},
      {"at 2^64-1", "event", "18446744073709551615", "", "at=ffffffffffffffff"},
  };
}

std::string bits(const std::optional<double>& v) {
  if (!v) return "none";
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(*v)));
  return b;
}

std::string summary(const plugin::View& v) {
  if (const auto* list = v.get_if<plugin::View::List>()) {
    std::string out = "list:";
    for (const plugin::Item& i : list->items) out += i.title + "|" + std::to_string(static_cast<int>(i.tone));
    return out;
  }
  if (const auto* chart = v.get_if<plugin::View::Chart>()) {
    std::string out = "chart:";
    for (const show::Series& s : chart->series) {
      out += s.name + "=";
      for (std::size_t k = 0; k < s.values.size(); ++k) out += (k ? "," : "") + bits(s.values[k]);
    }
    return out;
  }
  if (v.get_if<plugin::View::Empty>()) return "empty";
  return "other";
}

std::string summary(const plugin::Outcome& o) {
  if (const auto* t = o.get_if<plugin::Outcome::Toast>()) return "toast:" + t->text;
  if (const auto* s = o.get_if<plugin::Outcome::Show>()) return "show:" + summary(s->view);
  if (o.get_if<plugin::Outcome::Done>()) return "done";
  return "other";
}

// The row through the host; `failure` receives the sentence of a failed call.
std::string through_host(host_test::Component& echo, const Row& row, std::string* failure) {
  plugin::Context ctx;
  ctx.project = "voro";
  if (row.op == "tool") {
    sandbox::ToolAnswer a = echo.plugin->call_tool(row.name, row.text);
    if (a.kind == sandbox::ToolAnswer::Kind::failure) *failure = a.text;
    return a.kind == sandbox::ToolAnswer::Kind::output ? "ok:" + a.text
           : a.kind == sandbox::ToolAnswer::Kind::tool_error ? "err:" + a.text
                                                             : "fail";
  }
  if (row.op == "panel") {
    auto v = echo.plugin->render_panel(row.name, ctx);
    if (!v) *failure = v.error().text();
    return v ? summary(*v) : "fail";
  }
  if (row.op == "command") {
    auto o = echo.plugin->run_command(row.name, ctx);
    if (!o) *failure = o.error().text();
    return o ? summary(*o) : "fail";
  }
  plugin::EventData event;
  event.topic = "t";
  event.at = std::stoull(row.name);
  event.project = "p";
  Status done = echo.plugin->on_event(event);
  if (!done) *failure = done.error().text();
  std::lock_guard<std::mutex> lock(echo.plugin->shared().kv_mu);
  auto at = echo.plugin->shared().kv.get("at");
  return done ? "at=" + hex_of(at.value_or("")) : "fail";
}

TEST(Echo, EveryRowCrossesARealGuestAsTheCanonicalAbiSays) {
  host_test::Component echo("echo", "Echo");
  ASSERT_TRUE(echo.plugin) << echo.failure;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    std::string failure;
    std::string got = through_host(echo, row, &failure);
    EXPECT_EQ(got.substr(0, 200), row.want.substr(0, 200));
    EXPECT_EQ(got.size(), row.want.size());
    if (row.want == "fail") {
      EXPECT_EQ(failure.rfind("Echo failed: ", 0), 0u) << failure;
      EXPECT_NE(failure.find(row.names), std::string::npos) << failure;
    }
  }
  EXPECT_EQ(echo.plugin->calls_in_flight(), 0);
}

TEST(Echo, JcosTranspileUnderNodeGivesTheSameRows) {
  host_test::Component echo("echo", "Echo");
  ASSERT_TRUE(echo.plugin) << echo.failure;
  test_support::TempDir work("voro-jco");
  nlohmann::json list = nlohmann::json::array();
  std::vector<std::string> want;
  for (const Row& row : rows()) {
    if (!row.jco) continue;
    nlohmann::json r = {{"op", row.op}, {"name", row.name}, {"text", row.text}};
    if (row.op == "panel" || row.op == "command") r["text"] = row.name;
    if (row.op == "event") r["at"] = row.name;
    list.push_back(r);
    std::string failure;
    want.push_back(through_host(echo, row, &failure));
  }
  std::ofstream(work.path() / "rows.json") << list.dump();
  runner::Command c;
  c.program = VORO_NODE;
  c.args = {VORO_JCO_ECHO, VORO_WASM_TOOLS, (host_test::fixture_dir("echo") / "plugin.wasm").string(),
            (work.path() / "out").string(), (work.path() / "rows.json").string()};
  c.timeout = 120s;
  auto ran = runner::run(c);
  ASSERT_TRUE(ran) << ran.error().text();
  ASSERT_EQ(ran->code, 0) << ran->err;
  auto got = nlohmann::json::parse(ran->out).get<std::vector<std::string>>();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << list[i]["op"] << " row " << i;
}

}  // namespace
