// core/build_info.h: the identity of this build, the same in every program of
// one build. Crash reports carry it; the command line shows it as its version.
#pragma once

#include <string>

namespace build_info {

inline constexpr const char kVersion[] = "1.0.0";
inline constexpr const char kBuild[] = "1000099";
inline constexpr unsigned long long kBuildNumber = 1000099;
inline constexpr const char kChannel[] = "prod";
// The first 12 lower-case hex digits of the source commit (generated).
extern const char kCommit[];

// "1.0.0 (1000099, <commit>)", without a line break.
std::string long_version();

}  // namespace build_info
