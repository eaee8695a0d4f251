/*
 * Filters model and effort separately through acceptable_value, then appends what is left as flag
 * and value in the form the agent kind takes.
 */
#include "core/launch/model_args.h"

#include "core/proto/session_parts.h"
#include "core/utf8.h"

namespace launch {
namespace {

constexpr std::size_t kLongest = 80;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

std::optional<std::string> kept(const std::optional<std::string>& value) {
  if (!value || !acceptable_value(*value)) return std::nullopt;
  return value;
}

}  // namespace

bool acceptable_value(std::string_view value) {
  // The empty test must come first, since front() on an empty view is undefined.
  if (value.empty() || value.size() > kLongest || value.front() == '-') return false;
  bool ok = true;
  // The test runs on decoded code points because bytes 0x80 to 0x9f also occur inside ordinary
  // multi-byte characters.
  utf8::for_each(value, [&](const utf8::Decoded& d, std::size_t) { ok = ok && d.valid && !is_control(d.value); });
  return ok;
}

std::vector<std::string> model_args(proto::AgentKind kind, const std::optional<std::string>& model,
                                    const std::optional<std::string>& effort) {
  const std::optional<std::string> m = kept(model);
  const std::optional<std::string> e = kept(effort);
  std::vector<std::string> args;
  switch (kind) {
    case proto::AgentKind::Claude:
    case proto::AgentKind::Antigravity:
      if (m) args.insert(args.end(), {"--model", *m});
      if (e) args.insert(args.end(), {"--effort", *e});
      break;
    case proto::AgentKind::Codex:
      if (m) args.insert(args.end(), {"-m", *m});
      // Codex takes the effort as one setting, so "high" becomes the single argument
      // model_reasoning_effort=high after "-c".
      if (e) args.insert(args.end(), {"-c", "model_reasoning_effort=" + *e});
      break;
    default: break;
  }
  return args;
}

}  // namespace launch
