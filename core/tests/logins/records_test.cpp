// The saved-login records: logins.json and the sealed jar's text as read and
// written, and the rules that tell which cookies belong to a login.
#include "core/logins/records.h"

#include <gtest/gtest.h>

namespace {

using logins::Json;

// The value is made from the name, so "sid" carries "v-sid" and a test can tell cookies apart by
// value. The order of the keys matters: Json keeps them as inserted, and the sealed jar's expected
// text below spells them in this order.
Json cookie(const std::string& name, const std::string& domain, const std::string& path = "/") {
  return Json{{"name", name}, {"value", "v-" + name}, {"domain", domain}, {"path", path}};
}

// A key is optional only where the reader has a default for it: "logins", "jar_moved" and an
// entry's "default" may be left out, while "project" and an entry's "sites" may not. Unknown keys
// are passed over, but a known key given twice is refused.
TEST(LoginList, ReadsStrictlyAndDefaultsTheOptionalKeys) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // none: it reads
  } cases[] = {
      {"only the project", R"({"project":"/p"})", nullptr},
      {"an entry without default",
       R"({"project":"/p","logins":[{"id":"a","name":"shop","sites":["x.com"],"updated_at":5}]})", nullptr},
      {"unknown keys", R"({"later":1,"project":"/p","logins":[],"jar_moved":true})", nullptr},
      {"an entry without sites", R"({"project":"/p","logins":[{"id":"a","name":"shop","updated_at":5}]})",
       "missing field `sites`"},
      {"no project", R"({"logins":[]})", "missing field `project`"},
      {"a key twice",
       R"({"project":"/p","logins":[{"id":"a","name":"x","name":"y","sites":[],"updated_at":5}]})",
       "duplicate field `name`"},
      {"an entry that is no record", R"({"project":"/p","logins":[3]})", "struct Entry"},
      {"a list that is no record", R"([1])", "struct Meta"},
      {"a negative time", R"({"project":"/p","logins":[{"id":"a","name":"x","sites":[],"updated_at":-1}]})",
       "updated_at"},
      {"text after the value", R"({"project":"/p"} x)", "line 1"},
  };
  // Each error in the table is a fragment searched for in the message, so the words around it may
  // change. What has to stay is the name of the field or record at fault, or the position for a
  // syntax error.
  for (const Case& c : cases) {
    Result<logins::Meta> meta = logins::decode_meta(c.text);
    if (!c.error) {
      ASSERT_TRUE(meta) << c.name << ": " << meta.error().text();
      EXPECT_EQ(meta->project, "/p") << c.name;
      continue;
    }
    ASSERT_FALSE(meta) << c.name;
    EXPECT_NE(meta.error().text().find(c.error), std::string::npos) << c.name << ": " << meta.error().text();
  }
  // The table looks only at the project of the texts that read. Here the defaults themselves are
  // checked: no logins, and a jar that has not moved.
  logins::Meta bare = logins::decode_meta(R"({"project":"/p"})").value();
  EXPECT_TRUE(bare.logins.empty());
  EXPECT_FALSE(bare.jar_moved);
  logins::Meta one =
      logins::decode_meta(R"({"project":"/p","logins":[{"id":"a","name":"shop","sites":[],"updated_at":5}]})").value();
  ASSERT_EQ(one.logins.size(), 1u);
  // A missing "default" key reads as false, so a list without it names no default login.
  EXPECT_FALSE(one.logins[0].default_);
}

// The written text is compared whole, so indentation, key order and the bare [] of an empty list
// are all fixed by this test. A new field in Meta or Entry has to be added to the expected text
// too.
TEST(LoginList, IsWrittenIndentedWithEveryKeyInOrder) {
  logins::Meta meta;
  meta.project = "/home/u/P";
  // The fields go by position: id, name, sites, updated_at, default_. The time is in milliseconds
  // and does not fit in 32 bits.
  meta.logins.push_back({"0123abcd", "shop", {"shop.example"}, 1700000000123, true});
  meta.logins.push_back({"4567ef01", "work", {}, 7, false});
  Result<std::string> text = logins::encode_meta(meta);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, R"({
  "project": "/home/u/P",
  "logins": [
    {
      "id": "0123abcd",
      "name": "shop",
      "sites": [
        "shop.example"
      ],
      "updated_at": 1700000000123,
      "default": true
    },
    {
      "id": "4567ef01",
      "name": "work",
      "sites": [],
      "updated_at": 7,
      "default": false
    }
  ],
  "jar_moved": false
})");
  // Writing and reading are inverses: the text gives back an equal Meta, the empty sites and the
  // false flags included.
  EXPECT_EQ(logins::decode_meta(*text).value(), meta);

  // The byte 0xff occurs nowhere in valid UTF-8, and JSON text has to be UTF-8. The writer must
  // hand this back as an error in its Result, not let an exception out or replace the byte.
  meta.project = std::string("/home/\xff");
  Result<std::string> bad = logins::encode_meta(meta);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
}

TEST(SealedJar, ReadsBackAndNamesItsRecords) {
  logins::Stowed stowed;
  stowed.jar.cookies = {cookie("sid", "voro-app")};
  // Storage maps an origin to a list of pairs. Each pair is written as an array of two strings,
  // not as a key of an object, so the items keep their order.
  stowed.jar.storage["voro-app"] = {{"k", "v"}, {"k2", "v2"}};
  stowed.app_host = "localhost";
  Result<std::string> text = logins::encode_stowed(stowed);
  ASSERT_TRUE(text);
  // Unlike the list file, the jar's text is written without blanks or line breaks. An app_origin
  // that is not set is written as null, and the next check shows that null reads back as not set.
  EXPECT_EQ(*text, R"({"jar":{"cookies":[{"name":"sid","value":"v-sid","domain":"voro-app","path":"/"}],)"
                   R"("storage":{"voro-app":[["k","v"],["k2","v2"]]}},"app_host":"localhost","app_origin":null})");
  EXPECT_EQ(logins::decode_stowed(*text).value(), stowed);
  EXPECT_EQ(logins::decode_stowed(R"({"jar":{"cookies":[]}})").error().text(), "missing field `storage`");
  EXPECT_NE(logins::decode_stowed(R"({"jar":[]})").error().text().find("struct Jar"), std::string::npos);
  // An item with a key and no value is refused: a pair has to hold exactly two strings.
  EXPECT_FALSE(logins::decode_stowed(R"({"jar":{"cookies":[],"storage":{"o":[["k"]]}}})"));
}

// Two operations are at work. same_name compares without regard to case, beyond ASCII too, and to
// blanks at the ends. normalize_name keeps the case, trims the ends and turns each inner run of
// blanks into one space. A blank inside the name still counts, so "my shop" and "myshop" are two
// logins.
TEST(LoginNames, AreOneLoginWhateverTheCaseAndBlanksAround) {
  EXPECT_TRUE(logins::same_name("  Shop ", "shop"));
  EXPECT_TRUE(logins::same_name("ÉCOLE", "école"));
  EXPECT_FALSE(logins::same_name("my shop", "myshop"));
  EXPECT_EQ(logins::normalize_name("  my \t  shop "), "my shop");
  // A name of blanks alone becomes empty, which lets a caller test for a missing name after
  // normalizing.
  EXPECT_EQ(logins::normalize_name(" \n "), "");
}

// The cookie's domain is cut down to its registrable part before it is compared with the sites.
// "a.x.co.uk" gives "x.co.uk", since "co.uk" is a public suffix, while "shop.example.evil" does
// not match just because it begins with a listed site.
TEST(LoginSites, CookieBelongsByItsRegistrableDomainOrTheApp) {
  const std::vector<std::string> sites = {"shop.example", "x.co.uk"};
  struct Case {
    const char* domain;
    bool with_app;
    bool belongs;
  } cases[] = {
      {"shop.example", false, true},     {".WWW.Shop.Example", false, true}, {"a.x.co.uk", false, true},
      {"other.example", false, false},   {"example", false, false},          {"localhost", false, false},
      {"localhost", true, true},         {"127.0.0.1", true, true},          {"[::1]", true, true},
      {"p.voro.localhost", true, true},  {"p.voro.localhost", false, false}, {"voro.localhost", true, false},
      {"shop.example.evil", false, false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> app = c.with_app ? std::optional<std::string>("localhost") : std::nullopt;
    EXPECT_EQ(logins::cookie_in_sites(cookie("c", c.domain), sites, app), c.belongs)
        << c.domain << (c.with_app ? " with the app" : "");
  }
  // A cookie without a domain belongs to no site. The lookup must cope with the missing key and
  // answer false.
  EXPECT_FALSE(logins::cookie_in_sites(Json{{"name", "no domain"}}, sites, std::nullopt));
}

// Stowing replaces the local hosts by the fixed name "voro-app", so that the jar can later be
// given out for an app on another host or port. The host and origin it came from are kept beside
// the jar.
TEST(LoginJar, AppHostsGoUnderThePlaceholder) {
  logins::Jar jar;
  jar.cookies = {cookie("a", "shop.example"), cookie("b", "localhost"), cookie("c", ".LOCALHOST"),
                 cookie("d", "127.0.0.1")};
  jar.storage["https://shop.example"] = {{"s", "1"}};
  jar.storage["http://localhost:5173"] = {{"l", "2"}};
  jar.storage["http://127.0.0.1:8000"] = {{"i", "3"}};
  const logins::Stowed stowed = logins::stow(jar);
  ASSERT_EQ(stowed.jar.cookies.size(), 4u);
  // A cookie of another site goes through unchanged; the loop below therefore starts at 1.
  EXPECT_EQ(stowed.jar.cookies[0], jar.cookies[0]);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(stowed.jar.cookies[i]["domain"], "voro-app") << i;
    EXPECT_EQ(stowed.jar.cookies[i]["name"], jar.cookies[i]["name"]) << i;
  }
  EXPECT_EQ(stowed.app_host, "localhost");
  // Local origins follow one another under the placeholder, in byte order.
  EXPECT_EQ(stowed.app_origin, "http://127.0.0.1:8000");
  const logins::Storage want = {{"https://shop.example", {{"s", "1"}}}, {"voro-app", {{"i", "3"}, {"l", "2"}}}};
  EXPECT_EQ(stowed.jar.storage, want);
}

// A cookie's identity is its name, domain and path. Merging drops the stored cookies that a fresh
// one matches and puts the fresh ones at the end; storage is replaced origin by origin.
TEST(LoginJar, AFreshCookieReplacesEveryStoredOneOfItsIdentity) {
  logins::Stowed stored;
  stored.jar.cookies = {cookie("sid", "shop.example"), cookie("keep", "shop.example"),
                        cookie("sid", "shop.example", "/other")};
  stored.jar.storage["https://shop.example"] = {{"a", "1"}};
  stored.jar.storage["https://b.example"] = {{"b", "1"}};
  stored.app_host = "localhost";
  logins::Stowed fresh;
  // The leading dot and the capitals do not make another identity: this matches the stored "sid"
  // of "shop.example" at "/", but not the one at "/other".
  Json renewed = cookie("sid", ".Shop.EXAMPLE");
  renewed["value"] = "new";
  fresh.jar.cookies = {renewed, cookie("more", "shop.example")};
  fresh.jar.storage["https://shop.example"] = {{"z", "9"}};
  const logins::Stowed merged = logins::merge(stored, fresh);
  // Three stored, less the one replaced, plus two fresh make four. The stored ones that remain
  // keep their order and come first.
  ASSERT_EQ(merged.jar.cookies.size(), 4u);
  EXPECT_EQ(merged.jar.cookies[0]["name"], "keep");
  EXPECT_EQ(merged.jar.cookies[1]["path"], "/other");
  EXPECT_EQ(merged.jar.cookies[2]["value"], "new");
  EXPECT_EQ(merged.jar.cookies[3]["name"], "more");
  // The fresh list takes the place of the whole stored list for that origin, so the old item "a"
  // is gone. An origin that the fresh jar does not mention stays as it was.
  const std::vector<std::pair<std::string, std::string>> replaced = {{"z", "9"}};
  EXPECT_EQ(merged.jar.storage.at("https://shop.example"), replaced);
  EXPECT_EQ(merged.jar.storage.at("https://b.example").size(), 1u);
  // The fresh capture has no app host, and that must not wipe the stored one.
  EXPECT_EQ(merged.app_host, "localhost");
  // All leading dots are removed, not just one, the domain is put in lower case, and a missing
  // path counts as an empty string.
  EXPECT_EQ(logins::cookie_identity(Json{{"name", "n"}, {"domain", "..A.b"}}),
            std::make_tuple(std::string("n"), std::string("a.b"), std::string()));
}

}  // namespace
