// Parked agent browsers: the park file's form, its sealing to one agent of
// one project, the older unsealed file taken over, and the cookies put back.
#include "cli/daemon/browser/park.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/logins/seal.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A text that does not parse records a test failure and gives a default id, so the empty result is
// never dereferenced.
proto::SessionId id_of(const char* text) {
  Result<proto::SessionId> id = proto::SessionId::from_str(text);
  EXPECT_TRUE(id);
  return id ? *id : proto::SessionId{};
}

// The two ids must differ: kA is the agent whose browser is parked, kB the one whose name must not
// open kA's bytes.
const proto::SessionId kA = id_of("0f3c2a9e-6b1d-4c8e-9a7f-2b5d8e1c4a60");
const proto::SessionId kB = id_of("9d1e0c7a-3b2f-4e6d-8a5c-1f0e9d8c7b6a");

// The first test compares the encoding of this value with a literal text, so a change to any field
// here has to be made there too. Viewport, locale and the other emulation settings stay unset and
// are written as null.
browser::Parked sample() {
  browser::Parked p;
  // The value s3cret is also the marker that the sealing test searches for in the raw bytes of the
  // file.
  p.cookies = {Json::parse(R"({"name":"sid","value":"s3cret","domain":"shop.example","path":"/","size":9})")};
  // Given in descending order: written ascending.
  p.storage["https://z.example"] = {{"k", "v"}};
  // This origin is written first because "http:" sorts before "https:", the colon being lower than
  // the letter s. Each origin's items become a list of [key, value] pairs.
  p.storage["http://127.0.0.1:8000"] = {{"a", "1"}, {"b", "2"}};
  p.urls = {"https://z.example/", "http://127.0.0.1:8000/x"};
  p.active = 1;
  p.emulation.theme = proto::Theme::Dark;
  p.login = "work";
  p.sealed = {"https://bank.example"};
  p.at = 1700000000123;
  return p;
}

// Reads the raw bytes in binary mode, without decoding, so a sealed file can be searched and
// copied as it lies on disk. A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ParkFile, IsWrittenInItsFormAndReadsBack) {
  Result<std::string> text = browser::encode_parked(sample());
  ASSERT_TRUE(text) << text.error().text();
  // The whole text is compared, so the order of the keys and the explicit nulls are part of the
  // form, not only the values.
  EXPECT_EQ(*text,
            R"({"cookies":[{"name":"sid","value":"s3cret","domain":"shop.example","path":"/","size":9}],)"
            R"("storage":{"http://127.0.0.1:8000":[["a","1"],["b","2"]],"https://z.example":[["k","v"]]},)"
            R"("urls":["https://z.example/","http://127.0.0.1:8000/x"],"active":1,)"
            R"("emulation":{"viewport":null,"theme":"Dark","reduced_motion":null,"locale":null,"timezone":null,)"
            R"("network":null},"login":"work","sealed":["https://bank.example"],"at":1700000000123})");
  Result<browser::Parked> back = browser::decode_parked(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->cookies, sample().cookies);
  EXPECT_EQ(back->storage, sample().storage);
  EXPECT_EQ(back->urls, sample().urls);
  EXPECT_EQ(back->active, 1u);
  EXPECT_EQ(back->emulation, sample().emulation);
  EXPECT_EQ(back->login, "work");

  // The first case leaves out emulation, login and sealed and still reads, so those are optional,
  // while urls and at are required. A repeated key is refused instead of the last one winning.
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // part of it; none: it reads
  } cases[] = {
      {"the least", R"({"cookies":[],"storage":{},"urls":[],"active":0,"at":1})", nullptr},
      {"no urls", R"({"cookies":[],"storage":{},"active":0,"at":1})", "missing field `urls`"},
      {"no time", R"({"cookies":[],"storage":{},"urls":[],"active":0})", "missing field `at`"},
      {"a key twice", R"({"cookies":[],"storage":{},"urls":[],"active":0,"at":1,"at":2})", "duplicate field `at`"},
      {"a storage item that is no pair", R"({"cookies":[],"storage":{"o":[["k"]]},"urls":[],"active":0,"at":1})",
       "storage"},
  };
  for (const Case& c : cases) {
    Result<browser::Parked> read = browser::decode_parked(c.text);
    if (!c.error) {
      EXPECT_TRUE(read) << c.name << ": " << read.error().text();
    } else {
      // This has to be an ASSERT: the next line takes the error text, which exists only when the
      // read failed.
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().text().find(c.error), std::string::npos) << c.name << ": " << read.error().text();
    }
  }
}

TEST(ParkFile, OpensOnlyForItsAgentOfItsProject) {
  test_support::TempHome home;
  const fs::path project = home.path() / "P";
  const fs::path other = home.path() / "Q";
  ASSERT_TRUE(browser::park(project, kA, sample()));
  const fs::path file = browser::park_file(project, kA);
  // The mask 0777 strips the file type from st_mode and leaves the permission bits: the directory
  // is open to its owner alone, and the file can be read and written only by that owner.
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(slurp(file).find("s3cret"), std::string::npos) << "the cookies are sealed";

  std::optional<browser::Parked> back = browser::unpark(project, kA);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->urls, sample().urls);

  // The same bytes under another agent's name, or in another project, do not open.
  fs::create_directories(browser::park_file(other, kA).parent_path());
  // No directory is made for kB, whose file goes beside kA's in the same project; only the other
  // project needed one. copy_file throws when the target directory is missing.
  fs::copy_file(file, browser::park_file(project, kB));
  fs::copy_file(file, browser::park_file(other, kA));
  EXPECT_FALSE(browser::unpark(project, kB));
  EXPECT_FALSE(browser::unpark(other, kA));
  // Opens the same bytes directly under two labels that differ only in the agent. The first opens
  // and the second does not, so it is the label that binds the file to its agent, not damage done
  // by copying.
  EXPECT_TRUE(logins::open(browser::park_label(paths::project_key(project), kA), slurp(file)));
  EXPECT_FALSE(logins::open(browser::park_label(paths::project_key(project), kB), slurp(file)));
}

TEST(ParkFile, AnOlderPlainFileIsSealedOnItsFirstRead) {
  test_support::TempHome home;
  const fs::path project = home.path() / "P";
  fs::path legacy = browser::park_file(project, kA);
  legacy.replace_extension(".json");
  fs::create_directories(legacy.parent_path());
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // closed before unpark looks for the file.
  std::ofstream(legacy) << browser::encode_parked(sample()).value();

  std::optional<browser::Parked> first = browser::unpark(project, kA);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->urls, sample().urls);
  EXPECT_FALSE(fs::exists(legacy));
  ASSERT_TRUE(fs::exists(browser::park_file(project, kA)));
  // The plain file is gone by now, so this second read can only come from the sealed copy that the
  // first one wrote.
  std::optional<browser::Parked> again = browser::unpark(project, kA);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->login, "work");

  // When the sealed copy cannot be written (here: the home's key is
  // damaged), the plain one stays to be read again.
  test_support::TempHome damaged;
  fs::create_directories(damaged.path() / "secrets");
  ::chmod((damaged.path() / "secrets").c_str(), 0700);
  damaged.write("secrets/browser-logins", "not a key");
  ::chmod((damaged.path() / "secrets/browser-logins").c_str(), 0600);
  const fs::path there = damaged.path() / "P";
  fs::path plain = browser::park_file(there, kA);
  plain.replace_extension(".json");
  fs::create_directories(plain.parent_path());
  std::ofstream(plain) << browser::encode_parked(sample()).value();
  // Two rounds, because a first read that removed the plain file without having sealed it would
  // still return the right urls; only the second read would show the loss.
  for (int read = 0; read < 2; ++read) {
    std::optional<browser::Parked> got = browser::unpark(there, kA);
    ASSERT_TRUE(got) << "read " << read;
    EXPECT_EQ(got->urls, sample().urls);
    EXPECT_TRUE(fs::exists(plain));
    EXPECT_FALSE(fs::exists(browser::park_file(there, kA)));
  }
}

TEST(ParkFile, CookiesGoBackWithTheKeysTheBrowserTakes) {
  const std::vector<Json> saved = {
      Json::parse(R"({"name":"a","value":"1","domain":".x.example","path":"/","expires":1800000000.5,)"
                  R"("size":2,"httpOnly":true,"secure":true,"session":false,"sameSite":"Lax","priority":"Medium",)"
                  R"("sourceScheme":"Secure","sourcePort":443})"),
      Json::parse(R"({"name":"b","value":"2","domain":"x.example","path":"/","expires":1800000000,"session":true})"),
      Json::parse(R"({"name":"c","value":"3","domain":"x.example","path":"/","expires":-1,"session":false})"),
      Json::parse(R"({"name":"d","value":"4","domain":"x.example","path":"/","expires":"soon","partitionKey":null})"),
  };
  // Size and session are dropped from the saved cookies. An expiry is kept only when it is a
  // number, not negative, and the cookie is not a session one: a keeps 1800000000.5, b loses its
  // expiry to session true, c to -1, and d to a string. The null partitionKey of d goes as well.
  const Json params = browser::cookie_params(saved);
  ASSERT_EQ(params.size(), 4u);
  // The JSON type keeps insertion order, so dump also fixes the order of the keys: secure comes
  // before httpOnly although the saved cookie had them the other way round, and expires comes
  // last.
  EXPECT_EQ(params[0].dump(),
            R"({"name":"a","value":"1","domain":".x.example","path":"/","secure":true,"httpOnly":true,)"
            R"("sameSite":"Lax","priority":"Medium","sourceScheme":"Secure","sourcePort":443,"expires":1800000000.5})");
  EXPECT_EQ(params[1].dump(), R"({"name":"b","value":"2","domain":"x.example","path":"/"})");
  EXPECT_EQ(params[2].dump(), R"({"name":"c","value":"3","domain":"x.example","path":"/"})");
  EXPECT_EQ(params[3].dump(), R"({"name":"d","value":"4","domain":"x.example","path":"/"})");
}

}  // namespace
