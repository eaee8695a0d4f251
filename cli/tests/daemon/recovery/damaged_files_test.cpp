// Files of the home damaged while the daemon was away, or while it runs: the
// daemon still starts within its usual time, keeps both live sessions, keeps
// the damaged bytes aside (or leaves them where they are) and says once in its
// log which file it was. One table row per file the daemon reads at start-up
// (the secrets' values aside: a damaged vault entry stays for the user to
// mend), each damaged in every way that applies to it. Real daemons, real
// terminal holders, real git and a fake agent.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/fake_agent.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Generous: the machine may be busy, and a wait ends as soon as it holds.
using test_support::kPatience;
// The time any test gives a daemon of a sound home to answer its first
// handshake: a damaged file may not make start-up take longer than that.
constexpr std::chrono::seconds kUsualStart{20};

enum class Damage { None, CutInHalf, RandomBytes, Empty, Folder, WrongType, BadElements };

const char* name_of(Damage d) {
  switch (d) {
    case Damage::None: return "sound";
    case Damage::CutInHalf: return "cut in half";
    case Damage::RandomBytes: return "random bytes";
    case Damage::Empty: return "empty";
    case Damage::Folder: return "a folder";
    case Damage::WrongType: return "JSON of the wrong type";
    case Damage::BadElements: return "elements of the wrong type";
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

// Where a file keeps its list of entries, for the damage that spoils some
// entries and leaves the others.
enum class Form {
  Opaque,  // no entries to spoil one by one
  Lines,   // one JSON value a line
  Json,    // a JSON document; `list` points at its list (or object of entries)
};

struct HomeFile {
  // Inside the home. "{id}" stands for the first live session's id, "{ended}"
  // for the session whose program ended while no daemon ran, "{worktree}"
  // for the second live session's worktree; in `good` too.
  const char* relative;
  const char* good;         // a sound content; nullptr: what the home holds after the sessions ran
  Form form = Form::Json;
  const char* list = "";    // JSON pointer of the entries, for Form::Json
  // Damages that tell nothing about this file (its bytes are never read, or
  // any bytes are sound), and the sound case where reading it does work.
  std::vector<Damage> skipped = {};
  // The daemon reads the file only to rebuild sessions that state.json does
  // not list: each case runs without state.json and its copy.
  bool without_state = false;
  // The daemon takes the file in and removes it: its sound entries go on
  // into the session, not back into the file.
  bool consumed = false;
};

void PrintTo(const HomeFile& f, std::ostream* out) { *out << f.relative; }

// The list inside `doc` that `pointer` names; null when there is none.
Json* entries_of(Json& doc, const char* pointer) {
  try {
    Json& at = doc.at(Json::json_pointer(pointer));
    return at.is_array() || at.is_object() ? &at : nullptr;
  } catch (const Json::exception&) {
    return nullptr;
  }
}

// The good content with entries of the wrong type among its entries.
std::string with_bad_elements(const HomeFile& f, const std::string& good) {
  if (f.form == Form::Lines) {
    std::string first = good.substr(0, good.find('\n') + 1);
    return first + "7\n\"seven\"\n{\"odd\":true}\nnot json at all\n" + good.substr(first.size());
  }
  Json doc = Json::parse(good);
  Json* list = entries_of(doc, f.list);
  if (list == nullptr) return good;
  if (list->is_array()) {
    list->insert(list->begin(), 7);
    list->push_back("seven");
    list->push_back(nullptr);
    list->push_back(Json{{"odd", true}});
  } else {
    (*list)["bad entry"] = 7;
    (*list)["other bad entry"] = Json{{"odd", true}};
  }
  return doc.dump(2);
}

// How many entries `bytes` holds that are not among the bad ones added above;
// none when it does not read at all.
std::optional<std::size_t> sound_entries(const HomeFile& f, const std::string& bytes) {
  if (f.form == Form::Lines) {
    std::size_t n = 0;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
      Json one = Json::parse(line, nullptr, false);
      if ((one.is_object() && !one.contains("odd")) || one.is_array()) ++n;
    }
    return n;
  }
  Json doc = Json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  Json* list = entries_of(doc, f.list);
  if (list == nullptr) return std::nullopt;
  std::size_t n = 0;
  for (const auto& one : *list) {
    if ((one.is_object() && !one.contains("odd")) || (one.is_array())) ++n;
  }
  return n;
}

// The bytes a damage leaves; none for a folder.
std::optional<std::string> damaged_bytes(const HomeFile& f, const std::string& good, Damage how) {
  switch (how) {
    case Damage::None: return good;
    case Damage::CutInHalf: return good.substr(0, good.size() / 2);
    case Damage::RandomBytes: return random_bytes(good.size() + 64);
    case Damage::Empty: return std::string();
    case Damage::WrongType: {
      Json doc = Json::parse(good, nullptr, false);
      return doc.is_array() ? R"({"one":1})" : R"([1,"two",null])";
    }
    case Damage::BadElements: return with_bad_elements(f, good);
    case Damage::Folder: return std::nullopt;
  }
  return std::nullopt;
}

void damage(const fs::path& file, const std::optional<std::string>& bytes) {
  fs::remove_all(file);
  fs::create_directories(file.parent_path());
  if (!bytes) {
    fs::create_directories(file / "inside");
    return;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << *bytes;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

bool holds(const fs::path& p, const std::optional<std::string>& bytes) {
  std::error_code ec;
  if (!bytes) return fs::is_directory(fs::symlink_status(p, ec)) && fs::exists(p / "inside", ec);
  return fs::is_regular_file(fs::symlink_status(p, ec)) && read_all(p) == *bytes;
}

std::vector<fs::path> set_aside_copies(const fs::path& file) {
  std::vector<fs::path> out;
  std::error_code ec;
  const std::string prefix = file.filename().string() + ".bad-";
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
  }
  return out;
}

// The damaged bytes: kept in a NAME.bad-<ms> copy beside the file, or the
// file left as it was.
bool kept(const fs::path& file, const std::optional<std::string>& bytes) {
  if (holds(file, bytes)) return true;
  for (const fs::path& copy : set_aside_copies(file)) {
    if (holds(copy, bytes)) return true;
  }
  return false;
}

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

bool lists_both(const std::vector<std::string>& listed, const std::vector<proto::SessionId>& ids) {
  return std::all_of(ids.begin(), ids.end(), [&](const proto::SessionId& id) {
    return std::find(listed.begin(), listed.end(), id.text()) != listed.end();
  });
}

std::vector<std::string> ids_of(const std::vector<proto::SessionInfo>& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s.id.text());
  return out;
}

struct Places {
  std::vector<proto::SessionId> live;  // the two live sessions
  proto::SessionId ended;              // its program ended while no daemon ran
  std::string worktree;                // the second live session's, relative to the home
};

std::string expand(std::string text, const Places& at) {
  const std::pair<std::string, std::string> marks[] = {
      {"{id}", at.live[0].text()}, {"{ended}", at.ended.text()}, {"{worktree}", at.worktree}};
  for (const auto& [mark, value] : marks) {
    for (std::size_t i = text.find(mark); i != std::string::npos; i = text.find(mark, i + value.size())) {
      text.replace(i, mark.size(), value);
    }
  }
  return text;
}

const std::vector<Damage> kContentDamages = {Damage::None, Damage::CutInHalf, Damage::RandomBytes, Damage::Empty,
                                             Damage::WrongType};

const HomeFile kFiles[] = {
    {"settings.json", R"({"language":"en","auto_resume":true,"notifications":false})", Form::Opaque},
    {"state.json", nullptr, Form::Json, "/sessions"},
    {"state.json.bak", nullptr, Form::Json, "/sessions"},
    {"daemon.json", nullptr, Form::Opaque},
    // Locked, never read: only a folder in its place keeps a daemon out.
    {"daemon.lock", "", Form::Opaque, "", kContentDamages},
    {"vault.json", R"({"projects":{"/nowhere/project":["API_KEY"]}})", Form::Json, "/projects"},
    {"tasks.json", R"({"items":[],"version":1})", Form::Json, "/items"},
    {"schedules.json", R"({"items":[{"id":"e4c853cd","request":{"agent":{"kind":"Shell","command":null,"args":[],
      "openrouter_model":null},"cwd":"/nowhere/project","prompt":"routine text","name":null,"worktree":null,"cols":120,
      "rows":36,"parent":null,"group":null,"review_by":null},"when":{"Daily":540},"created_at":1797694709369,
      "last_run":null,"target":"Agent","paused":true,"replace_previous":false,"runs":[]}],"version":1})",
     Form::Json, "/items"},
    {"automations.json", R"({"projects":[],"firings":[],"events":[{"at":1797694699029,"when":"Emit",
      "project":"/nowhere/project","agents":[],"changed":false,"streak":0,"approved":null,"detail":"build.done",
      "origin":null}],"version":1})",
     Form::Json, "/events"},
    {"operations.json", "[]", Form::Json, ""},
    {"questions.json", R"({"questions":[],"version":1})", Form::Json, "/questions"},
    {"pipelines.json", R"({"items":[],"version":1})", Form::Json, "/items"},
    {"pilot.json", R"({"router":false,"projects":[],"version":1})", Form::Json, "/projects"},
    {"signals.json", R"({"dismissed":{"card-a":0},"said":{},"spin":{"outcomes":[true],"step":0},"noticed":{},"version":1})",
     Form::Json, "/dismissed"},
    {"mcp/tools.json", R"({"srv-1":[{"name":"lookup","description":"Looks up","inputSchema":{"type":"object"}}]})",
     Form::Json, ""},
    {"mcp/servers.json", R"({"servers":[]})", Form::Json, "/servers"},
    {"central/ignored.json", R"(["claude:settings:model","codex:config:approval"])", Form::Json, ""},
    {"orchestrators/project-0badc0de.json", R"({"project":"/nowhere/project","version":1})", Form::Opaque},
    {"sessions/{id}/session.json", nullptr, Form::Opaque, "", {}, /*without_state=*/true},
    {"sessions/{id}/activity.jsonl", nullptr, Form::Lines},
    {"sessions/{id}/status.jsonl", nullptr, Form::Lines},
    {"sessions/{id}/screen.bin", nullptr, Form::Opaque},
    {"sessions/{id}/output.journal", nullptr, Form::Opaque},
    {"sessions/{id}/output.landing", nullptr, Form::Opaque},
    {"sessions/{id}/session.cast", nullptr, Form::Opaque},
    {"sessions/{id}/hooks.spool",
     R"({"source":"Claude","payload":"{\"hook_event_name\":\"Notification\",\"message\":\"hi\"}","session":"{id}","holder":null})"
     "\n",
     Form::Lines, "", {}, false, /*consumed=*/true},
    // The process group of a program being stopped: half a number is a number.
    {"sessions/{id}/stopping", "4000000", Form::Opaque, "", {Damage::CutInHalf}},
    // An undo cut short by a stop; the sound one would be finished.
    {"sessions/{id}/restore.json", R"({"target":"0","safety":"0","top":"/nowhere","version":1})", Form::Opaque, "",
     {Damage::None}},
    {"sessions/{ended}/exit.json", nullptr, Form::Opaque},
    // The program's last output, as it came: any bytes are sound.
    {"sessions/{ended}/tail.bin", "tick 7\r\n", Form::Opaque, "", kContentDamages},
    {"{worktree}/.git", nullptr, Form::Opaque},
};

class DamagedFiles : public ::testing::TestWithParam<HomeFile> {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    script_ = test_support::write_fake_agent(repo_.path());
  }
  void TearDown() override { holder::end_orphans(); }

  // Two live agents (the second in its own worktree) and a third whose
  // program ends after the daemon was killed without a chance to save more.
  Places three_agents_then_a_killed_daemon() {
    test_support::LiveDaemon daemon(VORO_BINARY);
    std::vector<proto::SessionId> ids;
    for (int i = 0; i < 3; ++i) {
      proto::CreateRequest request = test_support::fake_agent_request(script_, repo_.path());
      if (i == 1) request.worktree = proto::WorktreeRequest{};
      auto created = daemon.create(request);
      if (!created) throw std::runtime_error(created.error().text());
      ids.push_back(*created);
    }
    for (const auto& id : ids) {
      if (!daemon.screen_shows(id, test_support::kFakeBanner, kPatience)) throw std::runtime_error("no banner");
    }
    const bool saved = test_support::wait_until(
        [&] {
          std::string state = home_.read("state.json"), copy = home_.read("state.json.bak");
          return std::all_of(ids.begin(), ids.end(), [&](const proto::SessionId& id) {
            return state.find(id.text()) != std::string::npos && copy.find(id.text()) != std::string::npos;
          });
        },
        kPatience);
    if (!saved) throw std::runtime_error("the sessions were never saved");
    Places at{{ids[0], ids[1]}, ids[2], ""};
    std::optional<proto::SessionInfo> second = daemon.info(ids[1]), third = daemon.info(ids[2]);
    if (!second || !second->worktree || !third || !third->pid) throw std::runtime_error("no worktree or pid");
    at.worktree = second->worktree->path.lexically_relative(home_.path()).string();
    daemon.launcher().signal(SIGKILL);
    if (!daemon.launcher().wait_exit()) throw std::runtime_error("the daemon did not die");
    ::kill(static_cast<pid_t>(*third->pid), SIGTERM);
    const fs::path exit = home_.path() / "sessions" / ids[2].text() / "exit.json";
    if (!test_support::wait_until([&] { return fs::exists(exit); }, kPatience)) throw std::runtime_error("no exit");
    return at;
  }

  test_support::TempHome home_;
  test_support::GitRepo repo_;
  test_support::ScopedEnv shell_{"SHELL", "/bin/sh"};
  fs::path script_;
};

TEST_P(DamagedFiles, TheDaemonStartsKeepsItsSessionsAndSetsTheFileAside) {
  const Places at = three_agents_then_a_killed_daemon();
  const HomeFile& f = GetParam();
  const fs::path file = home_.path() / expand(f.relative, at);
  ASSERT_TRUE(f.good != nullptr || fs::is_regular_file(file)) << file;
  const std::string good = f.good != nullptr ? expand(f.good, at) : read_all(file);
  // Each case starts from the home as the killed daemon left it.
  const std::string state = home_.read("state.json"), copy = home_.read("state.json.bak");
  std::vector<Damage> damages = {Damage::None,   Damage::CutInHalf, Damage::RandomBytes,
                                 Damage::Empty, Damage::Folder,    Damage::WrongType};
  if (f.form != Form::Opaque) damages.push_back(Damage::BadElements);
  for (Damage how : damages) {
    if (std::find(f.skipped.begin(), f.skipped.end(), how) != f.skipped.end()) continue;
    SCOPED_TRACE(std::string(f.relative) + ", " + name_of(how));
    home_.write("state.json", state);
    home_.write("state.json.bak", copy);
    if (f.without_state) {
      fs::remove(home_.path() / "state.json");
      fs::remove(home_.path() / "state.json.bak");
    }
    const std::optional<std::string> bytes = damaged_bytes(f, good, how);
    damage(file, bytes);
    {
      test_support::LiveDaemon daemon(VORO_BINARY, kUsualStart);
      EXPECT_TRUE(lists_both(ids_of(daemon.list()), at.live));
      // A feature's own thread may read its file once the daemon answers.
      if (how != Damage::None) {
        (void)test_support::wait_until(
            [&] {
              return (how == Damage::Empty || kept(file, bytes)) && lines_naming(daemon.launcher().log(), file.string()) > 0;
            },
            kPatience);
      }
      const std::string log = daemon.launcher().log();
      // No loader gave up by throwing: each step read what it could.
      EXPECT_EQ(0u, lines_naming(log, "start-up step")) << log;
      if (how == Damage::None) {
        EXPECT_TRUE(set_aside_copies(file).empty()) << log;
      } else {
        // An empty file has no bytes to keep.
        EXPECT_TRUE(how == Damage::Empty || kept(file, bytes));
        EXPECT_EQ(1u, lines_naming(log, file.string())) << log;
      }
      if (how == Damage::BadElements && !f.consumed) {
        // The sound entries stay where they were.
        std::optional<std::size_t> before = sound_entries(f, good), now = sound_entries(f, read_all(file));
        ASSERT_TRUE(before);
        EXPECT_TRUE(now && *now >= *before) << read_all(file);
      }

      // Damaged again while the daemon runs: the program and the daemon
      // may read it on any call, and neither may hang or fail.
      damage(file, bytes);
      EXPECT_TRUE(lists_both(listed_by_the_program(), at.live));
      EXPECT_TRUE(lists_both(ids_of(daemon.list()), at.live));
      daemon.launcher().signal(SIGKILL);
      ASSERT_TRUE(daemon.launcher().wait_exit());
    }
    // The file is set right for the next case, the log emptied.
    fs::remove_all(file);
    for (const fs::path& copy : set_aside_copies(file)) fs::remove_all(copy);
    damage(file, good);
    fs::remove(home_.path() / "vorod.log");
  }
  for (const auto& id : at.live) EXPECT_TRUE(fs::exists(paths::session_dir(id.text())));
}

std::string case_name(const ::testing::TestParamInfo<HomeFile>& info) {
  std::string name;
  for (char c : std::string(info.param.relative)) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    else if (c == '.' || c == '/') name += '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFileReadAtStart, DamagedFiles, ::testing::ValuesIn(kFiles), case_name);

}  // namespace
