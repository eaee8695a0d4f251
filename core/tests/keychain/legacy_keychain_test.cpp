/*
 * Checks the two keychain back ends, one that keeps items as files and one that talks to a helper
 * program, and the runner that starts such a program. The file tests plant items in a temporary
 * home and read, probe and remove them. The helper tests cover each half of the exchange alone:
 * the request as a JSON line and the answer turned into outcomes. Both back ends give one outcome
 * per requested item, in the order asked. A trouble with one item is an outcome in the list, while
 * a trouble with the whole exchange is an error of the call.
 */
#include "core/keychain/legacy_keychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/ai/helper.h"
#include "core/vault/store.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace legacy_keychain;
namespace ro = read_outcome;
namespace del = delete_outcome;

// The two items share a service and differ in account. kOther is never planted, so it stands for
// the missing item in the lists below.
const KeychainItem kKey{"voro", "openrouter"};
const KeychainItem kOther{"voro", "cloud"};

TEST(FileKeychain, NamesItemsByTheDigestOfServiceNulAccount) {
  // The name is pinned in full because it is how a stored item is found: another digest or another
  // input to it would look for a different file.
  EXPECT_EQ(item_file_name(kKey), "073ac87faf8509269be15262223ea0bb1a59ce5d4cbd2a86f457fd72f2d9160d");
  // The NUL keeps "ab"+"c" and "a"+"bc" apart.
  EXPECT_NE(item_file_name({"ab", "c"}), item_file_name({"a", "bc"}));
}

TEST(FileKeychain, AnswersMissingThenReadsProbesAndDeletesPlantedItems) {
  // Declared first, so it is destroyed last, after the keychain that works inside it.
  test_support::TempHome home;
  std::unique_ptr<LegacyKeychain> linux_keychain = for_this_machine();
  LegacyKeychain& keychain = *linux_keychain;
  // Missing items are not an error: the call succeeds and each one gets its own Missing.
  auto none = keychain.read({kKey, kOther}, true);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, (std::vector<ReadOutcome>{ro::Missing{}, ro::Missing{}}));

  ASSERT_TRUE(vault::write_file(keychain_dir(), item_file_name(kKey), "sk-or-value").ok());
  struct stat st {};
  ASSERT_EQ(::stat(keychain_dir().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: the directory is open
  // to its owner alone, and the item file likewise.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((keychain_dir() / item_file_name(kKey)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(*keychain.read({kKey, kOther}, true), (std::vector<ReadOutcome>{ro::Found{"sk-or-value"}, ro::Missing{}}));
  // With false the call only probes: the same item answers Present, without its value.
  EXPECT_EQ(*keychain.read({kKey, kOther}, false), (std::vector<ReadOutcome>{ro::Present{}, ro::Missing{}}));
  // Removing an item that is not there gives Missing and does not stop the other removal.
  EXPECT_EQ(*keychain.remove({kKey, kOther}), (std::vector<DeleteOutcome>{del::Deleted{}, del::Missing{}}));
  EXPECT_FALSE(fs::exists(keychain_dir() / item_file_name(kKey)));
  EXPECT_EQ(*keychain.read({kKey}, true), (std::vector<ReadOutcome>{ro::Missing{}}));
}

TEST(FileKeychain, ALinkPlantedForAnItemIsRefusedByName) {
  test_support::TempHome home;
  // create_directories() makes the directory under the current umask, so its mode is set
  // explicitly afterwards.
  fs::create_directories(keychain_dir());
  ::chmod(keychain_dir().c_str(), 0700);
  home.write("elsewhere", "not a key");
  // The target exists and has content, so a reader that followed the link would find a value
  // instead of failing.
  fs::create_symlink(home.path() / "elsewhere", keychain_dir() / item_file_name(kKey));
  auto got = FileKeychain(keychain_dir()).read({kKey}, true);
  ASSERT_TRUE(got.ok());
  // std::get throws on another alternative, so the kind is asserted before the message is looked
  // at.
  ASSERT_TRUE(std::holds_alternative<ro::Failed>((*got)[0]));
  EXPECT_NE(std::get<ro::Failed>((*got)[0]).message.find(item_file_name(kKey)), std::string::npos);
}

TEST(HelperKeychain, RequestIsOneJsonLine) {
  // The quote inside the second service has to arrive escaped, and the newline ends the request.
  EXPECT_EQ(helper_request({kKey, {"s\"x", "a"}}),
            "{\"items\":[{\"service\":\"voro\",\"account\":\"openrouter\"},{\"service\":\"s\\\"x\",\"account\":\"a\"}]}\n");
  EXPECT_EQ(helper_request({}), "{\"items\":[]}\n");
}

TEST(HelperKeychain, AnswersReadBack) {
  struct Case {
    const char* name;
    std::string output;
    std::size_t requested;
    bool with_values;
    std::vector<ReadOutcome> want;
    // An empty text means the answer is expected to be read; otherwise it is the exact error of
    // the whole call.
    std::string error;
  };
  // Lines before the JSON are skipped. A found item with an absent or empty value fails when
  // values were asked for, but a probe accepts it. An unknown state without a message becomes
  // "unknown error", while an empty message is kept as it is.
  const Case cases[] = {
      {"log line skipped", "starting up\n{\"items\":[{\"state\":\"found\",\"value\":\"v1\"},{\"state\":\"missing\"}]}\n",
       2, true, {ro::Found{"v1"}, ro::Missing{}}, ""},
      {"probe", "{\"items\":[{\"state\":\"found\"},{\"state\":\"needs-ui\"}]}", 2, false, {ro::Present{}, ro::NeedsUi{}}, ""},
      {"found without value", "{\"items\":[{\"state\":\"found\"},{\"state\":\"found\",\"value\":\"\"}]}", 2, true,
       {ro::Failed{"came with no value"}, ro::Failed{"came with no value"}}, ""},
      {"unknown state", "{\"items\":[{\"state\":\"odd\"},{\"state\":\"odd\",\"message\":\"\"}]}", 2, true,
       {ro::Failed{"unknown error"}, ro::Failed{""}}, ""},
      {"empty list", "{\"items\":[]}", 0, true, {}, ""},
      {"no json", "nothing\n", 1, true, {}, "voro-ai did not answer"},
      {"error", "{\"t\":\"error\",\"message\":\"denied\"}", 1, true, {}, "denied"},
      {"error without message", "{\"t\":\"error\"}", 1, true, {}, "voro-ai failed"},
      {"no items", "{\"t\":\"ok\"}", 1, true, {}, "voro-ai answer with no items"},
      {"fewer items", "{\"items\":[{\"state\":\"missing\"}]}", 2, true, {}, "o voro-ai respondeu 1 de 2 itens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_answer(c.output, c.requested, c.with_values);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  // Any state other than a known one carries its message into Failed, here "busy".
  auto deleted = delete_answer("{\"items\":[{\"state\":\"deleted\"},{\"state\":\"x\",\"message\":\"busy\"}]}", 2);
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, (std::vector<DeleteOutcome>{del::Deleted{}, del::Failed{"busy"}}));
}

TEST(HelperKeychain, FailsWithTheRunnersMessageWhereTheHelperIsMissing) {
  // The expected text below belongs to a machine without the helper, so the test stops here where
  // one is found.
  ASSERT_FALSE(ai::helper_path());
  const std::string linux_text = "this only works on the Mac: it depends on voro-ai, which does not exist on Linux";
  HelperKeychain keychain;
  EXPECT_EQ(keychain.read({kKey}, true).error().text(), linux_text);
  EXPECT_EQ(keychain.remove({kKey}).error().text(), linux_text);
}

TEST(HelperRunner, FeedsInputCollectsOutputAndCancelsPastTheLimit) {
  test_support::TempDir dir("helper");
  // The script prints its arguments and then copies its input, so one output shows that both
  // arrived.
  const fs::path echo = dir.write("echo-helper", "#!/bin/sh\necho \"args: $*\"\ncat\n");
  // exec replaces the shell with sleep, so cancelling the process ends the sleep itself and no
  // child stays behind.
  const fs::path stuck = dir.write("stuck-helper", "#!/bin/sh\nexec sleep 30\n");
  ::chmod(echo.c_str(), 0700);
  ::chmod(stuck.c_str(), 0700);
  auto echoed = ai::run_helper_at(echo, {"legacy-keychain", "probe"}, "{\"items\":[]}\n", std::chrono::seconds(30));
  ASSERT_TRUE(echoed.ok()) << echoed.error().text();
  EXPECT_EQ(*echoed, "args: legacy-keychain probe\n{\"items\":[]}\n");
  // The stuck script never reads its input, and 1 MiB is more than a Linux pipe holds by default.
  // The time limit therefore has to cover the writing of the input too.
  auto late = ai::run_helper_at(stuck, {}, std::string(1 << 20, 'x'), std::chrono::milliseconds(200));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "voro-ai ran past 200ms and was cancelled");
  auto absent = ai::run_helper_at(dir.path() / "none", {}, "", std::chrono::seconds(1));
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(absent.error().text().starts_with("could not start voro-ai")) << absent.error().text();
}

}  // namespace
