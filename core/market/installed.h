// core/market/installed.h: market/installed.json, the skills the Store
// installed (SkillRecord, core/market/files.h): read whole, written whole
// through a temporary and a rename. Every change reads, edits and writes
// the list under one process-wide lock, so that two installs or an install
// and a removal at once cannot lose a record.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "core/market/files.h"
#include "core/result.h"

namespace market {

// <home>/market/installed.json.
std::filesystem::path installed_path();

// The list; empty when the file is missing, unreadable or not valid.
std::vector<SkillRecord> load_installed();
// Writes the list (creating the Store folder); "Could not save the Store
// list: <error>" on failure.
Status save_installed(const std::vector<SkillRecord>& records);

// Reads the list, lets `edit` change it and writes it back when `edit`
// answers true, all under the lock; the write's failure, else `edit`'s.
Status update_installed(const std::function<Result<bool>(std::vector<SkillRecord>&)>& edit);

}  // namespace market
