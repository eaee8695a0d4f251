#include "core/permission/secrets.h"

namespace permission {

SecretUse secret_use(std::string_view, std::span<const std::string>) { return {}; }
bool shows_secret(std::string_view, std::span<const std::string>) { return false; }
bool reveals_secret(std::string_view, std::span<const std::string>, std::span<const std::string>, bool) {
  return false;
}
std::optional<std::string> inline_code(std::span<const std::string>, CodeMode) { return std::nullopt; }

}  // namespace permission
