// The legacy keychain on Linux: the file store of core/keychain in the home
// folder, the one the daemon's migration reads. It never shows a dialog, so
// dialogs are always off.
#include "desktop-helper/platform/keychain.h"

#include <variant>
#include <vector>

#include "core/keychain/legacy_keychain.h"
#include "desktop-helper/secrets.h"
#include "desktop-helper/text.h"

namespace keychain {
namespace {

namespace lk = legacy_keychain;

lk::FileKeychain store() { return lk::FileKeychain(voro_home::url() / "keychain"); }

State failed(std::string message) { return State{State::Kind::Failed, std::move(message)}; }

}  // namespace

bool quiet() { return true; }

// This desktop's stand-in keychain never asks the user anything.
std::optional<bool> interaction_allowed() { return false; }

State read(const std::string& service, const std::string& account) {
  lk::FileKeychain files = store();
  Result<std::vector<lk::ReadOutcome>> outcomes = files.read({{service, account}}, true);
  if (!outcomes) return failed(outcomes.error().text());
  if (outcomes->size() != 1) return failed("erro desconhecido");
  const lk::ReadOutcome& outcome = outcomes->front();
  if (const auto* found = std::get_if<lk::read_outcome::Found>(&outcome)) {
    std::string value(helper_text::trim(found->value));
    if (value.empty()) return State{State::Kind::Missing, {}};
    return State{State::Kind::Found, value};
  }
  if (std::holds_alternative<lk::read_outcome::Missing>(outcome)) return State{State::Kind::Missing, {}};
  if (std::holds_alternative<lk::read_outcome::NeedsUi>(outcome)) return State{State::Kind::NeedsUi, {}};
  if (const auto* f = std::get_if<lk::read_outcome::Failed>(&outcome)) {
    // An item file that holds nothing is an empty value.
    if (f->message == "came with no value") return State{State::Kind::Missing, {}};
    return failed(f->message);
  }
  return failed("o item veio sem valor");
}

State remove(const std::string& service, const std::string& account) {
  lk::FileKeychain files = store();
  Result<std::vector<lk::DeleteOutcome>> outcomes = files.remove({{service, account}});
  if (!outcomes) return failed(outcomes.error().text());
  if (outcomes->size() != 1) return failed("erro desconhecido");
  const lk::DeleteOutcome& outcome = outcomes->front();
  if (std::holds_alternative<lk::delete_outcome::Deleted>(outcome)) return State{State::Kind::Deleted, {}};
  if (std::holds_alternative<lk::delete_outcome::Missing>(outcome)) return State{State::Kind::Missing, {}};
  if (std::holds_alternative<lk::delete_outcome::NeedsUi>(outcome)) return State{State::Kind::NeedsUi, {}};
  if (const auto* f = std::get_if<lk::delete_outcome::Failed>(&outcome)) return failed(f->message);
  return failed("erro desconhecido");
}

}  // namespace keychain
