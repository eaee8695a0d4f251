// Mobile project detection on small project folders.
#include "core/device/project.h"

#include <gtest/gtest.h>

#include "core/device/places.h"
#include "tests/support/temp_home.h"

namespace {

using device::project::AndroidProject;
using device::project::IosProject;
using test_support::TempDir;

// An iOS deployment target marks a project as a phone project, while the macosx SDK in the next
// constant does not. The Gradle text applies the application plugin but sets just a namespace, so
// tests can see what stands in for a missing applicationId.
constexpr const char* kIosPbx = "buildSettings = { IPHONEOS_DEPLOYMENT_TARGET = 17.0; };";
constexpr const char* kMacPbx = "buildSettings = { SDKROOT = macosx; };";
constexpr const char* kApp = "plugins { id 'com.android.application' }\nandroid {\n  namespace 'com.example.ns'\n}\n";

TEST(Project, FlutterWinsOverNativeFolders) {
  TempDir dir;
  // The Flutter SDK dependency settles both platforms at once: Android is reported although there
  // is no android folder here.
  dir.write("pubspec.yaml", "name: app\ndependencies:\n  flutter:\n    sdk: flutter\n");
  dir.write("ios/Runner.xcodeproj/project.pbxproj", kIosPbx);
  auto found = device::project::detect(dir.path());
  ASSERT_TRUE(found.ios && found.android);
  EXPECT_EQ(IosProject::Kind::Flutter, found.ios->kind);
  EXPECT_EQ(AndroidProject::Kind::Flutter, found.android->kind);
  // Flutter builds from the root, so that is the folder reported, not ios/.
  EXPECT_EQ(dir.path(), found.ios->folder);
}

TEST(Project, DartPackageIsNotFlutter) {
  TempDir dir;
  // The word "flutter:" appears in a comment and an "sdk:" key under the environment. A plain text
  // search for either would take this Dart package for an app.
  dir.write("pubspec.yaml", "name: pkg\n# flutter: no\nenvironment:\n  sdk: '>=3.0.0'\n");
  auto found = device::project::detect(dir.path());
  EXPECT_FALSE(found.ios);
  EXPECT_FALSE(found.android);
}

TEST(Project, ReactNativeWithAndWithoutPods) {
  TempDir dir;
  dir.write("package.json", R"({"dependencies": {"react-native": "0.76"}})");
  // A Podfile without Pods/Manifest.lock means that the pods haven't been installed yet.
  dir.write("ios/Podfile", "pod 'x'");
  dir.write("ios/App.xcworkspace/contents.xcworkspacedata", "<Workspace/>");
  dir.write("ios/App.xcodeproj/project.pbxproj", kIosPbx);
  dir.write("android/settings.gradle", "include ':app'");
  dir.write("android/app/build.gradle", kApp);
  auto before = device::project::detect(dir.path());
  ASSERT_TRUE(before.ios);
  // The workspace and project are already there, but the missing pods take precedence in the kind.
  EXPECT_EQ(IosProject::Kind::PodsMissing, before.ios->kind);
  EXPECT_EQ(dir.path() / "ios", before.ios->folder);
  ASSERT_TRUE(before.android);
  EXPECT_EQ(AndroidProject::Kind::Gradle, before.android->kind);
  // The build file has no applicationId, so the namespace is used.
  EXPECT_EQ("com.example.ns", before.android->application_id.value_or(""));
  // This one file is the whole difference between the two detections; the second call has to look
  // at the disk again to see it.
  dir.write("ios/Pods/Manifest.lock", "x");
  auto after = device::project::detect(dir.path());
  ASSERT_TRUE(after.ios);
  EXPECT_EQ(IosProject::Kind::Xcode, after.ios->kind);
  EXPECT_EQ(dir.path() / "ios/App.xcworkspace", after.ios->workspace.value_or(""));
  EXPECT_EQ(dir.path() / "ios/App.xcodeproj", after.ios->project.value_or(""));
}

TEST(Project, ExpoAndBareReactNative) {
  TempDir expo;
  // The expo dependency is checked ahead of react-native, and no native folders are needed for
  // either platform.
  expo.write("package.json", R"({"dependencies": {"expo": "52", "react-native": "0.76"}})");
  auto e = device::project::detect(expo.path());
  ASSERT_TRUE(e.ios && e.android);
  EXPECT_EQ(IosProject::Kind::Expo, e.ios->kind);
  EXPECT_EQ(AndroidProject::Kind::Expo, e.android->kind);
  TempDir bare;
  bare.write("package.json", R"({"dependencies": {"react-native": "0.76"}})");
  bare.write("App.xcodeproj/project.pbxproj", kIosPbx);  // the root is not searched for a JavaScript app
  auto b = device::project::detect(bare.path());
  EXPECT_FALSE(b.ios);
  EXPECT_FALSE(b.android);
}

TEST(Project, XcodeTargets) {
  TempDir mac;
  mac.write("Mac.xcodeproj/project.pbxproj", kMacPbx);
  EXPECT_FALSE(device::project::detect(mac.path()).ios);
  TempDir workspace;
  // A workspace alone is accepted, with no project file to read a platform from, and the project
  // stays empty.
  workspace.write("All.xcworkspace/contents.xcworkspacedata", "<Workspace/>");
  auto w = device::project::ios_in(workspace.path());
  ASSERT_TRUE(w);
  EXPECT_EQ(workspace.path() / "All.xcworkspace", w->workspace.value_or(""));
  EXPECT_FALSE(w->project);
  TempDir two;
  // One phone project among the visible ones is enough for the folder to count, yet the project
  // reported is the first by name. The hidden one would sort before both, since a dot precedes
  // letters, so it is evidently skipped.
  two.write("A-Mac.xcodeproj/project.pbxproj", kMacPbx);
  two.write("B-Phone.xcodeproj/project.pbxproj", "SUPPORTED_PLATFORMS = \"iphoneos iphonesimulator\"");
  two.write(".Hidden.xcodeproj/project.pbxproj", kIosPbx);
  auto t = device::project::ios_in(two.path());
  ASSERT_TRUE(t);
  EXPECT_EQ(two.path() / "A-Mac.xcodeproj", t->project.value_or(""));
}

TEST(Project, GradleSides) {
  TempDir lib;
  lib.write("settings.gradle.kts", "include(\":app\")");
  // The module is named app, but it applies the library plugin, so there is nothing to install or
  // start.
  lib.write("app/build.gradle.kts", "plugins { id(\"com.android.library\") }");
  EXPECT_FALSE(device::project::detect(lib.path()).android);
  TempDir both;
  both.write("Phone.xcodeproj/project.pbxproj", kIosPbx);
  // An empty settings file still marks the Gradle root.
  both.write("android/settings.gradle.kts", "");
  both.write("android/app/build.gradle.kts",
             "plugins { id(\"com.android.application\") }\nandroid {\n  namespace = \"com.ns\"\n"
             "  defaultConfig { applicationId = \"com.example.app\" }\n}\n");
  auto found = device::project::detect(both.path());
  ASSERT_TRUE(found.ios && found.android);
  EXPECT_EQ(both.path(), found.ios->folder);
  EXPECT_EQ(both.path() / "android", found.android->folder);
  // With both values present the applicationId wins over the namespace.
  EXPECT_EQ("com.example.app", found.android->application_id.value_or(""));
}

TEST(Project, GradleValues) {
  using device::project::gradle_value;
  EXPECT_EQ("com.a", gradle_value("applicationId \"com.a\"", "applicationId").value_or(""));
  EXPECT_EQ("com.b", gradle_value("  applicationId = 'com.b'", "applicationId").value_or(""));
  EXPECT_EQ("com.c", gradle_value("namespace(\"com.c\")", "namespace").value_or(""));
  // The first match is followed by a bare name instead of a quoted value, so the search moves on
  // to the next. A quote that isn't closed ends with the text.
  EXPECT_EQ("com.d", gradle_value("applicationId appId\napplicationId 'com.d", "applicationId").value_or(""));
  // A value with a blank inside and an empty value are both refused, which leaves nothing to
  // return.
  EXPECT_FALSE(gradle_value("applicationId \"a b\"\napplicationId \"\"", "applicationId"));
}

TEST(Project, HugeFileIsEmpty) {
  TempDir dir;
  // Three million characters of padding put the file over the size limit, so it is treated as
  // empty and its "react-native" text goes unseen.
  dir.write("package.json", std::string("{\"react-native\": 1, \"pad\": \"") + std::string(3'000'000, 'x') + "\"}");
  dir.write("Phone.xcodeproj/project.pbxproj", kIosPbx);
  auto found = device::project::detect(dir.path());
  // Had the file been read, this would be a JavaScript app, and the Xcode project in the root
  // would not be found.
  ASSERT_TRUE(found.ios);  // handled as a native project
  EXPECT_EQ(IosProject::Kind::Xcode, found.ios->kind);
}

}  // namespace

namespace {

TEST(Places, AppBundleAndAxe) {
  // The developer folder is cut back to the bundle that holds it. A path with the same ending but
  // no .app folder before it comes back unchanged, and so does one where .app is merely a folder
  // along the way.
  EXPECT_EQ("/Applications/Xcode.app", device::app_bundle_of("/Applications/Xcode.app/Contents/Developer"));
  EXPECT_EQ("/opt/tools/Contents/Developer", device::app_bundle_of("/opt/tools/Contents/Developer"));
  EXPECT_EQ("/x/.app/y", device::app_bundle_of("/x/.app/y"));
  test_support::TempDir dir;
  // Written without the execute permission, so the search has to pass over it although the name
  // matches.
  const auto not_runnable = dir.write("a/axe", "x");
  EXPECT_FALSE(device::find_axe(dir.path(), 3));
  const auto deep = dir.write("b/c/axe", "#!/bin/sh\n");
  // Gives the owner the execute permission, without which this file would be passed over too.
  std::filesystem::permissions(deep, std::filesystem::perms::owner_all);
  EXPECT_EQ(deep, device::find_axe(dir.path(), 3).value_or(""));
  // The number limits the depth of the search: b/c/axe is within reach at 3 and out of reach at 1.
  EXPECT_FALSE(device::find_axe(dir.path(), 1));
  (void)not_runnable;
}

}  // namespace
