#include "core/build_info.h"

namespace build_info {

std::string long_version() {
  return std::string(kVersion) + " (" + kBuild + ", " + kCommit + ")";
}

}  // namespace build_info
