#include "core/market/catalogue.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/central/json_strict.h"
#include "core/http/address.h"
#include "core/market/consent.h"
#include "core/versioned.h"

namespace market {
namespace {

using json_strict::Value;
using Type = Value::Type;

// Walks the parsed text; the first fault clears `ok`, and the caller then
// throws the whole result away, so what the walk builds after it does not matter.
class Reader {
 public:
  bool ok = true;

  // The members of a record object, each key at most once; unknown keys ignored.
  class Record {
   public:
    Record(Reader& r, const Value& object) : object_(object) {
      if (!object.is(Type::Object)) r.ok = false;
      for (std::size_t i = 0; i < object.members.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (object.members[j].key == object.members[i].key) r.ok = false;
        }
      }
    }
    // The value, null included; nullptr when the key is absent.
    const Value* raw(std::string_view key) const { return object_.find(key); }
    // The value; nullptr when absent or null.
    const Value* get(std::string_view key) const {
      const Value* v = raw(key);
      return v && !v->is(Type::Null) ? v : nullptr;
    }

   private:
    const Value& object_;
  };

  const Value& need(const Record& r, std::string_view key) {
    static const Value missing;
    const Value* v = r.get(key);
    if (!v) ok = false;
    return v ? *v : missing;
  }

  std::string text(const Value& v) {
    if (!v.is(Type::String)) ok = false;
    return v.text;
  }

  bool boolean(const Value& v) {
    if (!v.is(Type::Bool)) ok = false;
    return v.boolean;
  }

  std::uint32_t u32(const Value& v) {
    std::uint32_t n = 0;
    const char* end = v.text.data() + v.text.size();
    const auto [at, ec] = std::from_chars(v.text.data(), end, n);
    if (!v.is(Type::Number) || ec != std::errc() || at != end) ok = false;
    return n;
  }

  std::optional<std::string> optional_text(const Record& r, std::string_view key) {
    const Value* v = r.get(key);
    return v ? std::optional<std::string>(text(*v)) : std::nullopt;
  }

  std::optional<bool> optional_bool(const Record& r, std::string_view key) {
    const Value* v = r.get(key);
    return v ? std::optional<bool>(boolean(*v)) : std::nullopt;
  }

  // A list key that must be an array whenever it is present, null included.
  const Value* list(const Record& r, std::string_view key) {
    const Value* v = r.raw(key);
    if (v && !v->is(Type::Array)) ok = false;
    return v;
  }

  std::vector<std::string> texts(const Record& r, std::string_view key) {
    std::vector<std::string> out;
    if (const Value* v = list(r, key)) {
      for (const Value& item : v->items) out.push_back(text(item));
    }
    return out;
  }

  CuratedPackage package_of(const Value& v) {
    const Record r(*this, v);
    CuratedPackage p;
    p.registry_type = text(need(r, "registry_type"));
    p.identifier = text(need(r, "identifier"));
    p.version = optional_text(r, "version");
    p.args = texts(r, "args");
    if (const Value* env = r.raw("env")) {
      if (!env->is(Type::Object)) ok = false;
      for (const Value::Member& m : env->members) {
        std::string value = text(m.value);
        auto same = std::find_if(p.env.begin(), p.env.end(), [&](const auto& kv) { return kv.first == m.key; });
        if (same != p.env.end()) same->second = std::move(value);
        else p.env.emplace_back(m.key, std::move(value));
      }
      std::sort(p.env.begin(), p.env.end());
    }
    return p;
  }

  CuratedInput input_of(const Value& v) {
    const Record r(*this, v);
    CuratedInput in;
    in.key = text(need(r, "key"));
    in.label = text(need(r, "label"));
    in.required = optional_bool(r, "required");
    in.hint = optional_text(r, "hint");
    in.template_ = optional_text(r, "template");
    in.secret = optional_bool(r, "secret");
    return in;
  }

  ToolInfo tool_of(const Value& v) {
    const Record r(*this, v);
    ToolInfo tool;
    tool.name = text(need(r, "name"));
    if (const Value* h = r.get("hints")) {
      const Record hints(*this, *h);
      tool.hints = Hints{boolean(need(hints, "read_only")), boolean(need(hints, "destructive")),
                         boolean(need(hints, "open_world"))};
    }
    return tool;
  }

  Kind kind_of(const std::string& name) {
    const auto names = voro_json_names(Kind{});
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<Kind>(i);
    }
    ok = false;
    return Kind::Mcp;
  }

  Curated item_of(const Value& v) {
    const Record r(*this, v);
    Curated c;
    c.id = text(need(r, "id"));
    c.kind = kind_of(text(need(r, "kind")));
    c.name = text(need(r, "name"));
    c.blurb = text(need(r, "blurb"));
    c.category = optional_text(r, "category");
    c.publisher = optional_text(r, "publisher");
    c.registry = optional_text(r, "registry");
    c.version = optional_text(r, "version");
    c.updated_at = optional_text(r, "updated_at");
    c.icon = optional_text(r, "icon");
    c.prefer = optional_text(r, "prefer");
    c.remote = optional_text(r, "remote");
    if (const Value* p = r.get("package")) c.package = package_of(*p);
    c.detect = texts(r, "detect");
    if (const Value* inputs = list(r, "inputs")) {
      for (const Value& item : inputs->items) c.inputs.push_back(input_of(item));
    }
    if (const Value* o = r.get("oauth")) c.oauth = oauth_of(*o);
    if (const Value* t = r.get("tools")) {
      if (!t->is(Type::Array)) ok = false;
      c.tools.emplace();
      for (const Value& item : t->items) c.tools->push_back(tool_of(item));
    }
    if (const Value* t = r.get("tokens")) c.tokens = u32(*t);
    c.repository = optional_text(r, "repository");
    c.website = optional_text(r, "website");
    c.url = optional_text(r, "url");
    c.sha256 = optional_text(r, "sha256");
    c.prompt = optional_text(r, "prompt");
    return c;
  }

  // A free-form value; only a text "client_id" of an object means anything,
  // the later of two such keys winning.
  static CuratedOAuth oauth_of(const Value& v) {
    CuratedOAuth out;
    if (!v.is(Type::Object)) return out;
    for (const Value::Member& m : v.members) {
      if (m.key != "client_id") continue;
      out.client_id = m.value.is(Type::String) ? std::optional<std::string>(m.value.text) : std::nullopt;
    }
    return out;
  }
};

}  // namespace

std::vector<Curated> read_catalogue(std::string_view catalogue) {
  const json_strict::Parsed parsed = json_strict::read(catalogue);
  if (parsed.error) return {};
  Reader reader;
  const Reader::Record top(reader, parsed.value);
  reader.u32(reader.need(top, "version"));
  const Value& items = reader.need(top, "items");
  if (!items.is(Type::Array)) return {};
  std::vector<Curated> out;
  out.reserve(items.items.size());
  for (const Value& item : items.items) {
    out.push_back(reader.item_of(item));
    if (!reader.ok) return {};
  }
  return reader.ok ? out : std::vector<Curated>{};
}

bool only_local_addresses(const std::vector<Curated>& items) {
  auto local = [](const std::optional<std::string>& address) {
    if (!address) return true;
    const auto parsed = http_address::parse(*address);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && is_loopback_authority(parsed->host);
  };
  return std::all_of(items.begin(), items.end(), [&](const Curated& item) {
    return local(item.remote) && local(item.icon) && local(item.url) && local(item.repository) && local(item.website);
  });
}

std::vector<Curated> curated() {
  if (const char* file = std::getenv("VORO_STORE_CATALOGUE"); file && *file) {
    auto text = versioned::read_file(file);
    if (text && *text) {
      std::vector<Curated> items = read_catalogue(**text);
      if (!items.empty() && only_local_addresses(items)) return items;
    }
  }
  return read_catalogue(catalogue_text());
}

const Curated* find_curated(const std::vector<Curated>& items, std::string_view id) {
  for (const Curated& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

}  // namespace market
