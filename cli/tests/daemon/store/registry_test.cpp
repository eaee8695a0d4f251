// The registry's address, the freshness of saved answers and the icon
// address of a registry server.
#include "cli/daemon/store/icons.h"
#include "cli/daemon/store/registry.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

// The address is read from the environment at each call, so one process can go through all the
// values. Anything but a plain http or https address of this computer falls back to the official
// registry.
TEST(StoreRegistry, OnlyThisComputerReplacesTheRegistry) {
  const std::string official = "https://registry.modelcontextprotocol.io";
  const std::pair<const char*, std::string> cases[] = {
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://LOCALHOST:9//", "http://LOCALHOST:9"},
      {"https://[::1]:4/base/", "https://[::1]:4/base"},
      {"https://registry.example/", official},
      {"http://10.0.0.1/", official},
      {"http://127.0.0.1.example/", official},
      {"ftp://127.0.0.1/", official},
      {"http://user@127.0.0.1/", official},
      {"not an address", official},
  };
  for (const auto& [value, want] : cases) {
    test_support::ScopedEnv env("VORO_REGISTRY_URL", value);
    EXPECT_EQ(want, market::registry_base()) << value;
  }
  test_support::ScopedEnv unset("VORO_REGISTRY_URL", std::nullopt);
  EXPECT_EQ(official, market::registry_base());
}

TEST(StoreRegistry, SavedAnswersAndTheirFreshness) {
  test_support::TempHome home;
  // Case and spaces do not make another file.
  EXPECT_EQ(market::search_cache_path("Every"), market::search_cache_path("  every "));
  EXPECT_EQ(home.path() / "market/search", market::search_cache_path("x").parent_path());
  market::write_cached(market::search_cache_path("every"), nlohmann::ordered_json{{"servers", 1}});
  const auto back = market::read_cached(market::search_cache_path("EVERY"));
  ASSERT_TRUE(back);
  EXPECT_EQ(1, back->body["servers"]);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "market/search" /
                                       market::search_cache_path("every").filename().replace_extension("tmp")));
  // The limit itself already counts as stale: an age of kStaleMs - 1 is fresh, kStaleMs is not.
  EXPECT_FALSE(market::is_stale(*back, back->at + market::kStaleMs - 1));
  EXPECT_TRUE(market::is_stale(*back, back->at + market::kStaleMs));
  EXPECT_FALSE(market::is_stale(*back, back->at - 5));  // a clock gone back counts as fresh
  // A complete object followed by stray text: the file must parse as a whole, or it counts as no
  // saved answer.
  home.write("market/latest.json", R"({"at": 1, "body": {}} x)");
  EXPECT_FALSE(market::read_cached(home.path() / "market/latest.json"));
}

TEST(StoreRegistry, IconAddressOfAServer) {
  market::RegistryServer s;
  s.icon = "https://x.example/i.png";
  EXPECT_EQ("https://x.example/i.png", market::entry_icon_url(s).value_or("-"));
  // An icon of its own is returned unchanged; only without one is the repository's address used.
  s.icon.reset();
  // The owner is the first part of the path, so some-owner/repo gives the avatar of some-owner.
  // The host matches in any case and with www, but plain http, an empty owner, or one with an
  // underscore or a dot gives no icon.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://GitHub.com/some-owner/repo", "https://avatars.githubusercontent.com/some-owner?s=128"},
      {"https://www.github.com/o", "https://avatars.githubusercontent.com/o?s=128"},
      {"https://github.com/some_owner/repo", std::nullopt},
      {"https://github.com/some.owner/repo", std::nullopt},
      {"https://github.com/", std::nullopt},
      {"http://github.com/o/r", std::nullopt},
      {"https://gitlab.com/o/r", std::nullopt},
  };
  for (const auto& [repository, want] : cases) {
    s.repository = repository;
    EXPECT_EQ(want, market::entry_icon_url(s)) << repository;
  }
}

}  // namespace
