/*
 * Builds device models from the platforms' own descriptions and picks one for a request. ios_model
 * merges a profile with optional capability and chrome JSON, and ios_models filters and orders
 * such models by runtime version; android_model reads an AVD's config map. Both platforms end in
 * the same DeviceModel, with pixels turned into points by points_of. pick_model then chooses from
 * a list whose order matters, since the first match in a pass wins.
 */
#include "core/device/models.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "core/device/readiness.h"
#include "core/utf8.h"

namespace readiness {
namespace {

using Json = nlohmann::json;

std::optional<double> number_at(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<double> number_at_pointer(const Json& doc, const char* pointer) {
  const Json::json_pointer p(pointer);
  if (!doc.contains(p)) return std::nullopt;
  const Json& v = doc.at(p);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

const Json* screen_capability(const Json* capabilities) {
  if (!capabilities || !capabilities->is_object()) return nullptr;
  const Json::json_pointer p("/capabilities/ScreenDimensionsCapability");
  if (!capabilities->contains(p)) return nullptr;
  const Json& v = capabilities->at(p);
  return v.is_object() ? &v : nullptr;
}

// 1179 pixels at scale 3 give 393. NaN and negatives fail the v > 0 test and give 0; too large a
// value stops at 65535, since converting it would be undefined.
std::uint16_t points_of(double pixels, double scale) {
  const double v = std::round(pixels / scale);  // halves away from zero
  if (!(v > 0)) return 0;
  return v > 65535 ? 65535 : static_cast<std::uint16_t>(v);
}

// Takes the whole text or nothing: "12a" and numbers past 32 bits fail. from_chars refuses a
// leading "+", so plus strips one first.
std::optional<std::uint32_t> unsigned_of(std::string_view s, bool plus) {
  if (plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Needs a std::string because strtod reads up to a terminator. Trailing text fails, so "1080px"
// gives none, not 1080.
std::optional<double> decimal_of(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || std::isnan(v)) return std::nullopt;
  return v;
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Gives none without a positive scale, a width and a height; the screen's look has defaults.
std::optional<device::DeviceModel> ios_model(const std::string& id, const std::string& name, const std::string& os,
                                             const Json& profile, const Json* capabilities, const Json* chrome) {
  const Json* screen = screen_capability(capabilities);
  // Each value falls back on its own, so a profile with only a scale can take its width and height
  // from the capabilities.
  auto pick = [&](const char* own, const char* capability) -> std::optional<double> {
    if (std::optional<double> v = number_at(profile, own)) return v;
    return screen ? number_at(*screen, capability) : std::nullopt;
  };
  const std::optional<double> scale = pick("mainScreenScale", "main-screen-scale");
  if (!scale || !(*scale > 0)) return std::nullopt;
  const std::optional<double> width = pick("mainScreenWidth", "main-screen-width");
  const std::optional<double> height = pick("mainScreenHeight", "main-screen-height");
  if (!width || !height) return std::nullopt;
  device::DeviceModel model;
  model.id = id;
  model.name = name;
  model.os = os;
  model.platform = device::Platform::Ios;
  model.scale = static_cast<float>(*scale);
  model.points = {points_of(*width, *scale), points_of(*height, *scale)};
  if (chrome) {
    const double left = number_at_pointer(*chrome, "/images/sizing/leftWidth").value_or(0);
    const double corner = number_at_pointer(*chrome, "/paths/simpleOutsideBorder/cornerRadiusX").value_or(0);
    model.bezel = static_cast<float>(left);
    // The outside corner less the bezel gives the screen's own corner: 80 with a left width of 18
    // leaves 62. A bezel wider than the corner gives 0.
    model.radius = static_cast<float>(std::max(0.0, corner - left));
  } else {
    model.radius = 0;
    model.bezel = 12;
  }
  model.cutout = cutout_of(profile);
  return model;
}

// The class number decides: "sensor_bar_class_3" gives the notch, 4 and above the island; another
// prefix or an unreadable number gives none.
std::optional<device::Cutout> cutout_of(const Json& profile) {
  if (!profile.is_object()) return std::nullopt;
  auto it = profile.find("sensorBarImage");
  if (it == profile.end() || !it->is_string()) return std::nullopt;
  const std::string text = it->get<std::string>();
  constexpr std::string_view kPrefix = "sensor_bar_class_";
  if (!std::string_view(text).starts_with(kPrefix)) return std::nullopt;
  std::optional<std::uint32_t> n = unsigned_of(std::string_view(text).substr(kPrefix.size()), true);
  if (!n) return std::nullopt;
  if (*n < 4) return device::Cutout{device::Cutout::Notch{162, 33}};
  return device::Cutout{device::Cutout::Island{125, 37, 11}};
}

std::optional<std::pair<std::string, std::string>> runtime_range(const Json& profile) {
  if (!profile.is_object()) return std::nullopt;
  auto it = profile.find("createByDefaultForRuntimeVersions");
  if (it == profile.end() || !it->is_object()) return std::nullopt;
  auto lo = it->find("versionMin"), hi = it->find("versionMax");
  if (lo == it->end() || hi == it->end() || !lo->is_string() || !hi->is_string()) return std::nullopt;
  return std::make_pair(lo->get<std::string>(), hi->get<std::string>());
}

std::vector<device::DeviceModel> ios_models(std::vector<ModelCandidate> candidates,
                                            const std::optional<std::string>& runtime_version) {
  std::optional<std::string> v = runtime_version;
  // Without a runtime version, the highest minimum among the candidates stands in for it.
  if (!v) {
    for (const ModelCandidate& c : candidates) {
      if (c.range && (!v || compare_versions(c.range->first, *v) > 0)) v = c.range->first;
    }
  }
  std::vector<ModelCandidate> kept;
  for (ModelCandidate& c : candidates) {
    const std::string& name = c.model.name;
    if (!name.starts_with("iPhone") && !name.starts_with("iPad")) continue;
    if (!c.range) continue;
    // Both ends are included: a version equal to the minimum or the maximum stays.
    if (v && (compare_versions(c.range->first, *v) > 0 || compare_versions(*v, c.range->second) > 0)) continue;
    kept.push_back(std::move(c));
  }
  // iPhones go before iPads, then the higher minimum version, then the name. The comparator reads
  // range unchecked, which holds because the loop above dropped candidates without one.
  std::stable_sort(kept.begin(), kept.end(), [](const ModelCandidate& a, const ModelCandidate& b) {
    const bool pa = a.model.name.starts_with("iPhone"), pb = b.model.name.starts_with("iPhone");
    if (pa != pb) return pa;
    if (int c = compare_versions(a.range->first, b.range->first); c != 0) return c > 0;
    return a.model.name < b.model.name;
  });
  std::vector<device::DeviceModel> out;
  for (ModelCandidate& c : kept) out.push_back(std::move(c.model));
  return out;
}

// An empty config still gives a model: 1080 by 2400 pixels at 2.625 make 411 by 914 points.
device::DeviceModel android_model(const std::string& avd, const std::map<std::string, std::string>& config) {
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = config.find(key);
    if (it == config.end()) return std::nullopt;
    return it->second;
  };
  auto number = [&](const char* key, double fallback) {
    std::optional<std::string> text = get(key);
    return text ? decimal_of(*text).value_or(fallback) : fallback;
  };
  // A density that is missing or unreadable reads 0: the default scale.
  const double density = number("hw.lcd.density", 0);
  const double width = number("hw.lcd.width", 1080);
  const double height = number("hw.lcd.height", 2400);
  // Density counts dots per inch against Android's base of 160: 420 / 160 = 2.625.
  const double scale = density > 0 ? density / 160 : 2.625;
  device::DeviceModel model;
  model.id = avd;
  model.platform = device::Platform::Android;
  model.scale = static_cast<float>(scale);
  model.points = {points_of(width, scale), points_of(height, scale)};
  std::optional<std::uint32_t> level;
  if (std::optional<std::string> sysdir = get("image.sysdir.1")) {
    std::string_view rest = *sysdir;
    while (true) {
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      if (part.starts_with("android-")) {
        // In "system-images/android-34/google_apis" this reads 34. The first such part settles it:
        // "android-34x" leaves no level, and the system is shown as plain "Android".
        level = unsigned_of(part.substr(8), false);
        break;
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  model.os = level ? android_os(*level) : "Android";
  if (std::optional<std::string> shown = get("avd.ini.displayname")) {
    model.name = *shown;
  } else {
    // "Pixel_8" is shown as "Pixel 8"; the id keeps the underscore.
    model.name = avd;
    std::replace(model.name.begin(), model.name.end(), '_', ' ');
  }
  model.radius = 0;
  model.bezel = 10;
  return model;
}

std::string android_os(std::uint32_t level) {
  switch (level) {
    case 30: return "Android 11";
    case 31:
    case 32: return "Android 12";
    case 33: return "Android 13";
    case 34: return "Android 14";
    case 35: return "Android 15";
    case 36: return "Android 16";
    default: return "Android (API " + std::to_string(level) + ")";
  }
}

// Searches the raw bytes for the first plain-text box, without parsing the PDF, so one inside a
// compressed stream is not found.
std::optional<std::pair<float, float>> pdf_size(std::span<const std::uint8_t> bytes) {
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t at = all.find("/MediaBox");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the 9 characters of "/MediaBox"; both brackets must fall within the next 80 bytes.
  const std::string_view window = all.substr(at + 9, 80);
  const std::size_t open = window.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = window.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = window.substr(open + 1, close - open - 1);
  if (!utf8::valid(inside)) return std::nullopt;
  std::vector<double> numbers;
  std::size_t i = 0;
  while (i < inside.size()) {
    while (i < inside.size() && is_blank_byte(inside[i])) ++i;
    const std::size_t start = i;
    while (i < inside.size() && !is_blank_byte(inside[i])) ++i;
    if (i == start) continue;
    if (std::optional<double> n = decimal_of(std::string(inside.substr(start, i - start)))) numbers.push_back(*n);
  }
  // Unreadable words were skipped, so the count is what rejects a bad box.
  if (numbers.size() != 4) return std::nullopt;
  // The box may start away from zero: "[10 20 110 220]" measures 100 by 200.
  return std::make_pair(static_cast<float>(numbers[2] - numbers[0]), static_cast<float>(numbers[3] - numbers[1]));
}

}  // namespace readiness

namespace device {

// "iPhone-16_Pro" becomes "iphone 16 pro". The root locale keeps the lower-casing the same
// whatever the user's language; Turkish rules would change "I".
std::string match_key(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  std::replace(out.begin(), out.end(), '-', ' ');
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

std::optional<DeviceModel> pick_model(const std::vector<DeviceModel>& models, Platform platform,
                                      const std::optional<std::string>& requested) {
  std::vector<const DeviceModel*> candidates;
  for (const DeviceModel& m : models) {
    if (m.platform == platform) candidates.push_back(&m);
  }
  if (candidates.empty()) return std::nullopt;
  std::string_view want = requested ? std::string_view(*requested) : std::string_view();
  while (!want.empty() && (want.front() == ' ' || want.front() == '\t' || want.front() == '\n')) want.remove_prefix(1);
  while (!want.empty() && (want.back() == ' ' || want.back() == '\t' || want.back() == '\n')) want.remove_suffix(1);
  if (!want.empty()) {
    const std::string key = match_key(want);
    // Each pass covers the whole list before a looser one starts, so "iPhone 16" finds that model
    // even when "iPhone 16 Pro" comes first. Ids count only here, as a whole.
    for (const DeviceModel* m : candidates) {
      if (match_key(m->name) == key || match_key(m->id) == key) return *m;
    }
    for (const DeviceModel* m : candidates) {
      if (match_key(m->name).starts_with(key)) return *m;
    }
    for (const DeviceModel* m : candidates) {
      if (match_key(m->name).find(key) != std::string::npos) return *m;
    }
    // A name that matches nothing gives none, not the default, so a mistyped request does not
    // quietly get another device.
    return std::nullopt;
  }
  // Reached when the request is absent or blank. The test on the end of the name leaves out "Pro
  // Max"; in the order ios_models gives, the first hit has the highest minimum version.
  for (const DeviceModel* m : candidates) {
    if (m->name.starts_with("iPhone") && m->name.ends_with(" Pro")) return *m;
  }
  return *candidates.front();
}

}  // namespace device
