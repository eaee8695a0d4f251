// tests/support/audit_chain.h: recomputes the black box's hash chain over
// every day file of an audit folder, as anyone checking it would; and the
// records the folder holds.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/audit/log.h"

namespace test_support {

// "" when the chain is whole: every line intact, the first prev 64 "0", each
// prev the hash of the line before (across days, oldest first). Otherwise
// what broke, naming the day and line.
std::string verify_audit_chain(const std::filesystem::path& folder);

// Every intact record of an audit folder, oldest first.
std::vector<audit::Event> audit_events(const std::filesystem::path& folder);

}  // namespace test_support
