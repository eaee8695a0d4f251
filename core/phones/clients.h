// core/phones/clients.h: net/phones.json, the phone clients that each fleet
// machine was last told about, and the set arithmetic that decides which to
// announce and which to withdraw.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace phones {

// Machine id to client names, both ascending byte by byte.
using ClientTable = std::map<std::string, std::set<std::string>>;

// The file's text: an object of arrays, indented by two spaces, "{}" when
// empty, no final newline.
std::string clients_text(const ClientTable& table);

// The table in `text`; empty for anything but an object of arrays of strings.
ClientTable read_clients(std::string_view text);

// The names (keys) of `clients`.
template <class Clients>
std::set<std::string> client_names(const Clients& clients) {
  std::set<std::string> names;
  for (const auto& [name, client] : clients) names.insert(name);
  return names;
}

// The names of `a` that are not in `b`, ascending.
std::vector<std::string> difference(const std::set<std::string>& a, const std::set<std::string>& b);

}  // namespace phones
