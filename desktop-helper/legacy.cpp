/*
 * Hands over or removes values held in the old keychain. run answers one request line with one
 * output line and ends the process, while adopt_from_keychain moves a single key into the secret
 * files. Both turn the keychain's dialogs off before touching an item, and both release a value
 * only with the real home folder and no migration marker in it.
 */
#include "desktop-helper/legacy.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "desktop-helper/input.h"
#include "desktop-helper/out.h"
#include "desktop-helper/platform/keychain.h"
#include "desktop-helper/secrets.h"

namespace legacy {
namespace {

using helper::Json;

bool marker_exists(const std::filesystem::path& home) {
  struct stat st {};
  // lstat does not follow links, so a marker that is a dangling symbolic link still counts as
  // present.
  return ::lstat((home / kMarker).c_str(), &st) == 0;
}

struct Item {
  std::string service;
  std::string account;
};

// Never returns, and run depends on that: the code after each check uses what was checked.
[[noreturn]] void refuse(const char* message, int code) {
  helper::out::error(message);
  helper::finish(code);
}

Json state_object(const keychain::State& state, bool with_value) {
  using Kind = keychain::State::Kind;
  Json one = Json::object();
  switch (state.kind) {
    case Kind::Found:
      one["state"] = "found";
      // The text is the secret itself here, but an error message in the Failed case. A probe
      // leaves the secret out and reports just the state.
      if (with_value) one["value"] = state.text;
      break;
    case Kind::Deleted: one["state"] = "deleted"; break;
    case Kind::Missing: one["state"] = "missing"; break;
    case Kind::NeedsUi: one["state"] = "needs-ui"; break;
    case Kind::Failed:
      one["state"] = "error";
      one["message"] = state.text;
      break;
  }
  return one;
}

}  // namespace

bool values_allowed(const std::filesystem::path& home, bool is_real) { return is_real && !marker_exists(home); }

bool allowed(std::string_view service, std::string_view account) {
  if (account.empty()) return false;
  // The key service is limited to these three accounts, whereas the vault and cloud services below
  // accept any account that is not empty.
  if (service == kKeysService) return account == "openai" || account == "openrouter" || account == "openrouter-coding";
  if (service.starts_with("com.voro.app.vault.")) return true;
  return service.starts_with("com.voro.app") && service.ends_with(".cloud");
}

void run(const std::vector<std::string>& args) {
  const std::string mode = args.empty() ? std::string() : args.front();
  if (mode != "read" && mode != "probe" && mode != "delete") refuse("Uso: voro-ai legacy-keychain read|probe|delete", 64);

  const char* bad_input = "Entrada inválida: esperava {\"items\":[…]} numa linha.";
  std::optional<std::string> line = input::read_line();
  // End of input and a line that is not a JSON object both become none, and get the same refusal.
  std::optional<Json> request = line ? helper::json_text::object(*line) : std::nullopt;
  if (!request || !request->contains("items") || !(*request)["items"].is_array()) refuse(bad_input, 64);
  for (const Json& element : (*request)["items"]) {
    if (!element.is_object()) refuse(bad_input, 64);
  }
  std::vector<Item> items;
  for (const Json& element : (*request)["items"]) {
    auto service = element.find("service");
    auto account = element.find("account");
    if (service == element.end() || account == element.end() || !service->is_string() || !account->is_string()) {
      refuse("Item do Keychain inválido.", 64);
    }
    items.push_back({service->get<std::string>(), account->get<std::string>()});
  }
  // The whole list is checked before the first item is touched, so one bad item in a delete
  // request leaves the good ones in place as well.
  for (const Item& item : items) {
    if (!allowed(item.service, item.account)) refuse("Item do Keychain inválido.", 64);
  }
  // Applies to "read" alone: "probe" and "delete" give out no values, so they still work after the
  // migration.
  if (mode == "read" && !values_allowed(voro_home::url(), voro_home::is_real())) {
    refuse("Os valores do Keychain antigo só saem uma vez, na mudança do Voro para a pasta dele.", 1);
  }
  if (!keychain::quiet()) refuse("Não consegui desligar os diálogos do Keychain; nada foi lido.", 1);

  Json outcomes = Json::array();
  for (const Item& item : items) {
    // A probe performs the same read as "read"; the difference lies in what is reported. Outcomes
    // keep the order of the requested items.
    keychain::State state =
        mode == "delete" ? keychain::remove(item.service, item.account) : keychain::read(item.service, item.account);
    outcomes.push_back(state_object(state, mode == "read"));
  }
  helper::out::emit("legacy", {{"items", std::move(outcomes)}});
  helper::finish(0);
}

std::optional<std::string> adopt_from_keychain(const std::string& name, const SecretFiles& files) {
  if (!voro_home::is_real()) return std::nullopt;
  if (marker_exists(voro_home::url())) return std::nullopt;
  if (!keychain::quiet()) return std::nullopt;
  keychain::State state = keychain::read(kKeysService, name);
  if (state.kind != keychain::State::Kind::Found) return std::nullopt;
  // A value written meanwhile by another process wins.
  (void)files.put_new(name, state.text);
  // Reading back makes the caller use what the files hold, even when put_new did not store the
  // keychain's value.
  return files.read(name);
}

}  // namespace legacy
