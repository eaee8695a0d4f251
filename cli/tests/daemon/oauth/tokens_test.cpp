// The stored access of a signed-in server: its exact file form, what reads
// as a record, and a save that keeps the file private and never overwrites
// a damaged one.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/daemon/oauth/tokens.h"
#include "core/vault/index.h"
#include "core/vault/store.h"
#include "tests/support/temp_home.h"

namespace {

using mcp_oauth::Tokens;

// Turns a token record into JSON and back, then stores it in the secrets folder and loads it
// again. One fully filled record serves every test that saves. The tests that touch the disk make
// a TempHome before their first load or save and use the server name "files", whose record sits in
// mcp.files.oauth.
const Tokens kFull{"acc-123456", "ref-123456", 1700000000000, "cid", "sec-123456", "https://a.example/token",
                   "https://t.example/mcp", "files"};

TEST(OauthTokens, FileFormHasEveryKeyInOrder) {
  EXPECT_EQ(mcp_oauth::tokens_json(kFull),
            R"({"access":"acc-123456","refresh":"ref-123456","exp":1700000000000,"client_id":"cid",)"
            R"("client_secret":"sec-123456","token_endpoint":"https://a.example/token",)"
            R"("resource":"https://t.example/mcp","scope":"files"})");
  // The fields are given by position; the four left empty must still be written, as null.
  Tokens bare{"a", std::nullopt, std::nullopt, "c", std::nullopt, "e", "r", std::nullopt};
  EXPECT_EQ(mcp_oauth::tokens_json(bare),
            R"({"access":"a","refresh":null,"exp":null,"client_id":"c","client_secret":null,)"
            R"("token_endpoint":"e","resource":"r","scope":null})");
  EXPECT_EQ(mcp_oauth::parse_tokens(mcp_oauth::tokens_json(kFull)), kFull);
  EXPECT_EQ(mcp_oauth::parse_tokens(mcp_oauth::tokens_json(bare)), bare);
  // Keys that are left out read the same as keys set to null, and the unknown key x is ignored.
  EXPECT_EQ(mcp_oauth::parse_tokens(R"({"access":"a","client_id":"c","token_endpoint":"e","resource":"r","x":1})"),
            bare);
}

TEST(OauthTokens, RefusesWhatIsNotARecord) {
  // Covers text that is not a whole object, a missing access, values of the wrong type, a negative
  // or fractional exp, and a repeated key.
  const char* cases[] = {
      "",
      "[]",
      "{\"access\":\"a\"",
      R"({"client_id":"c","token_endpoint":"e","resource":"r"})",
      R"({"access":1,"client_id":"c","token_endpoint":"e","resource":"r"})",
      R"({"access":"a","client_id":"c","token_endpoint":"e","resource":"r","exp":-1})",
      R"({"access":"a","client_id":"c","token_endpoint":"e","resource":"r","exp":1.5})",
      R"({"access":"a","client_id":"c","token_endpoint":"e","resource":"r","refresh":7})",
      R"({"access":"a","access":"b","client_id":"c","token_endpoint":"e","resource":"r"})",
  };
  for (const char* text : cases) EXPECT_FALSE(mcp_oauth::parse_tokens(text)) << text;
}

TEST(OauthTokens, SavesPrivatelyAndMasksTheValues) {
  test_support::TempHome home;
  EXPECT_FALSE(mcp_oauth::load_tokens("files"));
  ASSERT_TRUE(mcp_oauth::save_tokens("files", kFull));
  EXPECT_EQ(mcp_oauth::load_tokens("files"), kFull);
  struct stat file {}, folder {};
  ASSERT_EQ(::stat((vault::secrets_dir() / "mcp.files.oauth").c_str(), &file), 0);
  ASSERT_EQ(::stat(vault::secrets_dir().c_str(), &folder), 0);
  // The mask drops the file type bits of st_mode, so the permissions alone are compared.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // The three values belong to the record just saved; each is replaced whole and the words between
  // them stay.
  const std::string masked = vault::mask_known_secrets("sent acc-123456, ref-123456 and sec-123456");
  EXPECT_EQ(masked, "sent " + std::string(vault::kMaskText) + ", " + std::string(vault::kMaskText) + " and " +
                        std::string(vault::kMaskText));

  // This name is refused, and the failure comes back as a Status whose text opens with a fixed
  // sentence.
  Status bad = mcp_oauth::save_tokens("Not Valid", kFull);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("Could not save the access on this computer: ")) << bad.error().text();
}

TEST(OauthTokens, ADamagedFileIsSetAsideNotOverwritten) {
  test_support::TempHome home;
  const std::string damaged = "{\"access\": \"half";
  // Half a record under the exact name that load_tokens reads stands for a write that was cut
  // short.
  ASSERT_TRUE(vault::write_file(vault::secrets_dir(), "mcp.files.oauth", damaged));
  EXPECT_FALSE(mcp_oauth::load_tokens("files"));
  ASSERT_TRUE(mcp_oauth::save_tokens("files", kFull));
  EXPECT_EQ(mcp_oauth::load_tokens("files"), kFull);
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(vault::secrets_dir())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("mcp.files.oauth.bad-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(home.read(std::filesystem::path("secrets") / aside[0]), damaged);
  // A good file is simply replaced.
  ASSERT_TRUE(mcp_oauth::save_tokens("files", kFull));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(vault::secrets_dir())) ++files;
  // The current record and the one set aside: the second save replaced a readable file and added
  // none.
  EXPECT_EQ(files, 2u);
}

}  // namespace
