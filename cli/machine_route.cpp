/*
 * Looks a machine up in the fleet list and points this process at it through environment
 * variables; when the lookup fails, the environment is left untouched.
 */
#include "cli/machine_route.h"

#include <cstdlib>
#include <string>

#include "core/i18n.h"
#include "core/machines/list.h"
#include "core/paths.h"

namespace machine_route {

Status reroute(std::string_view text) {
  const std::vector<machines::Machine> list = machines::load_machines();
  // The result points into `list`, which must outlive its use below.
  const machines::Machine* machine = machines::find(list, text);
  if (machine == nullptr) {
    return Error(i18n::translate_in(i18n::cli_table, "no machine %{machine} in the fleet (see `voro machines`)",
                                    {{"machine", text}}));
  }
  ::setenv("VORO_SOCKET", paths::remote_machine(machine->id).c_str(), 1);
  ::setenv("VORO_MACHINE", machine->id.c_str(), 1);
  return {};
}

}  // namespace machine_route
