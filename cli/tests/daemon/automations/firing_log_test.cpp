// The daemon's grouped firings: the order they were recorded in survives
// grouping and trimming, and a firing is found by its id wherever it is.
#include <gtest/gtest.h>

#include "cli/daemon/automations/firing_log.h"

namespace {

using automation::Firing;
using automations::FiringLog;

Firing firing(const char* id, const char* rule, const char* project, std::uint64_t at) {
  Firing f;
  f.id = id;
  f.rule = rule;
  f.at = at;
  f.event.project = project;
  return f;
}

std::string ids(const FiringLog& log) {
  std::string out;
  for (const Firing& f : log.flat()) out += f.id + " ";
  return out;
}

TEST(FiringLog, TrimmingKeepsTheNewestOfTheRuleAcrossTheFormsOfItsProject) {
  FiringLog log;
  log.assign({firing("a1", "r", "/p", 5), firing("b1", "s", "/p", 6), firing("a2", "r", "/p/", 7),
              firing("c1", "r", "/q", 8), firing("a3", "r", "/p", 9)});
  log.trim(log.projects("/p"), "r", 2);
  EXPECT_EQ("b1 a2 c1 a3 ", ids(log));
  log.trim(log.projects("/p/"), "r", 0);
  EXPECT_EQ("b1 c1 ", ids(log));
  EXPECT_EQ(2u, log.size());
  log.append(firing("a4", "r", "/p", 10));
  log.trim_all(1);
  EXPECT_EQ("b1 c1 a4 ", ids(log));
}

TEST(FiringLog, FindsByIdWhereverTheFiringIs) {
  FiringLog log;
  // "d" is held twice, as only a file put together by hand can hold it.
  log.assign({firing("d", "r", "/p", 1), firing("x", "r", "/p", 2), firing("d", "s", "/p/", 3),
              firing("y", "s", "/q", 4)});
  ASSERT_NE(nullptr, log.find("d", "/p", "r"));
  EXPECT_EQ("r", log.find("d", "/p", "r")->rule);
  EXPECT_EQ("s", log.find("d", "/p", "s")->rule) << "under the other form of the project";
  log.trim(log.projects("/p"), "r", 1);
  ASSERT_NE(nullptr, log.find("d", "/p", "r"));
  EXPECT_EQ("s", log.find("d", "/p", "r")->rule) << "found outside the rule named";
  ASSERT_NE(nullptr, log.find("y", "/p", "r"));
  EXPECT_EQ("/q", log.find("y")->event.project);
  EXPECT_TRUE(log.erase_if([](const Firing& f) { return f.event.project == "/q"; }));
  EXPECT_FALSE(log.erase_if([](const Firing& f) { return f.event.project == "/q"; }));
  EXPECT_EQ(nullptr, log.find("y"));
  EXPECT_EQ(nullptr, log.find("y", "/q", "s"));
  EXPECT_EQ("x d ", ids(log));
}

}  // namespace
