// desktop-helper/captures.h: the captures folder ("capturas" in the helper's
// home, one "yyyy-MM-dd" folder per day, two weeks kept) and the capture
// destinations a request names.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace captures {

constexpr int kKeepDays = 14;
using Clock = std::chrono::system_clock;

// "yyyy-MM-dd" and "HHmm-ss" of a moment in the local time zone.
std::string day_name(Clock::time_point when);
std::string stamp(Clock::time_point when = Clock::now());
// The names among `names` that are day folders older than two weeks.
std::vector<std::string> expired(const std::vector<std::string>& names, Clock::time_point now);
// Removes the expired day folders under `root`: only real folders, never
// through a link; errors are passed over.
void prune(const std::filesystem::path& root, Clock::time_point now);
// Today's folder (made when missing) after pruning; never fails.
std::filesystem::path today();
// A name in `folder` for `name` that is not taken yet: "a.png", then
// "a-2.png", "a-3.png", ...
std::filesystem::path free_name(const std::filesystem::path& folder, const std::string& name);

struct Target {
  std::string id;
  std::string label;
  friend bool operator==(const Target&, const Target&) = default;
};
// The destinations in a request context's "targets".
std::vector<Target> targets(const nlohmann::json* context);

}  // namespace captures
