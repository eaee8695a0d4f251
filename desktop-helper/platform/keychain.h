// desktop-helper/platform/keychain.h: the legacy keychain of older versions,
// one generic-password item at a time, addressed by service and account.
#pragma once

#include <optional>
#include <string>

namespace keychain {

struct State {
  enum class Kind { Found, Failed, Deleted, Missing, NeedsUi };
  Kind kind = Kind::Missing;
  std::string text;  // the value (Found) or the message (Failed)
};

// Switches the keychain's user-interaction dialogs off and confirms they are
// off; false when that cannot be confirmed (then nothing may be read).
bool quiet();
// Whether the keychain may show the user a dialog now; none when it cannot
// say.
std::optional<bool> interaction_allowed();
// Found with the trimmed non-empty value, Missing, NeedsUi or Failed.
State read(const std::string& service, const std::string& account);
// Deleted, Missing, NeedsUi or Failed.
State remove(const std::string& service, const std::string& account);

}  // namespace keychain
