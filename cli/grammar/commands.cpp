// The special members of Commands, compiled here once: with sixty-six
// alternatives each of them is a large visit that every includer would
// otherwise instantiate again.
#include "cli/grammar/commands.h"

namespace cmd {

Commands::Commands(const Commands& other) = default;
Commands::Commands(Commands&& other) noexcept = default;
Commands& Commands::operator=(const Commands& other) = default;
Commands& Commands::operator=(Commands&& other) noexcept = default;
Commands::~Commands() = default;

bool Commands::operator==(const Commands& other) const {
  return static_cast<const variant&>(*this) == static_cast<const variant&>(other);
}

}  // namespace cmd
