// The artifact windows' rules: navigations, window frames, frame files and
// download names.
#include "desktop-helper/artifacts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Each row asks whether a window may load an address, with main telling the window's own page from
// a frame inside it. about:srcdoc and data: pass in a frame but not as the page itself, and so
// does the preview host whose first label equals the row's UUID.
TEST(ArtifactRules, NavigationsGoOnlyWhereTheCallerAllowed) {
  const std::string uuid = "3f2a9c1e-0b7d-4e5f-9a1b-2c3d4e5f6a7b";
  struct Case {
    std::string address;
    bool main;
    std::string id;
    bool allowed;
  };
  // An entry without a port admits https on the default port: example.com passes, example.com:444
  // does not. api.example.com:8443 admits that port and not the default one.
  const std::set<std::string> hosts = {"localhost:3000", "example.com", "api.example.com:8443", "intranet"};
  const Case cases[] = {
      {"http://localhost:3000/", true, "a", true},
      {"http://localhost:3001/", true, "a", false},
      {"http://intranet/", true, "a", false},  // plain http only on this machine
      {"https://example.com/x", true, "a", true},
      {"https://EXAMPLE.com/x", true, "a", true},
      {"https://example.com:444/", true, "a", false},
      {"https://api.example.com:8443/", true, "a", true},
      {"https://api.example.com/", true, "a", false},
      {"ftp://example.com/", true, "a", false},
      {"about:blank", true, "a", true},
      {"about:srcdoc", true, "a", false},
      {"about:srcdoc", false, "a", true},
      {"data:text/html,hi", true, "a", false},
      {"data:text/html,hi", false, "a", true},
      {"notaurl", true, "a", false},
      {"https://" + uuid + ".preview.example.net/", false, uuid, true},
      {"https://" + uuid + ".preview.example.net/", true, uuid, false},
      {"https://www.example.org/", false, "www", false},  // an id that is no UUID admits nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.allowed, artifacts::allowed(c.address, c.main, hosts, c.id)) << c.address << " main "
                                                                                         << c.main;
  }
  EXPECT_FALSE(artifacts::allowed(std::nullopt, true, hosts, "a"));
  EXPECT_TRUE(artifacts::external_scheme("mailto:a@b.c"));
  EXPECT_FALSE(artifacts::external_scheme("javascript:alert(1)"));
}

// The size comes from the saved file, the place from another open window if there is one. The
// cascade moves the origin by +24 and -24, so 300, 400 becomes 324, 376, while the size stays the
// saved 700 × 500 and not the neighbour's 900 × 600.
TEST(ArtifactRules, FramesComeFromTheFileCascadeAndStayOnAScreen) {
  test_support::TempDir dir("voro-artifacts");
  const geometry::Rect visible{0, 0, 1440, 900};
  const std::vector<geometry::Rect> screens = {visible};
  const fs::path state = dir.path() / "frame.json";
  // With nothing saved the window is centred: (1440 - 1120) / 2 = 160 and (900 - 800) / 2 = 50.
  EXPECT_EQ((geometry::Rect{160, 50, 1120, 800}), artifacts::frame(std::nullopt, std::nullopt, visible, screens));
  ASSERT_TRUE(artifacts::save_frame(state, {100, 60, 700, 500}));
  // Read to the end of the file, so a changed key order, number format or closing newline fails
  // the comparison.
  std::ifstream in(state);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("{\"h\":500.0,\"w\":700.0,\"x\":100.0,\"y\":60.0}", text);
  EXPECT_EQ((geometry::Rect{100, 60, 700, 500}), artifacts::frame(state, std::nullopt, visible, screens));
  // Another artifact window is open: the new one cascades from it.
  EXPECT_EQ((geometry::Rect{324, 376, 700, 500}),
            artifacts::frame(state, geometry::Rect{300, 400, 900, 600}, visible, screens));
  // Too narrow a saved frame is ignored; one on no screen is centred.
  ASSERT_TRUE(artifacts::save_frame(state, {100, 60, 400, 500}));
  // The saved height of 500 is dropped together with the narrow width.
  EXPECT_EQ((geometry::Rect{160, 50, 1120, 800}), artifacts::frame(state, std::nullopt, visible, screens));
  ASSERT_TRUE(artifacts::save_frame(state, {5000, 5000, 600, 400}));
  // The size survives and the place is worked out anew: (1440 - 600) / 2 = 420 and (900 - 400) / 2
  // = 250.
  EXPECT_EQ((geometry::Rect{420, 250, 600, 400}), artifacts::frame(state, std::nullopt, visible, screens));
}

// The number counts up from 2 until the name is free and goes before the extension, or at the end
// of a name that has none.
TEST(ArtifactRules, DownloadsGetAFreeName) {
  test_support::TempDir dir("voro-downloads");
  EXPECT_EQ(dir.path() / "report.pdf", artifacts::download_path(dir.path(), "report.pdf"));
  dir.write("report.pdf", "x");
  // Folder parts of the offered name are dropped, so this one still lands in dir.
  EXPECT_EQ(dir.path() / "report 2.pdf", artifacts::download_path(dir.path(), "../../report.pdf"));
  dir.write("report 2.pdf", "x");
  EXPECT_EQ(dir.path() / "report 3.pdf", artifacts::download_path(dir.path(), "report.pdf"));
  dir.write("notes", "x");
  EXPECT_EQ(dir.path() / "notes 2", artifacts::download_path(dir.path(), "notes"));
  EXPECT_EQ(dir.path() / "download", artifacts::download_path(dir.path(), ""));
}

}  // namespace
