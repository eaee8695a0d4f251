// The output journal on its own: what is appended reads back at its
// positions, a damaged end is cut, a trim keeps what the marks do not cover,
// and a recording is brought up to the journal with every byte once.
#include "cli/daemon/journal/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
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

// The layout's FNV-1a, for records made by hand.
std::uint32_t fnv32(std::uint32_t h, std::string_view bytes) {
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

void put(std::string& out, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

// A record of an older daemon's journal: output as read (kind 1), or a
// holder's tail (kind 4, its payload led by the tail's hash).
std::string old_record(std::uint8_t kind, std::uint64_t pos, std::string_view payload) {
  std::string head(32, '\0');
  head.replace(0, 4, "VJR1");
  head[4] = static_cast<char>(kind);
  put(head, 8, payload.size(), 4);
  put(head, 16, pos, 8);
  put(head, 24, 1000, 8);
  put(head, 12, fnv32(fnv32(2166136261u, std::string_view(head).substr(0, 12)), std::string_view(head).substr(16)), 4);
  return head + std::string(payload);
}

class JournalFile : public ::testing::Test {
 protected:
  std::shared_ptr<Journal> fresh() {
    auto made = Journal::create(dir_.path(), Contents{}, 0);
    EXPECT_TRUE(made) << made.error().text();
    return *made;
  }
  fs::path file() const { return dir_.path() / journal::kFileName; }
  fs::path landing_file() const { return dir_.path() / journal::kLandingName; }

  // Output as the reader gets it: read into the landing's buffers, each
  // read told to the journal.
  static void land(Journal& j, std::string_view bytes) {
    while (!bytes.empty()) {
      std::span<char> into = j.landing();
      ASSERT_FALSE(into.empty());
      const std::size_t n = std::min(into.size(), bytes.size());
      std::copy_n(bytes.data(), n, into.data());
      j.took(std::string_view(into.data(), n));
      bytes.remove_prefix(n);
    }
  }

  // What the next start finds lost, kept as it would be (unmasked here).
  std::string lost_and_kept(Contents& c, const std::optional<std::string>& tail = std::nullopt) {
    journal::Lost lost = journal::find_lost(dir_.path(), c, tail);
    EXPECT_TRUE(journal::keep_lost(dir_.path(), c, lost, lost.bytes));
    return lost.bytes;
  }

  test_support::TempDir dir_{"voro-journal"};
};

TEST_F(JournalFile, ReadsBackEveryAppendAtItsPositionWithTheLastMarks) {
  auto j = fresh();
  j->append("hello ", 6);
  j->mark_screen(journal::screen_mark(6, "screen one"));
  j->append("world", 5);
  j->mark_cast({11, 500, 2.5, 1000});
  j->append("!", 1);
  EXPECT_EQ(12u, j->end());
  EXPECT_EQ(0600u, mode_of(file()));

  Contents c = journal::read(dir_.path());
  EXPECT_EQ(12u, c.end);
  EXPECT_EQ("hello world!", c.bytes_from(0));
  EXPECT_EQ("orld!", c.bytes_from(7));
  EXPECT_FALSE(c.raw);
  EXPECT_EQ(12u, c.raw_end);
  ASSERT_TRUE(c.cast);
  EXPECT_EQ(11u, c.cast->pos);
  EXPECT_EQ(500u, c.cast->size);
  EXPECT_EQ(2.5, c.cast->time);
  EXPECT_EQ(std::optional<std::uint64_t>(6), c.screen_position("screen one"));
  EXPECT_EQ(std::nullopt, c.screen_position("another screen"));
  EXPECT_EQ(fs::file_size(file()), c.valid_size);
}

// The masked output of a chunk is seldom as long as the chunk was: the
// journal's positions count the masked bytes, the raw end the bytes as read.
TEST_F(JournalFile, PositionsCountTheMaskedOutputAndRawEndsTheOutputAsRead) {
  auto j = fresh();
  j->append("key: \u2022\u2022\u2022\u2022\u2022\u2022", 11);  // "key: s3cret" as read
  j->append("abc", 3);
  Contents c = journal::read(dir_.path());
  EXPECT_EQ("key: \u2022\u2022\u2022\u2022\u2022\u2022abc", c.bytes_from(0));
  EXPECT_EQ(5u + 18u + 3u, c.end);
  EXPECT_EQ(14u, c.raw_end);
}

TEST_F(JournalFile, ADamagedEndEndsTheJournalAtItsLastWholeRecord) {
  auto j = fresh();
  j->append("first ", 6);
  j->append("second", 6);
  j.reset();
  const std::string whole = read_file(file());
  const std::size_t record = 32 + 16;
  // A write cut short: the second record's last two bytes are missing. The
  // landing still holds what a masked record cut short was to keep.
  write_file(file(), whole.substr(0, whole.size() - 2));
  Contents cut = journal::read(dir_.path());
  EXPECT_EQ("first ", cut.bytes_from(0));
  EXPECT_EQ(record + 6u, cut.valid_size);
  // A head that does not check ends the journal there; so does a raw end
  // that does not.
  for (std::size_t at : {record + 6 + 20, record + 6 + 32 + 3}) {
    std::string flipped = whole;
    flipped[at] ^= 1;
    write_file(file(), flipped);
    EXPECT_EQ("first ", journal::read(dir_.path()).bytes_from(0)) << at;
  }
  // Garbage only.
  write_file(file(), "not a journal at all, not at all");
  EXPECT_EQ(0u, journal::read(dir_.path()).end);
}

// An older daemon kept the output as read: such a journal still reads, as
// far as it goes, and says so.
TEST_F(JournalFile, AnOlderDaemonsJournalReadsAsRaw) {
  std::string tail = "tail";
  std::string hash(8, '\0');
  put(hash, 0, journal::content_hash(tail), 8);
  write_file(file(), old_record(1, 0, "as read ") + old_record(4, 8, hash + tail) + old_record(1, 12, "cut short"));
  std::string cut = read_file(file());
  write_file(file(), cut.substr(0, cut.size() - 6));
  Contents c = journal::read(dir_.path());
  EXPECT_TRUE(c.raw);
  EXPECT_EQ("as read tailcut", c.bytes_from(0));
  EXPECT_EQ(std::vector<std::uint64_t>{journal::content_hash(tail)}, c.tails);
}

// A daemon killed between a read of the terminal and the feed's masked
// record: the read is in the landing, and the next start takes in what of
// it the journal lacks, once. So are bytes the masker held back.
TEST_F(JournalFile, ALandedReadTheJournalLacksIsTakenInOnce) {
  struct Case {
    const char* name;
    std::string read;      // what the reader put into the landing
    std::size_t fed;       // how much of it the feed kept in the journal
    std::string taken;     // what the next start finds after "before "
  };
  const Case cases[] = {
      {"none of it fed", "lost line\n", 0, "lost line\n"},
      {"the end held back by the masker", "lost line\n", 4, " line\n"},
      {"all of it fed", "lost line\n", 10, ""},
      {"nothing read", "", 0, ""},
      {"a NUL inside stays, trailing ones go", std::string("a\0b\0\0", 5), 0, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto j = fresh();
      land(*j, "before ");
      j->append("before ", 7);
      land(*j, c.read);
      j->append(std::string_view(c.read).substr(0, c.fed), c.fed);
    }
    EXPECT_EQ(0600u, mode_of(landing_file()));
    Contents found = journal::read(dir_.path());
    EXPECT_EQ(c.taken, lost_and_kept(found));
    EXPECT_EQ("before " + c.read.substr(0, c.fed) + c.taken, found.bytes_from(0));
    // Read back from the file, and taken again: nothing twice.
    Contents again = journal::read(dir_.path());
    EXPECT_EQ("", lost_and_kept(again));
    EXPECT_EQ(found.bytes_from(0), again.bytes_from(0));
  }
}

// Killed after the feed's record was written but before the landing let go
// of its bytes: the record's raw end says they are kept.
TEST_F(JournalFile, ARecordWrittenBeforeTheLandingLetGoIsNotTakenTwice) {
  std::string landing_before;
  {
    auto j = fresh();
    land(*j, "kept once\n");
    landing_before = read_file(landing_file());
    j->append("kept once\n", 10);
  }
  write_file(landing_file(), landing_before);
  Contents c = journal::read(dir_.path());
  EXPECT_EQ("", lost_and_kept(c));
  EXPECT_EQ("kept once\n", c.bytes_from(0));
}

// The ring goes round once it holds more than its front, and a reader that
// finds it full reads into its own buffer until the feed caught up: what
// the ring held is still taken in, in order, and nothing of the rest.
TEST_F(JournalFile, TheLandingGoesRoundAndAFullOneHoldsWhatItHeld) {
  auto j = fresh();
  std::string all;
  for (int i = 0; all.size() < 2 * journal::kRingSize; ++i) all += "line " + std::to_string(i) + "\n";
  const std::size_t first = journal::kRingSize - 5000;
  land(*j, std::string_view(all).substr(0, first));
  j->append(std::string_view(all).substr(0, first - 1000), first - 1000);
  // Past the ring's end: the next reads go round to its front.
  land(*j, std::string_view(all).substr(first, 30'000));
  {
    Contents c = journal::read(dir_.path());
    EXPECT_EQ(all.substr(first - 1000, 31'000), journal::find_lost(dir_.path(), c, std::nullopt).bytes);
  }
  // Full: the rest is read elsewhere.
  const std::size_t held = first + 30'000 - (first - 1000);
  land(*j, std::string_view(all).substr(first + 30'000, journal::kRingSize - held));
  EXPECT_TRUE(j->landing().empty());
  const std::string elsewhere = "read into the reader's own buffer";
  j->took(elsewhere);
  {
    Contents c = journal::read(dir_.path());
    EXPECT_EQ(all.substr(first - 1000, journal::kRingSize), journal::find_lost(dir_.path(), c, std::nullopt).bytes);
  }
  // Once the feed kept everything, the ring takes reads again, at its front.
  j->append("rest", journal::kRingSize + elsewhere.size());
  ASSERT_FALSE(j->landing().empty());
  land(*j, "after");
  Contents c = journal::read(dir_.path());
  EXPECT_EQ("after", journal::find_lost(dir_.path(), c, std::nullopt).bytes);
}

// What of the landing's mapping is in this process's memory, in KiB.
std::uint64_t landing_resident_kib(const fs::path& landing) {
  std::ifstream smaps("/proc/self/smaps");
  bool in_landing = false;
  std::uint64_t kib = 0;
  for (std::string line; std::getline(smaps, line);) {
    const std::size_t dash = line.find('-');
    if (dash != std::string::npos && dash > 0 && line.find(' ') > dash &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      in_landing = line.ends_with(landing.string());
    } else if (in_landing && line.starts_with("Rss:")) {
      kib += std::stoull(line.substr(4));
    }
  }
  return kib;
}

TEST_F(JournalFile, ABurstLeavesMemoryOnceFedAndQuietAndTheLandingStillHoldsWhatComesNext) {
  auto j = fresh();
  std::string burst;
  for (int i = 0; burst.size() < journal::kRingSize / 2; ++i) burst += "burst line " + std::to_string(i) + "\n";
  land(*j, burst);
  EXPECT_GE(landing_resident_kib(landing_file()), burst.size() / 1024);
  // Quiet with a part still to feed: nothing goes.
  j->append(std::string_view(burst).substr(0, 1000), 1000);
  j->idle();
  EXPECT_GE(landing_resident_kib(landing_file()), burst.size() / 1024 - 4);
  // Quiet with all fed: all but the first page go.
  j->append(std::string_view(burst).substr(1000), burst.size() - 1000);
  EXPECT_GE(landing_resident_kib(landing_file()), burst.size() / 1024 - 4);
  j->idle();
  EXPECT_LE(landing_resident_kib(landing_file()), 4u);
  // What the file holds is as it was: nothing is lost, and the next read
  // lands and comes back.
  Contents c = journal::read(dir_.path());
  EXPECT_EQ(burst, c.bytes_from(0));
  EXPECT_EQ("", journal::find_lost(dir_.path(), c, std::nullopt).bytes);
  land(*j, "after the burst");
  EXPECT_EQ("after the burst", journal::find_lost(dir_.path(), c, std::nullopt).bytes);
}

// An older daemon's landing: one read, placed at its journal's end.
TEST_F(JournalFile, AnOlderDaemonsLandingIsTakenAtTheJournalsEnd) {
  auto old_landing = [&](std::uint64_t pos, std::string_view read) {
    std::string bytes(16 + journal::kLandingSize, '\0');
    bytes.replace(0, 4, "VJL1");
    put(bytes, 8, pos, 8);
    bytes.replace(16, read.size(), read);
    write_file(landing_file(), bytes);
  };
  write_file(file(), old_record(1, 0, "abcde"));
  old_landing(3, "deXY");
  Contents c = journal::read(dir_.path());
  EXPECT_EQ("XY", journal::find_lost(dir_.path(), c, std::nullopt).bytes);
  // One that starts past the journal's end (a journal write failed) has no
  // place in the output.
  old_landing(7, "XY");
  EXPECT_EQ("", journal::find_lost(dir_.path(), c, std::nullopt).bytes);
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
  for (int i = 0; i < 100; ++i) {
    const std::string chunk = "chunk " + std::to_string(i) + ";";
    j->append(chunk, chunk.size());
  }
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
  j->append("tail", 4);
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
    j->append(chunk, chunk.size());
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
    j->append(mib, mib.size());
    if (j->save_due()) ++due;
  }
  EXPECT_EQ(2, due);
}

TEST_F(JournalFile, AHolderTailIsTakenOnce) {
  auto j = fresh();
  j->append("before ", 7);
  j.reset();
  Contents c = journal::read(dir_.path());
  EXPECT_EQ("the tail", lost_and_kept(c, "the tail"));
  EXPECT_EQ("", lost_and_kept(c, "the tail"));
  EXPECT_EQ("before the tail", c.bytes_from(0));
  Contents again = journal::read(dir_.path());
  EXPECT_EQ("before the tail", again.bytes_from(0));
  EXPECT_EQ("", lost_and_kept(again, "the tail"));
  EXPECT_EQ("before the tail", journal::read(dir_.path()).bytes_from(0));

  // Cut short while it was taken: taken again, whole.
  const std::string whole = read_file(file());
  write_file(file(), whole.substr(0, whole.size() - 2));
  Contents cut = journal::read(dir_.path());
  EXPECT_EQ("before ", cut.bytes_from(0));
  EXPECT_EQ("the tail", lost_and_kept(cut, "the tail"));
  EXPECT_EQ("before the tail", journal::read(dir_.path()).bytes_from(0));
}

// A new journal starts with an empty landing; without one, none is left.
TEST_F(JournalFile, ANewJournalEmptiesTheLandingOrRemovesIt) {
  {
    auto j = fresh();
    land(*j, "held when the daemon died");
  }
  Contents c = journal::read(dir_.path());
  ASSERT_FALSE(journal::find_lost(dir_.path(), c, std::nullopt).empty());
  ASSERT_TRUE(Journal::create(dir_.path(), c, 0));
  EXPECT_TRUE(journal::find_lost(dir_.path(), c, std::nullopt).empty());
  ASSERT_TRUE(Journal::create(dir_.path(), c, 0, /*landing=*/false));
  EXPECT_FALSE(fs::exists(landing_file()));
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
