#include "core/build_info.h"

namespace build_info {

std::string long_version() {
  // Appended rather than added: g++ 12 warns falsely (-Warray-bounds) on a
  // chain of + that starts from a temporary string.
  std::string text(kVersion);
  text.append(" (").append(kBuild).append(", ").append(kCommit).append(")");
  return text;
}

}  // namespace build_info
