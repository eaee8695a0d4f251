// The fingerprint of a project's tools folder, which the watcher compares.
#include "cli/mcp/watch.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

TEST(ProjectToolsFingerprint, ChangesWithTheFolderAndItsScripts) {
  test_support::TempDir project("voro-project");
  // Without a tools folder the fingerprint is 0.
  EXPECT_EQ(0u, mcp::project_tools_fingerprint(project.path()));

  std::filesystem::create_directories(project.path() / ".voro" / "tools");
  const std::uint64_t empty = mcp::project_tools_fingerprint(project.path());
  // The low bit is set once the folder exists, so an empty folder differs from a missing one.
  EXPECT_EQ(1u, empty & 1);

  const auto script = project.write(".voro/tools/deploy.sh", "#!/bin/sh\n");
  const std::uint64_t one = mcp::project_tools_fingerprint(project.path());
  EXPECT_NE(empty, one);
  // Reading twice with nothing changed must agree, or each comparison would look like a change.
  EXPECT_EQ(one, mcp::project_tools_fingerprint(project.path()));

  ::chmod(script.c_str(), 0755);
  const std::uint64_t executable = mcp::project_tools_fingerprint(project.path());
  EXPECT_NE(one, executable);

  // A time far in the past differs from the script's current one however coarse the file system's
  // clock is.
  const timeval times[2] = {{1000, 0}, {1000, 0}};
  ::utimes(script.c_str(), times);
  const std::uint64_t touched = mcp::project_tools_fingerprint(project.path());
  EXPECT_NE(executable, touched);

  // A rename keeps the script's own content, mode and modification time.
  std::filesystem::rename(script, project.path() / ".voro" / "tools" / "ship.sh");
  EXPECT_NE(touched, mcp::project_tools_fingerprint(project.path()));
}

}  // namespace
