// This computer's interface addresses: read from an interface list, kept
// for a minute, and the real list as the page rules see it.
#include "core/browser_guard/local_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <deque>

#include "core/browser_guard/web_url.h"

namespace {

// An interface list built by hand, in the layout getifaddrs gives.
class FakeInterfaces {
 public:
  void add_v4(const char* text) {
    sockaddr_in& a = v4_.emplace_back();
    a.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, text, &a.sin_addr), 1);
    link(reinterpret_cast<sockaddr*>(&a));
  }
  void add_v6(const char* text) {
    sockaddr_in6& a = v6_.emplace_back();
    a.sin6_family = AF_INET6;
    ASSERT_EQ(::inet_pton(AF_INET6, text, &a.sin6_addr), 1);
    link(reinterpret_cast<sockaddr*>(&a));
  }
  void add_other(sa_family_t family) {
    sockaddr& a = other_.emplace_back();
    a.sa_family = family;
    link(&a);
  }
  void add_none() { link(nullptr); }
  const ifaddrs* list() const { return entries_.empty() ? nullptr : &entries_.front(); }

 private:
  void link(sockaddr* addr) {
    ifaddrs& entry = entries_.emplace_back();
    entry.ifa_name = const_cast<char*>("eth0");
    entry.ifa_addr = addr;
    if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
  }
  // Deques: the entries point at each other and at their addresses.
  std::deque<ifaddrs> entries_;
  std::deque<sockaddr_in> v4_;
  std::deque<sockaddr_in6> v6_;
  std::deque<sockaddr> other_;
};

TEST(LocalAddresses, ReadsEachAddressOfTheInterfaceList) {
  FakeInterfaces interfaces;
  interfaces.add_other(AF_PACKET);
  interfaces.add_v4("127.0.0.1");
  interfaces.add_none();
  interfaces.add_v4("10.1.2.3");
  interfaces.add_v6("FE80::0:1");
  interfaces.add_v6("::ffff:192.168.0.9");
  interfaces.add_v4("10.1.2.3");
  interfaces.add_v6("::1");
  interfaces.add_v6("::ffff:127.0.0.2");
  const std::vector<std::string> expected = {"10.1.2.3", "[fe80::1]", "192.168.0.9", "10.1.2.3"};
  EXPECT_EQ(guard::interface_addresses(interfaces.list()), expected);
  EXPECT_TRUE(guard::interface_addresses(nullptr).empty());
}

TEST(LocalAddresses, KeepsTheListForAMinute) {
  int reads = 0;
  std::vector<std::string> next = {"10.0.0.5"};
  guard::AddressCache cache([&] {
    ++reads;
    return next;
  });
  EXPECT_EQ(cache.get(1'000), next);
  next = {"10.0.0.6"};
  EXPECT_EQ(cache.get(1'000 + 59'999), std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(cache.get(1'000 + 60'000), std::vector<std::string>{"10.0.0.6"});
  EXPECT_EQ(reads, 2);
  // A failed read is an empty list, kept as long as any other.
  next = {};
  EXPECT_TRUE(cache.get(200'000).empty());
  next = {"10.0.0.7"};
  EXPECT_TRUE(cache.get(200'500).empty());
  EXPECT_EQ(reads, 3);
}

TEST(LocalAddresses, TheSystemListHoldsAddresses) {
  const std::vector<std::string> first = guard::local_addresses();
  for (const std::string& address : first) {
    const bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
    EXPECT_TRUE(browser_guard::parse_ip(bracketed ? address.substr(1, address.size() - 2) : address)) << address;
  }
  EXPECT_EQ(guard::local_addresses(), first);
}

}  // namespace
