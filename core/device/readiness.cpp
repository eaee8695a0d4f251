/*
 * Interprets the text output of the phone tools and turns it into lists, versions, progress and
 * readiness states. Simulator output goes through the exit code first, then through the JSON
 * parser or a search for a known error message. Versions are compared part by part to choose the
 * newest usable iOS runtime. The resulting states can then be put into words that tell an agent
 * what is missing and which steps to leave to the user. The functions share no state and run no
 * tool themselves.
 */
#include "core/device/readiness.h"

#include "core/device/lines.h"
#include "core/i18n.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

namespace readiness {
using device::lines_of;
using device::trim_ascii;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

using device::IosReadiness;
// Keys stay in the order of the text, which is the order of the devices.
using json = nlohmann::ordered_json;

// The words are views into `text`, so they must not outlive it.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// A missing key and a value of another type both give an empty string, so one odd field does not
// reject the whole list.
std::string text_at(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// `missing` is also the answer when the value is not a boolean; each caller picks the default that
// suits its field.
bool flag_at(const json& object, const char* key, bool missing) {
  if (!object.is_object()) return missing;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : missing;
}

// The pointer leads into `object` and is valid only while that document lives unchanged.
const json* array_at(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

// The first non-blank line of `text`, trimmed.
std::optional<std::string> first_line(std::string_view text) {
  for (std::string_view line : lines_of(text)) {
    if (std::string_view t = trim_ascii(line); !t.empty()) return std::string(t);
  }
  return std::nullopt;
}

std::uint32_t version_part(std::string_view part) {
  // std::from_chars does not accept a leading plus, so one is dropped here: "+5" reads as 5.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  // The whole part must be a number that fits 32 bits; "5b", "-1" and an overflowing value all
  // count as 0.
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return n;
}

// "17.5.1" gives {17, 5, 1}. The result has at least one part, since empty text gives {0}, and a
// trailing dot adds a 0.
std::vector<std::uint32_t> version_parts(std::string_view v) {
  std::vector<std::uint32_t> out;
  while (true) {
    const std::size_t dot = v.find('.');
    out.push_back(version_part(v.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

// Only text that is not JSON is an error. Valid JSON without the expected sections gives empty
// lists.
Result<SimList> parse_sim_json(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return Error(e.what());
  }
  SimList list;
  if (const json* runtimes = array_at(doc, "runtimes")) {
    for (const json& r : *runtimes) {
      // A runtime that does not state its availability counts as unavailable, while a device below
      // counts as available.
      SimRuntime rt{text_at(r, "identifier"), text_at(r, "name"),     text_at(r, "version"),
                    text_at(r, "platform"),   {},                     flag_at(r, "isAvailable", false)};
      if (const json* types = array_at(r, "supportedDeviceTypes")) {
        for (const json& t : *types) rt.supported_device_types.push_back(text_at(t, "identifier"));
      }
      list.runtimes.push_back(std::move(rt));
    }
  }
  if (const json* types = array_at(doc, "devicetypes")) {
    for (const json& t : *types) {
      list.device_types.push_back(
          {text_at(t, "identifier"), text_at(t, "name"), text_at(t, "bundlePath"), text_at(t, "productFamily")});
    }
  }
  if (doc.is_object()) {
    auto devices = doc.find("devices");
    if (devices != doc.end() && devices->is_object()) {
      // The devices are grouped under their runtime's identifier, so the key is copied into each
      // device to keep that link.
      for (const auto& [runtime, entries] : devices->items()) {
        if (!entries.is_array()) continue;
        for (const json& d : entries) {
          list.devices.push_back({text_at(d, "udid"), text_at(d, "name"), text_at(d, "state"), runtime,
                                  text_at(d, "deviceTypeIdentifier"), flag_at(d, "isAvailable", true)});
        }
      }
    }
  }
  return list;
}

std::variant<SimList, IosReadiness> read_sim_list(const std::optional<std::filesystem::path>& developer_dir,
                                                  std::optional<int> code, std::string_view out,
                                                  std::string_view err) {
  // An absent exit code does not equal 0, so it takes the failure path below.
  if (code == 0) {
    Result<SimList> list = parse_sim_json(out);
    if (list) return std::move(*list);
    return IosReadiness{IosReadiness::Broken{"simctl replied with something unreadable: " + list.error().text()}};
  }
  constexpr std::string_view kLicense = "You have not agreed to the Xcode license agreements";
  // Both streams are searched because the message may be in either one. This comes before the
  // general case, so the user gets a command to run instead of a bare error line.
  if (err.find(kLicense) != std::string_view::npos || out.find(kLicense) != std::string_view::npos) {
    return IosReadiness{IosReadiness::License{"sudo " + xcodebuild_text(developer_dir) + " -license accept"}};
  }
  // The error stream is preferred for the detail; ordinary output is used only when it has no
  // non-blank line.
  std::optional<std::string> line = first_line(err);
  if (!line) line = first_line(out);
  return IosReadiness{IosReadiness::Broken{line.value_or("simctl did not respond")}};
}

std::optional<SimRuntime> latest_ios_runtime(const SimList& list) {
  const SimRuntime* best = nullptr;
  for (const SimRuntime& r : list.runtimes) {
    if (!r.available || r.platform != "iOS") continue;
    // With ">=", the later of two equal versions in the list wins.
    if (!best || compare_versions(r.version, best->version) >= 0) best = &r;
  }
  if (!best) return std::nullopt;
  return *best;
}

// Parts compare as numbers, so "17.10" is above "17.9". When the shared parts are equal the
// shorter version is lower: "17.5" sorts before "17.5.0".
int compare_versions(std::string_view a, std::string_view b) {
  const std::vector<std::uint32_t> x = version_parts(a), y = version_parts(b);
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

// The result is meant to be pasted into a shell command. Without a developer folder it is
// "/usr/bin/xcodebuild"; a path with a space or another character outside the plain set is put in
// single quotes.
std::string xcodebuild_text(const std::optional<std::filesystem::path>& developer_dir) {
  const std::string path = (developer_dir ? developer_dir->string() : std::string()) + "/usr/bin/xcodebuild";
  const bool plain = std::all_of(path.begin(), path.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '/' || c == '_';
  });
  if (plain) return path;
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so this closes the string, adds an
      // escaped quote and opens it again.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Takes the first word that starts with a digit, after any leading "v", and contains a dot. "tool
// v1.8.0" gives "1.8.0", while a bare build number such as "15" is passed over. Anything attached
// to the word, such as "-beta", stays.
std::optional<std::string> version_in(std::string_view text) {
  for (std::string_view word : words_of(text)) {
    while (!word.empty() && word.front() == 'v') word.remove_prefix(1);
    if (word.empty() || word.front() < '0' || word.front() > '9') continue;
    if (word.find('.') != std::string_view::npos) return std::string(word);
  }
  return std::nullopt;
}

std::optional<std::uint8_t> download_percent(std::string_view line) {
  std::optional<std::string_view> last;
  for (std::string_view word : words_of(line)) {
    // The last percentage on the line wins: "12% (45.9% of all)" gives 45, as the fraction is cut
    // off. If that last word is not a number, earlier ones are not tried.
    if (word.ends_with('%')) last = word;
  }
  if (!last) return std::nullopt;
  std::string_view number = *last;
  while (!number.empty() && number.front() == '(') number.remove_prefix(1);
  number.remove_suffix(1);
  if (number.empty()) return std::nullopt;
  // std::strtod needs a terminated string, which a view does not promise.
  const std::string owned(number);
  char* end = nullptr;
  const double value = std::strtod(owned.c_str(), &end);
  // std::strtod also accepts "nan", which clamping would let through to the integer conversion.
  if (end != owned.c_str() + owned.size() || std::isnan(value)) return std::nullopt;
  // Clamping comes before the cast, because converting a double outside the target's range is
  // undefined; 150 becomes 100.
  return static_cast<std::uint8_t>(std::clamp(value, 0.0, 100.0));
}

std::vector<std::string> avd_names(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : lines_of(text)) {
    const std::string_view t = trim_ascii(line);
    // Lines with a space or a bar are taken as messages mixed into the output, not as names.
    if (t.empty() || t.find(' ') != std::string_view::npos || t.find('|') != std::string_view::npos) continue;
    out.emplace_back(t);
  }
  return out;
}

// The version is part of the path, so a change of version leads to a different folder.
std::filesystem::path helper_dir(const std::filesystem::path& home) { return home / "tools" / "axe" / "1.8.0"; }

// The order is the preference: a configured path, then the helper's own folder, then the usual
// places. Blank configuration is ignored, and nothing here checks that a path exists.
std::vector<std::filesystem::path> axe_candidates(std::optional<std::string_view> configured,
                                                  const std::filesystem::path& home,
                                                  const std::vector<std::filesystem::path>& usual) {
  std::vector<std::filesystem::path> out;
  if (configured) {
    if (std::string_view t = trim_ascii(*configured); !t.empty()) out.emplace_back(std::string(t));
  }
  out.push_back(helper_dir(home) / "axe");
  out.insert(out.end(), usual.begin(), usual.end());
  return out;
}

// States not tested here give no text, so the caller can take none as nothing to report. Most
// messages also forbid the obvious command, because those steps are left to the user.
std::optional<std::string> agent_text(const device::IosReadiness& ios) {
  if (ios.is<IosReadiness::NoXcode>()) {
    return i18n::machine_words(
        "This Mac does not have Xcode; Voro is already showing the user how to install it. Do not try to install it "
        "on your own.");
  }
  if (ios.is<IosReadiness::License>()) {
    return "The simulated iPhone cannot be used yet: the user still has to accept the Xcode license, and Voro is "
           "already showing how on their screen. Do not run sudo or xcodebuild -license; go on with another part of "
           "the work or wait.";
  }
  if (ios.is<IosReadiness::FirstLaunch>()) {
    return "The simulated iPhone cannot be used yet: Xcode still has to finish installing, and Voro is already "
           "showing the user how to finish. Do not run sudo or xcodebuild -runFirstLaunch; go on with another part of "
           "the work or wait.";
  }
  if (ios.is<IosReadiness::NoRuntime>()) {
    return "The simulated iPhone cannot be used yet: the simulator's iOS still has to be downloaded; the user "
           "downloads it from the panel. Do not run xcodebuild -downloadPlatform; go on with another part of the work "
           "or wait.";
  }
  if (const auto* broken = ios.get_if<IosReadiness::Broken>()) {
    return "The simulator did not respond: " + broken->detail + ".";
  }
  return std::nullopt;
}

// Works like the iOS version: only a missing SDK or virtual device has a message.
std::optional<std::string> agent_text(const device::AndroidReadiness& android) {
  if (android.is<device::AndroidReadiness::NoSdk>()) {
    return i18n::machine_words(
        "This Mac does not have Android Studio; Voro is already showing the user how to install it. Do not try to "
        "install it on your own.");
  }
  if (android.is<device::AndroidReadiness::NoAvd>()) {
    return "An Android virtual device is missing, which the user creates in Android Studio; Voro is already showing "
           "how. Do not create the AVD yourself.";
  }
  return std::nullopt;
}

}  // namespace readiness
