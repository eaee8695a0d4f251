// cli/operations.h: `voro operations`: the machine's operations (runbooks of
// steps at a project's stations) listed, shown, and given the user's go, stop
// or undo from a terminal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace operation {
struct Operation;
}  // namespace operation

namespace cli {

// The listing: the last 20 operations, newest first, one "id title state"
// line each; the no-operations line when there is none.
std::string operations_text(const std::vector<operation::Operation>& ops);
// One operation: "title · state · by who", then a line per step with its
// symbol and the first 6 lines of its output.
std::string operation_text(const operation::Operation& op);

// The first operation whose id equals `id` or ends with it; "missing the
// operation id" or "no operation <id>" otherwise.
Result<const operation::Operation*> find_operation(const std::vector<operation::Operation>& ops,
                                                   const std::optional<std::string>& id);

// Lists ("ls", "list" or none), shows ("show ID"), runs, cancels or undoes.
Status operations(const std::filesystem::path& program, const std::optional<std::string>& action,
                  const std::optional<std::string>& id);

}  // namespace cli
