// The output journal on its own: what is appended reads back at its
// positions, a damaged end is cut, a trim keeps what the marks do not cover,
// and a recording is brought up to the journal with every byte once.
#include "cli/daemon/journal/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/recording/recording.h"
#include "cli/tests/daemon/journal/cast_text.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using journal::Contents;
using journal::Journal;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}


unsigned mode_of(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mode & 0777;
}

class JournalFile : public ::testing::Test {
 protected:
  std::shared_ptr<Journal> fresh() {
    auto made = Journal::create(dir_.path(), Contents{}, 0);
    EXPECT_TRUE(made) << made.error().text();
    return *made;
  }
  fs::path file() const { return dir_.path() / journal::kFileName; }

  test_support::TempDir dir_{"voro-journal"};
};

TEST_F(JournalFile, ReadsBackEveryAppendAtItsPositionWithTheLastMarks) {
  auto j = fresh();
  j->append("hello ");
  j->mark_screen(journal::screen_mark(6, "screen one"));
  j->append("world");
  j->mark_cast({11, 500, 2.5, 1000});
  j->append("!");
  EXPECT_EQ(12u, j->end());
  EXPECT_EQ(0600u, mode_of(file()));

  Contents c = journal::read(dir_.path());
  EXPECT_EQ(12u, c.end);
  EXPECT_EQ("hello world!", c.bytes_from(0));
  EXPECT_EQ("orld!", c.bytes_from(7));
  ASSERT_TRUE(c.cast);
  EXPECT_EQ(11u, c.cast->pos);
  EXPECT_EQ(500u, c.cast->size);
  EXPECT_EQ(2.5, c.cast->time);
  EXPECT_EQ(std::optional<std::uint64_t>(6), c.screen_position("screen one"));
  EXPECT_EQ(std::nullopt, c.screen_position("another screen"));
  EXPECT_EQ(fs::file_size(file()), c.valid_size);
}

TEST_F(JournalFile, ADamagedEndCountsAsFarAsItGoes) {
  auto j = fresh();
  j->append("first ");
  j->append("second");
  j.reset();
  const std::string whole = read_file(file());
  // A write cut short: the second record's last two bytes are missing.
  write_file(file(), whole.substr(0, whole.size() - 2));
  Contents cut = journal::read(dir_.path());
  EXPECT_EQ("first seco", cut.bytes_from(0));
  EXPECT_EQ(32u + 6u, cut.valid_size);
  // A head that does not check ends the journal there.
  std::string flipped = whole;
  flipped[32 + 6 + 20] ^= 1;
  write_file(file(), flipped);
  EXPECT_EQ("first ", journal::read(dir_.path()).bytes_from(0));
  // Garbage only.
  write_file(file(), "not a journal at all, not at all");
  EXPECT_EQ(0u, journal::read(dir_.path()).end);
}

// A daemon killed between a read of the terminal and its journal write:
// the read went into the landing, and the next start takes in what of it
// the journal lacks, once.
TEST_F(JournalFile, ALandedReadTheJournalLacksIsTakenInOnce) {
  struct Case {
    const char* name;
    std::size_t appended;  // how much of the read reached the journal
    std::string read;      // what the read put into the landing
    std::string taken;     // what the next start finds after "before "
  };
  const Case cases[] = {
      {"none of it", 0, "lost line\n", "lost line\n"},
      {"half of it", 4, "lost line\n", " line\n"},
      {"all of it", 10, "lost line\n", ""},
      {"nothing read", 0, "", ""},
      {"a NUL inside stays, trailing ones go", 0, std::string("a\0b\0\0", 5), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto j = fresh();
      j->append("before ");
      j->landed(0);
      std::span<char> landing = j->landing();
      ASSERT_EQ(journal::kLandingSize, landing.size());
      std::copy(c.read.begin(), c.read.end(), landing.begin());
      j->append(std::string_view(c.read).substr(0, c.appended));
    }
    EXPECT_EQ(0600u, mode_of(dir_.path() / journal::kLandingName));
    Contents found = journal::read(dir_.path());
    ASSERT_TRUE(journal::take_landing(dir_.path(), found));
    EXPECT_EQ("before " + c.read.substr(0, c.appended) + c.taken, found.bytes_from(0));
    // Read back from the file, and taken again: nothing twice.
    Contents again = journal::read(dir_.path());
    ASSERT_TRUE(journal::take_landing(dir_.path(), again));
    EXPECT_EQ(found.bytes_from(0), again.bytes_from(0));
  }
}

// Once the reader is done with a read, the landing holds nothing for the next
// start; a landing past the journal's end has no place in the output.
TEST_F(JournalFile, ALandingDoneWithOrPastTheEndGivesNothing) {
  {
    auto j = fresh();
    std::span<char> landing = j->landing();
    const std::string read = "kept and fed";
    std::copy(read.begin(), read.end(), landing.begin());
    j->append(read);
    j->landed(read.size());
    j->landing();
  }
  Contents found = journal::read(dir_.path());
  ASSERT_TRUE(journal::take_landing(dir_.path(), found));
  EXPECT_EQ("kept and fed", found.bytes_from(0));

  Contents behind;
  behind.end = 3;
  behind.chunks.push_back({0, 0, "abc"});
  {
    auto j = Journal::create(dir_.path(), behind, 0);
    ASSERT_TRUE(j);
    (*j)->append("de");
    (*j)->landing()[0] = 'x';
  }
  // A journal write failed: the position went on past what is on file.
  Contents short_of_it;
  short_of_it.end = 3;
  short_of_it.chunks.push_back({0, 0, "abc"});
  ASSERT_TRUE(journal::take_landing(dir_.path(), short_of_it));
  EXPECT_EQ("abc", short_of_it.bytes_from(0));
}

TEST_F(JournalFile, ScreenPositionWithoutMarksIsTheFirstByte) {
  Contents c;
  c.chunks.push_back({40, 0, "abc"});
  c.end = 43;
  EXPECT_EQ(std::optional<std::uint64_t>(40), c.screen_position("whatever screen.bin holds"));
  // The last matching mark wins: the same screen saved twice covers the later position.
  c.screens = {journal::screen_mark(10, "s"), journal::screen_mark(20, "t"), journal::screen_mark(30, "s")};
  EXPECT_EQ(std::optional<std::uint64_t>(30), c.screen_position("s"));
  EXPECT_EQ(std::optional<std::uint64_t>(20), c.screen_position("t"));
}

TEST_F(JournalFile, ATrimKeepsWhatTheLaggingMarkLacksAndPositionsGoOn) {
  auto j = fresh();
  for (int i = 0; i < 100; ++i) j->append("chunk " + std::to_string(i) + ";");
  const std::uint64_t before = j->end();
  const std::string all = journal::read(dir_.path()).bytes_from(0);
  j->mark_cast({300, 10, 1, 1});
  j->mark_screen(journal::screen_mark(before, "screen"));
  j->trim();
  Contents c = journal::read(dir_.path());
  EXPECT_EQ(before, c.end);
  ASSERT_FALSE(c.chunks.empty());
  EXPECT_LE(c.chunks.front().pos, 300u);
  EXPECT_EQ(all.substr(300), c.bytes_from(300));
  EXPECT_EQ(std::optional<std::uint64_t>(before), c.screen_position("screen"));

  // Appends after the trim go on at the same positions.
  j->append("tail");
  EXPECT_EQ(all.substr(300) + "tail", journal::read(dir_.path()).bytes_from(300));

  // Once both marks reach the end, only the marks stay.
  j->mark_cast({before + 4, 20, 2, 2});
  j->mark_screen(journal::screen_mark(before + 4, "screen 2"));
  j->trim();
  c = journal::read(dir_.path());
  EXPECT_TRUE(c.chunks.empty());
  EXPECT_EQ(before + 4, c.end);
  EXPECT_LT(fs::file_size(file()), 200u);
  EXPECT_FALSE(fs::exists(dir_.path() / "output.journal.tmp"));
}

TEST_F(JournalFile, ATrimOfMegabytesLetsTheReaderAppendMeanwhileAndKeepsAll) {
  auto j = fresh();
  std::string all;
  auto add = [&](int i) {
    const std::string chunk = std::to_string(i) + std::string(4000, static_cast<char>('a' + i % 26)) + ";";
    j->append(chunk);
    all += chunk;
  };
  int n = 0;
  for (; n < 2000; ++n) add(n);  // 8 MB
  j->mark_cast({10, 10, 1, 1});
  j->mark_screen(journal::screen_mark(10, "screen"));
  std::atomic<bool> trimmed{false};
  std::thread trim([&] {
    j->trim();
    trimmed = true;
  });
  // The reader goes on during the trim; the last appends may come after it.
  while (!trimmed || n < 2100) add(n++);
  trim.join();
  j->mark_cast({20, 20, 2, 2});
  add(n++);

  Contents c = journal::read(dir_.path());
  EXPECT_EQ(all.size(), c.end);
  EXPECT_EQ(all.substr(10), c.bytes_from(10));
  ASSERT_TRUE(c.cast);
  EXPECT_EQ(20u, c.cast->pos);
  EXPECT_EQ(std::optional<std::uint64_t>(10), c.screen_position("screen"));
  EXPECT_FALSE(fs::exists(dir_.path() / "output.journal.tmp"));
}

TEST_F(JournalFile, ASaveIsDueOncePerBound) {
  auto j = fresh();
  const std::string mib(1 << 20, 'x');
  int due = 0;
  for (int i = 0; i < 9; ++i) {
    j->append(mib);
    if (j->save_due()) ++due;
  }
  EXPECT_EQ(2, due);
}

TEST_F(JournalFile, AHolderTailIsTakenOnce) {
  auto j = fresh();
  j->append("before ");
  j.reset();
  Contents c = journal::read(dir_.path());
  ASSERT_TRUE(journal::take_tail(dir_.path(), c, "the tail"));
  ASSERT_TRUE(journal::take_tail(dir_.path(), c, "the tail"));
  EXPECT_EQ("before the tail", c.bytes_from(0));
  Contents again = journal::read(dir_.path());
  EXPECT_EQ("before the tail", again.bytes_from(0));
  ASSERT_TRUE(journal::take_tail(dir_.path(), again, "the tail"));
  EXPECT_EQ("before the tail", journal::read(dir_.path()).bytes_from(0));

  // Cut short while it was taken: taken again, whole.
  const std::string whole = read_file(file());
  write_file(file(), whole.substr(0, whole.size() - 2));
  Contents cut = journal::read(dir_.path());
  EXPECT_EQ("before ", cut.bytes_from(0));
  ASSERT_TRUE(journal::take_tail(dir_.path(), cut, "the tail"));
  EXPECT_EQ("before the tail", journal::read(dir_.path()).bytes_from(0));
}

class CastRecovery : public JournalFile {
 protected:
  fs::path cast() const { return dir_.path() / record::kFileName; }
  record::NoMasking none_;
};

TEST_F(CastRecovery, CutsWhatNoMarkAccountsForAndAppendsEachByteOnce) {
  const std::string header = "{\"version\":2,\"width\":80,\"height\":24}\n";
  const std::string counted = "[0.5,\"o\",\"one \"]\n";
  // The recorder wrote "two " too, then died before it could say so.
  write_file(cast(), header + counted + "[0.9,\"o\",\"two \"]\n");
  journal::CastMark mark{4, header.size() + counted.size(), 0.5, 10'000};
  std::vector<journal::Chunk> chunks = {{4, 10'400, "two "}, {8, 12'000, "three \xE2\x82"}};

  auto live = journal::recover_cast(dir_.path(), mark, chunks, none_, false);
  ASSERT_TRUE(live) << live.error().text();
  EXPECT_EQ("one two three ", cast_text::output(cast()));
  // The cut euro sign waits for the next recorder.
  EXPECT_EQ("\xE2\x82", live->carry);
  EXPECT_EQ(8u + 6u, live->mark.pos);
  EXPECT_EQ(fs::file_size(cast()), live->mark.size);
  EXPECT_NE(std::string::npos, read_file(cast()).find("[0.9,\"o\",\"two \"]"));
  EXPECT_NE(std::string::npos, read_file(cast()).find("[2.5,\"o\",\"three \"]"));

  // Done again from the same mark (a crash before the journal was rewritten):
  // the same file, nothing twice.
  const std::string once = read_file(cast());
  ASSERT_TRUE(journal::recover_cast(dir_.path(), mark, chunks, none_, false));
  EXPECT_EQ(once, read_file(cast()));

  // For a program that ended, everything goes in.
  auto last = journal::recover_cast(dir_.path(), mark, chunks, none_, true);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->carry.empty());
  EXPECT_EQ(8u + 8u, last->mark.pos);
  EXPECT_EQ("one two three \xEF\xBF\xBD", cast_text::output(cast()));
}

TEST_F(CastRecovery, SizeChangesPastTheMarkGoBackAmongTheOutputByTheirTimes) {
  const std::string header = "{\"version\":2,\"width\":80,\"height\":24}\n";
  const std::string counted = "[0.5,\"o\",\"one \"]\n";
  // After the mark the recorder wrote a size change, output, another size
  // change and half of a third before it died; the journal has the output.
  write_file(cast(), header + counted + "[0.7,\"r\",\"100x30\"]\n[0.9,\"o\",\"two \"]\n[1.2,\"r\",\"90x20\"]\n" +
                         "[1.3,\"r\",\"9");
  journal::CastMark mark{4, header.size() + counted.size(), 0.5, 10'000};
  std::vector<journal::Chunk> chunks = {{4, 10'400, "two "}, {8, 12'000, "three "}};
  const std::string want = header + counted + "[0.7,\"r\",\"100x30\"]\n[0.9,\"o\",\"two \"]\n" +
                           "[1.2,\"r\",\"90x20\"]\n[2.5,\"o\",\"three \"]\n";
  auto done = journal::recover_cast(dir_.path(), mark, chunks, none_, true);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(want, read_file(cast()));
  // Done again from the same mark: the same file.
  ASSERT_TRUE(journal::recover_cast(dir_.path(), mark, chunks, none_, true));
  EXPECT_EQ(want, read_file(cast()));

  // One later than all the output ends the cast, and the new mark's time is its.
  write_file(cast(), header + counted + "[7.5,\"r\",\"70x10\"]\n");
  auto late = journal::recover_cast(dir_.path(), mark, chunks, none_, true);
  ASSERT_TRUE(late);
  EXPECT_EQ(header + counted + "[0.9,\"o\",\"two \"]\n[2.5,\"o\",\"three \"]\n[7.5,\"r\",\"70x10\"]\n",
            read_file(cast()));
  EXPECT_EQ(7.5, late->mark.time);
}

TEST_F(CastRecovery, WithoutACastThereIsNothingToRecover) {
  EXPECT_FALSE(journal::recover_cast(dir_.path(), {}, {{0, 0, "x"}}, none_, true));
  EXPECT_FALSE(fs::exists(cast()));
}

TEST(RecorderCoverage, ReportsTheFileSizeAndThePositionBeforeAnUnfinishedCharacter) {
  test_support::TempDir dir("voro-journal");
  auto rec = record::Recorder::open(dir.path(), 80, 24);
  ASSERT_TRUE(rec);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  (*rec)->track(100, [&](std::uint64_t pos, std::uint64_t size, double) { reports.emplace_back(pos, size); });
  record::NoMasking none;
  (*rec)->output(none, "abc\xE2\x82", 105);
  (*rec)->flush();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(103u, reports.back().first);
  EXPECT_EQ(fs::file_size(dir.path() / record::kFileName), reports.back().second);
  (*rec)->output(none, "\xAC!", 107);
  (*rec)->flush();
  EXPECT_EQ(107u, reports.back().first);
  const std::size_t count = reports.size();
  (*rec)->flush();
  EXPECT_EQ(count, reports.size());  // nothing changed, nothing told
}

TEST(RecorderCoverage, ASizeChangeIsWrittenOutAndMarkedWithoutAFlush) {
  test_support::TempDir dir("voro-journal");
  auto rec = record::Recorder::open(dir.path(), 80, 24);
  ASSERT_TRUE(rec);
  std::mutex mu;
  std::uint64_t marked = 0;
  (*rec)->track(0, [&](std::uint64_t, std::uint64_t size, double) {
    std::lock_guard<std::mutex> lock(mu);
    marked = size;
  });
  (*rec)->resized(100, 30);
  const fs::path cast = dir.path() / record::kFileName;
  EXPECT_TRUE(test_support::wait_until([&] {
    std::lock_guard<std::mutex> lock(mu);
    return read_file(cast).find("\"r\",\"100x30\"") != std::string::npos && marked == fs::file_size(cast);
  }));
}

}  // namespace
