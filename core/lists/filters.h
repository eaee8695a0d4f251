// core/lists/filters.h: selection steps over lists the browser, safety and
// device parts have just read. Each is a lazy view: it walks its input in
// order and yields one selected element at a time, so a caller may stop
// early. The views refer to their inputs, which must outlive them. None fails.
#pragma once

#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/device/readiness.h"

namespace lists {

// The simulator device types of the families "iPhone" and "iPad" (exactly),
// only those in `wanted` unless it is empty: (identifier, name, bundle path).
inline auto phone_device_types(const std::vector<readiness::SimDeviceType>& types,
                               const std::vector<std::string>& wanted) {
  return types | std::views::filter([&wanted](const readiness::SimDeviceType& t) {
           if (t.product_family != "iPhone" && t.product_family != "iPad") return false;
           return wanted.empty() || std::find(wanted.begin(), wanted.end(), t.identifier) != wanted.end();
         }) |
         std::views::transform([](const readiness::SimDeviceType& t) {
           return std::tuple<std::string_view, std::string_view, std::string_view>(t.identifier, t.name,
                                                                                  t.bundle_path);
         });
}

// An open tab as the login saver sees it: its companion text counts only
// while its flag is set and no second value overrides it.
struct Tab {
  std::string address;
  std::optional<std::string> companion;
  bool companion_on = false;
  std::optional<std::string> companion_override;
};

// The tabs whose address starts with the bytes "http" (both web schemes),
// with the companion text they pass on.
inline auto web_tabs(const std::vector<Tab>& tabs) {
  return tabs | std::views::filter([](const Tab& t) { return t.address.starts_with("http"); }) |
         std::views::transform([](const Tab& t) {
           const bool passes = t.companion_on && !t.companion_override;
           return std::pair<std::string_view, std::optional<std::string>>(
               t.address, passes ? t.companion : std::nullopt);
         });
}

// Attribute i of a snapshot's flat name/value index list: the texts at
// those indices in `strings` (empty for an index that is not a whole number
// in range), the name lower-cased in ASCII.
std::pair<std::string, std::string> attribute_pair(const nlohmann::ordered_json& flat,
                                                   const std::vector<std::string>& strings, std::size_t i);
// The whole pairs in `flat` (a last value without a partner is left out).
std::size_t attribute_pair_count(const nlohmann::ordered_json& flat);

inline auto attribute_pairs(const nlohmann::ordered_json& flat, const std::vector<std::string>& strings) {
  return std::views::iota(std::size_t{0}, attribute_pair_count(flat)) |
         std::views::transform([&flat, &strings](std::size_t i) { return attribute_pair(flat, strings, i); });
}

using InterfaceAddress = std::variant<in_addr, in6_addr>;

bool is_loopback(const InterfaceAddress& address);
// Dotted decimal, or the RFC 5952 form between "[" and "]".
std::string host_text(const InterfaceAddress& address);

// This machine's addresses other than loopback (127.x.x.x and ::1), as the
// host part of an address.
inline auto local_addresses(const std::vector<InterfaceAddress>& addresses) {
  return addresses | std::views::filter([](const InterfaceAddress& a) { return !is_loopback(a); }) |
         std::views::transform(host_text);
}

struct AxNode {
  std::string id;
  std::string role;
  std::optional<std::string> name;
};

// The dialogs of a page's accessibility tree ("alertdialog", "status",
// "dialog", "alert"): (id, the role, then a blank and the quoted name when
// there is one).
inline auto dialogs(const std::vector<AxNode>& nodes) {
  return nodes | std::views::filter([](const AxNode& n) {
           return n.role == "alertdialog" || n.role == "status" || n.role == "dialog" || n.role == "alert";
         }) |
         std::views::transform([](const AxNode& n) {
           return std::pair<std::string_view, std::string>(n.id, n.name ? n.role + " \"" + *n.name + "\"" : n.role);
         });
}

}  // namespace lists
