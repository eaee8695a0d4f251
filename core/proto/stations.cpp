/*
 * Turns a run mode into a translated description and holds the VORO_CODEC lines for the station,
 * HTTP and machine records; the station ones pair with VORO_EXTERN_CODEC lines in stations.h.
 */
#include "core/proto/stations.h"

#include "core/i18n.h"
#include "core/proto/codec.h"
#include "core/proto/http.h"
#include "core/proto/machines.h"

namespace postos {

std::string label(RunMode mode) {
  switch (mode) {
    case RunMode::Livre: return i18n::translate("free, with approval for anything destructive");
    case RunMode::Leitura: return i18n::translate("reading is free, the rest needs approval");
    case RunMode::Aprovacao: return i18n::translate("everything needs approval");
    case RunMode::Fechado: return i18n::translate("nothing runs");
  }
  // Reached only by a value outside the four enumerators, which yields an empty string.
  return {};
}

}  // namespace postos

VORO_CODEC(postos::Posto);
VORO_CODEC(postos::ProjectPostos);
VORO_CODEC(postos::PostoRule);
VORO_CODEC(postos::RunOutput);

VORO_CODEC(http::HttpRequest);
VORO_CODEC(http::HttpCall);

VORO_CODEC(machines::Machine);
VORO_CODEC(machines::Link);
VORO_CODEC(machines::MachineView);
VORO_CODEC(machines::MachineStats);
