#include "core/central/conversions.h"

#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/mcp/servers.h"
#include "core/proto/text.h"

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

std::optional<LaunchInput> registry_input(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto name = trimmed_text(entry, "name");
  if (!name || name->empty()) return std::nullopt;
  LaunchInput input;
  input.name = *name;
  std::optional<std::string> value;
  if (auto v = entry.find("value"); v != entry.end() && v->is_string()) value = v->get<std::string>();
  if (value) {
    const std::size_t open = value->find('{');
    const std::size_t close = open == std::string::npos ? std::string::npos : value->find('}', open + 1);
    if (close != std::string::npos) input.template_ = value->substr(0, open) + "{}" + value->substr(close + 1);
  }
  const auto secret = entry.find("isSecret");
  input.secret = (secret != entry.end() && secret->is_boolean() && secret->get<bool>()) ||
                 mcp::is_secret_env_name(input.name);
  const auto required = entry.find("isRequired");
  input.required = required != entry.end() && required->is_boolean() && required->get<bool>();
  if (auto d = entry.find("default"); d != entry.end() && d->is_string()) {
    input.default_ = d->get<std::string>();
  } else if (value && !input.template_) {
    input.default_ = value;
  }
  if (auto d = trimmed_text(entry, "description"); d && !d->empty()) input.description = proto::truncate(*d, 200);
  return input;
}

std::optional<std::string> registry_argument(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto type = entry.find("type");
  if (type == entry.end() || !type->is_string() || type->get_ref<const std::string&>() != "positional") {
    return std::nullopt;
  }
  if (auto value = trimmed_text(entry, "value"); value && !value->empty()) return value;
  if (auto fallback = trimmed_text(entry, "default"); fallback && !fallback->empty()) return fallback;
  return std::nullopt;
}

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
      if (auto value = registry_argument(arg)) package.args.push_back(std::move(*value));
    }
  }
  if (const auto vars = entry.find("environmentVariables"); vars != entry.end() && vars->is_array()) {
    for (const auto& var : *vars) {
      if (auto input = registry_input(var)) package.env.push_back(std::move(*input));
    }
  }
  return package;
}

}  // namespace market
