#include "core/logins/masks.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/utf8.h"
#include "core/vault/index.h"
#include "core/vault/state.h"

namespace logins {
namespace {

std::string string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool looks_random(std::string_view value) {
  if (value.size() < 16) return false;
  bool lower = false, upper = false, digit = false, other = false;
  for (char c : value) {
    if (c >= 'a' && c <= 'z') {
      lower = true;
    } else if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      other = true;
    }
  }
  return int{lower} + int{upper} + int{digit} + int{other} >= 3;
}

bool session_name(const std::string& lowered) {
  for (const char* word : {"sess", "auth", "token", "sid", "jwt", "refresh", "access"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// Every string under a key "access_token" or "refresh_token", at any depth.
void tokens_in(const Json& value, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if ((it.key() == "access_token" || it.key() == "refresh_token") && it->is_string()) {
        out.push_back(it->get<std::string>());
      } else {
        tokens_in(*it, out);
      }
    }
  } else if (value.is_array()) {
    for (const Json& item : value) tokens_in(item, out);
  }
}

struct Published {
  std::mutex mu;
  std::map<std::string, std::vector<std::string>> by_label;  // guarded by mu
};

Published& published() {
  static Published* the = new Published;  // used by threads that outlive static destruction
  return *the;
}

}  // namespace

std::string mask_label(std::string_view project_key, std::string_view id) {
  return "login:" + std::string(project_key) + ":" + std::string(id);
}

std::vector<std::string> mask_values(const Stowed& stowed) {
  std::vector<std::string> out;
  for (const Json& cookie : stowed.jar.cookies) {
    if (!cookie.is_object()) continue;
    std::string name = string_member(cookie, "name");
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string value = string_member(cookie, "value");
    auto http_only = cookie.find("httpOnly");
    const bool candidate = (http_only != cookie.end() && *http_only == true) || session_name(name) || looks_random(value);
    if (candidate && utf8::count(value) >= 6) out.push_back(value);
  }
  for (const auto& [origin, items] : stowed.jar.storage) {
    for (const auto& [key, value] : items) {
      if (value.starts_with("eyJ")) {
        out.push_back(value);
      } else if (value.find("access_token") != std::string::npos || value.find("refresh_token") != std::string::npos) {
        const Json parsed = Json::parse(value, nullptr, false);
        if (!parsed.is_discarded()) tokens_in(parsed, out);
      }
    }
  }
  std::erase_if(out, [](const std::string& v) { return utf8::count(v) < 6; });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void set_mask_values(const std::string& label, std::vector<std::string> values) {
  Published& p = published();
  {
    std::lock_guard lock(p.mu);
    auto it = p.by_label.find(label);
    if (values.empty()) {
      if (it == p.by_label.end()) return;
      p.by_label.erase(it);
    } else {
      if (it != p.by_label.end() && it->second == values) return;
      p.by_label[label] = values;
    }
  }
  // The masking is rebuilt outside the lock, under the vault's, from the
  // label's list as it stands then: of two publishers that overtake each
  // other the index keeps the later list, never a withdrawn or replaced one.
  std::lock_guard vault_lock(vault::vault_mutex());
  std::vector<std::string> latest;
  {
    std::lock_guard lock(p.mu);
    if (auto it = p.by_label.find(label); it != p.by_label.end()) latest = it->second;
  }
  vault::set_extra_values_locked(label, std::move(latest));
}

}  // namespace logins
