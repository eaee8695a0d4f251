// core/device/project.h: whether a project folder holds a mobile app, for
// which platforms, and where its native project lies. Read from files only:
// a few well-known files of the folder and of its "ios" and "android"
// folders (each at most 1,999,999 bytes; a larger, missing, unreadable or
// non-UTF-8 file counts as empty). No tool is run; nothing fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device::project {

struct AndroidProject {
  enum class Kind { Flutter, Expo, Gradle };
  Kind kind = Kind::Gradle;
  std::filesystem::path folder;  // Flutter: the project; Gradle: the build's folder; Expo: empty
  std::optional<std::string> application_id;  // Gradle only
  bool operator==(const AndroidProject&) const = default;
};

struct IosProject {
  enum class Kind { Flutter, SwiftPackage, PodsMissing, Expo, Xcode };
  Kind kind = Kind::Xcode;
  std::filesystem::path folder;  // Flutter, PodsMissing ("ios"), Xcode; empty otherwise
  std::optional<std::filesystem::path> workspace;  // Xcode only
  std::optional<std::filesystem::path> project;    // Xcode only
  bool operator==(const IosProject&) const = default;
};

struct MobileProject {
  std::optional<AndroidProject> android;
  std::optional<IosProject> ios;
};

MobileProject detect(const std::filesystem::path& folder);
// The Xcode side found directly in `dir`, or none.
std::optional<IosProject> ios_in(const std::filesystem::path& dir);
// The Gradle side found directly in `dir`, or none.
std::optional<AndroidProject> android_in(const std::filesystem::path& dir);
// The first entry (by path, bytes) not starting with "." whose extension is `ext`.
std::optional<std::filesystem::path> find_by_extension(const std::filesystem::path& dir, std::string_view ext);
// The folder's entries sorted by path in byte order; empty when it cannot be listed.
std::vector<std::filesystem::path> entries(const std::filesystem::path& dir);
// The application id a Gradle build file sets with `key`, or none.
std::optional<std::string> gradle_value(std::string_view text, std::string_view key);

}  // namespace device::project
