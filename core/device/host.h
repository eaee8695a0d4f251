// core/device/host.h: the fixed places of the Mac's developer tools that the
// device runtime reads or runs, and the AXe release it installs. One table,
// so that nothing else spells these paths. When VORO_DEVICE_ROOT is set (read
// at each call), every path of the table is looked for under that folder, so
// a test can stand a whole Mac's tools up in a temporary folder; unset, the
// paths are the Mac's own. curl and tar are always the machine's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace device::host {

std::filesystem::path xcode_select();   // /usr/bin/xcode-select
std::filesystem::path plutil();         // /usr/bin/plutil
std::filesystem::path open();           // /usr/bin/open
std::filesystem::path xcrun();          // /usr/bin/xcrun, when the PATH has none
// The Xcode developer folders tried when neither DEVELOPER_DIR nor
// xcode-select names one: Xcode.app's, then Xcode-beta.app's.
std::vector<std::filesystem::path> xcode_developer_dirs();
std::filesystem::path device_types();   // CoreSimulator's device type bundles
std::filesystem::path chrome_folder();  // DeviceKit's device frames
// The two usual places of the AXe helper: Homebrew's on Apple silicon, then /usr/local.
std::vector<std::filesystem::path> axe_places();

std::filesystem::path curl();  // /usr/bin/curl, never moved
std::filesystem::path tar();   // /usr/bin/tar, never moved

// The AXe release the bench installs. The download's length and SHA-256 are
// checked before the archive is unpacked; empty values match nothing.
struct Release {
  std::string version;
  std::string archive_name;
  std::string url;
  std::uint64_t length = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};
Release axe_release();
// Replaces the release for the rest of the process (tests point it at a
// file:// archive of their own); none restores the built-in one.
void set_axe_release_for_tests(const Release* replacement);

}  // namespace device::host
