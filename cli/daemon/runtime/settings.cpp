/*
 * Reads single values from the settings file and sorts out a damaged one. The typed getters each
 * parse the whole file again through document() and check the type before converting, so a wrong
 * value gives the fallback instead of an exception. default_agent builds on text() and on the
 * installed_agent hook, which is empty until someone assigns it.
 */
#include "cli/daemon/runtime/settings.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/versioned.h"

namespace settings {

namespace {

// The top-level object of settings.json; null when it cannot be read or is
// no object. A half-written file fails to parse here and counts as none.
nlohmann::json document() {
  std::optional<std::string> text = versioned::read_bytes_or_none(paths::settings_path());
  if (!text) return nullptr;
  // With exceptions off, a parse error yields a discarded value, which the object test below also
  // rejects.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return nullptr;
  return doc;
}

}  // namespace

std::optional<std::string> set_aside_damaged() {
  const std::filesystem::path file = paths::settings_path();
  Result<std::optional<std::string>> text = versioned::read_file(file);
  std::string reason;
  if (!text) {
    reason = text.error().text();
  } else if (!*text) {
    // A missing file is no damage, so nothing is moved.
    return std::nullopt;
  } else {
    Result<nlohmann::ordered_json> doc = json::parse(**text);
    if (!doc) {
      reason = doc.error().text();
    } else if (!doc->is_object()) {
      reason = "it holds no JSON object";
    } else {
      return std::nullopt;
    }
  }
  return versioned::put_aside(file, reason) + "; the defaults serve";
}

bool flag(std::string_view key, bool fallback) {
  nlohmann::json doc = document();
  if (!doc.is_object()) return fallback;
  auto it = doc.find(std::string(key));
  if (it == doc.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

std::optional<std::string> text(std::string_view key) {
  nlohmann::json doc = document();
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(std::string(key));
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::uint64_t number(std::string_view key, std::uint64_t fallback) {
  nlohmann::json doc = document();
  if (!doc.is_object()) return fallback;
  auto it = doc.find(std::string(key));
  // The type test lets 3 through but refuses -3 and 3.0.
  if (it == doc.end() || !it->is_number_unsigned()) return fallback;
  return it->get<std::uint64_t>();
}

std::function<std::optional<proto::AgentKind>()>& installed_agent() {
  static std::function<std::optional<proto::AgentKind>()> ask;
  return ask;
}

proto::AgentKind default_agent() {
  std::optional<std::string> named = text("default_agent");
  if (!named) {
    // The hook is asked only when the setting is absent; an empty hook would throw if called,
    // hence the test.
    const auto& ask = installed_agent();
    std::optional<proto::AgentKind> installed = ask ? ask() : std::nullopt;
    return installed.value_or(proto::AgentKind::Claude);
  }
  Result<proto::AgentKind> kind = proto::from_json<proto::AgentKind>(nlohmann::ordered_json(*named));
  // A name that is set but unusable goes straight to Claude without asking for the installed
  // agent.
  if (!kind || *kind == proto::AgentKind::Shell || *kind == proto::AgentKind::Custom) return proto::AgentKind::Claude;
  return *kind;
}

}  // namespace settings
