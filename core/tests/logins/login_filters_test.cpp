// The two filters of a saved login at their edges: which token texts of the
// site storage become secret values, and which cookies go into the login.
#include <gtest/gtest.h>

#include "core/logins/masks.h"
#include "core/logins/records.h"

namespace {

using logins::Json;

// The secret values of a login whose only storage item is `value`.
std::vector<std::string> masked(const std::string& value) {
  logins::Stowed s;
  s.jar.storage["https://site.test"] = {{"item", value}};
  return logins::mask_values(s);
}

TEST(LoginTokenWalk, OnlyTextsOfTheTwoTokenMembersAtAnyDepth) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* what;
    const char* document;
    Texts found;  // sorted, as the masks keep them
  } cases[] = {
      {"nested object, object in an array, top level",
       R"({"a":{"b":{"access_token":"tok-nested-1"}},"list":[{"refresh_token":"tok-in-array-2"}],"refresh_token":"tok-top-3"})",
       {"tok-in-array-2", "tok-nested-1", "tok-top-3"}},
      {"a number under access_token", R"({"access_token":123456789,"refresh_token":false})", {}},
      {"other spellings of the keys", R"({"Access_Token":"tok-upper-1","accessToken":"tok-camel-2","access_token ":"tok-blank-3"})", {}},
      {"texts standing in an array", R"({"x":["tok-loose-1"],"access_token_list":["tok-loose-2"]} )", {}},
      {"a token member holding an object", R"({"access_token":{"refresh_token":"tok-inner-1"}})", {"tok-inner-1"}},
      {"a token member holding an array", R"({"refresh_token":[{"access_token":"tok-deep-1"},"tok-bare-2"]})", {"tok-deep-1"}},
      {"a document that is an array", R"([{"access_token":"tok-first-1"},[{"refresh_token":"tok-second-2"}]])",
       {"tok-first-1", "tok-second-2"}},
      {"the same token twice", R"({"access_token":"tok-twice-1","o":{"access_token":"tok-twice-1"}})", {"tok-twice-1"}},
      {"a top-level text", R"("access_token")", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(masked(c.document), c.found) << c.what;
}

Json cookie_at(const char* domain) { return Json{{"name", "c"}, {"value", "v"}, {"domain", domain}}; }

TEST(LoginCookieFilter, RegistrableDomainOrTheLocalFlag) {
  struct Case {
    const char* domain;
    const char* site;
    bool local;  // the login keeps a host of this computer
    bool kept;
  } cases[] = {
      {".example.com", "example.com", false, true},
      {"a.b.example.com", "example.com", false, true},
      {"example.org", "example.com", false, false},
      {"shop.example.co.uk", "example.co.uk", false, true},
      {"example.co.uk", "co.uk", false, false},
      {"localhost", "localhost", false, false},  // a local host follows the flag, whatever the sites say
      {"localhost", "", true, true},
      {"127.0.0.1", "", true, true},
      {"127.0.0.1", "", false, false},
      {"..localhost", "", true, true},
      {"..localhost", "localhost", false, false},
      {"example.com", "", false, false},  // no sites accept nothing
  };
  for (const Case& c : cases) {
    const std::vector<std::string> sites = *c.site ? std::vector<std::string>{c.site} : std::vector<std::string>{};
    const std::optional<std::string> app = c.local ? std::optional<std::string>("localhost") : std::nullopt;
    EXPECT_EQ(logins::cookie_in_sites(cookie_at(c.domain), sites, app), c.kept)
        << c.domain << " in [" << c.site << "]" << (c.local ? " with a local host" : "");
  }
  // Without a domain text the cookie is taken as having the empty domain.
  for (const Json& odd : {Json{{"name", "c"}}, Json{{"domain", 7}}, Json::array()}) {
    EXPECT_FALSE(logins::cookie_in_sites(odd, {"example.com"}, std::nullopt)) << odd.dump();
  }
}

}  // namespace
