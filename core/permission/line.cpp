#include "core/permission/line.h"

namespace permission {

Request describe_line(std::string_view, std::optional<std::string>, const Workspace&, std::uint8_t) { return {}; }
CommandSentence describe_inner_line(std::string_view, const std::optional<std::string>&, const Workspace&,
                                    std::uint8_t) {
  return {};
}
Wrappers strip_wrappers(std::vector<std::string>&) { return {}; }
bool plain_word(std::string_view) { return false; }

}  // namespace permission
