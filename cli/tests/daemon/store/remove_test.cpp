// Removing Store items through the daemon: a skill's files through the real
// configuration center, the answer only to the asker, and the kinds that
// cannot be removed.
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/client.h"
#include "core/digest.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/registry_stub.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;

// The first MarketProgress for `id` on `c` after sending `msg`, or none.
std::optional<market::Progress> progress_of(client::Connection& c, const proto::ClientMsg& msg, const std::string& id) {
  EXPECT_TRUE(c.send(msg));
  // One deadline covers the whole loop, so a stream of other messages cannot stretch the wait past
  // 90 s: each poll gets only the time that is left.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{c.fd(), POLLIN, 0};
    // The time left is checked before poll is called, because a negative timeout would make poll
    // wait without end. A timeout (0) and a poll error (-1) both come back as none.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    auto got = c.read();
    if (!got || !*got) return std::nullopt;
    auto* p = (*got)->get_if<proto::ServerMsg::MarketProgress>();
    // Progress of other items and Working updates are skipped, so what is returned is an end
    // state.
    if (p && p->id == id && !p->state.is<market::Progress::Working>()) return p->state;
  }
}

// Turns the outcome into one string, so a check compares text and a failing one prints the reason.
// Whatever is not Failed reads as "Done", which holds only because progress_of filters Working
// out.
std::string reason(const std::optional<market::Progress>& p) {
  if (!p) return "no answer";
  const auto* f = p->get_if<market::Progress::Failed>();
  return f ? f->reason : "Done";
}

TEST(StoreRemove, ASkillLeavesWithItsFilesAndTheOtherKindsAnswerTheirSentence) {
  test_support::become_terminal_user();
  test_support::TempHome home;
  test_support::RegistryStub stub;
  const std::string skill = "---\nname: hello\ndescription: Says hello\n---\nSay hello.\n";
  stub.set_file("/files/hello/SKILL.md", "text/markdown", skill);
  // The digest is computed from the same string the stub serves, so the entry and the download
  // agree.
  const auto catalogue = home.write(
      "store-catalogue.json", R"({"version": 1, "items": [{"id": "skill/hello", "kind": "skill", "name": "N",
      "blurb": "B", "url": ")" + stub.url_of("/files/hello/SKILL.md") + R"(", "sha256": ")" +
                                  digest::sha256_hex(skill) + R"("}]})");
  // The daemon gets this folder as its HOME, so it has to exist before the daemon starts.
  fs::create_directories(home.path() / "user");
  test_support::LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(20), std::chrono::seconds(5),
                                  {{"VORO_REGISTRY_URL", stub.base()},
                                   {"VORO_STORE_CATALOGUE", catalogue.string()},
                                   {"HOME", (home.path() / "user").string()}});
  Result<client::Connection> c = client::Connection::open(proto::ClientKind::App);
  ASSERT_TRUE(c);
  ASSERT_EQ("Done", reason(progress_of(*c, proto::ClientMsg::InstallStoreItem{"skill/hello", std::nullopt, {}, {}},
                                        "skill/hello")))
      << daemon.launcher().log();
  // The file list is read before the removal, because the record that names the files goes away
  // with it.
  const nlohmann::json records = nlohmann::json::parse(home.read("market/installed.json"));
  ASSERT_EQ(1u, records.size());
  std::vector<fs::path> files;
  for (const auto& f : records[0]["files"]) files.emplace_back(f.get<std::string>());
  ASSERT_EQ(2u, files.size());

  EXPECT_EQ("Done", reason(progress_of(*c, proto::ClientMsg::RemoveStoreItem{"skill/hello"}, "skill/hello")))
      << daemon.launcher().log();
  for (const fs::path& f : files) EXPECT_FALSE(fs::exists(f)) << f;
  // The record file itself stays and holds an empty array.
  EXPECT_EQ(nlohmann::json::parse(home.read("market/installed.json")), nlohmann::json::array());

  // The first row repeats the removal that just succeeded, so there is nothing left to remove. A
  // manual item answers Done although this test never installed one.
  const std::pair<const char*, const char*> rows[] = {
      {"skill/hello", "That skill is not installed."},
      {"mcp/x", "That item is not installed."},
      {"manual/x", "Done"},
      {"recipe/x", "That item cannot be removed from here."},
      {"plugin/x", "That extension is not installed."},
  };
  for (const auto& [item, text] : rows) {
    EXPECT_EQ(text, reason(progress_of(*c, proto::ClientMsg::RemoveStoreItem{item}, item))) << item;
  }
}

}  // namespace
