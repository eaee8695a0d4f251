// Which processes "Quit Voro" takes for copies of the main app: the program
// named voro-app, of this home folder only.
#include "menubar/app/app_copies.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(AppCopies, TheProgramAndTheHomeFolderDecide) {
  struct Case {
    const char* what;
    std::string exe;
    // A block of NAME=value entries separated by NUL bytes; the last one may lack its NUL, as one
    // row shows.
    std::string environ;
    bool copy;
  };
  // The s suffix keeps the NUL bytes inside the strings. Without it the last row would end after
  // VORO_HOME_OLD, and its real VORO_HOME would not be tested.
  const Case cases[] = {
      {"this home", "/opt/voro/voro-app", "PATH=/bin\0VORO_HOME=/h/.voro\0"s, true},
      {"this home, written with a trailing /", "/opt/voro/voro-app", "VORO_HOME=/h/.voro/\0"s, true},
      {"replaced on disk since it started", "/opt/voro/voro-app (deleted)", "VORO_HOME=/h/.voro"s, true},
      {"no VORO_HOME, this is the default home", "/x/voro-app", "HOME=/h\0"s, true},
      {"another home", "/opt/voro/voro-app", "VORO_HOME=/other\0"s, false},
      {"a name that only ends alike", "/opt/voro/my-voro-app", "VORO_HOME=/h/.voro\0"s, false},
      {"the menu-bar app", "/opt/voro/voro-menubar", "VORO_HOME=/h/.voro\0"s, false},
      {"a variable that only starts alike", "/opt/voro/voro-app", "VORO_HOME_OLD=/h/.voro\0VORO_HOME=/o\0"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The third argument is this app's home, the fourth the default one; they are equal here, so a
    // process without VORO_HOME matches.
    EXPECT_EQ(c.copy, mac::is_app_copy(c.exe, c.environ, "/h/.voro", "/h/.voro"));
  }
  // Now the two homes differ: the process falls back to /h/.voro while this app uses
  // /h/.voro-test.
  EXPECT_FALSE(mac::is_app_copy("/x/voro-app", "HOME=/h\0"s, "/h/.voro-test", "/h/.voro"))
      << "no VORO_HOME is the default home, not this one";
}

}  // namespace
