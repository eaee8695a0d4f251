// The on-device model on Linux: there is none, so its status is "unknown"
// unless the test fixture scripts one under "local":
//   {"status": word, "languages": ["pt", ...], "reply": text,
//    "failure": "context" | "guardrail" | "language" | other text}
// A scripted "available" model without "pt" among its languages reports
// "no-language", as a real one would.
#include "desktop-helper/platform/local_model.h"

#include <nlohmann/json.hpp>

#include "desktop-helper/fixture.h"

namespace local_model {
namespace {

std::optional<helper::Json> scripted() {
  std::optional<helper::Json> local = fixture::section("local");
  if (!local || !local->is_object()) return std::nullopt;
  return local;
}

}  // namespace

std::string status() {
  std::optional<helper::Json> local = scripted();
  if (!local) return "unknown";
  std::string word = local->value("status", std::string("unknown"));
  if (word != "available") return word;
  auto languages = local->find("languages");
  if (languages == local->end() || !languages->is_array()) return "available";
  for (const helper::Json& code : *languages) {
    if (code.is_string() && code.get<std::string>() == "pt") return "available";
  }
  return "no-language";
}

std::variant<std::string, GenerationError> respond(const std::string&, const std::string&, std::int64_t, double) {
  std::optional<helper::Json> local = scripted();
  if (!local) return GenerationError{GenerationError::Kind::Other, "não há modelo neste sistema"};
  if (auto failure = local->find("failure"); failure != local->end() && failure->is_string()) {
    const std::string kind = failure->get<std::string>();
    if (kind == "context") return GenerationError{GenerationError::Kind::ContextWindow, {}};
    if (kind == "guardrail") return GenerationError{GenerationError::Kind::Guardrail, {}};
    if (kind == "language") return GenerationError{GenerationError::Kind::Language, {}};
    return GenerationError{GenerationError::Kind::Other, kind};
  }
  return local->value("reply", std::string());
}

}  // namespace local_model
