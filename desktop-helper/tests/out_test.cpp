/*
 * Checks the lines of JSON that the helper prints: their layout, how values are encoded, how input
 * is accepted, and that several threads can print at once. The first tests compare strings in
 * memory. The last one sends the process's standard output through a pipe and parses what arrives.
 */
#include "desktop-helper/out.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>


namespace {

using helper::Json;
namespace jt = helper::json_text;
namespace out = helper::out;

TEST(HelperLine, KindFirstPairsInOrderAbsentIsNull) {
  EXPECT_EQ(out::line("x"), R"({"t":"x"})");
  // The pairs of a line keep the order given, b before a, unlike the keys of a JSON object, which
  // come out sorted.
  EXPECT_EQ(out::line("k", {{"b", 1}, {"a", Json()}}), R"({"t":"k","b":1,"a":null})");
}

TEST(HelperJson, EncodesByTheHelpersRules) {
  struct Case {
    Json value;
    std::string want;
  };
  // Whole doubles keep their ".0", so a reader can tell them from integers. JSON has no NaN or
  // infinity, so both become null.
  const Case cases[] = {
      {Json::object({{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})"},
      {0.0, "0.0"},
      {2.5, "2.5"},
      {1440.0, "1440.0"},
      {3, "3"},
      {-7, "-7"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {Json::array({true, false, nullptr, "a"}), R"([true,false,null,"a"])"},
      {"\n\t\"\\\x01\xC3\xA9/", "\"\\n\\t\\\"\\\\\\u0001\xC3\xA9/\""},
      {"", "\"\""},
      // Stray bytes never make a line invalid.
      {std::string("a\xFF"), "\"a\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jt::encode(c.value), c.want) << c.want;
}

TEST(HelperJson, DoublesReadBackExactly) {
  // Exact equality is intended: the text must carry enough digits to restore the same double.
  for (double d : {0.1, 1.0 / 3.0, 1e-7, 123456789.125, 1e300, -2.5e-300, 0.000012}) {
    std::string text = jt::encode(d);
    EXPECT_EQ(Json::parse(text).get<double>(), d) << text;
  }
}

// Strict JSON is required, so trailing commas and comments are refused, as are arrays at the top
// level.
TEST(HelperJson, ObjectOnlyForAnObject) {
  EXPECT_TRUE(jt::object("{}"));
  EXPECT_TRUE(jt::object(R"({"a":[1,2]})"));
  EXPECT_FALSE(jt::object("[1,2]"));
  EXPECT_FALSE(jt::object("{bad"));
  EXPECT_FALSE(jt::object(R"({"a":1,})"));
  EXPECT_FALSE(jt::object("{/*c*/}"));
  EXPECT_FALSE(jt::object(""));
}

}  // namespace

namespace {

using helper::Json;
namespace out = helper::out;

// Lines of concurrent writers arrive whole. Standard output is a pipe for
// the length of the writes, and each line is longer than the pipe writes at
// once, so a line written in pieces without the lock would be cut by others.
TEST(HelperLine, ConcurrentLinesNeverInterleave) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Empties stdio's buffer before the switch, so earlier test output does not end up in the pipe.
  std::fflush(stdout);
  int saved = ::dup(1);
  ASSERT_GE(saved, 0);
  std::string received;
  // Must read while the writers run, because a full pipe would block them for good. It ends when
  // read() returns 0, which takes the closing of every write end.
  std::thread reader([&] {
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, std::size_t(n));
    }
  });
  ::dup2(pipe_fds[1], 1);
  ::close(pipe_fds[1]);
  // Each writer has its own letter and length, so a mixed line shows: writer 2 sends PIPE_BUF +
  // 126 times 'c'.
  auto padding = [](int w) { return std::string(std::size_t(PIPE_BUF) + 100 + 13 * w, char('a' + w)); };
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([w, &padding] {
      const std::string p = padding(w);
      for (int i = 0; i < 10000; ++i) out::emit("n", {{"w", w}, {"i", i}, {"p", p}});
    });
  }
  // The writers must finish before standard output is restored, or their last lines would miss the
  // pipe.
  for (std::thread& t : writers) t.join();
  ::dup2(saved, 1);
  ::close(saved);
  // Joined after the restore, which closes the last write end; before it, the reader would wait
  // forever.
  reader.join();
  ::close(pipe_fds[0]);
  std::map<int, int> next;
  int count = 0;
  std::size_t start = 0;
  while (start < received.size()) {
    std::size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    Json value = Json::parse(received.substr(start, end - start), nullptr, false);
    start = end + 1;
    ASSERT_FALSE(value.is_discarded()) << "line " << count;
    const int w = value["w"].get<int>();
    // Each writer's lines must arrive in the order sent; the map starts every counter at 0.
    EXPECT_EQ(value["i"].get<int>(), next[w]++);
    EXPECT_EQ(value["p"].get<std::string>(), padding(w));
    ++count;
  }
  // Four writers with 10000 lines each, so a lost line fails as well.
  EXPECT_EQ(count, 40000);
}

}  // namespace
