/*
 * Checks how secret values are found and hidden in plain text, JSON and activity records, and how
 * the index behind this is filled. Most tests build an index of their own with index_values and
 * pass it in. The reload test works on the global index instead, which is fed by entries on disk,
 * the projects in the vault state and extra values. That state is changed and reloaded with
 * vault_mutex held.
 */
#include "core/vault/index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/vault/activity_mask.h"
#include "core/vault/state.h"
#include "core/vault/store.h"
#include "tests/support/temp_home.h"

using test_support::TempHome;

namespace {

const std::string kMask(vault::kMaskText);

// mask gives no value when it finds nothing to hide; the marker tells that case from a text that
// was changed.
std::string masked(const vault::SecretIndex& index, const std::string& text) {
  return vault::mask(index, text).value_or("<unchanged>");
}

// Forgets what a test put into the global index.
struct GlobalIndexReset {
  // The lock is taken before the projects are touched and held through reload, which reads the
  // same state.
  ~GlobalIndexReset() {
    std::lock_guard lock(vault::vault_mutex());
    vault::vault_state().projects.clear();
    vault::reload(vault::vault_state());
  }
};

TEST(VaultMask, Table) {
  const vault::SecretIndex index = vault::index_values({"hunter2x", "hunter2xyz", "abcde", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "q\"uote\\d"});
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"no secret here", "<unchanged>"},
      // Five characters are never a secret; six (of twelve bytes) are.
      {"abcde", "<unchanged>"},
      {"x \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 y", "x " + kMask + " y"},
      // The longer value wins where it occurs; elsewhere the shorter one.
      {"hunter2xyz and hunter2x.", kMask + " and " + kMask + "."},
      {"hunter2xhunter2x", kMask + kMask},
      // As typed, and escaped inside JSON text.
      {"v=q\"uote\\d", "v=" + kMask},
      {"{\"v\":\"q\\\"uote\\\\d\"}", "{\"v\":\"" + kMask + "\"}"},
      {"", "<unchanged>"},
  };
  for (const auto& c : cases) EXPECT_EQ(masked(index, c.text), c.want) << c.text;
  // An empty index hides nothing, even a text that the index above masks.
  EXPECT_EQ(masked(vault::SecretIndex{}, "hunter2x"), "<unchanged>");
}

TEST(VaultMask, FindsLongestFirstWithoutOverlap) {
  const vault::SecretIndex index = vault::index_values({"secret1", "secret1-long"});
  ASSERT_EQ(index.values.front(), "secret1-long");
  auto found = vault::find_secrets(index, "secret1-longsecret1");
  ASSERT_EQ(found.size(), 2u);
  // A match is a start and an end past the last byte: "secret1-long" takes 0 to 12 and "secret1"
  // the 7 bytes from 12 to 19. The "secret1" inside the first match is not reported again.
  EXPECT_EQ(found[0], vault::Match(0, 12));
  EXPECT_EQ(found[1], vault::Match(12, 19));
}

TEST(VaultMask, JsonKeepsKeysAndImageData) {
  const vault::SecretIndex index = vault::index_values({"tok-123456"});
  nlohmann::json value = nlohmann::json::parse(R"({
    "tok-123456": "a tok-123456 b",
    "list": [1, true, null, "tok-123456"],
    "img": {"type": "image", "data": "tok-123456", "alt": "tok-123456"}
  })");
  // Masks in place. A key equal to a secret stays, and so does the data of an object whose type is
  // image, though its alt text is masked.
  vault::mask_json(index, value);
  EXPECT_EQ(value["tok-123456"], "a " + kMask + " b");
  EXPECT_EQ(value["list"][3], kMask);
  EXPECT_EQ(value["list"][1], true);
  EXPECT_EQ(value["img"]["data"], "tok-123456");
  EXPECT_EQ(value["img"]["alt"], kMask);
}

TEST(VaultMask, ActivityMasksTextFieldsOnly) {
  const vault::SecretIndex index = vault::index_values({"tok-123456"});
  proto::ActivityKind run = proto::ActivityKind::ToolRun{"tok-123456", true, 5, "got tok-123456"};
  proto::ActivityKind run_masked = vault::mask_activity(run, index);
  auto* out = run_masked.get_if<proto::ActivityKind::ToolRun>();
  ASSERT_NE(out, nullptr);
  // The tool's name stays even when it equals a secret; only the output is rewritten.
  EXPECT_EQ(out->tool, "tok-123456");
  EXPECT_EQ(out->output, "got " + kMask);

  proto::ActivityKind changes = proto::ActivityKind::Changes{"tok-123456", "tok-123456", 1, 2, 3, false};
  // Both texts of this record hold the secret, yet it comes back equal to what went in.
  EXPECT_EQ(vault::mask_activity(changes, index), changes);

  memory::Issue issue;
  issue.quote = "tok-123456";
  issue.fix = "drop tok-123456";
  proto::ActivityKind reviewed = proto::ActivityKind::Reviewed{{issue}, false};
  proto::ActivityKind reviewed_masked = vault::mask_activity(reviewed, index);
  auto* r = reviewed_masked.get_if<proto::ActivityKind::Reviewed>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->issues[0].quote, kMask);
  EXPECT_EQ(r->issues[0].fix, "drop " + kMask);
}

TEST(VaultDotenv, Lines) {
  auto pairs = vault::parse_dotenv(
      "# a comment\n"
      "A=\"one # two\"\r\n"
      "B=plain # note\n"
      "export C = 'single'\n"
      "1D=skipped\n"
      "no equals\n"
      "E=\n"
      "F=\"unclosed\n"
      "A=again\n");
  // Pairs keep the file's order and a repeated name stays twice, so A is listed first and last.
  // The "#" inside quotes is kept, while the one after plain loses its tail. 1D, the line without
  // "=" and the empty E are dropped; the unclosed quote of F still gives its text.
  std::vector<std::pair<std::string, std::string>> want = {
      {"A", "one # two"}, {"B", "plain"}, {"C", "single"}, {"F", "unclosed"}, {"A", "again"}};
  EXPECT_EQ(pairs, want);
}

TEST(VaultIndex, ReloadTakesEntriesStateAndExtras) {
  TempHome home;
  GlobalIndexReset reset;
  const auto dir = vault::secrets_dir();
  ASSERT_TRUE(vault::write_file(dir, "mcp.github.oauth", R"({"access":"acc-tok-1","client_id":"client-id-1"})"));
  ASSERT_TRUE(vault::write_file(dir, "plugin.x", R"({"k":"plug-val-1","n":5})"));
  // Not listed anywhere: masked all the same.
  ASSERT_TRUE(vault::store(dir, "vault.lost-0000000000000001", {{"K", "lost-val-1"}}));
  std::vector<std::string> heard;
  vault::set_reload_listener([&](const std::string& line) { heard.push_back(line); });
  ASSERT_TRUE(vault::write_file(dir, "vault.bad-0000000000000002", "{\"K\": \"damaged-value-x\""));
  {
    std::lock_guard lock(vault::vault_mutex());
    vault::vault_state().projects["/p"] = {{"K", "state-val-1"}};
    vault::reload(vault::vault_state());
  }
  vault::set_extra_values("test", {"extra-val-1"});
  // The listener refers to the local heard, so it must not outlive this test.
  vault::set_reload_listener(nullptr);

  std::string text = vault::mask_known_secrets(
      "acc-tok-1 client-id-1 plug-val-1 lost-val-1 state-val-1 extra-val-1 damaged-value-x");
  // client-id-1 stays readable although it shares an entry with the masked access token.
  // damaged-value-x stays because its entry does not parse, so no value could be taken from it.
  EXPECT_EQ(text, kMask + " client-id-1 " + kMask + " " + kMask + " " + kMask + " " + kMask +
                      " damaged-value-x");
  ASSERT_FALSE(heard.empty());
  EXPECT_NE(heard[0].find("vault.bad-0000000000000002"), std::string::npos) << heard[0];
  EXPECT_NE(heard[0].find("line 1"), std::string::npos) << heard[0];
  EXPECT_EQ(heard[0].find("damaged-value-x"), std::string::npos);
  // Left as it was for the user to mend.
  EXPECT_EQ(home.read("secrets/vault.bad-0000000000000002"), "{\"K\": \"damaged-value-x\"");

  // An empty list under the same key replaces the earlier one, and takes effect without a call to
  // reload.
  vault::set_extra_values("test", {});
  EXPECT_EQ(vault::mask_known_secrets("extra-val-1"), "extra-val-1");
  // The index passed in holds only own-val-12; state-val-1 is hidden through the global index. The
  // byte FF is not UTF-8 and comes out as U+FFFD.
  EXPECT_EQ(vault::mask_to_text(vault::index_values({"own-val-12"}), "own-val-12 state-val-1 \xff"),
            kMask + " " + kMask + " \xef\xbf\xbd");
}

}  // namespace
