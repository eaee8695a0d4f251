#include "core/central/conversions.h"

#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/central/text.h"
#include "core/central/unicode.h"

namespace chat {

std::vector<std::pair<std::string, std::string>> edit_pairs(const nlohmann::json& input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!input.is_object()) return pairs;
  const auto edits = input.find("edits");
  if (edits == input.end() || !edits->is_array()) return pairs;
  auto text = [](const nlohmann::json& e, const char* key) -> std::string {
    if (!e.is_object()) return "";
    const auto it = e.find(key);
    return it != e.end() && it->is_string() ? it->get<std::string>() : "";
  };
  for (const auto& e : *edits) pairs.emplace_back(text(e, "old_string"), text(e, "new_string"));
  return pairs;
}

}  // namespace chat

namespace shipyard {

std::string leading_version(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (central::uc::ascii_digit(text[n]) || text[n] == '.')) ++n;
  return std::string(text.substr(0, n));
}

}  // namespace shipyard

namespace machines {

std::string dash_slug(std::string_view text) { return central::uc::ascii_lower(text::dash_non_alnum(text)); }

}  // namespace machines

namespace device {

void note_distinct(std::string name, std::vector<std::string>& seen, NameSample& sample) {
  if (std::find(seen.begin(), seen.end(), name) != seen.end()) return;
  seen.push_back(name);
  ++sample.count;
  if (sample.names.size() < kSampleNames) sample.names.push_back(std::move(name));
}

}  // namespace device

namespace http {

std::optional<std::pair<std::string, std::string>> header_from_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(central::uc::trim(line.substr(0, colon))),
                        std::string(central::uc::trim(line.substr(colon + 1))));
}

std::optional<std::pair<std::string, std::string>> header_from_json(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return header_from_line(value.get_ref<const std::string&>());
}

}  // namespace http

namespace tools {

std::optional<EntryStamp> dir_entry_stamp(const std::filesystem::directory_entry& entry) {
  struct stat st {};
  if (::stat(entry.path().c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  EntryStamp out;
  out.name = entry.path().filename().string();
  out.modified_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                    static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  out.stamp = (static_cast<std::uint64_t>(st.st_mode) << 40) ^ static_cast<std::uint64_t>(st.st_size);
  return out;
}

}  // namespace tools

namespace market {
namespace {

// The value of `key` trimmed, when it is a text.
std::optional<std::string> trimmed_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return std::string(central::uc::trim(it->get_ref<const std::string&>()));
}

}  // namespace

std::optional<RegistryPackage> registry_package(const nlohmann::json& entry, std::string_view version) {
  if (!entry.is_object()) return std::nullopt;
  const auto type = trimmed_text(entry, "registryType");
  if (!type || (*type != "npm" && *type != "pypi" && *type != "oci")) return std::nullopt;
  const auto transport = entry.find("transport");
  if (transport != entry.end() && transport->is_object()) {
    const auto kind = transport->find("type");
    if (kind != transport->end() && kind->is_string() && kind->get_ref<const std::string&>() != "stdio") {
      return std::nullopt;
    }
  }
  const auto identifier = trimmed_text(entry, "identifier");
  if (!identifier || identifier->empty()) return std::nullopt;
  RegistryPackage package;
  package.registry_type = *type;
  package.identifier = *identifier;
  const auto own = trimmed_text(entry, "version");
  package.version = own && !own->empty() ? *own : std::string(version);
  if (const auto args = entry.find("packageArguments"); args != entry.end() && args->is_array()) {
    for (const auto& arg : *args) {
      if (!arg.is_object()) continue;
      if (auto value = trimmed_text(arg, "value")) package.arguments.push_back(std::move(*value));
      else if (auto fallback = trimmed_text(arg, "default")) package.arguments.push_back(std::move(*fallback));
    }
  }
  if (const auto vars = entry.find("environmentVariables"); vars != entry.end() && vars->is_array()) {
    for (const auto& var : *vars) {
      if (!var.is_object()) continue;
      if (auto name = trimmed_text(var, "name")) package.env.push_back(std::move(*name));
    }
  }
  return package;
}

}  // namespace market
