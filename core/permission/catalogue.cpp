#include "core/permission/catalogue.h"

namespace permission {

CommandSentence of_kind(std::string sentence, Kind) { return {std::move(sentence)}; }
CommandSentence describe_command(std::span<const std::string>, bool, bool, const std::optional<std::string>&,
                                 const Workspace&, std::uint8_t) {
  return {};
}
bool has_flag(std::span<const std::string>, char, std::string_view) { return false; }
std::string what_phrase(std::size_t, std::string_view first_shown) { return std::string(first_shown); }
bool any_outside(const Workspace&, const std::vector<std::string>&) { return false; }
std::string fallback_word(Fallback) { return {}; }
CommandSentence describe_git(std::span<const std::string>, const std::optional<std::string>&) { return {}; }
std::string package_sentence(std::string_view, int, std::string_view) { return {}; }
CommandSentence describe_formatter(std::span<const std::string>) { return {}; }
CommandSentence describe_cloud(std::string_view, std::span<const std::string>) { return {}; }
CommandSentence describe_script(std::string_view) { return {}; }
CommandSentence describe_database(std::span<const std::string>) { return {}; }
bool mentions_migration(std::span<const std::string>) { return false; }
CommandSentence describe_code(std::string_view) { return {}; }
bool has_substitution(std::string_view) { return false; }

}  // namespace permission
