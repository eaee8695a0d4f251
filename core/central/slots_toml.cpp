// The string values of a TOML text with the byte range of each literal, and
// the outline the validator reads, both through the one TOML adapter.
#include <algorithm>

#include "core/central/slots.h"
#include "core/toml.h"

namespace secret {
namespace {

using toml_read::Entry;
using toml_read::Kind;
using toml_read::Value;

struct Walker {
  std::vector<std::string> path;
  std::vector<TomlString> out;

  void node(const Value& v) {
    if (v.kind == Kind::Table) {
      for (const Entry& e : v.entries) {
        path.push_back(e.key);
        node(e.value);
        path.pop_back();
      }
    } else if (v.kind == Kind::Array) {
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        path.push_back(std::to_string(i));
        node(v.items[i]);
        path.pop_back();
      }
    } else if (v.kind == Kind::String && v.span.end > v.span.begin) {
      out.push_back({path, v.span.begin, v.span.end, v.text});
    }
  }
};

}  // namespace

Result<std::vector<TomlString>> toml_strings(std::string_view text) {
  toml_read::Document doc = toml_read::read(text);
  if (!doc.root) return Error(std::move(doc.error.description));
  Walker walker;
  walker.node(*doc.root);
  // Later headers can reopen earlier tables; the document order is the byte order.
  std::stable_sort(walker.out.begin(), walker.out.end(),
                   [](const TomlString& a, const TomlString& b) { return a.start < b.start; });
  return std::move(walker.out);
}

TomlOutline toml_outline(std::string_view text) {
  TomlOutline out;
  toml_read::Document doc = toml_read::read(text);
  if (!doc.root) {
    out.error = TomlOutline::Error{std::move(doc.error.description), doc.error.offset};
    return out;
  }
  const Value& root = *doc.root;
  if (const Entry* servers = root.find("mcp_servers"); servers != nullptr && servers->value.kind == Kind::Table) {
    out.has_servers = true;
    out.servers_at = servers->value.span.begin;
    for (const Entry& e : servers->value.entries) {
      if (e.value.kind != Kind::Table) continue;
      out.servers.push_back(
          {e.key, e.value.span.begin, e.value.find("command") != nullptr || e.value.find("url") != nullptr});
    }
  }
  for (const Entry& e : root.entries) {
    if (e.value.kind == Kind::String) out.root_strings.emplace_back(e.key, e.value.text);
  }
  return out;
}

}  // namespace secret
