/*
 * Checks how the daemon's session list reaches state.json and comes back. The save tests read the
 * written bytes from a temporary home, and the load tests plant whole, cut or missing files there,
 * then look at the sessions returned, the log and the files renamed aside. Since save_state and
 * load_state take no path, a TempHome has to exist before either is called. The last two tests run
 * saver_loop on its own thread with a counting callback, to pin down how requests turn into
 * writes.
 */
#include "cli/daemon/recovery/persist.h"
#include "cli/daemon/session/session.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

proto::SessionInfo session(std::uint8_t first_byte, std::uint64_t created_at) {
  proto::SessionInfo info;
  info.id.bytes[0] = first_byte;
  info.cwd = info.project = "/work/app";
  info.created_at = created_at;
  return info;
}

// Identifies sessions by the first id byte that session() set: an id text starting "40" is parsed
// as hex and gives 0x40.
std::vector<std::uint8_t> first_bytes(const nlohmann::json& state) {
  std::vector<std::uint8_t> out;
  for (const auto& s : state["sessions"]) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(s["id"].get<std::string>().substr(0, 2), nullptr, 16)));
  }
  return out;
}

TEST(PersistSave, WritesSessionsOldestFirstThenTheVersion) {
  test_support::TempHome home;
  vorod::DaemonState state;
  // The map lists them by id; equal times keep that order.
  for (auto [b, at] : {std::pair{0x30, 500}, {0x10, 900}, {0x20, 500}, {0x40, 100}}) {
    // Inserted as 0x30, 0x10, 0x20, 0x40, so neither insertion order nor id order matches the
    // order expected below.
    vorod::insert_session(state, std::make_shared<vorod::Session>(session(b, at)));
  }
  vorod::save_state(state);
  // An ordered parse keeps the keys as they stand in the file; the plain json type would sort them
  // and hide a wrong order.
  nlohmann::ordered_json saved = nlohmann::ordered_json::parse(home.read("state.json"));
  std::vector<std::string> keys;
  for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ((std::vector<std::string>{"sessions", "version"}), keys);
  EXPECT_EQ(1, saved["version"]);
  // Times 100, 500, 500, 900: 0x20 comes before 0x30 only through the tie on 500.
  EXPECT_EQ((std::vector<std::uint8_t>{0x40, 0x20, 0x30, 0x10}), first_bytes(saved));
  EXPECT_NE(std::string::npos, home.read("state.json").find("\n  \"sessions\": ["));
}

TEST(PersistSave, WithoutSessionsWritesAnEmptyList) {
  test_support::TempHome home;
  vorod::DaemonState state;
  vorod::save_state(state);
  EXPECT_EQ("{\n  \"sessions\": [],\n  \"version\": 1\n}", home.read("state.json"));
}

TEST(PersistLoad, SkipsBrokenSessionsAndKeepsACopyOfTheFile) {
  test_support::TempHome home;
  nlohmann::ordered_json good;
  ASSERT_TRUE(proto::to_json(session(0x11, 5), good));
  nlohmann::ordered_json bad = good;
  // Still valid JSON, but a session without its cwd is refused, so only this entry is dropped and
  // not the whole list.
  bad.erase("cwd");
  home.write("state.json", nlohmann::ordered_json{{"sessions", {bad, good}}, {"version", 1}}.dump(2));

  std::vector<proto::SessionInfo> loaded = vorod::load_state();
  ASSERT_EQ(1u, loaded.size());
  EXPECT_EQ(0x11, loaded[0].id.bytes[0]);
  bool copy_kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    copy_kept |= entry.path().filename().string().rfind("state.json.bad-", 0) == 0;
  }
  EXPECT_TRUE(copy_kept);
  // The original stays in place here, unlike a file that does not parse at all.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "state.json"));
}

TEST(PersistLoad, StartsEmptyWithoutAFileOrWithAnUnreadableOne) {
  test_support::TempHome home;
  EXPECT_TRUE(vorod::load_state().empty());
  home.write("state.json", "not json");
  EXPECT_TRUE(vorod::load_state().empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "state.json"));  // set aside
}

TEST(PersistSave, KeepsAWholeCopyBesideTheFile) {
  test_support::TempHome home;
  vorod::DaemonState state;
  vorod::insert_session(state, std::make_shared<vorod::Session>(session(0x10, 5)));
  vorod::save_state(state);
  EXPECT_EQ(home.path() / "state.json.bak", vorod::state_backup_path());
  // Without this, two empty reads would pass the comparison below.
  EXPECT_FALSE(home.read("state.json").empty());
  EXPECT_EQ(home.read("state.json"), home.read("state.json.bak"));
}

TEST(PersistLoad, ReadsTheFirstSourceThatGivesTheSessionsAndSaysWhich) {
  nlohmann::ordered_json one;
  ASSERT_TRUE(proto::to_json(session(0x11, 5), one));
  const std::string good = nlohmann::ordered_json{{"sessions", {one}}, {"version", 1}}.dump(2);
  // Half of the text leaves its outer object unclosed, so it cannot parse.
  const std::string cut = good.substr(0, good.size() / 2);
  struct Case {
    const char* name;
    // nullopt means the file is not there, which the log tells apart from one that is damaged.
    std::optional<std::string> main, copy;
    std::size_t sessions;
    std::string logged;  // "" for no line but the usual one
    bool main_set_aside, copy_set_aside;
  };
  const Case cases[] = {
      // The copy is what a damaged file falls back on: set aside before the
      // next save writes over it.
      {"a good file and a cut copy", good, cut, 1, "state.json.bak is unreadable", false, true},
      {"a good file and a good copy", good, good, 1, "sessions read from ", false, false},
      {"a cut file and a good copy", cut, good, 1, "; sessions read from its last good copy ", true, false},
      {"no file and a good copy", std::nullopt, good, 1, " is missing; sessions read from its last good copy ",
       false, false},
      {"a cut file and a cut copy", cut, cut, 0, "; 0 sessions rebuilt from their folders and holders", true, true},
      {"a cut file and no copy", cut, std::nullopt, 0, "; 0 sessions rebuilt from their folders and holders", true,
       false},
      {"nothing at all", std::nullopt, std::nullopt, 0, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so files set aside by an earlier one are not counted.
    test_support::TempHome home;
    if (c.main) home.write("state.json", *c.main);
    if (c.copy) home.write("state.json.bak", *c.copy);
    testing::internal::CaptureStderr();
    std::vector<proto::SessionInfo> loaded = vorod::load_state();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.sessions, loaded.size());
    if (c.logged.empty()) {
      EXPECT_EQ("", log);
    } else {
      EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
    }
    bool main_aside = false, copy_aside = false;
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
      const std::string name = entry.path().filename().string();
      main_aside |= name.rfind("state.json.bad-", 0) == 0;
      // The two prefixes cannot match the same name: they part at "bad" against "bak".
      copy_aside |= name.rfind("state.json.bak.bad-", 0) == 0;
    }
    EXPECT_EQ(c.main_set_aside, main_aside);
    EXPECT_EQ(c.copy_set_aside, copy_aside);
  }
}

TEST(PersistSaver, CoalescesABurstIntoOneWrite) {
  vorod::SaveChannel requests;
  std::atomic<int> saves{0};
  // Taken before the first request, so the measured time includes the whole delay before the
  // write.
  const auto start = Clock::now();
  std::atomic<std::int64_t> first_save_ms{-1};
  std::thread saver([&] {
    vorod::saver_loop(requests, [&] {
      if (saves++ == 0) {
        first_save_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      }
    });
  });
  for (int i = 0; i < 10; ++i) {
    requests.send({});
    std::this_thread::sleep_for(10ms);
  }
  // Closed with the burst still unsaved: the loop must write once before it returns, or the count
  // would be 0.
  requests.close();
  saver.join();
  EXPECT_EQ(1, saves.load());
  // The ten sends take at least 100 ms, and closing the channel must not cut the delay short.
  EXPECT_GE(first_save_ms.load(), 300);
}

TEST(PersistSaver, ARequestDuringAWriteGivesExactlyOneMore) {
  vorod::SaveChannel requests;
  int saves = 0;
  // Sent before the thread runs, so the channel has to hold it until the loop reads.
  requests.send({});
  std::thread saver([&] {
    vorod::saver_loop(requests, [&] {
      if (++saves == 1) {
        // These arrive while the first save is still in its callback; the three must merge into
        // one further save.
        for (int i = 0; i < 3; ++i) requests.send({});
      } else {
        // Only the second save ends the loop, so if the requests were lost, the join would never
        // return.
        requests.close();
      }
    });
  });
  saver.join();
  // A plain int is enough, as it is read only after the join.
  EXPECT_EQ(2, saves);
}

}  // namespace
