/*
 * Settles which folder is the helper's home and finds secrets and model keys from there. The home
 * is worked out once by url(), and SecretFiles::current() builds its folder on it.
 * APIKey::resolve() tries its sources in order and stops at the first that has a value; blank
 * values count as absent all along, so they let the next source have its turn.
 */
#include "desktop-helper/secrets.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/vault/store.h"
#include "desktop-helper/legacy.h"
#include "desktop-helper/text.h"

namespace voro_home {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<path> account_home() {
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A result of 0 with `found` still null means the user id has no entry, so both are tested. The
  // strings of `entry` lie in `buf`, which is why the path is built before returning.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return path(found->pw_dir);
}

std::string standardized(const path& p) {
  // Normalizing "/a/b/." leaves "/a/b/", hence the loop that drops final slashes; a lone "/"
  // stays. It works on the text alone, so links are not followed.
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

path standard(const std::optional<std::string>& bundle, const path& user_home) {
  if (bundle && bundle->ends_with(".dev.ai")) return user_home / ".voro-dev";
  return user_home / ".voro";
}

path resolve(const std::map<std::string, std::string>& env, const std::optional<std::string>& bundle,
             const path& user_home) {
  auto it = env.find("VORO_HOME");
  if (it != env.end() && !it->second.empty()) return path(it->second);
  return standard(bundle, user_home);
}

std::optional<std::string> bundle_identifier() { return std::nullopt; }

const path& url() {
  // Built at the first call and kept, so a later change of VORO_HOME or HOME has no effect in this
  // process.
  static const path home = [] {
    std::map<std::string, std::string> env;
    if (std::optional<std::string> v = env_value("VORO_HOME")) env["VORO_HOME"] = *v;
    path user_home = env_value("HOME").has_value() ? path(*env_value("HOME")) : account_home().value_or(path("/tmp"));
    return resolve(env, bundle_identifier(), user_home);
  }();
  return home;
}

bool is_real(const path& home, const std::optional<std::string>& bundle, const std::optional<path>& account) {
  if (!account) return false;
  // The account's home comes from the password database in is_real(), so a changed HOME cannot
  // make another folder count as the standard one.
  return standardized(home) == standardized(standard(bundle, *account));
}

bool is_real() { return is_real(url(), bundle_identifier(), account_home()); }

}  // namespace voro_home

SecretFiles SecretFiles::current() { return SecretFiles(voro_home::url() / "secrets"); }

bool SecretFiles::valid(std::string_view name) { return vault::is_valid_name(name); }

std::optional<std::string> SecretFiles::read(std::string_view name) const {
  if (!valid(name)) return std::nullopt;
  Result<std::optional<std::string>> stored = vault::read_named_file(dir_, name);
  // A failed read and a name with nothing stored both end as none; the caller cannot tell them
  // apart.
  if (!stored || !*stored) return std::nullopt;
  std::string value(helper_text::trim(**stored));
  if (value.empty()) return std::nullopt;
  return value;
}

bool SecretFiles::put_new(std::string_view name, std::string_view value) const {
  if (!valid(name)) return false;
  Result<bool> stored = vault::write_named_file(dir_, name, value);
  // False covers a failed write as well as a name that is already taken.
  return stored && *stored;
}

const APIKey& APIKey::openai() {
  static const APIKey key{"openai", "OPENAI_API_KEY"};
  return key;
}

const APIKey& APIKey::openrouter() {
  static const APIKey key{"openrouter", "OPENROUTER_API_KEY"};
  return key;
}

const APIKey& APIKey::openrouter_coding() {
  // Without a variable from_environment() gives none, so resolve() starts at the secret file.
  static const APIKey key{"openrouter-coding", std::nullopt};
  return key;
}

std::optional<std::string> APIKey::from_environment() const {
  if (!variable) return std::nullopt;
  const char* value = std::getenv(variable->c_str());
  if (value == nullptr) return std::nullopt;
  std::string key(helper_text::trim(value));
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<std::string> APIKey::resolve() const {
  if (std::optional<std::string> key = from_environment()) return key;
  SecretFiles files = SecretFiles::current();
  if (std::optional<std::string> key = files.read(name)) return key;
  // Gets the same `files` that was just read, the place where an adopted value is stored.
  return legacy::adopt_from_keychain(name, files);
}
