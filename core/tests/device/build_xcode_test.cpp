// Which scheme the Xcode build picks from the listing, and which .app of the
// products folder it opens.
#include "core/device/build_xcode.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace {

using device::xcode::pick_scheme;
using device::xcode::SchemePick;
namespace fs = std::filesystem;

TEST(XcodeScheme, PicksTheOnlyAppSchemeOrTheNamedOneAndListsEveryOneOtherwise) {
  using List = std::vector<std::string>;
  struct Case {
    const char* listing;
    const char* stem;
    SchemePick want;
  };
  const Case cases[] = {
      // One non-test scheme, whatever its name.
      {R"({"project": {"name": "Shop", "schemes": ["Store"]}})", "Shop", std::string("Store")},
      {R"({"workspace": {"name": "W", "schemes": ["App", "AppTests", "AppUITests"]}})", "Shop", std::string("App")},
      // Two: the one named like the listing, else like the container.
      {R"({"project": {"name": "ShopKit", "schemes": ["Shop", "ShopKit"]}})", "Other", std::string("ShopKit")},
      {R"({"project": {"schemes": ["ShopKit", "Shop"]}})", "Shop", std::string("Shop")},
      // None matching: every scheme, tests too, in listing order.
      {R"({"project": {"name": "X", "schemes": ["Shop", "ShopTests", "ShopKit"]}})", "Y",
       List{"Shop", "ShopTests", "ShopKit"}},
      {R"({"project": {"name": "X", "schemes": []}})", "Y", List{}},
      {R"({"project": {"name": "X", "schemes": "Shop"}})", "X", List{}},
      // The workspace wins over the project; a bare object is read as it is.
      {R"({"workspace": {"schemes": ["W"]}, "project": {"schemes": ["P"]}})", "", std::string("W")},
      {R"({"schemes": [1, "Only"]})", "", std::string("Only")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, pick_scheme(nlohmann::json::parse(c.listing), c.stem)) << c.listing;
  }
}

TEST(XcodeProducts, OpensTheNewestAppAndNeverATestRunner) {
  for (const char* name : {"Shop.app", "ShopTests.app", "Shop.app.dSYM", ".app", "ShopUITests-Runner.app"}) {
    EXPECT_EQ(std::string(name) == "Shop.app", device::xcode::is_app_name(name)) << name;
  }
  test_support::TempDir dir("voro-products");
  const fs::path products = dir.path() / "Debug-iphonesimulator";
  EXPECT_FALSE(device::xcode::newest_app(products));  // no folder
  fs::create_directories(products / "MyApp.app");
  fs::create_directories(products / "MyAppTests.app");
  fs::create_directories(products / "Old.app");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(products / "Old.app", now - std::chrono::hours(1));
  fs::last_write_time(products / "MyApp.app", now);
  fs::last_write_time(products / "MyAppTests.app", now + std::chrono::hours(1));
  EXPECT_EQ(products / "MyApp.app", device::xcode::newest_app(products));
  fs::remove_all(products / "MyApp.app");
  fs::remove_all(products / "Old.app");
  EXPECT_FALSE(device::xcode::newest_app(products));  // only the test runner is left
}

}  // namespace
