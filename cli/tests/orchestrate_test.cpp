/*
 * Checks that a request's folder is matched to a session's working folder to find the project, and
 * stands for itself when no session works there.
 */
#include "cli/orchestrate.h"

#include <gtest/gtest.h>

namespace {

proto::SessionInfo working_in(const char* cwd, const char* project) {
  proto::SessionInfo s;
  s.cwd = cwd;
  s.project = project;
  return s;
}

TEST(Orchestrate, ARequestFromAnAgentsWorktreeGoesToItsProject) {
  const std::vector<proto::SessionInfo> sessions = {working_in("/src/app/.voro/wt/fix", "/src/app"),
                                                    working_in("/src/lib", "/src/lib")};
  EXPECT_EQ("/src/app", cli::project_of_folder(sessions, "/src/app/.voro/wt/fix"));
  // A trailing slash must not hide the session.
  EXPECT_EQ("/src/app", cli::project_of_folder(sessions, "/src/app/.voro/wt/fix/")) << "compared as paths";
  EXPECT_EQ("/src/other", cli::project_of_folder(sessions, "/src/other")) << "no session there";
}

}  // namespace
