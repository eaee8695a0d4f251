// cli/daemon/browser/logins/shared_jar.h: the cookies of a project browser's
// own default context, which no agent should share. Once per project they
// are kept as the login "padrão"; at every start of the browser they are
// cleared.
#pragma once

#include <filesystem>
#include <memory>

#include "core/cdp/connection.h"
#include "core/result.h"

namespace logins {

// The login name the shared cookies are moved into.
inline constexpr const char* kSharedLoginName = "padrão";

// Moves the default context's cookies into "padrão" the first time (when
// there are some and the project has no such login), then clears them.
// Fails with the error of Storage.clearCookies only.
Status empty_shared_jar(const std::filesystem::path& project, const std::shared_ptr<cdp::Connection>& connection);

}  // namespace logins
