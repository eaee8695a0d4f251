// The phone frames: iOS models from device type property lists and chrome,
// Android models from AVD configurations, their order and the pick.
#include "core/device/models.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace device_models_test {

using device::DeviceModel;
using device::Platform;
using nlohmann::json;
using Points = std::pair<std::uint16_t, std::uint16_t>;

TEST(Models, IosFromProfileOrCapabilities) {
  // A profile that knows its cutout but not its screen size gives no model until the capabilities
  // supply the size.
  const json bare = {{"sensorBarImage", "sensor_bar_class_4"}};
  EXPECT_FALSE(readiness::ios_model("t", "iPhone", "iOS 18", bare, nullptr, nullptr));
  const json caps = {{"capabilities",
                      {{"ScreenDimensionsCapability",
                        {{"main-screen-scale", 3}, {"main-screen-width", 1206}, {"main-screen-height", 2622}}}}}};
  std::optional<DeviceModel> m = readiness::ios_model("t", "iPhone", "iOS 18", bare, &caps, nullptr);
  ASSERT_TRUE(m);
  // Pixels divided by scale: 1206 / 3 = 402 and 2622 / 3 = 874.
  EXPECT_EQ(Points(402, 874), m->points);
  EXPECT_EQ(3.0f, m->scale);
  // Without chrome data the corners are square and the bezel takes its default of 12.
  EXPECT_EQ(0.0f, m->radius);
  EXPECT_EQ(12.0f, m->bezel);
  EXPECT_TRUE(m->cutout && m->cutout->is<device::Cutout::Island>());
  // Halves away from zero, limits at both ends; a chrome whose radius is below its width.
  const json odd = {{"mainScreenScale", 2}, {"mainScreenWidth", 5}, {"mainScreenHeight", 200000}};
  const json chrome = {{"images", {{"sizing", {{"leftWidth", 20}}}}},
                       {"paths", {{"simpleOutsideBorder", {{"cornerRadiusX", 15}}}}}};
  m = readiness::ios_model("t", "iPhone", "", odd, nullptr, &chrome);
  ASSERT_TRUE(m);
  // 5 / 2 = 2.5 rounds up to 3. 200000 / 2 = 100000 doesn't fit in 16 bits and stops at 65535
  // instead of wrapping around.
  EXPECT_EQ(Points(3, 65535), m->points);
  // The corner radius 15 is smaller than the border width 20, so the inner radius stops at 0
  // instead of going negative.
  EXPECT_EQ(0.0f, m->radius);
  EXPECT_EQ(20.0f, m->bezel);
  // A negative width ends at 0, since points are unsigned and a converted negative number would
  // turn into a large width.
  const json negative = {{"mainScreenScale", 2}, {"mainScreenWidth", -5}, {"mainScreenHeight", 10}};
  EXPECT_EQ(0, readiness::ios_model("t", "n", "", negative, nullptr, nullptr)->points.first);
  // A scale of zero can't divide the pixels, so there is no model.
  const json zero = {{"mainScreenScale", 0}, {"mainScreenWidth", 5}, {"mainScreenHeight", 10}};
  EXPECT_FALSE(readiness::ios_model("t", "n", "", zero, nullptr, nullptr));
}

TEST(Models, Cutouts) {
  // Wraps one value as the sensor bar entry of a profile, so that a value that isn't a string can
  // be tried too.
  auto of = [](json v) { return readiness::cutout_of(json{{"sensorBarImage", v}}); };
  EXPECT_TRUE(of("sensor_bar_class_3").value().is<device::Cutout::Notch>());
  // The class is read as a number, so a plus sign in front is accepted.
  EXPECT_TRUE(of("sensor_bar_class_+4").value().is<device::Cutout::Island>());
  EXPECT_FALSE(of("sensor_bar_class_"));
  EXPECT_FALSE(of("sensor_bar_class_x"));
  // This number is larger than 32 bits can hold. It gives no cutout instead of a wrapped class
  // number.
  EXPECT_FALSE(of("sensor_bar_class_99999999999"));
  EXPECT_FALSE(of(4));
}

// The range holds the lowest and highest runtime versions the model runs on. The name doubles as
// the id because these tests compare names.
readiness::ModelCandidate candidate(const std::string& name, std::optional<std::pair<std::string, std::string>> range) {
  DeviceModel m;
  m.name = name;
  m.id = name;
  return {m, std::move(range)};
}

std::vector<std::string> names(const std::vector<DeviceModel>& models) {
  std::vector<std::string> out;
  for (const DeviceModel& m : models) out.push_back(m.name);
  return out;
}

TEST(Models, IosOrderAndRuntimeFit) {
  const std::vector<readiness::ModelCandidate> all = {
      candidate("iPad Pro", std::make_pair("18.0", "18.99")),    candidate("iPhone 15", std::make_pair("17.0", "18.99")),
      candidate("iPhone 16 Pro", std::make_pair("18.0", "18.99")), candidate("iPhone 16", std::make_pair("18.0", "18.99")),
      candidate("iPhone 17", std::make_pair("26.0", "26.99")),   candidate("iPhone SE", std::nullopt),
      candidate("Apple Watch", std::make_pair("18.0", "18.99")),
  };
  // Runtime 18.2 lies below the iPhone 17 range, and the iPhone SE has no range to fit. The watch
  // fits by version but is neither a phone nor a tablet. Phones come before tablets, higher
  // numbers first, and the plain iPhone 16 precedes its Pro.
  EXPECT_EQ((std::vector<std::string>{"iPhone 16", "iPhone 16 Pro", "iPhone 15", "iPad Pro"}),
            names(readiness::ios_models(all, std::string("18.2"))));
  // Without a runtime: the newest lowest version among the ranges.
  EXPECT_EQ((std::vector<std::string>{"iPhone 17"}), names(readiness::ios_models(all, std::nullopt)));
  EXPECT_TRUE(readiness::ios_models({candidate("iPhone SE", std::nullopt)}, std::nullopt).empty());
}

TEST(Models, Android) {
  DeviceModel bare = readiness::android_model("My_Phone_2", {});
  // Without a display name the AVD name is used, with its underscores turned into spaces.
  EXPECT_EQ("My Phone 2", bare.name);
  // The default scale equals a density of 420 over Android's baseline of 160.
  EXPECT_EQ(2.625f, bare.scale);
  EXPECT_EQ(Points(411, 914), bare.points);
  EXPECT_EQ("Android", bare.os);
  EXPECT_EQ(10.0f, bare.bezel);
  EXPECT_EQ(Platform::Android, bare.platform);
  DeviceModel pixel = readiness::android_model(
      "Pixel_8", {{"avd.ini.displayname", "Pixel 8"}, {"hw.lcd.density", "420"}, {"hw.lcd.width", "1080"},
                  {"hw.lcd.height", "2424"}, {"image.sysdir.1", "system-images/android-35/google_apis/"}});
  EXPECT_EQ("Pixel 8", pixel.name);
  EXPECT_EQ("Android 15", pixel.os);
  // 420 / 160 = 2.625, so 1080 becomes 411.4 and 2424 becomes 923.4, both rounded to whole points.
  EXPECT_EQ(Points(411, 923), pixel.points);
  // The first "android-" part is followed by "tv", not a number, and the search doesn't go on to
  // android-35.
  EXPECT_EQ("Android", readiness::android_model("a", {{"image.sysdir.1", "x/android-tv/android-35/"}}).os);
  EXPECT_EQ("Android (API 29)", readiness::android_os(29));
  // API 31 and 32 are both Android 12, while an API level without a mapped release shows its
  // number.
  EXPECT_EQ("Android 12", readiness::android_os(32));
}

TEST(Models, PdfSize) {
  auto size = [](std::string_view text) {
    return readiness::pdf_size(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  // The size is the difference of the corners, 7 - 1 = 6 and 100 - 0.5 = 99.5, and the first box
  // in the file wins.
  EXPECT_EQ(std::make_pair(6.0f, 99.5f), size("%PDF /MediaBox [ 1 0.5 7 100 ] /MediaBox [0 0 1 1]").value());
  // A word that isn't a number is skipped, leaving 0 0 4 4. The next case has just three numbers
  // and fails.
  EXPECT_EQ(std::make_pair(4.0f, 4.0f), size("/MediaBox [0 x 0 4 4]").value());
  EXPECT_FALSE(size("/MediaBox [0 0 4]"));
  // The bracket must follow close after the name; ninety blanks put it out of reach.
  EXPECT_FALSE(size("/MediaBox" + std::string(90, ' ') + "[0 0 4 4]"));
  EXPECT_FALSE(size("no box"));
  // The byte 0xff can't occur in UTF-8, so the box is refused, whereas a readable stray word is
  // skipped.
  EXPECT_FALSE(size("/MediaBox [0 0 \xff 4 4]"));
}

TEST(Models, Pick) {
  auto model = [](const char* id, const char* name, Platform p) {
    DeviceModel m;
    m.id = id;
    m.name = name;
    m.platform = p;
    return m;
  };
  const std::vector<DeviceModel> all = {
      model("t.16", "iPhone 16", Platform::Ios), model("t.16p", "iPhone 16 Pro", Platform::Ios),
      model("t.air", "iPad Air", Platform::Ios), model("Pixel_8", "Pixel 8", Platform::Android)};
  auto pick = [&](Platform p, std::optional<std::string> want) {
    std::optional<DeviceModel> m = device::pick_model(all, p, want);
    return m ? m->name : std::string("none");
  };
  // Without a wish the Pro is chosen although another iPhone stands before it in the list. A blank
  // wish counts as no wish.
  EXPECT_EQ("iPhone 16 Pro", pick(Platform::Ios, std::nullopt));
  EXPECT_EQ("iPhone 16 Pro", pick(Platform::Ios, std::string("  ")));
  // Case is ignored, and hyphens and underscores count as spaces.
  EXPECT_EQ("iPhone 16 Pro", pick(Platform::Ios, std::string("IPHONE-16_pro")));
  EXPECT_EQ("iPhone 16", pick(Platform::Ios, std::string("iphone 16")));
  // Part of a name is enough.
  EXPECT_EQ("iPad Air", pick(Platform::Ios, std::string("air")));
  // Ids are matched too, again ignoring case, and "T.16" doesn't pick the longer id t.16p.
  EXPECT_EQ("iPhone 16", pick(Platform::Ios, std::string("T.16")));
  EXPECT_EQ("Pixel 8", pick(Platform::Android, std::string("pixel_8")));
  // An unknown wish gives nothing instead of the default, so the caller can tell that the model is
  // missing.
  EXPECT_EQ("none", pick(Platform::Ios, std::string("galaxy")));
  EXPECT_EQ("Pixel 8", pick(Platform::Android, std::nullopt));
  EXPECT_EQ("none", device::pick_model({}, Platform::Ios, std::nullopt) ? "some" : "none");
}

}  // namespace device_models_test
