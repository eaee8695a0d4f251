// core/schedule/files.h: schedules.json (the routines) and tasks.json (the
// task queue): versioned list files, {"items": [...], "version": 1}, written
// synced and owner-only. Version 0 was the bare list. An entry that does not
// read as its record is dropped and the others kept in order (a copy of such a
// file is set aside); a file that cannot be read at all is set aside and the
// error says where.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/proto/queue.h"
#include "core/result.h"

namespace schedule {

inline constexpr std::uint32_t kListFileVersion = 1;

// None when the file does not exist.
Result<std::optional<std::vector<proto::Schedule>>> load_routines(const std::filesystem::path& file);
Status save_routines(const std::filesystem::path& file, const std::vector<proto::Schedule>& routines);

Result<std::optional<std::vector<proto::QueuedTask>>> load_tasks(const std::filesystem::path& file);
Status save_tasks(const std::filesystem::path& file, const std::vector<proto::QueuedTask>& tasks);

}  // namespace schedule
