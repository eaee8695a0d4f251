/*
 * Feeds small hand-built inputs to the list filters and compares whole results, so a missing row,
 * an extra row and a changed order all fail. Each test keeps its input in a named local, runs the
 * filter's range through collect and checks the resulting vector. Several expected rows hold
 * string_view, so the input has to stay alive until the comparison is done.
 */
#include "core/lists/filters.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// Copies the range into a vector that EXPECT_EQ can compare. Any string_view elements are copied
// as views, so they still point at the test's input.
template <class View>
auto collect(View&& view) {
  std::vector<std::ranges::range_value_t<View>> out;
  for (auto&& item : view) out.push_back(item);
  return out;
}

TEST(ListFilters, PhoneDeviceTypes) {
  const std::vector<readiness::SimDeviceType> types{
      {"com.phone", "iPhone 15", "/p", "iPhone"}, {"com.pad", "iPad Air", "/a", "iPad"},
      {"com.tv", "TV", "/t", "Apple TV"}, {"com.lower", "x", "/x", "iphone"}};
  using Row = std::tuple<std::string_view, std::string_view, std::string_view>;
  // An empty wanted list means no restriction by identifier. The TV is dropped for its family, and
  // com.lower because "iphone" does not match in lower case.
  EXPECT_EQ(collect(lists::phone_device_types(types, {})),
            (std::vector<Row>{{"com.phone", "iPhone 15", "/p"}, {"com.pad", "iPad Air", "/a"}}));
  // Naming com.tv does not bring it back: the family check applies as well as the wanted list.
  const std::vector<std::string> wanted{"com.pad", "com.tv"};
  EXPECT_EQ(collect(lists::phone_device_types(types, wanted)), (std::vector<Row>{{"com.pad", "iPad Air", "/a"}}));
}

TEST(ListFilters, WebTabs) {
  const std::vector<lists::Tab> tabs{{"http", "c", true, std::nullopt},
                                     {"htt", "c", true, std::nullopt},
                                     {"HTTP://x", "c", true, std::nullopt},
                                     {"https://a", "c", true, "other"},
                                     {"https://b", "c", false, std::nullopt},
                                     {"about:blank", std::nullopt, false, std::nullopt}};
  using Row = std::pair<std::string_view, std::optional<std::string>>;
  EXPECT_EQ(collect(lists::web_tabs(tabs)),
            (std::vector<Row>{{"http", "c"}, {"https://a", std::nullopt}, {"https://b", std::nullopt}}));
}

TEST(ListFilters, AttributePairs) {
  const std::vector<std::string> strings{"id", "x", "", "Class", "Big"};
  // Numbers are read in pairs as indexes into strings: 3 and 4 give "class" (lowercased) and "Big"
  // (kept), 0 and 9 give "id" and an empty value since 9 is past the end, and the last 1 has no
  // partner.
  const auto flat = nlohmann::ordered_json::parse(R"([3, 4, 0, 9, 1])");
  using Row = std::pair<std::string, std::string>;
  EXPECT_EQ(collect(lists::attribute_pairs(flat, strings)), (std::vector<Row>{{"class", "Big"}, {"id", ""}}));
  // A negative number, a fraction and a text are not indexes and give empty text; 1.5 is not
  // rounded to 1.
  const auto odd = nlohmann::ordered_json::parse(R"([-1, 1.5, "0", 0])");
  EXPECT_EQ(collect(lists::attribute_pairs(odd, strings)), (std::vector<Row>{{"", ""}, {"", "id"}}));
}

TEST(ListFilters, LocalAddresses) {
  std::vector<lists::InterfaceAddress> addresses;
  for (const char* v4 : {"127.0.0.1", "10.0.0.2", "127.9.9.9"}) {
    in_addr a{};
    ::inet_pton(AF_INET, v4, &a);
    addresses.emplace_back(a);
  }
  // The last address has two zero runs of equal length, and only the first is shortened. IPv6
  // results come in brackets, and ::1 is left out like the 127 addresses.
  for (const char* v6 : {"::1", "fe80::1", "2001:db8:0:0:1:0:0:1"}) {
    in6_addr a{};
    ::inet_pton(AF_INET6, v6, &a);
    addresses.emplace_back(a);
  }
  EXPECT_EQ(collect(lists::local_addresses(addresses)),
            (std::vector<std::string>{"10.0.0.2", "[fe80::1]", "[2001:db8::1:0:0:1]"}));
}

TEST(ListFilters, Dialogs) {
  const std::vector<lists::AxNode> nodes{
      {"1", "alert", "Saved"}, {"2", "button", "OK"}, {"3", "alert", std::nullopt}, {"4", "Dialog", std::nullopt}};
  using Row = std::pair<std::string_view, std::string>;
  EXPECT_EQ(collect(lists::dialogs(nodes)), (std::vector<Row>{{"1", "alert \"Saved\""}, {"3", "alert"}}));
}

}  // namespace
