// cli/daemon/launch/openrouter.h: the OpenRouter pieces of agent launches, as
// the daemon runs them: each call reads settings.json afresh, finds the entry
// of the session's model and hands it with the routing to the builders of
// core/openrouter/agents.h. Settings that cannot be read refuse the session
// with "The OpenRouter settings in settings.json cannot be read: <reason>.
// Fix them in Settings › Code with OpenRouter." and the daemon logs why:
// dropping them would drop the user's privacy choices in silence.
#pragma once

#include "cli/daemon/launch/launch.h"

namespace launch {

class SettingsOpenRouter final : public OpenRouter {
 public:
  Result<runner::Env> claude_env(std::string_view model, std::string_view session_uuid) const override;
  Result<std::vector<std::string>> codex_args(std::string_view program, std::string_view model,
                                              std::string_view session_uuid) const override;
  Result<std::string> opencode_config(std::string_view model) const override;
};


}  // namespace launch
