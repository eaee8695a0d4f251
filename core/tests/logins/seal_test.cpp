/*
 * Checks sealing and opening of data under a key that is made on first use and kept in the home's
 * secret store. What seal writes, open gives back only with the same key and the same associated
 * data; a changed byte or another label ends in one of two fixed errors. The tests run in
 * temporary homes, so each starts without a key. One of them forks to make two processes race for
 * the first key, and another plants unusable key entries.
 */
#include "core/logins/seal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

using test_support::TempHome;
using namespace std::literals;

namespace {

// One message covers a wrong key, another label and changed contents alike.
const char* const kElsewhere = "could not open: wrong key or a file from elsewhere";
// This one is for data whose first 8 bytes are not the marker, or that is too short to be a sealed
// file.
const char* const kNotSealed = "not a file sealed by Voro";

TEST(SealedFiles, OpenOnlyWithTheirKeyAndAssociatedData) {
  TempHome home;
  // The label holds NUL bytes, hence the sv literal: as a plain C string it would end after "park"
  // and the rest would not count.
  Result<std::string> empty = logins::seal("park\0p\0a"sv, "");
  ASSERT_TRUE(empty) << empty.error().text();
  // Sealing adds 36 bytes to the plaintext, the 8 of the marker among them, so an empty text gives
  // the smallest possible file.
  EXPECT_EQ(empty->size(), 36u);
  EXPECT_EQ(empty->substr(0, 8), "VOROLOG1");
  Result<std::string> opened = logins::open("park\0p\0a"sv, *empty);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, "");

  const std::string plain = R"({"cookies":[{"name":"sid","value":"s3cret"}]})";
  Result<std::string> one = logins::seal("label-a", plain);
  Result<std::string> two = logins::seal("label-a", plain);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->size(), plain.size() + 36);
  EXPECT_NE(*one, *two) << "every sealing draws a new nonce";
  EXPECT_EQ(one->find("s3cret"), std::string::npos);
  EXPECT_EQ(logins::open("label-a", *two).value(), plain);

  // Every byte matters; so do the associated data and the marker.
  for (std::size_t i = 0; i < one->size(); ++i) {
    std::string changed = *one;
    // Flipping one bit guarantees that the byte differs, whatever its value was.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    Result<std::string> got = logins::open("label-a", changed);
    ASSERT_FALSE(got) << "byte " << i;
    EXPECT_EQ(got.error().text(), i < 8 ? kNotSealed : kElsewhere) << "byte " << i;
  }
  EXPECT_EQ(logins::open("label-b", *one).error().text(), kElsewhere);
  // At 35 bytes the marker is intact, but the data is one byte short of the smallest file, so it
  // is refused for its length.
  EXPECT_EQ(logins::open("label-a", one->substr(0, 35)).error().text(), kNotSealed);
  EXPECT_EQ(logins::open("label-a", "").error().text(), kNotSealed);
}

TEST(SealedFiles, TheKeyIsMadeOnceAndKeptInTheSecretStore) {
  TempHome home;
  // Two processes sealing at the same moment in a fresh home end up with one
  // key: each one's file opens here.
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    // The home is made before the fork, so both children work in the same one and find no key
    // there yet.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Result<std::string> sealed = logins::seal("both", "from child " + std::to_string(i));
      // The child leaves through _exit, so neither the destructor of TempHome, which it shares
      // with the parent, nor the test runner's own exit code runs in it. A failure travels as exit
      // status 2, which the parent checks below.
      if (!sealed) ::_exit(2);
      home.write("sealed-" + std::to_string(i), *sealed);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 32 bytes in base64 are 11 groups of 4 characters, 44 in all, which leaves no room for a line
  // break at the end.
  const std::string entry = home.read("secrets/browser-logins");
  EXPECT_EQ(entry.size(), 44u) << entry;
  for (int i = 0; i < 2; ++i) {
    Result<std::string> opened = logins::open("both", home.read("sealed-" + std::to_string(i)));
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(*opened, "from child " + std::to_string(i));
  }
  // Opening reads the key and must not make or rewrite it.
  EXPECT_EQ(home.read("secrets/browser-logins"), entry);
}

// In padded base64, 31, 32 and 33 bytes all take 44 characters, so the length of the entry proves
// nothing; the decoded bytes have to be counted.
TEST(SealedFiles, AKeyEntryThatIsNot32BytesFailsEveryTime) {
  struct Case {
    const char* name;
    std::string entry;
  } cases[] = {
      {"31 bytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
      {"33 bytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"not base64", "this is not base64 at all!!"},
  };
  for (const Case& c : cases) {
    TempHome home;
    // Nothing has been sealed in this home yet, so the test makes the store's directory itself,
    // open to the owner alone like the entry in it.
    ASSERT_EQ(::mkdir((home.path() / "secrets").c_str(), 0700), 0);
    home.write("secrets/browser-logins", c.entry);
    ::chmod((home.path() / "secrets/browser-logins").c_str(), 0600);
    // The second attempt shows that the first did not put a new key in place of the bad entry. A
    // replaced key would make every file sealed with the old one impossible to open.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Result<std::string> sealed = logins::seal("x", "y");
      ASSERT_FALSE(sealed) << c.name;
      EXPECT_EQ(sealed.error().text(), "the saved logins key is not 32 bytes") << c.name;
    }
    EXPECT_EQ(home.read("secrets/browser-logins"), c.entry) << c.name << ": the entry is left as it is";
  }
}

}  // namespace
