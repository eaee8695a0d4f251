/*
 * Picks the dark or light form of an agent's logo and passes an unknown id on as none.
 */
#include "core/companion/brand.h"

#include "core/companion/logos.h"

namespace brand {

std::optional<std::string> tile(std::string_view id, bool dark) {
  std::optional<agents::Logo> logo = agents::logo_svg(id);
  if (!logo) return std::nullopt;
  return dark ? std::move(logo->dark) : std::move(logo->light);
}

}  // namespace brand
