// The window command's own rules: answer lines, options, frame sizes,
// modifiers and the tree walk's limits, on a synthetic element source.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <nlohmann/json.hpp>

#include "desktop-helper/ax_tree.h"
#include "desktop-helper/platform/linux/x11.h"
#include "desktop-helper/window.h"

namespace {

using nlohmann::json;
namespace wc = window_command;

TEST(WindowCommandLines, KeysComeSortedAfterTheKind) {
  EXPECT_EQ(wc::line("access", {{"screen", true}, {"accessibility", false}}),
            R"({"t":"access","accessibility":false,"screen":true})");
  EXPECT_EQ(wc::line("shot", {{"w", 10}, {"path", "a\"b.jpg"}, {"h", 20.0}}),
            R"({"t":"shot","h":20.0,"path":"a\"b.jpg","w":10})");
  EXPECT_EQ(wc::line("tree", {{"root", {{"role", "AXWindow"}, {"c", json::array()}}}}),
            R"({"t":"tree","root":{"c":[],"role":"AXWindow"}})");
}

TEST(WindowCommandOptions, TargetsReadStandardIntegers) {
  struct Case {
    wc::Args args;
    bool ok;
    std::int32_t pid;
    std::uint32_t window;
  };
  const Case cases[] = {
      {{"--pid", "+12", "--window", "7"}, true, 12, 7},
      {{"--window", "4294967295", "--pid", "-3"}, true, -3, 4294967295u},
      {{"--pid", "12x", "--window", "7"}, false, 0, 0},
      {{"--pid", "12", "--window", "-1"}, false, 0, 0},
      {{"--pid", "12", "--window", "4294967296"}, false, 0, 0},
      {{"--window", "7", "--pid"}, false, 0, 0},
      {{"--pid", " 1", "--window", "7"}, false, 0, 0},
      {{"--pid", "++1", "--window", "7"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<wc::Target> t = wc::target(c.args);
    ASSERT_EQ(t.has_value(), c.ok) << c.args[1];
    if (t) {
      EXPECT_EQ(t->pid, c.pid);
      EXPECT_EQ(t->window, c.window);
    }
  }
}

TEST(WindowCommandFrames, FitNeverEnlargesAndKeepsSidesEven) {
  struct Case {
    double w, h, bw, bh;
    int ow, oh;
  };
  const Case cases[] = {
      {2880, 1800, 1440, 1440, 1440, 900}, {800, 601, 4000, 4000, 800, 602}, {800, 600, 0, 0, 800, 600},
      {0, 0, 100, 100, 2, 2},              {800, 600, 400, 0, 800, 600},     {1, 1, 100, 100, 2, 2},
      {1000, 500, 400, 300, 400, 200},
  };
  for (const Case& c : cases) {
    wc::Size s = wc::fit(c.w, c.h, c.bw, c.bh);
    EXPECT_EQ(s.w, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(s.h, c.oh) << c.w << "x" << c.h;
  }
  EXPECT_EQ(wc::fps(std::string("0")), 1);
  EXPECT_EQ(wc::fps(std::string("-5")), 1);
  EXPECT_EQ(wc::fps(std::string("60")), 30);
  EXPECT_EQ(wc::fps(std::string("x")), 8);
  EXPECT_EQ(wc::fps(std::nullopt), 8);
}

TEST(WindowCommandValues, ModifiersRoundingAndTexts) {
  const json both = json::array({"cmd", "shift"});
  EXPECT_EQ(wc::flags(&both), 0x120000u);
  const json odd = json::array({"hyper", "Cmd"});
  EXPECT_EQ(wc::flags(&odd), 0u);
  EXPECT_EQ(wc::round1(12.25), 12.3);
  EXPECT_EQ(wc::round1(-0.05), -0.1);
  const json yes = true;
  EXPECT_EQ(wc::number(&yes), 1.0);
  const json text = "3";
  EXPECT_EQ(wc::number(&text), 0.0);
  EXPECT_EQ(wc::clip("ação"), "ação");
  const std::string long_text = wc::clip(std::string(900, 'a'));
  EXPECT_EQ(long_text, std::string(400, 'a') + "…");
  // A cluster of a letter and its accent counts once and is never split.
  std::string accents;
  for (int i = 0; i < 450; ++i) accents += "e\xCC\x81";
  EXPECT_EQ(wc::clip(accents).size(), 400 * 3 + 3);
}

TEST(WindowKeys, TheMacKeyCodesPressTheSameKeysHere) {
  const std::pair<unsigned, unsigned long> keys[] = {
      {0, XK_a},       {1, XK_s},      {12, XK_q},    {29, XK_0},        {36, XK_Return}, {48, XK_Tab},
      {49, XK_space},  {51, XK_BackSpace}, {53, XK_Escape}, {117, XK_Delete}, {115, XK_Home}, {119, XK_End},
      {116, XK_Prior}, {121, XK_Next}, {122, XK_F1}, {111, XK_F12},     {123, XK_Left},  {124, XK_Right},
      {125, XK_Down},  {126, XK_Up},   {76, XK_KP_Enter},
  };
  for (const auto& [code, sym] : keys) EXPECT_EQ(x11::keysym_of(code), sym) << code;
  EXPECT_EQ(x11::keysym_of(54), XK_Super_R);
  for (unsigned missing : {10u, 52u, 63u, 200u, 65535u}) EXPECT_EQ(x11::keysym_of(missing), 0u) << missing;
}

// A tree of numbered elements: each element's children are given by a
// function of its number.
class Synthetic : public ax_tree::Source {
 public:
  explicit Synthetic(std::function<std::vector<int>(int)> kids) : kids_(std::move(kids)) {}
  void read(const ax_tree::Ref& element, json& node) override {
    node["role"] = "AXGroup";
    node["id"] = std::to_string(*static_cast<int*>(element.get()));
    ++reads;
  }
  std::vector<ax_tree::Ref> children(const ax_tree::Ref& element, const json&) override {
    std::vector<ax_tree::Ref> out;
    for (int k : kids_(*static_cast<int*>(element.get()))) out.push_back(std::make_shared<int>(k));
    return out;
  }
  int reads = 0;

 private:
  std::function<std::vector<int>(int)> kids_;
};

int count(const json& node) {
  int n = 1;
  if (node.contains("c")) {
    for (const json& c : node["c"]) n += count(c);
  }
  return n;
}

int depth(const json& node) {
  int d = 0;
  if (node.contains("c")) {
    for (const json& c : node["c"]) d = std::max(d, 1 + depth(c));
  }
  return d;
}

TEST(WindowTreeWalk, ThreeThousandElementsAreCutAtTheBudget) {
  // A root with 30 groups of 100 elements each: 3031 elements.
  Synthetic source([](int n) {
    std::vector<int> out;
    if (n == 0) for (int i = 1; i <= 30; ++i) out.push_back(i);
    if (n >= 1 && n <= 30) for (int i = 0; i < 100; ++i) out.push_back(1000 + n * 100 + i);
    return out;
  });
  json root;
  bool cut = false;
  ax_tree::walk(source, std::make_shared<int>(0), root, cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(count(root), ax_tree::kMaxNodes);
  EXPECT_EQ(source.reads, ax_tree::kMaxNodes);
  EXPECT_EQ(root["c"][0]["c"][0]["id"], "1100");  // depth first, in order
}

TEST(WindowTreeWalk, DeepChainsStopAtFortyLevelsWithoutCutting) {
  Synthetic source([](int n) { return n < 100 ? std::vector<int>{n + 1} : std::vector<int>{}; });
  json root;
  bool cut = true;
  ax_tree::walk(source, std::make_shared<int>(0), root, cut);
  EXPECT_FALSE(cut);
  EXPECT_EQ(depth(root), ax_tree::kMaxDepth);
  Synthetic small([](int n) { return n == 0 ? std::vector<int>{1, 2} : std::vector<int>{}; });
  ax_tree::walk(small, std::make_shared<int>(0), root, cut);
  EXPECT_FALSE(cut);
  EXPECT_EQ(count(root), 3);
  EXPECT_FALSE(root["c"][0].contains("c"));
}

}  // namespace
