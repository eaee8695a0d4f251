// desktop-helper/secrets.h: the helper's home folder, its secret files and
// the model keys found through them. The secret files are the daemon's: the
// same "secrets" folder, the same name rule and the same checked, create-only
// writes (core/vault/store), so a value is never overwritten by either.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace voro_home {

using std::filesystem::path;

// user_home/.voro-dev when the bundle identifier ends with ".dev.ai", else
// user_home/.voro.
path standard(const std::optional<std::string>& bundle, const path& user_home);
// VORO_HOME of `env` when set and not empty, else standard().
path resolve(const std::map<std::string, std::string>& env, const std::optional<std::string>& bundle,
             const path& user_home);
// The home folder of this process, fixed at first use.
const path& url();
// Whether `home` is the standard folder in `account_home` (the password
// database's home of the real user), "." and ".." resolved, no trailing "/".
bool is_real(const path& home, const std::optional<std::string>& bundle, const std::optional<path>& account_home);
// is_real() for this process.
bool is_real();
// This program's bundle identifier: none outside a Mac bundle.
std::optional<std::string> bundle_identifier();

}  // namespace voro_home

class SecretFiles {
 public:
  explicit SecretFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // "secrets" in the home folder.
  static SecretFiles current();
  static bool valid(std::string_view name);

  const std::filesystem::path& dir() const { return dir_; }
  // The stored value trimmed; none when missing, empty, a link, not ours or
  // not readable.
  std::optional<std::string> read(std::string_view name) const;
  // Stores `value` only when nothing is stored under `name`: true when this
  // call stored it.
  bool put_new(std::string_view name, std::string_view value) const;

 private:
  std::filesystem::path dir_;
};

struct APIKey {
  std::string name;
  std::optional<std::string> variable;

  static const APIKey& openai();
  static const APIKey& openrouter();
  static const APIKey& openrouter_coding();

  // The variable's value trimmed; none when unset or blank.
  std::optional<std::string> from_environment() const;
  // The environment, then the secret file, then the old keychain's value
  // adopted into a secret file; none when no source has it.
  std::optional<std::string> resolve() const;
};
