/*
 * Builds the OpenRouter environment, arguments or configuration for one agent start. Each method
 * goes through choose(), which loads the settings and picks the model's entry, and then passes
 * both to the matching builder. No settings are kept between calls, so a change in the file takes
 * effect at the next start.
 */
#include "cli/daemon/launch/openrouter.h"

#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/openrouter/agents.h"
#include "core/paths.h"

namespace launch {
namespace {

// The settings of this start, and the entry of `model` in them.
struct Chosen {
  openrouter::Routing routing;
  std::optional<openrouter::Model> entry;

  // Points into this Chosen and is valid only while it lives; null when the settings have no entry
  // for the model.
  const openrouter::Model* model() const { return entry ? &*entry : nullptr; }
};

Result<Chosen> choose(std::string_view model) {
  Result<openrouter::OpenRouterSettings> settings = openrouter::load_settings(paths::settings_path());
  if (!settings) {
    vorod::log("OpenRouter session refused: settings.json: " + settings.error().text());
    return Error(i18n::translate(
        "The OpenRouter settings in settings.json cannot be read: %{reason}. Fix them in Settings › Code with OpenRouter.",
        {{"reason", settings.error().text()}}));
  }
  Chosen out{settings->routing, std::nullopt};
  // The entry is copied because find_model returns a pointer, and the settings it searched end
  // with this function. A model without an entry is no error: the builders then get null.
  if (const openrouter::Model* entry = openrouter::find_model(*settings, model)) out.entry = *entry;
  return out;
}

}  // namespace

Result<runner::Env> SettingsOpenRouter::claude_env(std::string_view model, std::string_view session_uuid) const {
  Result<Chosen> c = choose(model);
  if (!c) return std::move(c).error();
  return openrouter::claude_env(model, c->model(), c->routing, session_uuid);
}

Result<std::vector<std::string>> SettingsOpenRouter::codex_args(std::string_view program, std::string_view model,
                                                                std::string_view session_uuid) const {
  Result<Chosen> c = choose(model);
  if (!c) return std::move(c).error();
  return openrouter::codex_args(std::string(program), model, c->model(), c->routing, session_uuid);
}

Result<std::string> SettingsOpenRouter::opencode_config(std::string_view model) const {
  Result<Chosen> c = choose(model);
  if (!c) return std::move(c).error();
  return openrouter::opencode_config(model, c->model(), c->routing);
}

const OpenRouter& settings_openrouter() {
  // Holds no state of its own, so one instance serves all callers.
  static const SettingsOpenRouter kOpenRouter;
  return kOpenRouter;
}

}  // namespace launch
