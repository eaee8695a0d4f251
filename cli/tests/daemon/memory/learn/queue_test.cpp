// The learner's queue file: written whole and private, deleted once empty,
// set aside when damaged, never left half-written by a killed writer.
#include "cli/daemon/memory/learn/queue.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/memory/utilities.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Drives the queue through its load and save calls and then looks at the disk: the bytes, the
// permissions and the files left beside it. A test edits the queue by reference inside a Queues
// object and saves that object; a fresh Queues object stands for a restart, since it has to load
// from the file. Hand-written files and a folder in the file's place cover bad input, and a forked
// writer killed during its saves covers interruption.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the caller loads the file.
  std::ofstream(file, std::ios::binary) << bytes;
}

// Returns what follows the file's own name in each neighbour: beside "q.json", a file
// "q.json.v0.bak" gives ".v0.bak". Sorted, because directory order is unspecified.
std::vector<std::string> siblings(const fs::path& file) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name != file.filename().string() && name.starts_with(file.filename().string())) {
      out.push_back(name.substr(file.filename().string().size()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

memory::Candidate candidate(std::string text) {
  memory::Candidate c;
  c.by = memory::Author::Agent{proto::AgentKind::Claude, "claude"};
  c.via = memory::Via::Said;
  c.turn = 3;
  c.at = 1000;
  // Copied before the next line moves the text away; swapping the two would leave the sentence
  // unspecified.
  c.sentence = text;
  c.text = std::move(text);
  c.strong = memory::Kind::Decision;
  c.files = {"src/a.ts"};
  return c;
}

class MemoryLearnQueue : public ::testing::Test {
 protected:
  fs::path file() const { return vorod::learn::queue_path(project_.path()); }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
};

TEST_F(MemoryLearnQueue, SavesPrivatelyInKeyOrderAndDeletesWhenEmpty) {
  vorod::learn::Queues queues;
  // A reference into queues: changes made through q are what save_queue writes.
  memory::Queue& q = vorod::learn::queue_of(queues, project_.path());
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(fs::exists(file()));
  q.items.push_back(candidate("We went with SQLite because it runs offline."));
  q.pairs.push_back(memory::make_pair("src/a.ts", 12, "callOld()", "callNew()", false));
  q.hashes.push_back(q.pairs.back().hash);
  vorod::learn::save_queue(queues, project_.path());

  const std::string text = read_all(file());
  // The ordered JSON type keeps the keys as they stand in the file; the default one would sort
  // them and hide a wrong order.
  const Json value = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  EXPECT_EQ(std::vector<std::string>({"items", "pairs", "hashes", "version"}), keys);
  EXPECT_EQ(1, value["version"]);
  EXPECT_NE(std::string::npos, text.find("\n  \"items\": [\n    {\n      \"by\": {\n        \"Agent\""));
  // A missing session is written as null, not left out.
  EXPECT_EQ(nullptr, value["items"][0]["session"]);
  EXPECT_EQ("Decision", value["items"][0]["strong"]);
  struct stat st{};
  ASSERT_EQ(0, ::stat(file().c_str(), &st));
  EXPECT_EQ(0600U, st.st_mode & 0777);
  ASSERT_EQ(0, ::stat(file().parent_path().c_str(), &st));
  EXPECT_EQ(0700U, st.st_mode & 0777);

  // A later start reads back what was written.
  vorod::learn::Queues again;
  EXPECT_EQ(q, vorod::learn::queue_of(again, project_.path()));

  // Assigns through the reference, so the queue held in queues becomes empty and the next save
  // removes the file.
  q = memory::Queue{};
  vorod::learn::save_queue(queues, project_.path());
  EXPECT_FALSE(fs::exists(file()));
  ::testing::internal::CaptureStderr();
  // Saving an empty queue whose file is already gone must log no error.
  vorod::learn::save_queue(queues, project_.path());
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(MemoryLearnQueue, LoadingFixtures) {
  const std::string item = R"({"by":"You","via":"Typed","at":5,"text":"t","sentence":"s","strong":null,"files":[]})";
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t items;
    std::vector<std::string> siblings;  // suffixes of the files left beside it, with ".bad-" cut short
  };
  // A missing version counts as an old format: the item loads and a backup stays. A version of the
  // wrong type, or one broken item, sets the whole file aside. A missing list reads as empty, and
  // an unknown key is tolerated.
  const Case cases[] = {
      {"no version", R"({"items":[)" + item + R"(]})", 1, {".v0.bak"}},
      {"version as text", R"({"items":[)" + item + R"(],"version":"1"})", 0, {".bad-"}},
      {"an item without text", R"({"items":[{"by":"You","via":"Typed","at":5,"sentence":"s","files":[]}],"version":1})",
       0, {".bad-"}},
      {"no pairs key", R"({"items":[)" + item + R"(],"hashes":[7],"version":1})", 1, {}},
      {"not JSON", "{ nope", 0, {".bad-"}},
      {"an unknown key", R"({"items":[],"hashes":[1],"extra":true,"version":1})", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, or its backups would be counted as siblings of this one.
    fs::remove_all(file().parent_path());
    write_all(file(), c.bytes);
    vorod::learn::Queues queues;
    const memory::Queue& q = vorod::learn::queue_of(queues, project_.path());
    EXPECT_EQ(c.items, q.items.size());
    EXPECT_TRUE(q.pairs.empty());
    std::vector<std::string> left = siblings(file());
    for (std::string& s : left) {
      if (s.starts_with(".bad-")) s = ".bad-";
    }
    EXPECT_EQ(c.siblings, left);
    if (c.siblings == std::vector<std::string>{".bad-"}) {
      EXPECT_FALSE(fs::exists(file()));  // moved aside, byte for byte
    }
  }
}

TEST_F(MemoryLearnQueue, AFileThatCannotBeReadIsNeverWrittenOver) {
  // A folder in the file's place cannot be read as a file, whoever runs the test.
  fs::create_directories(file());
  // Gives the folder content, so that a replacement or a recursive delete would be noticed.
  write_all(file() / "inside", "kept");
  vorod::learn::Queues queues;
  memory::Queue& q = vorod::learn::queue_of(queues, project_.path());
  EXPECT_TRUE(q.empty());
  // Makes the queue non-empty so the first save has something to write; clearing it afterwards
  // tries the delete path.
  q.hashes.push_back(9);
  ::testing::internal::CaptureStderr();
  vorod::learn::save_queue(queues, project_.path());
  q.hashes.clear();
  vorod::learn::save_queue(queues, project_.path());  // nor deleted once empty
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("kept", read_all(file() / "inside"));
  EXPECT_NE(std::string::npos, log.find("memory queue of " + project_.path().string())) << log;
}

TEST_F(MemoryLearnQueue, AKilledWriterNeverLeavesAFileThatDoesNotParse) {
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  // The child works on its own copy of the fixture and leaves through _exit, which skips the
  // destructors that would remove the folders the parent still reads.
  if (child == 0) {
    vorod::learn::Queues queues;
    memory::Queue& q = vorod::learn::queue_of(queues, project_.path());
    for (int i = 0; i < 1000; ++i) {
      q.items.push_back(candidate("statement number " + std::to_string(i) + " " + std::string(200, 'x')));
      // Items stay at 30 or fewer while hashes keep growing, so the number of hashes tells the
      // parent how many saves were made.
      if (q.items.size() > 30) q.items.erase(q.items.begin());
      q.hashes.push_back(static_cast<std::uint64_t>(i));
      vorod::learn::save_queue(queues, project_.path());
    }
    ::_exit(0);
  }
  // Kill it once it has saved a few times, while it goes on saving.
  const bool started = test_support::wait_until(
      [&] {
        // Parsing without exceptions turns a file that is not there yet into a discarded value, so
        // polling goes on. More than 20 hashes means at least 21 saves.
        Json v = Json::parse(read_all(file()), nullptr, false);
        return v.is_object() && v["hashes"].size() > 20;
      },
      std::chrono::seconds(60));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked only after the child is killed and reaped, so a timeout leaves no writer running.
  ASSERT_TRUE(started);
  const Json value = Json::parse(read_all(file()), nullptr, false);
  ASSERT_FALSE(value.is_discarded());
  vorod::learn::Queues queues;
  EXPECT_FALSE(vorod::learn::queue_of(queues, project_.path()).items.empty());
  // Only files set aside as damaged count as failure here; other leftovers of the killed writer
  // are accepted.
  for (const std::string& s : siblings(file())) EXPECT_FALSE(s.starts_with(".bad-")) << s;
}

}  // namespace
