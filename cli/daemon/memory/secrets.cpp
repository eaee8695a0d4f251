/*
 * Finds and masks secrets by two means: values known from credential files, the login environment
 * or the vault, and the shape of a token. redact returns a masked copy, safe_quote adds the
 * shape-based masking to it, has_secret answers yes or no, and secret_lines reports where secrets
 * start.
 */
#include "cli/daemon/memory/secrets.h"

#include <algorithm>
#include <optional>

#include "cli/daemon/memory/known.h"
#include "cli/daemon/runtime/state.h"
#include "core/memory/guards.h"
#include "core/memory/secret_spans.h"
#include "core/vault/index.h"

namespace memory {

// The values the project's credential files and the user's environment hold
// come first: no vault entry needs to exist for them to be masked.
std::string redact(vorod::DaemonState& state, const std::filesystem::path& project, std::string_view text) {
  const auto known_values = known::credential_values(state.login_env, project);
  std::optional<std::string> masked = vault::mask(*known_values, text);
  // mask gives nothing when it replaced nothing, so the original text goes on to the next step.
  return mark_bullets(vault::mask_known_secrets(masked ? std::string_view(*masked) : text));
}

bool has_secret(vorod::DaemonState& state, const std::filesystem::path& project, std::string_view text) {
  const auto known_values = known::credential_values(state.login_env, project);
  if (!vault::find_secrets(*known_values, text).empty()) return true;
  // Masking that alters the text is itself the proof that it held a known secret.
  return vault::mask_known_secrets(text) != text || !secret_spans(text).empty();
}

std::string safe_quote(vorod::DaemonState& state, const std::filesystem::path& project, std::string_view text) {
  return mask_secrets(redact(state, project, text));
}

std::vector<std::size_t> secret_lines(vorod::DaemonState& state, const std::filesystem::path& project,
                                      std::string_view text, std::string_view companion) {
  std::vector<std::size_t> starts;
  for (const vault::Match& m : vault::find_secrets(*known::credential_values(state.login_env, project), text)) {
    starts.push_back(m.first);
  }
  // A handle to the vault's values, so no lock is held while scanning.
  if (const std::shared_ptr<const vault::SecretIndex> stored = vault::current_index()) {
    for (const vault::Match& m : vault::find_secrets(*stored, text)) starts.push_back(m.first);
  }
  // Offsets found in the companion are used on text below, which works only while both have the
  // same length and offsets.
  for (const secret::Span& span : secret_spans(companion)) starts.push_back(span.start);

  std::vector<std::size_t> lines;
  lines.reserve(starts.size());
  for (std::size_t start : starts) {
    const std::string_view before = text.substr(0, std::min(start, text.size()));
    lines.push_back(1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')));
  }
  // unique removes only neighbouring duplicates, so the sort must come first.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

}  // namespace memory
