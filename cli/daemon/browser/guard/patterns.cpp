/*
 * Builds the parameters of two DevTools commands that work differently: patterns for Fetch.enable
 * pause a request until the guard answers, while those for Network.setBlockedURLs are enforced by
 * the browser alone. The pause list grows with the tab's state, from documents only up to every
 * request. In the block list the order carries the meaning, because the first pattern that matches
 * decides.
 */
#include "cli/daemon/browser/guard/patterns.h"

#include <array>
#include <string_view>

#include "cli/daemon/browser/guard/control_ports.h"

namespace guard {
namespace {

using Json = nlohmann::ordered_json;

// The address forms of this computer and of private networks that a wide
// tab pauses whatever the request's type.
constexpr std::array<std::string_view, 14> kLocalForms = {
    "*://localhost*", "*://*.localhost*", "*://127.*",    "*://0.*",      "*://[::1]*",  "*://[::]*",
    "*://[::ffff:*",  "*://10.*",         "*://192.168.*", "*://172.*",    "*://169.254.*", "*://[fc*",
    "*://[fd*",       "*://[fe80*"};

}  // namespace

std::vector<Json> port_patterns(const std::vector<std::uint16_t>& ports) {
  std::vector<Json> out;
  for (std::uint16_t port : ports) {
    Json p = Json::object();
    p["urlPattern"] = "*://*:" + std::to_string(port) + "/*";
    p["requestStage"] = "Request";
    out.push_back(std::move(p));
  }
  return out;
}

// Fetch.enable replaces the earlier patterns rather than adding to them, so the full list is built
// each time.
Json page_patterns(bool wide, bool forced, bool everything) {
  Json patterns = Json::array();
  const auto add = [&](std::string_view url, const char* type) {
    Json p = Json::object();
    p["urlPattern"] = url;
    if (type) p["resourceType"] = type;
    p["requestStage"] = "Request";
    patterns.push_back(std::move(p));
  };
  if (everything) {
    add("*", nullptr);
  } else {
    add("*", "Document");
    if (wide || forced) {
      add("*", "XHR");
      add("*", "Fetch");
    }
    if (wide) {
      for (std::string_view form : kLocalForms) add(form, nullptr);
    }
  }
  Json params = Json::object();
  params["patterns"] = std::move(patterns);
  return params;
}

std::vector<Json> port_block_patterns(const std::vector<std::uint16_t>& ports) {
  std::vector<Json> out;
  for (std::uint16_t port : ports) {
    Json p = Json::object();
    p["urlPattern"] = "*://*:" + std::to_string(port) + "/*";
    p["block"] = true;
    out.push_back(std::move(p));
  }
  return out;
}

void host_allow_patterns(const std::vector<std::string>& hosts, std::vector<Json>& patterns) {
  for (const std::string& host : hosts) {
    // These characters would upset the host part of the pattern. In narrowing_params a skipped
    // host is left to the final block-all entry.
    if (host.empty() || host.find_first_of("/[\\]:") != std::string::npos) continue;
    Json p = Json::object();
    p["urlPattern"] = "*://" + host + ":*/*";
    p["block"] = false;
    patterns.push_back(std::move(p));
  }
}

Json narrowing_params(const std::vector<std::string>& hosts) {
  std::vector<Json> patterns = port_block_patterns(browser_ports());
  host_allow_patterns(hosts, patterns);
  Json last = Json::object();
  last["urlPattern"] = "*://*:*/*";
  last["block"] = true;
  patterns.push_back(std::move(last));
  Json params = Json::object();
  params["urlPatterns"] = patterns;
  return params;
}

}  // namespace guard
