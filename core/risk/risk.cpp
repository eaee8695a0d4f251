#include "core/risk/risk.h"

namespace risk {

Risk read(std::string_view, unsigned) { return Risk::Unknown; }
Risk of_tool(std::string_view, std::string_view) { return Risk::Unknown; }
bool harmless_sink(std::string_view) { return false; }
Risk command(std::span<const std::string>, unsigned) { return Risk::Unknown; }
std::string_view basename(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}
Stage stage_words(std::span<const Tok>) { return {}; }
std::vector<Stage> stages(std::span<const Tok>) { return {}; }

}  // namespace risk
