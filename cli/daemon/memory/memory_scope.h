// cli/daemon/memory/memory_scope.h: which project's memory a caller may read. An
// agent reads only the memory of the project it works in; the memory request
// handler works out the caller's scope and asks check_own_project before it
// reads or searches a project's memory for an agent.
#pragma once

#include <filesystem>
#include <variant>

#include "core/result.h"

namespace memory {

// Any project's memory may be read.
struct Unrestricted {};
// An agent whose project could not be determined: no project's memory.
struct NoProject {};
// An agent working in the project whose root folder this is.
struct ProjectRoot {
  std::filesystem::path root;
};
using MemoryScope = std::variant<Unrestricted, NoProject, ProjectRoot>;

// Success when `scope` may read the memory of the project at `folder`: the
// folder is the root or lies inside it, compared component by component as
// written (repeated separators and "." do not count; /work/app2 is not inside
// /work/app; nothing is made canonical). Otherwise the translated error "An
// agent only reads the memory of its own project.". Touches no file.
::Status check_own_project(const MemoryScope& scope, const std::filesystem::path& folder);

}  // namespace memory
