// core/central/checks.h: small routines of the catalogue's checks: the
// equality of two folder snapshots and the order issues are listed in.
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/central.h"

namespace central {

// Every file under a folder as (path relative to it, FNV-1a 64 of its
// bytes), sorted by path.
using FolderSnapshot = std::vector<std::pair<std::string, std::uint64_t>>;

// Same length and, pair by pair, the same fingerprint and the same path
// (equal bytes, or equal component by component).
bool snapshots_equal(const FolderSnapshot& a, const FolderSnapshot& b);

// Errors first, then warnings, then information; by key within one
// severity; a stable sort.
void issue_order(std::vector<Issue>& issues);

}  // namespace central
