// cli/daemon/memory/known.h: the secret values a project and its user are
// known to hold, so that memory masks them by value: the project's env
// files, .npmrc, .netrc and YAML settings (in every worktree of its
// repository), the user's own .npmrc and .netrc, the model keys kept in the
// secrets folder, and the secret-named variables of the login environment.
// Built once per project and rebuilt only when one of those files changed,
// looked at no more often than every 30 s.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/vault/index.h"

namespace known {

using Env = std::map<std::string, std::string>;

// The masking index of the project's known values (shared; never fails).
std::shared_ptr<const vault::SecretIndex> credential_values(const Env& env, const std::filesystem::path& project);

// Adds the secret values of one pair: a URL's password, and the value when
// the key names a secret (or, unless `key_only`, the value looks like one).
void collect_pair(std::string_view key, std::string_view value, bool key_only, std::vector<std::string>& out);

// The password of a URL with credentials ("scheme://user:password@host"):
// everything between the first ":" of the user part and the last "@" of the
// authority; none without "://", a colon or a password.
std::optional<std::string_view> url_password(std::string_view text);

// Whether a collected value is long and particular enough to mask.
bool usable_value(std::string_view value);

// Forgets every cached index (tests).
void forget();

}  // namespace known
