#include "core/device/host.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace device::host {
namespace {

std::filesystem::path at(const char* path) {
  const char* root = std::getenv("VORO_DEVICE_ROOT");
  if (!root || !*root) return path;
  return std::filesystem::path(root) / std::filesystem::path(path).relative_path();
}

// The release's URL, length and digest are filled in only from values
// checked by hand against the published archive; until then an install
// refuses every download.
// Built when asked, not at start-up: every voro process would otherwise
// allocate and keep its strings.
Release pinned_release() { return Release{"1.8.0", "AXe-macOS-v1.8.0-universal.tar.gz", "", 0, ""}; }

std::mutex release_mu;
std::optional<Release> release_override;  // guarded by release_mu

}  // namespace

std::filesystem::path xcode_select() { return at("/usr/bin/xcode-select"); }
std::filesystem::path plutil() { return at("/usr/bin/plutil"); }
std::filesystem::path open() { return at("/usr/bin/open"); }
std::filesystem::path xcrun() { return at("/usr/bin/xcrun"); }
std::vector<std::filesystem::path> xcode_developer_dirs() {
  return {at("/Applications/Xcode.app/Contents/Developer"), at("/Applications/Xcode-beta.app/Contents/Developer")};
}
std::filesystem::path device_types() { return at("/Library/Developer/CoreSimulator/Profiles/DeviceTypes"); }
std::filesystem::path chrome_folder() { return at("/Library/Developer/DeviceKit/Chrome"); }
std::vector<std::filesystem::path> axe_places() { return {at("/opt/homebrew/bin/axe"), at("/usr/local/bin/axe")}; }
std::filesystem::path curl() { return "/usr/bin/curl"; }
std::filesystem::path tar() { return "/usr/bin/tar"; }

Release axe_release() {
  std::lock_guard<std::mutex> lock(release_mu);
  return release_override ? *release_override : pinned_release();
}

void set_axe_release_for_tests(const Release* replacement) {
  std::lock_guard<std::mutex> lock(release_mu);
  if (replacement) {
    release_override = *replacement;
  } else {
    release_override.reset();
  }
}

}  // namespace device::host
