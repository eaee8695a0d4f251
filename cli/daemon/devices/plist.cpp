/*
 * Turns the files Xcode keeps for simulator device types into model candidates. Bundles are first
 * reduced to an id, a name and a path; device_type_model then reads one bundle's profile and
 * capabilities, follows the profile's chrome identifier to a DeviceKit folder and adds the side
 * buttons found there. Property lists go through read_plist, which shares one map between threads
 * under cache_mu. Missing or malformed input becomes an empty optional, and the caller decides
 * whether that costs a button, the chrome or the whole model.
 */
#include "cli/daemon/devices/plist.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/device/host.h"
#include "core/procs.h"
#include "core/versioned.h"

namespace toolchain {
namespace {

using nlohmann::json;

// An empty value records a conversion that failed, which is different from a path with no entry.
struct Cached {
  timespec mtime{};
  std::optional<json> value;
};

std::mutex cache_mu;
// The map is allocated once and not freed, so a thread still reading at process exit does not meet
// a destroyed map.
std::map<std::string, Cached>& cache() {  // guarded by cache_mu
  static auto* c = new std::map<std::string, Cached>();
  return *c;
}

bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

// Looks up under the lock, converts without it, then stores under it again. Two threads that miss
// on the same path may both run plutil; the later store replaces the earlier one, and each returns
// its own result.
std::optional<json> read_plist(const devices::Toolchain& toolchain, const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Taken before the conversion: if the file changes while plutil runs, the entry keeps the older
  // time and the next call converts again.
  const timespec mtime = st.st_mtim;
  {
    std::lock_guard<std::mutex> lock(cache_mu);
    auto it = cache().find(path.string());
    if (it != cache().end() && same(it->second.mtime, mtime)) return it->second.value;
  }
  std::optional<json> value;
  Result<devices::ToolOutput> done = run(
      devices::xcode_command(toolchain, device::host::plutil(), {"-convert", "json", "-o", "-", path.string()}),
      std::nullopt, std::chrono::seconds(5));
  if (done && done->code == 0) {
    json parsed = json::parse(done->out, nullptr, false);
    if (!parsed.is_discarded()) value = std::move(parsed);
  }
  std::lock_guard<std::mutex> lock(cache_mu);
  cache()[path.string()] = Cached{mtime, value};
  return value;
}

}  // namespace toolchain

namespace devices {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::optional<std::string> text_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> read_whole(const fs::path& path) {
  return versioned::read_bytes_or_none(path);
}

fs::path chrome_resources(const std::string& chrome) {
  return device::host::chrome_folder() / (chrome + ".devicechrome") / "Contents" / "Resources";
}

}  // namespace

std::optional<DeviceTypeSource> device_type_info(const Toolchain& toolchain, const fs::path& bundle) {
  std::optional<json> info = toolchain::read_plist(toolchain, bundle / "Contents" / "Info.plist");
  if (!info) return std::nullopt;
  std::optional<std::string> id = text_at(*info, "CFBundleIdentifier");
  std::optional<std::string> name = text_at(*info, "CFBundleName");
  if (!id || !name) return std::nullopt;
  return DeviceTypeSource{*id, *name, bundle};
}

std::vector<DeviceTypeSource> profile_device_types(const Toolchain& toolchain) {
  std::vector<fs::path> bundles;
  std::error_code ec;
  // A missing or unreadable folder sets ec and gives an empty list; an error partway through ends
  // the walk and keeps the bundles found so far.
  fs::directory_iterator it(device::host::device_types(), ec);
  if (!ec) {
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string name = text::lossy_utf8(it->path().filename().string());
      if (name.size() >= 2 && name.starts_with("iP")) bundles.push_back(it->path());
    }
  }
  // Directory order is unspecified, so sorting keeps the result the same from run to run.
  std::sort(bundles.begin(), bundles.end());
  std::vector<DeviceTypeSource> out;
  for (const fs::path& b : bundles) {
    if (std::optional<DeviceTypeSource> s = device_type_info(toolchain, b)) out.push_back(std::move(*s));
  }
  return out;
}

std::optional<readiness::ModelCandidate> device_type_model(const Toolchain& toolchain, const std::string& os,
                                                           const DeviceTypeSource& source) {
  const fs::path resources = source.bundle / "Contents" / "Resources";
  std::optional<json> profile = toolchain::read_plist(toolchain, resources / "profile.plist");
  if (!profile) return std::nullopt;
  // Of the three files only the profile is required; absent capabilities or chrome reach ios_model
  // as null pointers.
  std::optional<json> capabilities = toolchain::read_plist(toolchain, resources / "capabilities.plist");
  std::optional<json> chrome;
  fs::path chrome_dir;
  if (std::optional<std::string> id = text_at(*profile, "chromeIdentifier")) {
    constexpr std::string_view kPrefix = "com.apple.dt.devicekit.chrome.";
    std::string name = *id;
    // The prefix is 30 characters long, so com.apple.dt.devicekit.chrome.phone11 becomes phone11
    // and leads to phone11.devicechrome. An identifier without the prefix is used whole.
    if (name.size() > 29 && name.starts_with(kPrefix)) name = name.substr(kPrefix.size());
    chrome_dir = chrome_resources(name);
    if (std::optional<std::string> text = read_whole(chrome_dir / "chrome.json")) {
      json parsed = json::parse(*text, nullptr, false);
      if (!parsed.is_discarded()) chrome = std::move(parsed);
    }
  }
  std::optional<device::DeviceModel> model =
      readiness::ios_model(source.id, source.name, os, *profile, capabilities ? &*capabilities : nullptr,
                           chrome ? &*chrome : nullptr);
  if (!model) return std::nullopt;
  if (chrome && chrome->is_object()) {
    auto inputs = chrome->find("inputs");
    if (inputs != chrome->end() && inputs->is_array()) {
      for (const json& input : *inputs) {
        if (std::optional<device::SideButton> b = chrome_button(chrome_dir, input)) model->buttons.push_back(*b);
      }
    }
  }
  return readiness::ModelCandidate{std::move(*model), readiness::runtime_range(*profile)};
}

// Accepts an input whose name and anchor are both in the tables and whose image can be measured.
// An input anchored at the bottom, for example, is left out.
std::optional<device::SideButton> chrome_button(const fs::path& chrome_folder, const json& input) {
  using device::BodyButton;
  using device::Side;
  static const std::pair<const char*, BodyButton> kKinds[] = {{"action", BodyButton::Action},
                                                              {"volume-up", BodyButton::VolumeUp},
                                                              {"volume-down", BodyButton::VolumeDown},
                                                              {"power", BodyButton::Power}};
  static const std::pair<const char*, Side> kSides[] = {{"left", Side::Left}, {"right", Side::Right}, {"top", Side::Top}};
  const std::optional<std::string> name = text_at(input, "name"), anchor = text_at(input, "anchor");
  const std::optional<std::string> image = text_at(input, "image");
  if (!name || !anchor || !image) return std::nullopt;
  device::SideButton button;
  auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) { return *name == k.first; });
  auto side = std::find_if(std::begin(kSides), std::end(kSides), [&](const auto& s) { return *anchor == s.first; });
  if (kind == std::end(kKinds) || side == std::end(kSides)) return std::nullopt;
  button.kind = kind->second;
  button.side = side->second;
  std::optional<std::pair<float, float>> size = chrome_image_size(chrome_folder, *image);
  if (!size) return std::nullopt;
  // Position and length run along the edge that holds the button: x and width on top, y and height
  // on the sides. An image 4 wide and 60 high on the left, with a normal y of 170, gives at 170
  // and len 60.
  const bool top = button.side == Side::Top;
  const json::json_pointer at(top ? "/offsets/normal/x" : "/offsets/normal/y");
  // contains is asked first because at throws when the path is missing.
  if (!input.contains(at) || !input.at(at).is_number()) return std::nullopt;
  button.at = input.at(at).get<float>();
  button.len = top ? size->first : size->second;
  return button;
}

std::optional<std::pair<float, float>> chrome_image_size(const fs::path& chrome_folder, const std::string& image) {
  std::optional<std::string> bytes = read_whole(chrome_folder / (image + ".pdf"));
  if (!bytes) return std::nullopt;
  return readiness::pdf_size(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace devices
