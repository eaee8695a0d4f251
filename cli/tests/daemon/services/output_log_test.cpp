// A dev server's log: how lines are classed, repeats, the memory bound, the
// file's rotation and reading the files back.
#include "cli/daemon/services/output_log.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using proto::LogLevel;
using services::OutputLog;
namespace output_log = services::output_log;

// A count of zero, "no" or "without" before the word makes it harmless, but "Errors: none" still
// counts as an error. ERR! matches in capitals only, and an error outranks a warning in the same
// line.
TEST(OutputLogClass, LinesAreClassedByTheirWords) {
  const struct {
    const char* text;
    LogLevel level;
  } cases[] = {
      {"No errors found", LogLevel::Info},
      {"Compiled with 0 errors", LogLevel::Info},
      {"Compiled without errors", LogLevel::Info},
      {"error: missing module", LogLevel::Error},
      {"Errors: none", LogLevel::Error},
      {"npm ERR! code ELIFECYCLE", LogLevel::Error},
      {"npm err! code elifecycle", LogLevel::Info},
      {"\u2716 build failed", LogLevel::Error},
      {"\u2717 test", LogLevel::Error},
      {"WARN deprecated", LogLevel::Warn},
      {"warning: unused", LogLevel::Warn},
      {"warn: this error", LogLevel::Error},
      {"Serving HTTP on 0.0.0.0 port 41000", LogLevel::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(c.level, output_log::classify(c.text)) << c.text;
}

// Only a line equal to the one just before it folds. The five pushes a, a, a, b, a give three
// entries with repeats 3, 1 and 1, and total counts entries, not pushes.
TEST(OutputLogMemory, RepeatsFoldAndTheRingKeepsTheNewest) {
  OutputLog log;
  output_log::push(log, 1, "a");
  output_log::push(log, 2, "a");
  output_log::push(log, 3, "a");
  output_log::push(log, 4, "b");
  output_log::push(log, 5, "a");
  ASSERT_EQ(3u, log.lines.size());
  EXPECT_EQ(3u, log.lines[0].repeat);
  EXPECT_EQ(1u, log.lines[2].repeat);
  EXPECT_EQ(3u, log.total);

  OutputLog full;
  for (int i = 0; i < 2000; ++i) output_log::push(full, 0, "line " + std::to_string(i));
  output_log::push(full, 0, "line 1999");
  EXPECT_EQ("line 0", full.lines.front().text);
  output_log::push(full, 0, "new");
  EXPECT_EQ(2000u, full.lines.size());
  EXPECT_EQ("line 1", full.lines.front().text);
  EXPECT_EQ("new", full.lines.back().text);
}

TEST(OutputLogFiles, TerminalOutputBecomesLinesThatOutliveTheDaemon) {
  test_support::TempDir dir{"voro-svc-log"};
  const fs::path folder = dir.path() / "svc";
  {
    OutputLog log;
    output_log::open(log, folder);
    // Colour codes are removed and \r\n ends a line once. A lone \r starts the line over, so 10%
    // is replaced by 100%.
    output_log::feed(log, "\x1b[32mready\x1b[0m in 20ms\r\nloading 10%\rloading 100%\npart", 7);
    // The last piece has no line end and becomes a line only here.
    output_log::finish(log, 8);
    ASSERT_EQ(3u, log.lines.size());
    EXPECT_EQ("ready in 20ms", log.lines[0].text);
    EXPECT_EQ("loading 100%", log.lines[1].text);
    EXPECT_EQ("part", log.lines[2].text);
  }
  OutputLog again;
  output_log::open(again, folder);
  ASSERT_EQ(3u, again.lines.size());
  EXPECT_EQ(7u, again.lines[0].ts);
  EXPECT_EQ("part", again.lines[2].text);
  // Lines read back count as already delivered.
  EXPECT_EQ(again.total, again.delivered);
}

TEST(OutputLogFiles, RefillReadsTheOlderFileFirstAndSkipsWhatDoesNotRead) {
  test_support::TempDir dir{"voro-svc-refill"};
  std::ofstream(dir.path() / "log.1") << "1\told\n";
  // The text begins after the first tab, so later tabs stay, and a line without one is skipped. A
  // time that is not a number, or is too big for 64 bits, reads as 0 and its line is kept.
  std::ofstream(dir.path() / "log") << "x\ttime not a number\tkept tab\r\nno tab here\n+5\tnew\n"
                                    << "99999999999999999999\ttoo big\n";
  OutputLog log;
  output_log::open(log, dir.path());
  ASSERT_EQ(4u, log.lines.size());
  EXPECT_EQ("old", log.lines[0].text);
  EXPECT_EQ(0u, log.lines[1].ts);
  EXPECT_EQ("time not a number\tkept tab", log.lines[1].text);
  EXPECT_EQ(5u, log.lines[2].ts);
  EXPECT_EQ(0u, log.lines[3].ts);
}

TEST(OutputLogFiles, ALogPastTwoMebibytesTurnsOver) {
  test_support::TempDir dir{"voro-svc-rotate"};
  // 2 * 1024 * 1024 is 2097152. A file of exactly that size is still added to; one byte more and
  // it becomes log.1.
  for (std::uintmax_t size : {std::uintmax_t{2097152}, std::uintmax_t{2097153}}) {
    fs::remove_all(dir.path() / "s");
    fs::create_directories(dir.path() / "s");
    {
      std::ofstream(dir.path() / "s" / "log") << "";
    }
    fs::resize_file(dir.path() / "s" / "log", size);
    OutputLog log;
    log.folder = dir.path() / "s";
    output_log::append(log, 1, "next");
    if (size == 2097152) {
      EXPECT_FALSE(fs::exists(dir.path() / "s" / "log.1"));
      // The size is looked at before the write, so the file may end above the limit. The added
      // line is 7 bytes: the digit, a tab, four letters and the line end.
      EXPECT_EQ(size + 7, fs::file_size(dir.path() / "s" / "log"));
    } else {
      EXPECT_EQ(size, fs::file_size(dir.path() / "s" / "log.1"));
      EXPECT_EQ(7u, fs::file_size(dir.path() / "s" / "log"));
    }
  }
}

}  // namespace
