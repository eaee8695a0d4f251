/*
 * Checks how a project's files decide its icon plan: what kind of project it is, which images go
 * where and at which sizes, which text files change, and what is left to wire by hand. Each test
 * builds a small project on disk, asks install_project_icons for a plan and compares the targets
 * in order through expect_targets. The last test also covers the closing message and the list of
 * written files, which are both made from a plan.
 */
#include "core/image/plan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using image::Purpose;

// One expected target in short form, with its path relative to the project. An empty sides list
// expects a target without pixel sizes, as for icon.svg. Format and mask are not part of it, so
// tests that care check them separately.
struct Want {
  std::string path;
  std::vector<std::uint32_t> sides;  // squares; 0 means 1200 by 630
  bool opaque = false;
};

void expect_targets(const image::IconPlan& plan, const fs::path& root, const std::vector<Want>& want) {
  // Has to come before the loop, which indexes plan.targets by the length of want. A failed ASSERT
  // ends only this helper; the calling test goes on.
  ASSERT_EQ(want.size(), plan.targets.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    // Planned paths start at the resolved project folder, so the root is resolved here as well.
    EXPECT_EQ(fs::canonical(root) / want[i].path, plan.targets[i].path);
    std::vector<image::PixelSize> sizes;
    // For example, {16, 0} becomes 16x16 followed by 1200x630.
    for (std::uint32_t s : want[i].sides) sizes.push_back(s == 0 ? image::PixelSize{1200, 630} : image::PixelSize{s, s});
    EXPECT_EQ(sizes, plan.targets[i].sizes);
    EXPECT_EQ(want[i].opaque, plan.targets[i].opaque);
  }
}

TEST(ImagePlan, EachProjectKind) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    Purpose purpose;
    bool vector;
    std::string kind;
    std::vector<Want> targets;
    // Empty means the plan says nothing about wiring, which differs from a text that begins with
    // "Nothing to wire".
    std::optional<std::string> wire;
  };
  // The purpose takes part in the choice: a project with both Next and Tauri files is treated as
  // Next for a sharing image. An app folder alone does not make a Next project; without the
  // dependency in package.json the plan falls back to the assets folder. In the Vite case
  // index.html already links an icon, so only the apple-touch-icon line is left to wire.
  const std::vector<Case> cases = {
      {"tauri",
       {{"src-tauri/tauri.conf.json", "{}"}},
       Purpose::Icon,
       false,
       "Tauri",
       {{"src-tauri/icons/icon.icns", {16, 32, 64, 128, 256, 512, 1024}},
        {"src-tauri/icons/icon.ico", {16, 24, 32, 48, 64, 256}},
        {"src-tauri/icons/32x32.png", {32}},
        {"src-tauri/icons/128x128.png", {128}},
        {"src-tauri/icons/128x128@2x.png", {256}},
        {"src-tauri/icons/icon.png", {512}}},
       "Nothing to wire: Tauri reads src-tauri/icons."},
      {"electron",
       {{"package.json", R"({"devDependencies":{"electron":"30"}})"}},
       Purpose::Icon,
       false,
       "Electron",
       {{"build/icon.png", {1024}}, {"build/icon.icns", {16, 32, 64, 128, 256, 512, 1024}}},
       "electron-builder reads build/icon.icns on its own; in Electron Forge, point packagerConfig.icon to "
       "build/icon."},
      {"next favicon with vector",
       {{"package.json", R"({"dependencies":{"next":"15"}})"}, {"src/app/page.tsx", ""}},
       Purpose::Favicon,
       true,
       "Next",
       {{"src/app/favicon.ico", {16, 32, 48}},
        {"src/app/icon.png", {512}},
        {"src/app/apple-icon.png", {180}, true},
        {"src/app/icon.svg", {}}},
       "Nothing to wire: Next reads it on its own."},
      {"next og in a tauri project",
       {{"package.json", R"({"dependencies":{"next":"15"}})"}, {"app/page.tsx", ""}, {"src-tauri/tauri.conf.json", ""}},
       Purpose::Og,
       false,
       "Next",
       {{"app/opengraph-image.png", {0}, true}},
       "Nothing to wire: Next reads it on its own."},
      {"vite partly wired",
       {{"index.html", "<link rel=icon href=/favicon.ico>"}, {"public/robots.txt", ""}},
       Purpose::Favicon,
       false,
       "Vite",
       {{"public/favicon.ico", {16, 32, 48}},
        {"public/apple-touch-icon.png", {180}, true},
        {"public/icon-192.png", {192}},
        {"public/icon-512.png", {512}}},
       "Still to wire in the <head> of index.html: <link rel=\"apple-touch-icon\" href=\"/apple-touch-icon.png\">"},
      {"app folder without next",
       {{"app/x", ""}, {"package.json", "{}"}},
       Purpose::Favicon,
       false,
       "Assets folder",
       {{"assets/favicon.ico", {16, 32, 48}}, {"assets/icon-192.png", {192}}, {"assets/icon-512.png", {512}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, since files left from the one before would change which kind
    // is detected.
    test_support::TempDir project("voro-image-plan");
    for (const auto& [path, text] : c.files) project.write(path, text);
    Result<image::IconPlan> plan = image::install_project_icons(project.path(), c.purpose, c.vector, std::nullopt);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(c.kind, plan->kind);
    expect_targets(*plan, project.path(), c.targets);
    EXPECT_EQ(c.wire, plan->wire);
    EXPECT_TRUE(plan->edits.empty());
  }
}

TEST(ImagePlan, XcodeCatalogsOfBothPlatforms) {
  test_support::TempDir ios("voro-image-ios");
  // Both SDKs are named, and the iOS one decides: the plan has a single opaque 1024 image instead
  // of the macOS set.
  ios.write("App.xcodeproj/project.pbxproj", "SDKROOT = macosx;\nSDKROOT = iphoneos;");
  // The file only makes the icon set folder exist. With no Contents.json to keep, the plan has to
  // supply a whole one, compared in full below.
  ios.write("App/Assets.xcassets/AppIcon.appiconset/keep", "");
  Result<image::IconPlan> plan = image::install_project_icons(ios.path(), Purpose::Icon, false, std::nullopt);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ("Xcode", plan->kind);
  expect_targets(*plan, ios.path(), {{"App/Assets.xcassets/AppIcon.appiconset/icon-1024.png", {1024}, true}});
  ASSERT_EQ(1u, plan->edits.size());
  EXPECT_EQ(
      "{\n  \"images\" : [\n    {\n      \"idiom\" : \"universal\",\n      \"platform\" : \"ios\",\n      \"size\" : "
      "\"1024x1024\",\n      \"filename\" : \"icon-1024.png\"\n    }\n  ],\n  \"info\" : {\n    \"author\" : "
      "\"xcode\",\n    \"version\" : 1\n  }\n}\n",
      plan->edits[0].text);

  test_support::TempDir mac("voro-image-mac");
  mac.write("Mac.xcodeproj/project.pbxproj", "SDKROOT = macosx;");
  mac.write("Mac/Assets.xcassets/AppIcon.appiconset/Contents.json", "{\"images\":[]}");
  plan = image::install_project_icons(mac.path(), Purpose::Favicon, false, std::nullopt);
  ASSERT_TRUE(plan) << plan.error().text();
  const std::string at = "Mac/Assets.xcassets/AppIcon.appiconset/";
  expect_targets(*plan, mac.path(),
                 {{at + "icon_16x16.png", {16}},
                  {at + "icon_16x16@2x.png", {32}},
                  {at + "icon_32x32.png", {32}},
                  {at + "icon_32x32@2x.png", {64}},
                  {at + "icon_128x128.png", {128}},
                  {at + "icon_128x128@2x.png", {256}},
                  {at + "icon_256x256.png", {256}},
                  {at + "icon_256x256@2x.png", {512}},
                  {at + "icon_512x512.png", {512}},
                  {at + "icon_512x512@2x.png", {1024}}});
  // expect_targets does not look at masks, so the macOS shape is checked here.
  for (const image::ImageTarget& t : plan->targets) EXPECT_EQ(image::Mask::Squircle, t.mask);
}

TEST(ImagePlan, XcodeSlotsKeepTheirContent) {
  test_support::TempDir project("voro-image-slots");
  // Pixels are points times scale: 83.5 at 2x gives 167, 60 at 3x gives 180, and 40 without a
  // scale gives 40. The names "a/b.png" and "X.PNG" are not kept; those slots get icon-180.png and
  // icon-120.png. Two slots name same.png, which is planned once, at the size of the first. The
  // slot sized "big" and the dark one get no target.
  project.write("A.xcassets/AppIcon.appiconset/Contents.json",
                R"({"images":[{"idiom":"ipad","size":"83.5x83.5","scale":"2x"},)"
                R"({"idiom":"iphone","size":"60x60","scale":"3x","filename":"a/b.png"},)"
                R"({"idiom":"iphone","size":"60x60","scale":"2x","filename":"X.PNG"},)"
                R"({"idiom":"iphone","size":"big"},)"
                R"({"idiom":"universal","size":"1024x1024","appearances":[{"appearance":"luminosity","value":"dark"}]},)"
                R"({"idiom":"iphone","size":"40x40","filename":"same.png"},{"idiom":"iphone","size":"20x20","filename":"same.png"}],)"
                R"("info":{"author":"a: b","version":1}})");
  // An .icon folder beside the catalog is what brings the second note.
  project.write("Thing.icon/x", "");
  Result<image::IconPlan> plan = image::install_project_icons(project.path(), Purpose::Icon, false, std::nullopt);
  ASSERT_TRUE(plan) << plan.error().text();
  const std::string at = "A.xcassets/AppIcon.appiconset/";
  expect_targets(*plan, project.path(),
                 {{at + "icon-167.png", {167}, true},
                  {at + "icon-180.png", {180}, true},
                  {at + "icon-120.png", {120}, true},
                  {at + "same.png", {40}, true}});
  // at throws when the plan has no edit, which fails the test, whereas [0] on an empty vector
  // would be undefined.
  const std::string& text = plan->edits.at(0).text;
  // The rewritten JSON puts spaces around the colon after a key; the colon inside the text "a: b"
  // must stay as it was.
  EXPECT_NE(std::string::npos, text.find("\"author\" : \"a: b\"")) << text;
  // The line ends right after "big", so no filename was added to the slot whose size could not be
  // read.
  EXPECT_NE(std::string::npos, text.find("\"size\" : \"big\"\n")) << text;
  EXPECT_EQ(
      (std::vector<std::string>{"The dark and tinted variations of the icon were left as they were.",
                                "There is an Icon Composer icon (.icon) in the project; when it is in the target, "
                                "Xcode uses the .icon and not the AppIcon."}),
      plan->notes);
}

TEST(ImagePlan, CatalogDepthAndChoiceText) {
  test_support::TempDir project("voro-image-depth");
  // The search still finds a catalog five folders below the root. The next project has it six
  // folders down, where it is missed and the assets folder is used instead.
  project.write("a/b/c/d/e/X.xcassets/AppIcon.appiconset/keep", "");
  Result<image::IconPlan> found = image::install_project_icons(project.path(), Purpose::Icon, false, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ("Xcode", found->kind);
  test_support::TempDir deeper("voro-image-deeper");
  deeper.write("a/b/c/d/e/f/X.xcassets/AppIcon.appiconset/keep", "");
  Result<image::IconPlan> missed = image::install_project_icons(deeper.path(), Purpose::Icon, false, std::nullopt);
  ASSERT_TRUE(missed);
  EXPECT_EQ("Assets folder", missed->kind);

  image::IconPlan plan;
  plan.wire = "Wire it.";
  plan.notes = {"Note one."};
  EXPECT_EQ("Variation 1 of 2 chosen. I wrote 1 file: a.png. Wire it. Note one.",
            image::choice_message(0, 2, {"a.png"}, plan));
  // The first argument counts from 0, so 2 reads as variation 3. At most three names are listed
  // before the ellipsis, while the count still gives all four files.
  EXPECT_EQ("Variation 3 of 4 chosen. I wrote 4 files: a, b, c… Wire it. Note one.",
            image::choice_message(2, 4, {"a", "b", "c", "d"}, plan));

  // This project holds a catalog, yet with purpose Image and a path given, that path is the only
  // target. The .jpg ending makes it JPEG, which has no transparency, hence opaque.
  Result<image::IconPlan> free = image::install_project_icons(project.path(), Purpose::Image, false, "img/hero.jpg");
  ASSERT_TRUE(free);
  ASSERT_EQ(1u, free->targets.size());
  EXPECT_EQ(image::ImageFormat::Jpeg, free->targets[0].format);
  EXPECT_TRUE(free->targets[0].opaque);
  EXPECT_EQ(std::vector<std::string>{"img/hero.jpg"}, image::written_files(*free, project.path()));
}

}  // namespace
