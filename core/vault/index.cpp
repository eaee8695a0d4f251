#include "core/vault/index.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "core/vault/state.h"
#include "core/vault/store.h"

namespace vault {
namespace {

using Json = nlohmann::json;

// The index lock guards only the reference: readers copy it and let go.
std::shared_mutex& index_mutex() {
  static std::shared_mutex mu;
  return mu;
}
std::shared_ptr<const SecretIndex>& global_index() {
  static std::shared_ptr<const SecretIndex> index = std::make_shared<const SecretIndex>();
  return index;
}

// Values of another subsystem that are not in the store, by owner key.
std::mutex& extra_mutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, std::vector<std::string>>& extra_values() {
  static std::map<std::string, std::vector<std::string>> values;
  return values;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The secret values of the tool-server and extension entries: for sign-in
// tokens only the tokens and the client secret, otherwise every top-level text.
void collect_entry_values(std::vector<std::string>& out) {
  path folder = secrets_dir();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (!is_valid_name(name)) continue;
    if (name.rfind("mcp.", 0) != 0 && name.rfind("plugin.", 0) != 0) continue;
    Result<std::optional<std::string>> text = read_named_file(folder, name);
    if (!text || !*text) continue;
    Json json = Json::parse(**text, nullptr, false);
    if (!json.is_object()) continue;
    if (ends_with(name, ".oauth")) {
      for (const char* key : {"access", "refresh", "client_secret"}) {
        auto it = json.find(key);
        if (it != json.end() && it->is_string()) out.push_back(it->get<std::string>());
      }
    } else {
      for (const auto& [key, value] : json.items()) {
        if (value.is_string()) out.push_back(value.get<std::string>());
      }
    }
  }
}

}  // namespace

SecretIndex index_values(const std::vector<std::string>& texts) {
  SecretIndex index;
  auto add = [&](std::string value) {
    if (value.empty()) return;
    if (std::find(index.values.begin(), index.values.end(), value) != index.values.end()) return;
    index.values.push_back(std::move(value));
  };
  for (const std::string& text : texts) {
    if (utf8::count(text) < 6) continue;
    add(text);
    std::string quoted = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (quoted.size() > 1 && quoted.front() == '"' && quoted.back() == '"') {
      add(quoted.substr(1, quoted.size() - 2));
    }
  }
  std::stable_sort(index.values.begin(), index.values.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& value : index.values) index.first[static_cast<unsigned char>(value[0])] = true;
  return index;
}

std::shared_ptr<const SecretIndex> current_index() {
  std::shared_lock lock(index_mutex());
  return global_index();
}

void reload(const VaultState& state) {
  std::vector<std::string> texts;
  collect_entry_values(texts);
  std::lock_guard extra(extra_mutex());
  for (const auto& [folder, names] : state.projects) {
    for (const auto& [name, value] : names) texts.push_back(value);
  }
  for (const auto& [owner, values] : extra_values()) texts.insert(texts.end(), values.begin(), values.end());
  auto index = std::make_shared<const SecretIndex>(index_values(texts));
  std::unique_lock lock(index_mutex());
  global_index() = std::move(index);
}

void refresh() {
  std::lock_guard lock(vault_mutex());
  reload(vault_state());
}

}  // namespace vault
