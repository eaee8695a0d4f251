// Files of the home damaged while the daemon was away, or while it runs: the
// daemon still starts, keeps its sessions, keeps the damaged bytes aside and
// says once in its log which file it was. Real daemons, real terminal holders
// and a fake agent.
#include <signal.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the machine may be busy, and a wait ends as soon as it holds.
using test_support::kPatience;

enum class Damage { CutInHalf, RandomBytes, Empty, Folder, WrongType };

const char* name_of(Damage d) {
  switch (d) {
    case Damage::CutInHalf: return "cut in half";
    case Damage::RandomBytes: return "random bytes";
    case Damage::Empty: return "empty";
    case Damage::Folder: return "a folder";
    case Damage::WrongType: return "JSON of the wrong type";
  }
  return "?";
}

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  out[0] = static_cast<char>(0xff);  // never valid UTF-8 nor JSON
  return out;
}

// Writes `good` at `relative` in `home`, then damages it.
void damage(const test_support::TempDir& home, const fs::path& relative, const std::string& good, Damage how) {
  const fs::path file = home.path() / relative;
  fs::remove_all(file);
  std::string bytes = good;
  switch (how) {
    case Damage::CutInHalf: bytes.resize(good.size() / 2); break;
    case Damage::RandomBytes: bytes = random_bytes(good.size() + 64); break;
    case Damage::Empty: bytes.clear(); break;
    case Damage::WrongType: bytes = R"([1,"two",null])"; break;
    case Damage::Folder:
      fs::create_directories(file / "inside");
      return;
  }
  home.write(relative, bytes);
}

struct HomeFile {
  const char* relative;  // inside the home
  std::string good;      // a sound content of it
};

void PrintTo(const HomeFile& f, std::ostream* out) { *out << f.relative; }

const HomeFile kFiles[] = {
    {"settings.json", R"({"language":"en","auto_resume":true,"notifications":false})"},
    {"mcp/tools.json", R"({"srv-1":[{"name":"lookup","description":"Looks up","inputSchema":{"type":"object"}}]})"},
    {"tasks.json", R"({"items":[],"version":1})"},
    {"schedules.json", R"({"items":[],"version":1})"},
    {"automations.json", R"({"projects":[],"firings":[],"version":1})"},
    {"central/ignored.json", R"(["claude:settings:model","codex:config:approval"])"},
};

// How many lines of `text` name `part`.
std::size_t lines_naming(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start).find(part) != std::string_view::npos) ++n;
    start = end + 1;
  }
  return n;
}

// The damaged bytes: kept in a NAME.bad-<ms> copy beside the file, or the
// file left as it was.
bool kept(const fs::path& file) {
  if (fs::exists(file)) return true;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().rfind(file.filename().string() + ".bad-", 0) == 0) return true;
  }
  return false;
}

// The ids `voro ls --json` lists, run as a user would with a time limit: a
// program that hangs on a damaged file fails here instead of stopping the suite.
std::vector<std::string> listed_by_the_program() {
  Result<runner::Finished> ran = runner::run({VORO_BINARY, {"ls", "--json"}, std::nullopt, std::nullopt, kPatience});
  std::vector<std::string> ids;
  if (!ran || ran->timed_out || ran->code != 0) return ids;
  nlohmann::json all = nlohmann::json::parse(ran->out, nullptr, false);
  if (!all.is_array()) return ids;
  for (const auto& one : all) ids.push_back(one.value("id", ""));
  return ids;
}

class DamagedFiles : public ::testing::TestWithParam<HomeFile> {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    script_ = test_support::write_fake_agent(project_.path());
  }
  void TearDown() override { holder::end_orphans(); }

  // Two live agents, and a daemon killed without a chance to save more.
  std::vector<proto::SessionId> two_agents_then_a_killed_daemon() {
    test_support::LiveDaemon daemon(VORO_BINARY);
    std::vector<proto::SessionId> ids;
    for (int i = 0; i < 2; ++i) {
      auto created = daemon.create(test_support::fake_agent_request(script_, project_.path()));
      if (!created) throw std::runtime_error(created.error().text());
      ids.push_back(*created);
    }
    for (const auto& id : ids) {
      if (!daemon.screen_shows(id, test_support::kFakeBanner, kPatience)) throw std::runtime_error("no banner");
    }
    const bool saved = test_support::wait_until(
        [&] {
          std::string state = home_.read("state.json");
          return state.find(ids[0].text()) != std::string::npos && state.find(ids[1].text()) != std::string::npos;
        },
        kPatience);
    if (!saved) throw std::runtime_error("the sessions were never saved");
    daemon.launcher().signal(SIGKILL);
    if (!daemon.launcher().wait_exit()) throw std::runtime_error("the daemon did not die");
    return ids;
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  test_support::ScopedEnv shell_{"SHELL", "/bin/sh"};
  fs::path script_;
};

TEST_P(DamagedFiles, TheDaemonStartsKeepsItsSessionsAndSetsTheFileAside) {
  const Damage damages[] = {Damage::CutInHalf, Damage::RandomBytes, Damage::Empty, Damage::Folder,
                            Damage::WrongType};
  const std::vector<proto::SessionId> ids = two_agents_then_a_killed_daemon();
  const HomeFile& f = GetParam();
  {
    for (Damage how : damages) {
      SCOPED_TRACE(std::string(f.relative) + ", " + name_of(how));
      const fs::path file = home_.path() / f.relative;
      damage(home_, f.relative, f.good, how);
      {
        test_support::LiveDaemon daemon(VORO_BINARY);
        EXPECT_EQ(2u, daemon.list().size());
        EXPECT_TRUE(kept(file));
        const std::string log = daemon.launcher().log();
        EXPECT_EQ(1u, lines_naming(log, file.string())) << log;

        // Damaged again while the daemon runs: the program and the daemon
        // read it on every call, and neither may hang or fail.
        damage(home_, f.relative, f.good, how);
        std::vector<std::string> listed = listed_by_the_program();
        EXPECT_EQ(2u, listed.size());
        EXPECT_EQ(2u, daemon.list().size());
        daemon.launcher().signal(SIGKILL);
        ASSERT_TRUE(daemon.launcher().wait_exit());
      }
      // The home is set right for the next case, the log emptied.
      fs::remove_all(file);
      fs::remove(home_.path() / "vorod.log");
    }
  }
  for (const auto& id : ids) EXPECT_TRUE(fs::exists(paths::session_dir(id.text())));
}

std::string case_name(const ::testing::TestParamInfo<HomeFile>& info) {
  std::string name;
  for (char c : std::string(info.param.relative)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFileReadAtStart, DamagedFiles, ::testing::ValuesIn(kFiles), case_name);

}  // namespace
