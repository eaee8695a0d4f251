/*
 * Decides from marker files which kind of mobile project a folder holds. Detection tries Flutter
 * first, then separates JavaScript projects from native ones, and hands native folders to the
 * Xcode and Gradle checks. Those rely on sorted listings and on a reader that turns failures into
 * empty text, so a missing marker and an unreadable file lead to the same answer. No state is kept
 * between calls.
 */
#include "core/device/project.h"

#include "core/device/lines.h"

#include <algorithm>
#include <system_error>

#include "core/utf8.h"
#include "core/versioned.h"

namespace device::project {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kLargest = 1'999'999;

// The file's text; empty when it is missing, too large, unreadable or not UTF-8.
std::string read_small(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kLargest) return {};
  std::optional<std::string> text = versioned::read_bytes_or_none(path);
  // The size is checked again on the bytes read, because the file may have grown since its size
  // was taken.
  if (!text || text->size() > kLargest || !utf8::valid(*text)) return {};
  return std::move(*text);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// `ext` comes without its dot. A name whose only dot is the first character, such as ".xcodeproj",
// has no extension here.
bool has_extension(const std::string& name, std::string_view ext) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && std::string_view(name).substr(dot + 1) == ext;
}

// Indentation is ignored, so a nested "flutter:" key counts as well as a top-level one.
bool is_flutter(std::string_view pubspec) {
  for (std::string_view line : lines_of(pubspec)) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.starts_with("flutter:")) return true;
  }
  return false;
}

// One of these build setting spellings is enough; the text is searched as it stands, without
// parsing the project format.
bool marks_ios(std::string_view pbxproj) {
  return pbxproj.find("IPHONEOS_DEPLOYMENT_TARGET") != std::string_view::npos ||
         pbxproj.find("SDKROOT = iphoneos") != std::string_view::npos ||
         pbxproj.find("SUPPORTED_PLATFORMS = \"iphoneos") != std::string_view::npos;
}

}  // namespace

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // A listing that fails partway keeps the entries gathered so far.
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

std::optional<fs::path> find_by_extension(const fs::path& dir, std::string_view ext) {
  for (const fs::path& p : entries(dir)) {
    const std::string name = p.filename().string();
    if (!name.starts_with(".") && has_extension(name, ext)) return p;
  }
  return std::nullopt;
}

std::optional<IosProject> ios_in(const fs::path& dir) {
  std::optional<fs::path> project = find_by_extension(dir, "xcodeproj");
  std::optional<fs::path> workspace = find_by_extension(dir, "xcworkspace");
  if (!project && !workspace) return std::nullopt;
  std::vector<fs::path> projects;
  for (const fs::path& p : entries(dir)) {
    if (has_extension(p.filename().string(), "xcodeproj")) projects.push_back(p);
  }
  // A folder with a workspace but no project has no build settings to check and is accepted as
  // iOS. Otherwise at least one project must carry an iOS marker, which keeps a Mac-only project
  // out.
  bool ios = projects.empty();
  for (const fs::path& p : projects) {
    if (!ios && marks_ios(read_small(p / "project.pbxproj"))) ios = true;
  }
  if (!ios) return std::nullopt;
  return IosProject{IosProject::Kind::Xcode, dir, workspace, project};
}

std::optional<AndroidProject> android_in(const fs::path& dir) {
  const bool settings = is_file(dir / "settings.gradle") || is_file(dir / "settings.gradle.kts");
  std::string build = read_small(dir / "app/build.gradle");
  // The Groovy script is tried before the Kotlin one, and `build` ends up holding whichever names
  // the application plugin, so the id below is read from that same script.
  if (build.find("com.android.application") == std::string::npos) {
    build = read_small(dir / "app/build.gradle.kts");
    if (build.find("com.android.application") == std::string::npos) return std::nullopt;
  }
  if (!settings) return std::nullopt;
  std::optional<std::string> id = gradle_value(build, "applicationId");
  // The namespace stands in when no literal application id is found; if both are absent, the
  // project is still returned without an id.
  if (!id) id = gradle_value(build, "namespace");
  return AndroidProject{AndroidProject::Kind::Gradle, dir, id};
}

// Accepts `applicationId "com.example.app"`, the form with "=" and the form with parentheses. For
// `applicationIdSuffix ".debug"` the rest begins with "Suffix", not a quote, so the line is passed
// over and the search goes on.
std::optional<std::string> gradle_value(std::string_view text, std::string_view key) {
  for (std::string_view line : lines_of(text)) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + key.size());
    auto drop_space = [&] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    drop_space();
    while (!rest.empty() && (rest.front() == '=' || rest.front() == '(')) rest.remove_prefix(1);
    drop_space();
    // A value that is not a quoted literal, such as a variable, cannot be resolved here, so later
    // lines get their chance.
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) continue;
    const char quote = rest.front();
    rest.remove_prefix(1);
    const std::string_view value = rest.substr(0, rest.find(quote));
    if (value.empty() || value.find(' ') != std::string_view::npos) continue;
    return std::string(value);
  }
  return std::nullopt;
}

MobileProject detect(const fs::path& folder) {
  MobileProject out;
  // This has to come first: a Flutter project's own "android" folder could otherwise pass as a
  // plain Gradle project.
  if (is_flutter(read_small(folder / "pubspec.yaml"))) {
    out.android = AndroidProject{AndroidProject::Kind::Flutter, folder, std::nullopt};
    out.ios = IosProject{IosProject::Kind::Flutter, folder, std::nullopt, std::nullopt};
    return out;
  }
  const std::string package = read_small(folder / "package.json");
  // The quotes are part of the search, so a package such as "expo-camera" alone does not match.
  const bool expo = package.find("\"expo\"") != std::string::npos;
  const bool javascript = expo || package.find("\"react-native\"") != std::string::npos;
  const fs::path ios_dir = folder / "ios", android_dir = folder / "android";
  // Native projects are looked for in the folder itself before its "ios" and "android" subfolders;
  // a Swift package counts only when no Xcode project was found.
  if (!javascript) {
    out.ios = ios_in(folder);
    if (!out.ios) out.ios = ios_in(ios_dir);
    if (!out.ios && read_small(folder / "Package.swift").find(".iOS(") != std::string::npos) {
      out.ios = IosProject{IosProject::Kind::SwiftPackage, {}, std::nullopt, std::nullopt};
    }
    out.android = android_in(folder);
    if (!out.android) out.android = android_in(android_dir);
    return out;
  }
  // Without a native folder, only an Expo project is still reported; a plain React Native one gets
  // no iOS side.
  if (!is_folder(ios_dir)) {
    if (expo) out.ios = IosProject{IosProject::Kind::Expo, {}, std::nullopt, std::nullopt};
  } else if (is_file(ios_dir / "Podfile") && !is_folder(ios_dir / "Pods")) {
    out.ios = IosProject{IosProject::Kind::PodsMissing, ios_dir, std::nullopt, std::nullopt};
  } else {
    out.ios = ios_in(ios_dir);
  }
  if (!is_folder(android_dir)) {
    if (expo) out.android = AndroidProject{AndroidProject::Kind::Expo, {}, std::nullopt};
  } else {
    out.android = android_in(android_dir);
  }
  return out;
}

}  // namespace device::project
