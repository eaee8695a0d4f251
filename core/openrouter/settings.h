// core/openrouter/settings.h: the user's choices for agent sessions that run
// OpenRouter models, kept by the main desktop app under the key "openrouter"
// of settings.json: the models set up (with limits and providers per model)
// and one provider routing for every such session. These programs only read
// them, afresh at each session start.
//
// JSON form: a record is an object of the keys below (missing keys take their
// defaults, unknown keys are ignored, a repeated key counts with its last
// value) or an array of its values in field order (missing trailing values
// take their defaults). Integer fields take non-negative JSON integers only
// (no decimal point, no exponent); floating-point fields take any number; an
// optional field given as null is absent, and null anywhere else is an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace openrouter {

// How OpenRouter orders the providers of a model. JSON: "default", "price",
// "throughput", "latency", exactly.
enum class Sort { Default, Price, Throughput, Latency };

struct Model {
  std::string id;    // the OpenRouter model id, how a session's model finds its entry
  std::string name;  // shown by the app only
  std::uint64_t context = 0;  // context window in tokens; 0: unknown
  std::optional<std::uint64_t> max_output;
  double prompt = 0;      // prices and the reasoning flag: kept, not used here
  double completion = 0;
  std::optional<double> cache_read;
  bool reasoning = false;
  std::vector<std::string> prefer;  // providers to try first, in order
  std::vector<std::string> avoid;   // providers never to use
  bool only_preferred = false;      // use only the providers of `prefer`

  friend bool operator==(const Model&, const Model&) = default;
};

struct Routing {
  Sort sort = Sort::Default;
  bool allow_fallbacks = true;
  bool deny_data_collection = false;
  bool zdr = false;  // only providers with zero data retention
  std::optional<double> max_prompt;
  std::optional<double> max_completion;

  friend bool operator==(const Routing&, const Routing&) = default;
};

struct OpenRouterSettings {
  std::vector<Model> models;
  Routing routing;

  friend bool operator==(const OpenRouterSettings&, const OpenRouterSettings&) = default;
};

// The settings in the file at `path` (paths::settings_path()). A missing or
// empty file, a document that is not an object, and a missing or null
// "openrouter" key give the defaults. A file that cannot be read or is not
// JSON, and an "openrouter" value that does not read as settings, fail with
// the reason (translated, naming the key at fault, such as
// "openrouter.models[0].context must be a whole number of 0 or more"): the
// privacy choices it may hold are never dropped in silence.
Result<OpenRouterSettings> load_settings(const std::filesystem::path& path);

// The settings read from `text`, the whole settings document, by the rules
// of load_settings.
Result<OpenRouterSettings> read_settings(std::string_view text);

// The entry of `id`: the first model whose id equals it byte for byte.
const Model* find_model(const OpenRouterSettings& settings, std::string_view id);

}  // namespace openrouter
