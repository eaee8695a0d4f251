// cli/daemon/memory/secrets.h: no secret value enters project memory, and
// nothing that leaves it carries one. Values the user keeps in the vault are
// masked by value; tokens stored nowhere are found by their shape.
#pragma once

#include <filesystem>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorod {
struct DaemonState;
}

namespace memory {

// `text` with every known secret value, and every six-bullet mask, replaced
// by "‹segredo›"; unchanged when it holds none.
std::string redact(vorod::DaemonState& state, const std::filesystem::path& project, std::string_view text);

// Whether `text` holds a value of the vault or a token-shaped secret.
bool has_secret(vorod::DaemonState& state, const std::filesystem::path& project, std::string_view text);

// redact, then the token-shaped secrets masked: the form kept in quotes.
std::string safe_quote(vorod::DaemonState& state, const std::filesystem::path& project, std::string_view text);

// The lines of `text` (counted from 1, ascending, each once) where a secret
// starts: a value of the project's credential files or of the vault found in
// `text`, or a token-shaped secret found in `companion`, the publisher's copy
// of `text` with the same length and offsets. Empty when nothing was found.
std::vector<std::size_t> secret_lines(vorod::DaemonState& state, const std::filesystem::path& project,
                                      std::string_view text, std::string_view companion);

}  // namespace memory
