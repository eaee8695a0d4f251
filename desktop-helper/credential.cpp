#include "desktop-helper/credential.h"

#include <nlohmann/json.hpp>

#include "desktop-helper/input.h"
#include "desktop-helper/openrouter.h"
#include "desktop-helper/platform/network.h"
#include "desktop-helper/secrets.h"

std::map<std::string, std::string> AIEndpoint::headers(const std::string& feature) const {
  std::map<std::string, std::string> out = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  if (client) {
    out["X-Voro-Client"] = *client;
    out["X-Voro-Feature"] = feature;
  } else {
    out["X-Title"] = "Voro";
  }
  return out;
}

std::optional<std::string> AIEndpoint::cloud_url(const std::string& base) {
  std::size_t start = base.find_first_not_of('/');
  if (start == std::string::npos) return std::nullopt;
  std::size_t end = base.find_last_not_of('/');
  std::string url = base.substr(start, end - start + 1) + "/v1/ai/";
  std::string scheme;
  std::string host;
  if (!network::parse_url(url, &scheme, &host)) return std::nullopt;
  if (scheme == "https") return url;
  if (scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "::1")) return url;
  return std::nullopt;
}

AIEndpoint AIEndpoint::open_router(const std::string& key) { return AIEndpoint{openrouter::base(), key, std::nullopt}; }

namespace credentials {

using helper::Json;

std::optional<Credential> parse(const std::optional<Json>& line) {
  if (!line || !line->is_object() || line->empty()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = line->find(key);
    if (it == line->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (text("t") != "auth") return std::nullopt;
  std::optional<std::string> mode = text("mode");
  if (mode == "own") return credential::Own{};
  if (mode == "none") return credential::DeviceOnly{};
  if (mode != "cloud") return std::nullopt;
  std::optional<std::string> base = text("base");
  if (!base || !AIEndpoint::cloud_url(*base)) return std::nullopt;
  std::optional<std::string> token = text("token");
  if (!token || token->empty()) return std::nullopt;
  return credential::Cloud{*base, *token, text("client").value_or(kDefaultClient)};
}

Credential read() {
  std::optional<std::string> line = input::read_line();
  if (!line) return credential::Own{};
  std::optional<Credential> parsed = parse(helper::json_text::object(*line));
  if (!parsed) {
    helper::out::error("Entrada inválida: a primeira linha deve ser a credencial {\"t\":\"auth\",…}.");
    helper::finish(64);
  }
  return *parsed;
}

std::optional<AIEndpoint> endpoint(const Credential& credential) {
  if (std::holds_alternative<credential::Own>(credential)) {
    std::optional<std::string> key = APIKey::openrouter().resolve();
    if (!key) return std::nullopt;
    return AIEndpoint::open_router(*key);
  }
  if (const auto* cloud = std::get_if<credential::Cloud>(&credential)) {
    std::optional<std::string> base = AIEndpoint::cloud_url(cloud->base);
    if (!base) return std::nullopt;
    return AIEndpoint{*base, cloud->token, cloud->client};
  }
  return std::nullopt;
}

}  // namespace credentials
