// core/central/routines.h: small routines that other parts of the system call
// while they walk their own lists: the inputs a registry package asks for,
// whether a folder entry is a pipeline file, the first year a calendar date
// exists, and the order of device entries. Pure functions apart from the
// file-system look of is_pipeline_file; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/central/conversions.h"

namespace market {

// One environment variable a registry package asks the user for.
using EnvInput = LaunchInput;
// The usable entries of the package's "environmentVariables", in order.
std::vector<EnvInput> env_inputs(const nlohmann::json& package);

}  // namespace market

namespace pipeline {

// A plain name ending in ".toml" (exactly, not as the whole name) that is a
// regular file, links followed.
bool is_pipeline_file(const std::filesystem::path& entry);

}  // namespace pipeline

namespace schedule {

// The first year of base_year + first .. base_year + last in which
// month/day exists, as local midnight in ms since the epoch (negative as 0).
std::optional<std::uint64_t> first_existing_date(int month, int day, int base_year, int first, int last);

}  // namespace schedule

namespace device {

// readiness::compare_versions (core/device/readiness.h): dot-separated
// numbers compared one by one; a prefix of a longer version is the lower.
int compare_versions(std::string_view a, std::string_view b);

struct Entry {
  std::string name;
  std::string version;
};
// Names not starting with "iPad" first; then the higher version; then names
// by bytes. Stable.
void order_entries(std::vector<Entry>& entries);

}  // namespace device
