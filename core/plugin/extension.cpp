/*
 * Defines the codecs of the extension records and builds the boot record, whose positional values
 * must follow Boot's field order.
 */
#include "core/plugin/extension.h"

#include "core/proto/codec.h"

VORO_CODEC(plugin::SecretGrant);
VORO_CODEC(plugin::Grant);
VORO_CODEC(plugin::Boot);
VORO_CODEC(plugin::Extension);

namespace plugin {

Boot boot_of(const Extension& extension, const std::filesystem::path& dir) {
  return Boot{dir, extension.name, extension.wasm_sha256, extension.cwasm_sha256, extension.engine};
}

}  // namespace plugin
