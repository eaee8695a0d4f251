// The Orchestrator's store and file: versions, damaged files, a turn cut off
// by the daemon's end, and changes that change nothing.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/orchestrator/store.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace orchestrator {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct StoreRig {
  test_support::TempHome home;
  fs::path project = home.path() / "app";
  fs::path file = paths::orchestrator_path(project);

  StoreRig() { forget_all(); }
  ~StoreRig() { forget_all(); }

  void write(const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(OrchestratorStore, NoFileReadsDefaultAndWritesNothing) {
  StoreRig rig;
  EXPECT_EQ(proto::OrchestratorState{}, state_of(rig.project));
  EXPECT_FALSE(fs::exists(rig.file));
  // Asking made no entry: an entry is an Orchestrator at work, which keeps
  // the computer awake.
  EXPECT_TRUE(projects_where([](const proto::OrchestratorState&) { return true; }).empty());
  // A project with a file has its entry once read.
  rig.write(R"({"project": ")" + rig.project.string() + R"(", "last_turn_at": 5, "version": 1})");
  EXPECT_EQ(state_of(rig.project).last_turn_at, 5u);
  EXPECT_EQ(projects_where([](const proto::OrchestratorState&) { return true; }), std::vector<fs::path>{rig.project});
}

TEST(OrchestratorStore, FileVersions) {
  const std::string fields = R"("project": "PROJECT", "messages": [{"at": 5, "from": "User", "text": "hi"}])";
  struct Case {
    const char* what;
    std::string version;  // the "version" member, or "" for none
    std::vector<std::string> beside;  // other files then in the folder, by prefix
    std::size_t messages;
  } cases[] = {
      {"version 1 reads as it is", R"(, "version": 1)", {}, 1},
      {"no version: a backup as version 0", "", {".v0.bak"}, 1},
      {"a newer version: a backup as version 2", R"(, "version": 2)", {".v2.bak"}, 1},
      {"a version that is text: set aside", R"(, "version": "1")", {".bad-"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreRig rig;
    std::string text = "{" + fields + c.version + "}";
    text.replace(text.find("PROJECT"), 7, rig.project.string());
    rig.write(text);
    EXPECT_EQ(c.messages, state_of(rig.project).messages.size());
    const std::string name = rig.file.filename().string();
    for (const std::string& suffix : c.beside) {
      bool found = false;
      for (const std::string& f : rig.folder()) found = found || f.starts_with(name + suffix);
      EXPECT_TRUE(found) << suffix;
    }
  }
}

TEST(OrchestratorStore, MissingFieldsTakeTheirDefaultsAndTheNextSaveWritesVersionOne) {
  StoreRig rig;
  rig.write(Json{{"project", rig.project.string()}, {"user_waiting", true}}.dump());
  proto::OrchestratorState read = state_of(rig.project);
  EXPECT_TRUE(read.user_waiting);
  EXPECT_TRUE(read.messages.empty());
  update(nullptr, rig.project, [](proto::OrchestratorState& s) { s.user_waiting = false; });
  Json saved = Json::parse(std::ifstream(rig.file));
  EXPECT_EQ(1, saved["version"]);
  EXPECT_EQ(rig.project.string(), saved["project"]);
  EXPECT_TRUE(saved["thinking_since"].is_null());
  EXPECT_EQ("version", std::prev(saved.end()).key());
}

// A turn that was running when the daemon stopped has nothing behind it; left
// marked, no turn would ever start again.
TEST(OrchestratorStore, ATurnCutOffByTheDaemonsEndIsClearedOnReading) {
  for (bool at_start : {false, true}) {
    SCOPED_TRACE(at_start ? "load_all" : "first use");
    StoreRig rig;
    rig.write(Json{{"project", rig.project.string()}, {"thinking_since", 123}, {"version", 1}}.dump());
    if (at_start) load_all();
    proto::OrchestratorState read = state_of(rig.project);
    EXPECT_FALSE(read.thinking_since);
    EXPECT_TRUE(read.last_error);
    EXPECT_TRUE(Json::parse(std::ifstream(rig.file))["thinking_since"].is_null());
    EXPECT_TRUE(busy_projects().empty());
  }
}

TEST(OrchestratorStore, AChangeThatChangesNothingIsNotSaved) {
  StoreRig rig;
  update(nullptr, rig.project, [](proto::OrchestratorState& s) { push_event(s, "a", 1); });
  fs::remove(rig.file);
  update(nullptr, rig.project, [](proto::OrchestratorState& s) { EXPECT_FALSE(push_event(s, "  a ", 2)); });
  EXPECT_FALSE(fs::exists(rig.file));
}

}  // namespace
}  // namespace orchestrator
