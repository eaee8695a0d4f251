// The project's own credential values: collected from its files and the
// user's environment, refused by voro_remember and masked wherever memory
// shows a text, without the vault knowing them.
#include "cli/daemon/memory/known.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/memory/secrets.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/memory/tool.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/mcp/result.h"
#include "core/proto/session.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class KnownValues : public ::testing::Test {
 protected:
  void SetUp() override {
    known::forget();
    memory::forget_cache();
  }
  void TearDown() override {
    known::forget();
    memory::forget_cache();
  }

  std::vector<std::string> masked(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& t : texts) out.push_back(memory::redact(state_, project_.path(), t));
    return out;
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  vorod::DaemonState state_;
};

TEST_F(KnownValues, EachKindOfFileGivesItsValues) {
  project_.write(".env", "DB_PASSWORD=\"pg-Secret-77\"\nAPP_NAME=shop\nDEBUG=true\nSHORT_TOKEN=abc\n");
  project_.write("api/.env.local", "DATABASE_URL=postgres://app:urlPass99@db:5432/main\nHOME_DIR=/home/x\n");
  project_.write(".env.example", "DB_PASSWORD=example-only-1\n");
  project_.write(".npmrc", "//registry.example.test/:_authToken=npm-Token-123\n; _password=aWdub3JlZA==\n");
  project_.write(".netrc", "machine api.example.test login me password netrc-Pass-4\n");
  project_.write("config/app.yml", "- api_key: yaml-Key-555  # the key\nname: shop\nsecret: null\n");
  state_.login_env = {{"GITHUB_TOKEN", "env-Token-66"}, {"EDITOR", "vim-editor"}};

  const std::vector<std::string> got = masked({"pg-Secret-77", "urlPass99", "npm-Token-123", "netrc-Pass-4",
                                               "yaml-Key-555", "env-Token-66"});
  for (const std::string& text : got) EXPECT_EQ("\u2039segredo\u203a", text);
  const std::vector<std::string> kept = {"shop", "example-only-1", "vim-editor", "/home/x", "abc"};
  EXPECT_EQ(kept, masked(kept));
}

TEST(KnownValue, WhatIsWorthMasking) {
  EXPECT_FALSE(known::usable_value("abc12"));
  EXPECT_TRUE(known::usable_value("abc123"));
  EXPECT_FALSE(known::usable_value("Postgres"));
  EXPECT_FALSE(known::usable_value("localhost"));
  EXPECT_TRUE(known::usable_value("\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7")) << "characters, not bytes";
  std::vector<std::string> out;
  known::collect_pair("SESSION_SEED", "'s3ed-value'", false, out);
  known::collect_pair("FEATURE", "${OTHER}", false, out);
  known::collect_pair("API_KEY", "{{ vault.key }}", false, out);
  known::collect_pair("API_KEY", "yes", false, out);
  known::collect_pair("SITE", "https://example.test/a", false, out);
  EXPECT_EQ((std::vector<std::string>{"s3ed-value"}), out);
}

TEST_F(KnownValues, RememberRefusesThemAndRecallMasksThem) {
  project_.write(".env", "DB_PASSWORD=pg-Secret-77\n");
  // An item stored before the file held the value.
  memory::Memory older;
  older.text = "The staging database password is pg-Secret-77 for now";
  older.origin.by = memory::Author::You{};
  older.seen = 1;
  older.status = memory::Status::Active{};
  memory::update(state_, project_.path(), older);

  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = proto::AgentKind::Codex;
  info.cwd = project_.path();
  info.project = project_.path();
  vorod::insert_session(state_, std::make_shared<vorod::Session>(info));
  const Json refused = memory::handle_memory_tool(state_, info.id, project_.path(), "voro_remember",
                                                  {{"text", "Connect with the password pg-Secret-77"}});
  EXPECT_TRUE(mcp::is_error(refused));
  EXPECT_NE(std::string::npos, mcp::result_text(refused).find("seems to contain a secret")) << mcp::result_text(refused);

  const Json recalled = memory::handle_memory_tool(state_, std::nullopt, project_.path(), "voro_recall",
                                                   {{"query", "staging database password"}});
  const std::string text = mcp::result_text(recalled);
  EXPECT_NE(std::string::npos, text.find("password is \u2039segredo\u203a for now")) << text;
  EXPECT_EQ(std::string::npos, text.find("pg-Secret-77")) << text;
}

}  // namespace
