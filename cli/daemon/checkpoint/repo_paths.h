// cli/daemon/checkpoint/repo_paths.h: the folders a session's restore points
// live in: the project's work tree, the session's private object folder and
// the project's own objects, which the private one borrows.
#pragma once

#include <filesystem>
#include <string>

namespace vorod::checkpoint {

struct RepoPaths {
  std::string top;                // work-tree root, as git prints it
  std::filesystem::path store;    // the session's private object folder
  std::filesystem::path objects;  // the project's shared object folder
};

}  // namespace vorod::checkpoint
