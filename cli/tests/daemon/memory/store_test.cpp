// A project's memory file as the daemon loads and saves it: damaged files are
// set aside byte for byte and never written over, files it cannot open are
// left alone, and older files leave a backup.
#include "cli/daemon/memory/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/memory/tool.h"
#include "cli/daemon/runtime/state.h"
#include "core/mcp/result.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::vector<fs::path> aside_files(const fs::path& store) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(store.parent_path())) {
    if (entry.path().filename().string().starts_with(store.filename().string() + ".bad-")) out.push_back(entry.path());
  }
  return out;
}

memory::Memory note(std::string text) {
  memory::Memory m;
  m.text = std::move(text);
  m.origin.by = memory::Author::Agent{proto::AgentKind::Codex, "codex"};
  m.origin.via = memory::Via::Tool;
  m.origin.at = 1000;
  m.seen = 1;
  return m;
}

class MemoryStore : public ::testing::Test {
 protected:
  void SetUp() override { memory::forget_cache(); }
  void TearDown() override { memory::forget_cache(); }

  std::string recall(const std::string& query) {
    const Json result = memory::handle_memory_tool(state_, std::nullopt, project_.path(), "voro_recall",
                                                   Json{{"query", query}});
    return mcp::result_text(result);
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  vorod::DaemonState state_;
};

TEST_F(MemoryStore, ADamagedFileIsSetAsideWholeAndAFreshStoreWrittenBeside) {
  const std::pair<const char*, std::string> cases[] = {
      {"garbage", "this is { not json"},
      {"not UTF-8", std::string(R"({"project":"/p","items":[],"version":1,"x":")") + "\xff\xfe" + "\"}"},
      {"version -1", R"({"project":"/p","items":[],"version":-1})"},
      {"version too large", R"({"project":"/p","version":4294967296})"},
      {"version as text", R"({"project":"/p","version":"1"})"},
      {"a bad item", R"({"project":"/p","items":[{"id":"m_1"}],"version":1})"},
      {"no project", R"({"items":[],"version":1})"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    memory::forget_cache();
    const fs::path file = memory::store_path(project_.path());
    fs::remove_all(file.parent_path());
    write_all(file, bytes);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ("Nothing remembered about that.", recall("postgres"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::vector<fs::path> aside = aside_files(file);
    ASSERT_EQ(1U, aside.size());
    EXPECT_EQ(bytes, read_all(aside[0]));
    EXPECT_NE(std::string::npos, log.find("kept at " + aside[0].string())) << log;
    EXPECT_FALSE(fs::exists(file));

    ::testing::internal::CaptureStderr();
    memory::update(state_, project_.path(), note("The staging database resets every night"));
    ::testing::internal::GetCapturedStderr();
    const Json saved = Json::parse(read_all(file));
    EXPECT_EQ(1, saved["version"]);
    EXPECT_EQ(1U, saved["items"].size());
    EXPECT_EQ(bytes, read_all(aside[0]));
  }
}

TEST_F(MemoryStore, AFileThatCannotBeReadIsNeverWrittenOver) {
  // A folder where the file should be cannot be read even by root.
  const fs::path file = memory::store_path(project_.path());
  fs::create_directories(file / "inside");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(std::holds_alternative<memory::Added>(memory::update(state_, project_.path(), note("Builds use ccache"))));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  EXPECT_TRUE(aside_files(file).empty());
  EXPECT_NE(std::string::npos, log.find("could not save the memory of " + project_.path().string())) << log;
  // The note lives on in memory.
  EXPECT_NE(std::string::npos, recall("ccache").find("Builds use ccache"));
}

TEST_F(MemoryStore, AnUnopenableFileKeepsItsBytes) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens a file of mode 000";
  const fs::path file = memory::store_path(project_.path());
  const std::string bytes = R"({"project":"/p","version":1})";
  write_all(file, bytes);
  ::chmod(file.c_str(), 0);
  ::testing::internal::CaptureStderr();
  memory::update(state_, project_.path(), note("Builds use ccache"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(bytes, read_all(file));
  EXPECT_NE(std::string::npos, log.find("could not save the memory of")) << log;
}

TEST_F(MemoryStore, OlderFilesLeaveABackupAndAreReadAsTheyAre) {
  const fs::path file = memory::store_path(project_.path());
  const std::string item =
      R"({"id":"m_aaaaab","kind":"Fact","text":"Redis holds the sessions","files":[],"avoid":[],)"
      R"("origin":{"by":"You","via":"Typed","at":1,"quote":"q"},"evidence":[],"seen":1,"against":0,)"
      R"("reach":{"deliveries":0},"status":"Active","confirmed":true,"edited":false})";
  for (const char* version : {"", ",\"version\":2"}) {
    SCOPED_TRACE(version);
    memory::forget_cache();
    fs::remove_all(file.parent_path());
    const std::string bytes = std::string(R"({"project":"/elsewhere","items":[)") + item + "]" + version + "}";
    write_all(file, bytes);
    EXPECT_NE(std::string::npos, recall("redis").find("Redis holds the sessions"));
    const std::string backup = file.string() + (*version ? ".v2.bak" : ".v0.bak");
    EXPECT_EQ(bytes, read_all(backup));
    EXPECT_TRUE(aside_files(file).empty());
  }
  memory::update(state_, project_.path(), note("The queue drains at midnight"));
  const Json saved = Json::parse(read_all(file));
  EXPECT_EQ(1, saved["version"]);
  EXPECT_EQ(project_.path().string(), saved["project"]);
  EXPECT_EQ("version", std::prev(saved.end()).key());
}

TEST_F(MemoryStore, SavesArePrivateAndFlushCatchesUpDirtyStores) {
  memory::update(state_, project_.path(), note("Logs rotate hourly"));
  const fs::path file = memory::store_path(project_.path());
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  EXPECT_EQ(0600U, st.st_mode & 0777);
  ASSERT_EQ(0, ::stat(file.parent_path().c_str(), &st));
  EXPECT_EQ(0700U, st.st_mode & 0777);

  // A recall's delivery counts only mark the store; flush_all writes them.
  EXPECT_NE(std::string::npos, recall("logs rotate").find("Logs rotate hourly"));
  EXPECT_EQ(0, Json::parse(read_all(file))["items"][0]["reach"]["deliveries"]);
  memory::flush_all();
  EXPECT_EQ(1, Json::parse(read_all(file))["items"][0]["reach"]["deliveries"]);
}

TEST(MemoryIds, AreFreshWithinTheStore) {
  std::vector<memory::Memory> items;
  for (int i = 0; i < 2000; ++i) {
    memory::Memory m;
    m.id = memory::new_id(items);
    ASSERT_EQ(8U, m.id.size());
    ASSERT_TRUE(m.id.starts_with("m_"));
    ASSERT_TRUE(std::none_of(items.begin(), items.end(), [&](const memory::Memory& o) { return o.id == m.id; }));
    items.push_back(std::move(m));
  }
}

}  // namespace
