#include "core/logins/records.h"

#include <algorithm>
#include <stdexcept>

#include "core/browser_guard/url.h"
#include "core/central/unicode.h"
#include "core/json.h"
#include "core/proto/text.h"
#include "core/saved_json.h"
#include "core/utf8.h"

namespace logins {
namespace {

using saved_json::boolean;
using saved_json::fail;
using saved_json::optional_member;
using saved_json::text;

void expect_object(const Json& value, const char* record) {
  if (!value.is_object()) fail(std::string("invalid type: expected struct ") + record);
}

const Json& member(const Json& object, const char* key) { return saved_json::member(object, key, ""); }

std::vector<std::string> texts(const Json& value, const char* key) {
  if (!value.is_array()) fail(std::string("invalid type for `") + key + "`: expected a sequence");
  return saved_json::texts(&value, key);
}

bool boolean(const Json* value, const char* key) { return saved_json::boolean(value, key, false); }

std::optional<std::string> optional_text(const Json& object, const char* key) {
  const Json* value = optional_member(object, key);
  if (!value) return std::nullopt;
  return text(*value, key);
}

Entry read_entry(const Json& value) {
  expect_object(value, "Entry");
  Entry e;
  e.id = text(member(value, "id"), "id");
  e.name = text(member(value, "name"), "name");
  e.sites = texts(member(value, "sites"), "sites");
  const Json& at = member(value, "updated_at");
  if (!at.is_number_unsigned() && !(at.is_number_integer() && at.get<std::int64_t>() >= 0)) {
    fail("invalid type for `updated_at`: expected an unsigned integer");
  }
  e.updated_at = at.get<std::uint64_t>();
  e.default_ = boolean(optional_member(value, "default"), "default");
  return e;
}

Jar read_jar(const Json& value) {
  expect_object(value, "Jar");
  Jar jar;
  const Json& cookies = member(value, "cookies");
  if (!cookies.is_array()) fail("invalid type for `cookies`: expected a sequence");
  for (const Json& c : cookies) {
    if (!c.is_object()) fail("invalid type for `cookies`: expected a map");
    jar.cookies.push_back(c);
  }
  const Json& storage = member(value, "storage");
  if (!storage.is_object()) fail("invalid type for `storage`: expected a map");
  for (const auto& [origin, items] : storage.items()) {
    if (!items.is_array()) fail("invalid type for `storage`: expected a sequence");
    auto& out = jar.storage[origin];
    for (const Json& pair : items) {
      if (!pair.is_array() || pair.size() != 2) fail("invalid type for `storage`: expected a pair");
      out.emplace_back(text(pair[0], "storage"), text(pair[1], "storage"));
    }
  }
  return jar;
}

Json jar_json(const Jar& jar) {
  Json out = Json::object();
  out["cookies"] = Json(jar.cookies);
  Json storage = Json::object();
  for (const auto& [origin, items] : jar.storage) {
    Json pairs = Json::array();
    for (const auto& [k, v] : items) pairs.push_back(Json::array({k, v}));
    storage[origin] = std::move(pairs);
  }
  out["storage"] = std::move(storage);
  return out;
}

template <class T, class Body>
Result<T> read(std::string_view source, Body&& body) {
  Result<Json> value = json::parse(source);
  if (!value) return std::move(value).error();
  try {
    return body(*value);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// Whether every text in `value` is valid UTF-8 (the writer would otherwise
// replace bytes).
bool all_utf8(const Json& value) {
  if (value.is_string()) return utf8::valid(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [k, v] : value.items()) {
      if (!utf8::valid(k) || !all_utf8(v)) return false;
    }
  }
  if (value.is_array()) {
    for (const Json& v : value) {
      if (!all_utf8(v)) return false;
    }
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

Result<std::string> encode_meta(const Meta& meta) {
  const std::string project = meta.project.string();
  if (!utf8::valid(project)) return Error("path contains invalid UTF-8 characters");
  Json out = Json::object();
  out["project"] = project;
  Json list = Json::array();
  for (const Entry& e : meta.logins) {
    Json entry = Json::object();
    entry["id"] = e.id;
    entry["name"] = e.name;
    entry["sites"] = e.sites;
    entry["updated_at"] = e.updated_at;
    entry["default"] = e.default_;
    list.push_back(std::move(entry));
  }
  out["logins"] = std::move(list);
  out["jar_moved"] = meta.jar_moved;
  if (!all_utf8(out)) return Error("invalid UTF-8 in a login's text");
  return json::dump(out, json::Layout::Indented);
}

Result<Meta> decode_meta(std::string_view source) {
  return read<Meta>(source, [](const Json& value) {
    expect_object(value, "Meta");
    Meta meta;
    meta.project = text(member(value, "project"), "project");
    if (const Json* list = optional_member(value, "logins")) {
      if (!list->is_array()) fail("invalid type for `logins`: expected a sequence");
      for (const Json& e : *list) meta.logins.push_back(read_entry(e));
    }
    meta.jar_moved = boolean(optional_member(value, "jar_moved"), "jar_moved");
    return meta;
  });
}

Result<std::string> encode_stowed(const Stowed& stowed) {
  Json out = Json::object();
  out["jar"] = jar_json(stowed.jar);
  out["app_host"] = stowed.app_host ? Json(*stowed.app_host) : Json();
  out["app_origin"] = stowed.app_origin ? Json(*stowed.app_origin) : Json();
  if (!all_utf8(out)) return Error("invalid UTF-8 in a login's text");
  return json::dump(out, json::Layout::Compact);
}

Result<Stowed> decode_stowed(std::string_view source) {
  return read<Stowed>(source, [](const Json& value) {
    expect_object(value, "Stowed");
    Stowed s;
    s.jar = read_jar(member(value, "jar"));
    s.app_host = optional_text(value, "app_host");
    s.app_origin = optional_text(value, "app_origin");
    return s;
  });
}

bool same_name(std::string_view a, std::string_view b) {
  return central::uc::lower(proto::trim(a)) == central::uc::lower(proto::trim(b));
}

std::string normalize_name(std::string_view name) {
  std::string out;
  for (std::string_view word : proto::split_on_space(name)) {
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string cookie_domain(const Json& cookie) {
  auto it = cookie.find("domain");
  if (it == cookie.end() || !it->is_string()) return "";
  std::string_view domain = it->get_ref<const std::string&>();
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return central::uc::ascii_lower(domain);
}

std::tuple<std::string, std::string, std::string> cookie_identity(const Json& cookie) {
  const auto field = [&](const char* key) {
    auto it = cookie.find(key);
    return it != cookie.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return {field("name"), cookie_domain(cookie), field("path")};
}

bool is_app_host(std::string_view host) {
  constexpr std::string_view kPortals = ".voro.localhost";
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" ||
         (host.size() >= kPortals.size() && ends_with(host, kPortals));
}

std::string host_of(std::string_view address) { return classify_url(address).host; }

bool cookie_in_sites(const Json& cookie, const std::vector<std::string>& sites,
                     const std::optional<std::string>& app_host) {
  const std::string domain = cookie_domain(cookie);
  if (is_app_host(domain)) return app_host.has_value();
  const std::string site = browser_guard::base_domain(domain);
  return std::find(sites.begin(), sites.end(), site) != sites.end();
}

Stowed stow(const Jar& jar) {
  Stowed out;
  for (const Json& cookie : jar.cookies) {
    const std::string domain = cookie_domain(cookie);
    if (!is_app_host(domain)) {
      out.jar.cookies.push_back(cookie);
      continue;
    }
    if (!out.app_host) out.app_host = domain;
    Json changed = cookie;
    changed["domain"] = std::string(kAppPlaceholder);
    out.jar.cookies.push_back(std::move(changed));
  }
  for (const auto& [origin, items] : jar.storage) {  // byte order
    if (!is_app_host(host_of(origin))) {
      auto& list = out.jar.storage[origin];
      list.insert(list.end(), items.begin(), items.end());
      continue;
    }
    if (!out.app_origin) out.app_origin = origin;
    auto& list = out.jar.storage[std::string(kAppPlaceholder)];
    list.insert(list.end(), items.begin(), items.end());
  }
  return out;
}

Stowed merge(const Stowed& stored, const Stowed& fresh) {
  Stowed out = stored;
  for (const Json& cookie : fresh.jar.cookies) {
    const auto identity = cookie_identity(cookie);
    std::erase_if(out.jar.cookies, [&](const Json& c) { return cookie_identity(c) == identity; });
    out.jar.cookies.push_back(cookie);
  }
  for (const auto& [origin, items] : fresh.jar.storage) out.jar.storage[origin] = items;
  if (fresh.app_host) out.app_host = fresh.app_host;
  if (fresh.app_origin) out.app_origin = fresh.app_origin;
  return out;
}

}  // namespace logins
