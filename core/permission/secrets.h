// core/permission/secrets.h: whether a command line run with some secrets in
// its environment would print one, send one to another computer, or hand one
// to code written on the spot. Secrets are known here only by their names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace permission {

struct SecretUse {
  enum class Kind : std::uint8_t { Fine, Shows, Sends, Code };
  Kind kind = Kind::Fine;
  std::string destination;  // Sends: a host from the line, or "another computer" translated

  friend bool operator==(const SecretUse&, const SecretUse&) = default;
};

SecretUse secret_use(std::string_view line, std::span<const std::string> names);
bool shows_secret(std::string_view line, std::span<const std::string> names);
// Whether the output of this command holds a secret's value.
bool reveals_secret(std::string_view program, std::span<const std::string> words,
                    std::span<const std::string> names, bool input_holds_secret);

enum class CodeMode : std::uint8_t { Shell, Interpreter };
// The code given inline (sh -c CODE, python -c CODE); empty when the option
// is last; none without the option.
std::optional<std::string> inline_code(std::span<const std::string> words, CodeMode mode);

}  // namespace permission
