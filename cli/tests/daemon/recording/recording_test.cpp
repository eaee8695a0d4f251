/*
 * Checks the session recording, a cast file with one JSON header line and then one JSON event a
 * line, each with a time, a kind and a text. The tests feed output and resizes to a Recorder
 * through a masker, then flush or destroy it, and only then read the file back, because the
 * writing is done by a separate thread. They cover new, resumed and damaged files, characters and
 * secrets cut between two chunks, the size cap, and the writer thread's coming and going. The last
 * part compares the JSON escaping with a JSON library's on random bytes.
 */
#include "cli/daemon/recording/recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/recording/secret_mask.h"
#include "core/procs.h"
#include "core/vault/index.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using JsonEvent = nlohmann::json;
using test_support::TempDir;

namespace {

// A last line without a newline counts as a line too, so a cut end of the file shows up in the
// tests.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Masks the word "hunter2", even when it arrives in pieces.
class MaskHunter : public record::StreamMasker {
 public:
  // Puts the held end of the last chunk in front of the new one and searches the whole. "pass:
  // hun" returns "pass: " and holds "hun"; with "ter2 ok" that makes "hunter2 ok", which returns
  // "******** ok". The state belongs to the caller, so one masker can serve several streams.
  std::string mask(record::MaskState& state, std::string_view chunk) const override {
    std::string text = state.tail + std::string(chunk);
    state.tail.clear();
    std::string out;
    for (std::size_t at = 0;;) {
      std::size_t hit = text.find(kSecret, at);
      if (hit == std::string::npos) {
        std::string rest = text.substr(at);
        // Hold back an end that could start the secret.
        for (std::size_t keep = std::min(rest.size(), kSecret.size() - 1); keep > 0; --keep) {
          // Compares the last keep letters of the rest with the first keep letters of the secret,
          // the longest first, so that no part of a possible start gets out. Six letters are
          // enough, as a whole secret was already found above.
          if (kSecret.compare(0, keep, rest, rest.size() - keep, keep) == 0) {
            state.tail = rest.substr(rest.size() - keep);
            rest.resize(rest.size() - keep);
            break;
          }
        }
        return out + rest;
      }
      out += text.substr(at, hit - at) + "********";
      // Goes on behind the hit, so the text put in its place is never searched.
      at = hit + kSecret.size();
    }
  }

 private:
  static inline const std::string kSecret = "hunter2";
};

class Recording : public ::testing::Test {
 protected:
  // The recorder works on the directory "s" inside the temporary one. A test that calls open() and
  // drops the result destroys the recorder at once, and then finds its opening lines in the file.
  std::unique_ptr<record::Recorder> open(std::uint16_t cols = 120, std::uint16_t rows = 40) {
    auto rec = record::Recorder::open(dir.path() / "s", cols, rows);
    EXPECT_TRUE(rec) << (rec ? "" : rec.error().text());
    return rec ? std::move(*rec) : nullptr;
  }
  std::vector<std::string> lines() { return lines_of(dir.read("s/session.cast")); }
  // Starts at 1 to skip the header, which is an object and not an event. A line that is not JSON
  // throws here and fails the test.
  std::vector<JsonEvent> events() {
    std::vector<JsonEvent> out;
    auto all = lines();
    for (std::size_t i = 1; i < all.size(); ++i) out.push_back(JsonEvent::parse(all[i]));
    return out;
  }
  TempDir dir;
  record::NoMasking plain;
};

TEST_F(Recording, ANewFileStartsWithOneHeaderInKeyOrder) {
  {
    // The inner scope ends the recorder before the file is read; no flush is needed then.
    auto rec = open(100, 30);
    rec->output(plain, "hello\r\n\x1b[31mred");
  }
  auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  std::string header = all[0];
  EXPECT_EQ(header.rfind("{\"version\":2,\"width\":100,\"height\":30,\"timestamp\":", 0), 0u) << header;
  EXPECT_NE(header.find(",\"env\":{\"TERM\":\"xterm-256color\"}}"), std::string::npos) << header;
  // Control characters keep their standard JSON escapes.
  EXPECT_NE(all[1].find(",\"o\",\"hello\\r\\n\\u001b[31mred\"]"), std::string::npos) << all[1];
  // The first event comes at once: well under a second after the header.
  EXPECT_EQ(all[1].rfind("[0.", 0), 0u) << all[1];
  // A recording can hold anything shown in the terminal, so only its owner may read and write it.
  EXPECT_EQ(fs::status(dir.path() / "s/session.cast").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Recording, AnEmptyFileIsTreatedAsNew) {
  dir.write("s/session.cast", "");
  open();
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].rfind("{\"version\":2", 0), 0u);
}

TEST_F(Recording, ResumingContinuesAfterTheLastTimeWithoutASecondHeader) {
  dir.write("s/session.cast",
            "{\"version\":2,\"width\":80,\"height\":24,\"timestamp\":1}\n[1.5,\"o\",\"a\"]\n[12.345,\"o\",\"b\"]\n");
  open(90, 20);
  auto all = lines();
  // The header, the two old events, the resume marker and the new size. The size is written again
  // because the terminal may have changed since: 80x24 in the header, 90x20 now.
  ASSERT_EQ(all.size(), 5u);
  JsonEvent marker = JsonEvent::parse(all[3]), resize = JsonEvent::parse(all[4]);
  EXPECT_EQ(marker[1], "m");
  EXPECT_EQ(marker[2], "resume");
  // The new times start one second after the last one, 12.345 + 1 = 13.345. The upper limit leaves
  // about half a second for the run itself.
  EXPECT_GE(marker[0].get<double>(), 13.345);
  EXPECT_LT(marker[0].get<double>(), 13.9);
  EXPECT_EQ(resize[1], "r");
  EXPECT_EQ(resize[2], "90x20");
}

TEST_F(Recording, AHeaderOnlyOrDamagedTailResumesAtZero) {
  for (const char* content : {"{\"version\":2}\n", "{\"version\":2}\ngarbage\n\xff\xfe\n"}) {
    SCOPED_TRACE(content);
    dir.write("s/session.cast", content);
    open();
    auto all = lines();
    // The last line is the resize, so the one before it is the resume marker. Neither content has
    // an event with a time to continue from, so the marker starts near zero.
    EXPECT_LT(JsonEvent::parse(all[all.size() - 2])[0].get<double>(), 0.5);
  }
}

// What is not a recording is kept aside and a new one begins; a recording
// whose last line was cut short goes on after its last whole line, so that
// what follows still reads.
TEST_F(Recording, ADamagedFileIsSetAsideOrCutBackToItsLastWholeLine) {
  // Without a header on its first line the file is no recording at all, unlike the damaged one in
  // the test above, which has a header and is continued.
  dir.write("s/session.cast", "garbage\n\xff\xfe\n");
  open();
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].rfind("{\"version\":2", 0), 0u);
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(dir.path() / "s")) {
    // The name gets an ending that is not fixed here, so the test looks for the prefix and then
    // compares the content byte for byte.
    if (entry.path().filename().string().rfind("session.cast.bad-", 0) == 0) {
      kept = dir.read(fs::path("s") / entry.path().filename()) == "garbage\n\xff\xfe\n";
    }
  }
  EXPECT_TRUE(kept);

  dir.write("s/session.cast", "{\"version\":2,\"width\":80,\"height\":24}\n[1.5,\"o\",\"a\"]\n[2.5,\"o\",\"cut sh");
  {
    auto rec = open();
    rec->output(plain, "after");
  }
  auto all = lines();
  // The header, "a", the resume marker, the resize and "after". The cut event at 2.5 is gone; had
  // it stayed, the marker would have been joined to it and made one unreadable line.
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_TRUE(JsonEvent::accept(all[i])) << all[i];
  EXPECT_EQ(JsonEvent::parse(all[1])[2], "a");
  EXPECT_EQ(JsonEvent::parse(all[4])[2], "after");
}

TEST_F(Recording, HoldsBackACutCharacterUntilTheNextChunk) {
  auto rec = open();
  rec->output(plain, "ab\xE2\x82");  // the first two bytes of "€"
  rec->output(plain, "\xAC!");
  rec->output(plain, "x\xFFy");  // invalid in the middle: replaced, nothing held
  rec->flush();
  auto ev = events();
  // "ab" goes out alone, the two held bytes join \xAC to make the euro sign in the second event,
  // and \xFF becomes the replacement character EF BF BD in the third.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0][2], "ab");
  EXPECT_EQ(ev[1][2], "\xE2\x82\xAC!");
  EXPECT_EQ(ev[2][2], "x\xEF\xBF\xBDy");
}

TEST_F(Recording, MasksASecretSplitOverTwoChunks) {
  MaskHunter masker;
  auto rec = open();
  rec->output(masker, "pass: hun");
  rec->output(masker, "ter2 ok");
  rec->output(masker, "");  // masks and decodes to nothing: no event
  rec->flush();
  // Searches the raw file and not just the output texts, so that no part of it may hold the
  // secret.
  std::string all = dir.read("s/session.cast");
  EXPECT_EQ(all.find("hunter"), std::string::npos);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0][2].get<std::string>() + ev[1][2].get<std::string>(), "pass: ******** ok");
}

TEST_F(Recording, AnEndedStreamWritesWhatTheMaskerHeldMasked) {
  // The longer value may still come, so its start waits, a whole shorter one
  // behind it; then the stream ends.
  const vorod::SecretMask masker(std::make_shared<const vault::SecretIndex>(
      vault::index_values({"abc-123456-xyz", "123456"})));
  auto rec = open();
  rec->output(masker, "> abc-123456");
  EXPECT_TRUE(rec->holding());
  // Nothing more can come, so the longer value is ruled out and the held text goes through the
  // masker a last time. Writing it as it was held would put 123456 into the file.
  rec->end_output(masker);
  EXPECT_FALSE(rec->holding());
  rec->flush();
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  // Six dots take the place of 123456, while "abc-" is no secret by itself and stays readable.
  EXPECT_EQ(ev[0][2].get<std::string>() + ev[1][2].get<std::string>(),
            "> abc-\u2022\u2022\u2022\u2022\u2022\u2022");
}

TEST_F(Recording, StopsOutputPastTheCapButKeepsResizes) {
  auto cast = dir.path() / "s/session.cast";
  fs::create_directories(cast.parent_path());
  {
    std::ofstream out(cast);
    out << "{\"version\":2}\n[1.0,\"o\",\"x\"]\n";
  }
  // Growing the file this way adds a hole of zero bytes: it has the size that matters to the cap
  // but takes hardly any disk space.
  ASSERT_EQ(::truncate(cast.c_str(), record::kOutputLimit + 1), 0);  // a sparse file past the cap
  {
    auto rec = open();
    rec->output(plain, "dropped");
    rec->resized(50, 10);
  }
  std::ifstream in(cast, std::ios::binary);
  // Reads only what was added behind the old end, which also avoids loading the whole hole into
  // memory.
  in.seekg(static_cast<std::streamoff>(record::kOutputLimit + 1));
  std::string tail((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(tail.find("dropped"), std::string::npos);
  EXPECT_NE(tail.find("\"r\",\"50x10\""), std::string::npos) << tail;
}

TEST_F(Recording, ABurstKeepsItsOrderAndIsAllInTheFileAfterAFlush) {
  auto rec = open();
  for (int i = 0; i < 3000; ++i) {
    rec->output(plain, std::to_string(i) + ",");
    // Twelve resizes, at 0, 250 and so on up to 2750, with widths from 80 to 91, lie between the
    // outputs to show that the two kinds keep their order.
    if (i % 250 == 0) rec->resized(static_cast<std::uint16_t>(80 + i / 250), 24);
  }
  rec->flush();
  std::string expected_text;
  std::string got_text;
  double last = 0;
  for (int i = 0; i < 3000; ++i) {
    expected_text += std::to_string(i) + ",";
    if (i % 250 == 0) expected_text += "|" + std::to_string(80 + i / 250) + "x24";
  }
  // Joins all the texts, with a bar before each size, so the test does not depend on how many
  // outputs share one event. Times may repeat but must not go back.
  for (const JsonEvent& e : events()) {
    EXPECT_GE(e[0].get<double>(), last);
    last = e[0].get<double>();
    got_text += e[1] == "r" ? "|" + e[2].get<std::string>() : e[2].get<std::string>();
  }
  EXPECT_EQ(expected_text, got_text);
}

// The threads of this process named "recording".
int recording_threads() {
  int n = 0;
  std::error_code ec;
  // Uses the calls that report through ec instead of throwing, since a thread can end while its
  // directory is being listed. The count is then of what was seen up to that point.
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::end(it); it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "recording") ++n;
  }
  return n;
}

TEST_F(Recording, AnIdleRecordingHoldsNoWriterAndAFlushOfNothingStartsNone) {
  auto rec = open();
  rec->output(plain, "first");
  rec->flush();
  // The flush returns when the data is written, but the thread may take a little longer to end, so
  // the test waits for that instead of checking at once.
  EXPECT_TRUE(test_support::wait_until([] { return recording_threads() == 0; }, std::chrono::seconds(10)));
  // Nothing new: the ticker's flush of an idle recording wakes nothing.
  rec->flush();
  EXPECT_EQ(recording_threads(), 0);
  // New output brings a writer back, in order after what came before.
  rec->output(plain, " second");
  rec->flush();
  std::string text;
  for (const JsonEvent& e : events()) text += e[2].get<std::string>();
  EXPECT_EQ(text, "first second");
}

TEST(RecordingTime, RoundsToMillisecondsInTheShortestForm) {
  EXPECT_EQ(record::format_time(0), "0.0");
  // Whole seconds keep one decimal (100000.0), more than three are rounded (12.0434 to 12.043,
  // 2.0005 up to 2.001), and zeros at the end are left off. JSON has no infinity, so that becomes
  // null.
  EXPECT_EQ(record::format_time(1.5), "1.5");
  EXPECT_EQ(record::format_time(12.0434), "12.043");
  EXPECT_EQ(record::format_time(2.0005), "2.001");
  EXPECT_EQ(record::format_time(100000), "100000.0");
  EXPECT_EQ(record::format_time(1.0 / 0.0), "null");
}

TEST(RecordingUtf8, FindsOnlyCompletableEnds) {
  // The result is the number of bytes to hold back: 2 for the first two bytes of a character of
  // three or four, and 0 when the last character is whole.
  EXPECT_EQ(record::unfinished_utf8("abc"), 0u);
  EXPECT_EQ(record::unfinished_utf8("a\xE2\x82"), 2u);
  EXPECT_EQ(record::unfinished_utf8("a\xF0\x9F"), 2u);
  EXPECT_EQ(record::unfinished_utf8("\xC3"), 1u);
  EXPECT_EQ(record::unfinished_utf8("a\xED\xA0"), 0u);  // a surrogate can never complete
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(record::unfinished_utf8("\xFF" "a\xE2"), 0u);  // invalid before it
  EXPECT_EQ(record::unfinished_utf8("\xE2\x82\xAC"), 0u);
}

}  // namespace

namespace {

// Random bytes weighted towards what breaks an escaper: controls, quotes,
// backslashes, lead and continuation bytes, and the bytes never valid.
std::string awkward_bytes(std::mt19937& rng, std::size_t size) {
  static const unsigned char kPicks[] = {0x00, 0x01, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1B, 0x1F, '"',  '\\', '/',
                                         0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4,
                                         0xF5, 0xFF, 0x9F, 0xA0, 0x8F, 0x90};
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kPicks) - 1);
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    int roll = any(rng);
    // Of the 256 rolls, 96 take a byte from the table, 64 give a small letter and 96 give any
    // byte. The letters make runs of plain text between the awkward bytes.
    out += static_cast<char>(roll < 96 ? kPicks[pick(rng)] : roll < 160 ? 'a' + roll % 26 : any(rng));
  }
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  char byte[4];
  // Going through unsigned char keeps bytes from 0x80 up from being widened as negative numbers,
  // which would print more than two digits. The buffer fits two digits, the space and the closing
  // zero.
  for (unsigned char b : bytes) {
    std::snprintf(byte, sizeof(byte), "%02x ", b);
    out += byte;
  }
  return out;
}

// The escaping the recording did before its single-pass writer: repair, then
// a JSON library's dump.
std::string reference_json(std::string_view bytes) {
  // The dump keeps characters beyond ASCII as they are instead of escaping them. The next line
  // takes off the quotes around the string, since append_json_text writes only what stands between
  // them.
  std::string quoted = JsonEvent(text::lossy_utf8(bytes)).dump(-1, ' ', false, JsonEvent::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

TEST(RecordingJson, EscapesAndRepairsLikeRepairThenDump) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated; the trace
  // prints them in hex. The lengths go from 0 to 39, with 500 rounds for each.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = awkward_bytes(rng, round % 40);
    SCOPED_TRACE(hex(bytes));
    std::string whole;
    // With false the chunk is taken as final: an unfinished character at its end is repaired like
    // any other bad byte, and nothing is left over.
    EXPECT_EQ(0u, record::append_json_text(whole, bytes, false));
    EXPECT_EQ(reference_json(bytes), whole);

    std::string held;
    // With true the unfinished end is left out and its length returned. The caller has to put
    // those bytes in front of the next chunk, so the text written must match the reference for the
    // shortened input.
    std::size_t cut = record::append_json_text(held, bytes, true);
    EXPECT_EQ(record::unfinished_utf8(bytes), cut);
    EXPECT_EQ(reference_json(std::string_view(bytes).substr(0, bytes.size() - cut)), held);
  }
}

TEST(RecordingJson, AppendsAfterWhatIsThere) {
  std::string out = "[1.0,\"o\",\"";
  record::append_json_text(out, "a\"\xC3\xA9\x01", false);
  EXPECT_EQ("[1.0,\"o\",\"a\\\"\xC3\xA9\\u0001", out);
}
