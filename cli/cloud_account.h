// cli/cloud_account.h: `voro login`, `voro logout` and `voro account`. The
// daemon does the work (the browser, the return, the cloud calls); these
// commands ask it, follow the account records it sends back and print them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/proto/cloud.h"
#include "core/result.h"

namespace cli {

Status login(const std::filesystem::path& program);
Status logout(const std::filesystem::path& program);
Status account(const std::filesystem::path& program);

// The account view of a signed-in account at `now` (ms).
std::string account_text(const cloud::CloudAccount& account, std::uint64_t now);

}  // namespace cli
