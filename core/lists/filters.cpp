#include "core/lists/filters.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

namespace lists {
namespace {

std::string string_at(const nlohmann::ordered_json& index, const std::vector<std::string>& strings) {
  if (!index.is_number_integer()) return "";
  if (index.is_number_unsigned()) {
    const auto i = index.get<std::uint64_t>();
    return i < strings.size() ? strings[i] : "";
  }
  const auto i = index.get<std::int64_t>();
  return i >= 0 && static_cast<std::uint64_t>(i) < strings.size() ? strings[static_cast<std::size_t>(i)] : "";
}

}  // namespace

std::size_t attribute_pair_count(const nlohmann::ordered_json& flat) { return flat.is_array() ? flat.size() / 2 : 0; }

std::pair<std::string, std::string> attribute_pair(const nlohmann::ordered_json& flat,
                                                   const std::vector<std::string>& strings, std::size_t i) {
  std::string name = string_at(flat[2 * i], strings);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return {std::move(name), string_at(flat[2 * i + 1], strings)};
}

bool is_loopback(const InterfaceAddress& address) {
  if (const auto* v4 = std::get_if<in_addr>(&address)) return (ntohl(v4->s_addr) >> 24) == 127;
  const in6_addr& v6 = std::get<in6_addr>(address);
  return IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string host_text(const InterfaceAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (const auto* v4 = std::get_if<in_addr>(&address)) {
    ::inet_ntop(AF_INET, v4, text, sizeof text);
    return text;
  }
  ::inet_ntop(AF_INET6, &std::get<in6_addr>(address), text, sizeof text);
  return "[" + std::string(text) + "]";
}

}  // namespace lists
