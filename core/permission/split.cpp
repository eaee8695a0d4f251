#include "core/permission/split.h"

namespace permission {

std::vector<LineCommand> split_line(std::string_view) { return {}; }

}  // namespace permission
