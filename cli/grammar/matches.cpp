#include "cli/grammar/matches.h"

namespace grammar {

const ArgMatch* Matches::get(std::string_view id) const {
  for (const auto& [name, match] : args_) {
    if (name == id) return &match;
  }
  return nullptr;
}

ArgMatch& Matches::entry(std::string_view id) {
  for (auto& [name, match] : args_) {
    if (name == id) return match;
  }
  return args_.emplace_back(std::string(id), ArgMatch{}).second;
}

bool Matches::given(std::string_view id) const {
  const ArgMatch* match = get(id);
  return match != nullptr && match->source == Source::CommandLine;
}

Matches& Matches::set_subcommand(std::string name, Matches matches) {
  subcommand_name_ = std::move(name);
  subcommand_ = std::make_unique<Matches>(std::move(matches));
  return *subcommand_;
}

}  // namespace grammar
