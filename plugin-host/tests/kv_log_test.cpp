// An extension's key-value store, log and printed output.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "plugin-host/sandbox/kv.h"
#include "plugin-host/sandbox/log.h"
#include "plugin-host/sandbox/printed.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using sandbox::Kv;

// Checks what an extension leaves on disk: the key-value store in data.json, the log, and the
// printed output that is copied into the log. The tests write through the sandbox classes and then
// read the raw files, so the exact bytes of both formats are fixed here. The store changes in
// memory and reaches the file only at flush; set and flush return nothing on success and the
// error's sentence otherwise. Log entries and printed output have separate limits, and printed
// text passes through both.
const std::string kOver = "The stored data would pass 1 MB.";

TEST(ExtensionKv, StoresBytesAndSavesThemSortedThroughATemporaryFile) {
  test_support::TempDir dir("voro-kv");
  Kv kv = Kv::open(dir.path() / "data.json");
  EXPECT_FALSE(kv.get("a"));
  // The length is given because the value starts with a zero byte, at which a plain C string would
  // end. The two bytes are saved as AP8=.
  EXPECT_EQ(kv.set("b", std::string_view("\x00\xff", 2)), std::nullopt);
  EXPECT_EQ(kv.set("a", ""), std::nullopt);
  // An empty value is stored, not absent.
  EXPECT_EQ(kv.get("a"), "");
  EXPECT_EQ(kv.get("b"), std::string("\x00\xff", 2));
  EXPECT_EQ(kv.flush(), std::nullopt);
  EXPECT_EQ(dir.read("data.json"), R"({"a":"","b":"AP8="})");
  EXPECT_FALSE(fs::exists(dir.path() / "data.tmp"));
  EXPECT_FALSE(kv.dirty());

  Kv again = Kv::open(dir.path() / "data.json");
  EXPECT_EQ(again.get("b"), std::string("\x00\xff", 2));
  // The size worked out while loading must equal the one kept up by the sets, or the limit would
  // move after a restart.
  EXPECT_EQ(again.accounted(), kv.accounted());
}

TEST(ExtensionKv, ReadingAloneNeverRewritesTheFile) {
  test_support::TempDir dir("voro-kv");
  // The space after the colon is not how the store writes its files, so any rewrite would show in
  // the comparison below.
  dir.write("data.json", R"({"k": "dg=="})");
  Kv kv = Kv::open(dir.path() / "data.json");
  EXPECT_EQ(kv.get("k"), "v");
  EXPECT_EQ(kv.flush(), std::nullopt);
  EXPECT_EQ(dir.read("data.json"), R"({"k": "dg=="})");
}

TEST(ExtensionKv, ABrokenFileLoadsEmptyAndIsReplacedByTheNextSave) {
  // In the first text `a` is good, but one value that is not a string makes the whole file count
  // as broken. The others are an array, cut-off JSON and an empty file.
  for (const char* text : {R"({"a":"YQ==","n":1})", "[1]", "{", ""}) {
    SCOPED_TRACE(text);
    test_support::TempDir dir("voro-kv");
    dir.write("data.json", text);
    Kv kv = Kv::open(dir.path() / "data.json");
    EXPECT_FALSE(kv.get("a"));
    EXPECT_EQ(kv.accounted(), 0u);
    ASSERT_EQ(kv.set("new", "x"), std::nullopt);
    ASSERT_EQ(kv.flush(), std::nullopt);
    EXPECT_EQ(dir.read("data.json"), R"({"new":"eA=="})");
  }
}

TEST(ExtensionKv, TextsThatAreNotCanonicalBase64ReadAsNone) {
  test_support::TempDir dir("voro-kv");
  // Stray bits in the last group, a character outside the alphabet, no padding.
  dir.write("data.json", R"({"bits":"YR==","char":"Y*==","pad":"YQ","good":"YQ=="})");
  // A bad text costs only its own key; `good` beside it is still read.
  Kv kv = Kv::open(dir.path() / "data.json");
  EXPECT_FALSE(kv.get("bits"));
  EXPECT_FALSE(kv.get("char"));
  EXPECT_FALSE(kv.get("pad"));
  EXPECT_EQ(kv.get("good"), "a");
}

TEST(ExtensionKv, TheLimitCountsKeysAndThreeQuartersOfTheText) {
  test_support::TempDir dir("voro-kv");
  Kv kv = Kv::open(dir.path() / "data.json");
  // A 3-byte key and 1,048,572 bytes (1,398,096 characters of Base64, whose
  // three quarters are 1,048,572): 1,048,575 accounted, within; seven more
  // (a 4-byte key, 3 bytes) would pass.
  std::string value(1048572, 'x');
  EXPECT_EQ(kv.set("key", value), std::nullopt);
  EXPECT_EQ(kv.accounted(), 3u + (value.size() + 2) / 3 * 4 * 3 / 4);
  EXPECT_LE(kv.accounted(), sandbox::kKvLimit);
  std::uint64_t before = kv.accounted();
  // Three bytes take four characters of Base64, which count as three, and the key adds four:
  // 1,048,575 + 7 = 1,048,582. The refusal must leave both the total and the keys as they were.
  EXPECT_EQ(kv.set("key2", "abc"), kOver);
  EXPECT_EQ(kv.accounted(), before);
  EXPECT_FALSE(kv.get("key2"));
  // A smaller value in place of the old one always fits.
  EXPECT_EQ(kv.set("key", "small"), std::nullopt);
  // Removing an absent key is no error and still marks the store changed.
  ASSERT_EQ(kv.flush(), std::nullopt);
  // The flush just before cleared the mark, so only this removal can have set it again.
  EXPECT_EQ(kv.set("absent", std::nullopt), std::nullopt);
  EXPECT_TRUE(kv.dirty());
}

TEST(ExtensionKv, ExactlyTheLimitIsAcceptedOneByteOfKeyMoreIsNot) {
  test_support::TempDir dir("voro-kv");
  Kv kv = Kv::open(dir.path() / "data.json");
  // 786,432 bytes encode to 1,048,576 characters: 786,432 accounted.
  std::string value(786432, 'v');
  std::string key(sandbox::kKvLimit - 786432, 'k');
  // The key that is one byte too long goes first: had its refusal left anything counted, the exact
  // fit on the next line would be refused too.
  EXPECT_EQ(kv.set(key + "k", value), kOver);
  EXPECT_EQ(kv.set(key, value), std::nullopt);
  EXPECT_EQ(kv.accounted(), sandbox::kKvLimit);
}

TEST(ExtensionKv, AFailedSaveKeepsTheChangeForTheNextSave) {
  test_support::TempDir dir("voro-kv");
  Kv kv = Kv::open(dir.path() / "data.json");
  // A folder under the temporary file's name makes the save fail when it opens that file.
  fs::create_directory(dir.path() / "data.tmp");
  ASSERT_EQ(kv.set("a", "1"), std::nullopt);
  EXPECT_EQ(kv.flush(), "Could not save the data: Is a directory");
  EXPECT_TRUE(kv.dirty());
  fs::remove(dir.path() / "data.tmp");
  // Nothing is set again in between, so what is saved now is the change that the failed flush
  // kept.
  EXPECT_EQ(kv.flush(), std::nullopt);
  EXPECT_EQ(dir.read("data.json"), R"({"a":"MQ=="})");
}

// The log file's lines without their time stamps.
std::vector<std::string> entries(const std::string& text) {
  // An entry that holds a line break comes back as several items, since only its first line
  // carries a stamp to remove.
  std::vector<std::string> out;
  std::regex stamp("^[0-9]+ ");
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    out.push_back(std::regex_replace(line, stamp, ""));
    at = end + 1;
  }
  return out;
}

TEST(ExtensionLog, EntriesAreTrimmedStampedAndCutAtACharacter) {
  test_support::TempDir dir("voro-log");
  sandbox::Log log(dir.path() / "log");
  log.write("first\n\n");
  log.write("two\nlines \t");
  // Byte 8,192 (from 0) is the second byte of "é".
  log.write(std::string(8190, 'a') + "b\xc3\xa9" + "c");
  std::string text = dir.read("log");
  EXPECT_TRUE(std::regex_search(text, std::regex("^[0-9]{10} first\n[0-9]{10} two\nlines\n")));
  auto lines = entries(text);
  // Three entries make four lines, because the second has a line break inside, which trimming
  // leaves alone.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], std::string(8190, 'a') + "b\u2026 (cortado)");
}

TEST(ExtensionLog, AFileOverItsSizeKeepsItsLastWholeLines) {
  test_support::TempDir dir("voro-log");
  // 262,100 bytes of lines of 100; the next entry takes it past 256 KiB.
  std::string line = std::string(99, 'x') + "\n";
  std::string old;
  for (int i = 0; i < 2621; ++i) old += line;
  dir.write("log", old);
  sandbox::Log log(dir.path() / "log");
  // The stamp, a space, 200 letters and the line end are 212 bytes: 262,100 + 212 = 262,312, over
  // the 262,144 of 256 KiB.
  log.write(std::string(200, 'y'));
  std::string text = dir.read("log");
  EXPECT_LE(text.size(), 192u * 1024);
  // The old lines are 100 bytes long, so keeping whole ones leaves less than 100 bytes of the 192
  // KiB unused.
  EXPECT_GT(text.size(), 192u * 1024 - 100);
  EXPECT_EQ(text.find(std::string(99, 'x') + "\n"), 0u);  // starts on a whole line
  EXPECT_NE(text.find(std::string(200, 'y') + "\n"), std::string::npos);
}

TEST(ExtensionPrinted, KeepsSixtyFourKilobytesAndNotesTheRest) {
  struct Row {
    std::size_t printed;
    bool note;
  };
  for (Row row : {Row{20000, false}, Row{65536, false}, Row{100000, true}}) {
    SCOPED_TRACE(row.printed);
    test_support::TempDir dir("voro-log");
    sandbox::Log log(dir.path() / "log");
    sandbox::Printed out;
    // Two pieces, the second a single byte: at 65,536 it fills the last place without a cut, while
    // at 100,000 the first piece is already past the limit.
    out.keep(std::string(row.printed - 1, 'p'));
    out.keep("q");
    sandbox::Printed::Contents c = out.contents();
    EXPECT_EQ(c.bytes.size(), std::min<std::size_t>(row.printed, sandbox::kPrintedBytes));
    EXPECT_EQ(c.cut, row.note);
    out.copy_to(log);
    auto lines = entries(dir.read("log"));
    ASSERT_EQ(lines.size(), row.note ? 2u : 1u);
    // The kept output goes to the log as one entry, so the log's own cut at 8,192 bytes applies to
    // it. The note is an entry of its own and stays readable.
    EXPECT_EQ(lines[0], std::string(8192, 'p') + "\u2026 (cortado)");
    if (row.note) {
      EXPECT_EQ(lines[1], "(anything printed past 64 KB in this call was left out)");
    }
  }
}

TEST(ExtensionPrinted, InvalidUtf8ReachesTheLogAsReplacementCharacters) {
  test_support::TempDir dir("voro-log");
  sandbox::Log log(dir.path() / "log");
  sandbox::Printed err;
  // The byte 0xFF cannot occur in UTF-8; the log gets U+FFFD in its place and the text around it
  // unchanged.
  err.keep("bad \xff byte");
  err.copy_to(log);
  EXPECT_EQ(entries(dir.read("log")), std::vector<std::string>{"bad \uFFFD byte"});
}

}  // namespace
