// desktop-helper/credential.h: which model access a run has, as the first
// input line says: the cloud's model proxy with the account's token, the
// user's own OpenRouter key, or none; and the endpoint and headers it gives.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "desktop-helper/out.h"

// The client name a cloud credential without one gets.
inline constexpr const char* kDefaultClient = "linux/1.0.0";

struct AIEndpoint {
  std::string base;  // ends with "/"; request paths are appended
  std::string token;
  std::optional<std::string> client;  // the cloud only

  bool cloud() const { return client.has_value(); }
  // "Voro Cloud" or "OpenRouter", as messages name it.
  std::string name() const { return cloud() ? "Voro Cloud" : "OpenRouter"; }
  // Header name to value for a request made by `feature`.
  std::map<std::string, std::string> headers(const std::string& feature) const;
  bool operator==(const AIEndpoint&) const = default;

  // The cloud proxy's base for a cloud address ("/v1/ai/" appended); none
  // unless https, or http to this machine.
  static std::optional<std::string> cloud_url(const std::string& base);
  static AIEndpoint open_router(const std::string& key);
};

namespace credential {

struct Cloud {
  std::string base;  // as given
  std::string token;
  std::string client;
  bool operator==(const Cloud&) const = default;
};
struct Own {
  bool operator==(const Own&) const = default;
};
struct DeviceOnly {
  bool operator==(const DeviceOnly&) const = default;
};

}  // namespace credential

using Credential = std::variant<credential::Cloud, credential::Own, credential::DeviceOnly>;

namespace credentials {
std::optional<Credential> parse(const std::optional<helper::Json>& line);
// Reads the first input line: the end of input means Own; a bad line writes
// the error line and ends the process with 64.
Credential read();
std::optional<AIEndpoint> endpoint(const Credential& credential);
}  // namespace credentials
