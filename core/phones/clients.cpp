/*
 * Converts the table of machine ids and client names to JSON text and back, and subtracts one
 * sorted name set from another. Reading is all or nothing: a single entry of the wrong shape
 * discards what was read before it.
 */
#include "core/phones/clients.h"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace phones {

std::string clients_text(const ClientTable& table) {
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  for (const auto& [machine, names] : table) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& name : names) list.push_back(name);
    file[machine] = std::move(list);
  }
  return json::dump(file, json::Layout::Indented);
}

ClientTable read_clients(std::string_view text) {
  Result<nlohmann::ordered_json> file = json::parse(text);
  if (!file || !file->is_object()) return {};
  ClientTable table;
  for (const auto& [machine, names] : file->items()) {
    if (!names.is_array()) return {};
    // Indexing creates the entry before its names are read, so a machine with an empty array keeps
    // its key.
    std::set<std::string>& set = table[machine];
    for (const nlohmann::ordered_json& name : names) {
      if (!name.is_string()) return {};
      set.insert(name.get<std::string>());
    }
  }
  return table;
}

std::vector<std::string> difference(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

}  // namespace phones
