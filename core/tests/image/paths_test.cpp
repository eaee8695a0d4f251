/*
 * Checks the rules for image files in a project: where an output may be written, which output
 * extensions count, and which source images are accepted. The cases run against real files,
 * folders and links in temporary directories, which have to be in place before the calls. Refused
 * paths and sources are compared by their whole sentence, so a change of wording shows up here
 * too.
 */
#include "core/image/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

TEST(ImageProjectPath, StaysInsideAndRefusesLinks) {
  test_support::TempDir project("voro-image-project");
  // The temporary folder may itself be reached through a link, and accepted paths come back in
  // resolved form. Without canonical the expected paths would differ on such a system.
  const fs::path root = fs::canonical(project.path());
  project.write("real/file.png", "x");
  fs::create_directory_symlink(root / "real", root / "linked");
  test_support::TempDir alias_base("voro-image-alias");
  // A path through this alias would end inside the project, yet it is refused: an absolute path
  // must start with the project's resolved root as written.
  fs::create_directory_symlink(root, alias_base.path() / "alias");

  struct Case {
    fs::path given;
    std::string want;  // a path under root, or the error
    bool ok;
  };
  // The target need not exist, as missing/dir/x.png shows. "a/../b.png" is refused although it
  // would end at b.png inside the root, and for a link the error names the link, not the file
  // behind it.
  const Case cases[] = {
      {"", root.string(), true},
      {"./a/b.png", (root / "a/b.png").string(), true},
      {root / "x.png", (root / "x.png").string(), true},
      {"missing/dir/x.png", (root / "missing/dir/x.png").string(), true},
      {"a/../b.png", "a/../b.png leaves the project folder.", false},
      {"linked/file.png", "linked is a link; Voro does not write through links.", false},
      {"/etc/passwd", "/etc/passwd is outside the project.", false},
      {alias_base.path() / "alias/x.png", (alias_base.path() / "alias/x.png").string() + " is outside the project.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.string());
    Result<fs::path> got = image::project_path(project.path(), c.given);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(c.want, got->string());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(c.want, got.error().text());
    }
  }
  EXPECT_EQ("The project folder /no/such/voro does not exist.",
            image::project_path("/no/such/voro", "a.png").error().text());
}

TEST(ImageOutputFormat, PngAndJpegOnly) {
  EXPECT_EQ(image::ImageFormat::Png, *image::output_format("a/B.PNG"));
  EXPECT_EQ(image::ImageFormat::Jpeg, *image::output_format("x.JPG"));
  EXPECT_EQ(image::ImageFormat::Jpeg, *image::output_format("x.jpeg"));
  // In std::filesystem ".png" is a name without an extension, so it is refused like "noext".
  for (const char* bad : {".png", "noext", "a.gif", "a.webp", "dir/"}) {
    EXPECT_FALSE(image::output_format(bad)) << bad;
  }
}

TEST(ImageSource, KindsSizesAndPlaces) {
  test_support::TempDir project("voro-image-source");
  const std::string png_sig("\x89PNG\r\n\x1a\n", 8);
  project.write("logo.png", png_sig + "rest");
  project.write("photo.jpg", "\xFF\xD8\xFF\xE0");
  // A byte order mark and spaces may come before the svg tag.
  project.write("mark.svg", "\xEF\xBB\xBF  <svg xmlns='x'/>");
  project.write("decl.svg", "<?xml version='1.0'?>\n<svg/>");
  // The 600 spaces push the svg tag farther in than the kind check looks, so this file is refused
  // where decl.svg passes.
  project.write("late.svg", "<?xml version='1.0'?>" + std::string(600, ' ') + "<svg/>");
  project.write("short.png", png_sig.substr(0, 7));
  // The size limit is inclusive: 8 signature bytes plus kMaxSourceBytes - 8 is exactly the limit,
  // and the next file is one byte over.
  project.write("exact.png", png_sig + std::string(image::kMaxSourceBytes - 8, 'x'));
  project.write("over.png", png_sig + std::string(image::kMaxSourceBytes - 7, 'x'));
  // Written so that the folder sub exists. It serves as the working folder from which
  // "../logo.png" must reach the project root, since from is read relative to cwd.
  project.write("sub/keep.txt", "");
  fs::create_directory(project.path() / "folder.png");
  const fs::path sub = project.path() / "sub";

  struct Case {
    fs::path cwd;
    std::string from;
    std::optional<image::SourceKind> kind;
    std::string error;
  };
  const Case cases[] = {
      {project.path(), "logo.png", image::SourceKind::Png, ""},
      {project.path(), "photo.jpg", image::SourceKind::Jpeg, ""},
      {project.path(), "mark.svg", image::SourceKind::Svg, ""},
      {project.path(), "decl.svg", image::SourceKind::Svg, ""},
      {sub, "../logo.png", image::SourceKind::Png, ""},
      {project.path(), "exact.png", image::SourceKind::Png, ""},
      {project.path(), "late.svg", std::nullopt, "late.svg is not PNG, JPEG or SVG."},
      {project.path(), "short.png", std::nullopt, "short.png is not PNG, JPEG or SVG."},
      {project.path(), "over.png", std::nullopt, "The image at over.png is over 8 MB."},
      {project.path(), "gone.png", std::nullopt, "I did not find the image at gone.png."},
      {project.path(), "folder.png", std::nullopt, "folder.png is not an image file."},
      {project.path(), "../outside.png", std::nullopt,
       "The image in from must be inside the project, with no links in the path (../outside.png). Copy it into the "
       "project first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    Result<image::SourceImage> got = image::source_image(project.path(), c.cwd, c.from);
    if (c.kind) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*c.kind, got->kind);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(c.error, got.error().text());
    }
  }
}

}  // namespace
