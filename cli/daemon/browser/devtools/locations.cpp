/*
 * Turns positions in scripts served to an agent's page into files and lines on disk.
 * error_location takes a stack of frames and chain_location a component record; both hand script
 * positions to map_location, which finds the script's source map, looks the position up and passes
 * the source's name to resolve_source for a real file. Scripts and maps arrive through
 * fetch_resource, which drives the page's DevTools connection, and decoded maps sit in one
 * process-wide cache behind its own mutex. Failure at any step travels back as an empty optional,
 * so callers move on to the next frame or give no location. Lines and columns count from 0 on the
 * way into map_location and lines from 1 on the way out.
 */
#include "cli/daemon/browser/devtools/locations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "cli/daemon/browser/guard/control_ports.h"
#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/session/session.h"
#include "core/base64.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/connection.h"
#include "core/inspect/element_facts.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/sourcemap/sourcemap.h"
#include "core/utf8.h"

namespace devtools {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::size_t kScriptLimit = 33'554'432;  // 32 MiB
constexpr std::size_t kMapLimit = 20'971'520;     // 20 MiB
// Reaching this count empties the whole cache at the next insertion; no single entry is picked for
// eviction.
constexpr std::size_t kCacheEntries = 48;
constexpr std::chrono::seconds kLoadLimit{10};
constexpr std::chrono::seconds kReadLimit{30};

// (main frame, document, script address) → the decoded map, null for none.
using CacheKey = std::tuple<std::string, std::string, std::string>;
// A null pointer stored in maps is a real entry: it records that the script gave no usable map, so
// it is not fetched again under that key.
struct MapCache {
  std::mutex mu;
  std::map<CacheKey, std::shared_ptr<const sourcemap::SourceMap>> maps;
};
MapCache& cache() {
  // Allocated once and never deleted, so threads still running while the process exits cannot meet
  // a destroyed mutex or map.
  static MapCache* c = new MapCache;
  return *c;
}

// Copies of the tab's two identifiers, taken so that the registry's lock need not be held during
// DevTools commands.
struct PageFacts {
  std::string frame;
  std::string document;
};

// The record found by find_tab belongs to the registry and is only read under the lock; the
// strings are copied out before the lock is released. None when the agent or its tab is gone.
std::optional<PageFacts> page_facts(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return std::nullopt;
  const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
  if (!tab) return std::nullopt;
  return PageFacts{tab->target, tab->document};
}

// Header names are compared without regard to case, so "Content-Length" answers to
// "content-length". A matching entry whose value is not a string is passed over.
std::optional<std::string> header(const Json& headers, std::string_view name) {
  if (!headers.is_object()) return std::nullopt;
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    const std::string& key = it.key();
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      // The casts matter: std::tolower is undefined for negative values, which a plain char above
      // 127 can have.
      same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// A served script's address: http(s), on this computer, not a library's.
bool local_script(std::string_view url) {
  return url.starts_with("http") && guard::is_on_this_machine(url) && url.find("/node_modules/") == std::string_view::npos;
}

// Returns -1 for a character that is no hex digit; percent_decode relies on that to tell an escape
// from a plain "%".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a "%" followed by two hex digits is decoded: "%7B" gives 7 * 16 + 11 = 123, "{". A
    // cut-off or malformed escape such as "%7" or "%zz" is kept literally.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The text of a "data:" map address; none when it has no "," or is not UTF-8.
std::optional<std::string> data_url_text(std::string_view url) {
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // The caller has already checked for the "data:" prefix, so 5 skips it and the comma cannot lie
  // before position 5. What remains is the media type with its parameters.
  const std::string_view head = url.substr(5, comma - 5);
  const std::string_view data = url.substr(comma + 1);
  std::string text;
  if (head.ends_with(";base64")) {
    Result<std::string> decoded = base64::decode(proto::trim(data));
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  } else {
    text = percent_decode(data);
  }
  // Sanitizing changes the text only if it held invalid sequences, so inequality means the data
  // was not UTF-8.
  if (utf8::sanitize(text) != text) return std::nullopt;
  return text;
}

// The address of the script's map, from its comment or its headers; none
// without one.
std::optional<std::string> map_address(const Resource& script) {
  // The comment in the script wins over the headers, and "SourceMap" over the older "X-SourceMap".
  if (std::optional<std::string_view> comment = sourcemap::mapping_url(script.text)) return std::string(*comment);
  if (std::optional<std::string> h = header(script.headers, "SourceMap")) return h;
  return header(script.headers, "X-SourceMap");
}

// The map text for the map address `map_url` of `script_url`.
std::optional<std::string> map_text(const browser::AgentPage& page, const std::string& script_url,
                                    const std::string& map_url) {
  std::optional<std::string> text;
  if (map_url.starts_with("data:")) {
    text = data_url_text(map_url);
  } else {
    std::string address;
    if (map_url.find("://") != std::string::npos) {
      address = map_url;
    } else if (map_url.starts_with("/")) {
      address = browser::origin(script_url) + map_url;
    } else {
      const std::string path = url_path(script_url);
      const std::size_t slash = path.rfind('/');
      address = browser::origin(script_url) + (slash == std::string::npos ? std::string() : path.substr(0, slash)) +
                "/" + map_url;
    }
    // The map's address comes from the script's own text or headers, so it is checked here before
    // the request: a script on this computer may name a map elsewhere.
    if (!address.starts_with("http") || !guard::is_on_this_machine(address)) return std::nullopt;
    std::optional<Resource> fetched = fetch_resource(page, address, kMapLimit);
    if (!fetched) return std::nullopt;
    text = std::move(fetched->text);
  }
  // Inline "data:" maps never pass through fetch_resource, so this is where the size limit reaches
  // them.
  if (text && text->size() > kMapLimit) return std::nullopt;
  return text;
}

// The script's decoded map: cached, else fetched and decoded (a script
// without a usable map is cached as none).
std::shared_ptr<const sourcemap::SourceMap> script_map(const browser::AgentPage& page, const PageFacts& facts,
                                                       const std::string& script_url, bool& known) {
  // The document is part of the key, so a map decoded for one document is not reused for another
  // that serves the same script address.
  const CacheKey key{facts.frame, facts.document, script_url};
  {
    MapCache& c = cache();
    // The lock ends with this block, before the fetch. Two threads may therefore both miss and
    // decode the same script; the later insertion replaces the earlier one, and shared ownership
    // keeps a map alive for whoever still holds it.
    std::lock_guard<std::mutex> lock(c.mu);
    if (auto it = c.maps.find(key); it != c.maps.end()) {
      known = true;
      return it->second;
    }
  }
  // Stays null if any step below fails, be it the fetch, the address, the text or the parse, and
  // is then cached as null.
  std::shared_ptr<const sourcemap::SourceMap> map;
  if (std::optional<Resource> script = fetch_resource(page, script_url, kScriptLimit)) {
    if (std::optional<std::string> address = map_address(*script)) {
      if (std::optional<std::string> text = map_text(page, script_url, *address)) {
        if (Result<sourcemap::SourceMap> parsed = sourcemap::parse(*text)) {
          map = std::make_shared<const sourcemap::SourceMap>(std::move(*parsed));
        }
      }
    }
  }
  MapCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  // Clearing drops only the cache's references; callers that are using a map keep theirs.
  if (c.maps.size() >= kCacheEntries) c.maps.clear();
  c.maps[key] = map;
  known = true;
  return map;
}

bool library(const std::string& relative) { return relative.find("node_modules") != std::string::npos; }

std::optional<std::uint64_t> unsigned_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // At most 18 digits are accepted, which always fit into 64 bits, so strtoull cannot overflow. A
  // "-" or any other non-digit gives none.
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::strtoull(std::string(s).c_str(), nullptr, 10);
}

// Whether `inner`, canonical, lies inside the canonical folder `outer`; its
// relative path when it does.
std::optional<std::string> inside(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing "/"
    if (i == inner.end() || *i != *o) return std::nullopt;
  }
  fs::path rest;
  for (; i != inner.end(); ++i) rest /= *i;
  if (rest.empty()) return std::nullopt;
  return rest.generic_string();
}

}  // namespace

std::string url_path(std::string_view url) {
  std::string_view s = url;
  if (const std::size_t scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return "";
  s.remove_prefix(slash);
  return std::string(s.substr(0, s.find_first_of("?#")));
}

std::optional<std::string> component_name(std::string_view function) {
  std::string_view name = function;
  while (name.ends_with('.')) name.remove_suffix(1);
  // Trailing dots are already gone here, so "Object.Header." still gives Header and not an empty
  // last part.
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  if (name.empty() || name.front() < 'A' || name.front() > 'Z') return std::nullopt;
  return std::string(name);
}

// Read from the live session at each call. None also when no daemon is running or the session's
// folder is empty.
std::optional<fs::path> agent_folder(const browser::AgentPage& page) {
  vorod::StateHandle state = browser::current_daemon();
  if (!state) return std::nullopt;
  vorod::SessionHandle session = vorod::session(*state, page.agent);
  if (!session) return std::nullopt;
  const std::string cwd = session->info().cwd;
  if (cwd.empty()) return std::nullopt;
  return fs::path(cwd);
}

std::optional<Resource> fetch_resource(const browser::AgentPage& page, const std::string& url, std::size_t limit) {
  // Refused before any lookup or command, so the control port is never loaded through the page.
  if (guard::is_control_port_url(url) || !page.connection) return std::nullopt;
  std::optional<PageFacts> facts = page_facts(page);
  if (!facts) return std::nullopt;
  Json params = Json::object();
  params["frameId"] = facts->frame;
  params["url"] = url;
  // Credentials are included so that a server behind a login answers as it does for the page, and
  // the browser's cache may supply the body.
  params["options"] = Json{{"disableCache", false}, {"includeCredentials", true}};
  Result<Json> loaded = cdp::cdp_request(page.connection, page.session, "Network.loadNetworkResource", params, kLoadLimit);
  if (!loaded || !loaded->is_object()) return std::nullopt;
  const Json resource = loaded->value("resource", Json::object());
  if (!resource.is_object() || resource.value("success", false) != true) return std::nullopt;
  const Json stream = resource.value("stream", Json());
  if (!stream.is_string()) return std::nullopt;
  const std::string handle = stream.get<std::string>();
  Resource out;
  out.headers = resource.value("headers", Json::object());
  // From here on the stream is open in the browser. Failures set this flag or leave the loop
  // instead of returning, so that control reaches IO.close below.
  bool ok = true;
  // An announced length above the limit spares the reading. A missing or unreadable length decides
  // nothing; the check inside the loop then guards the size.
  if (std::optional<std::string> length = header(out.headers, "content-length")) {
    if (std::optional<std::uint64_t> n = unsigned_number(proto::trim(*length)); n && *n > limit) ok = false;
  }
  std::string body;
  while (ok) {
    Result<Json> read = cdp::cdp_request(page.connection, page.session, "IO.read",
                                         Json{{"handle", handle}, {"size", 1'048'576}}, kReadLimit);
    if (!read || !read->is_object()) {
      ok = false;
      break;
    }
    const std::string data = read->value("data", std::string());
    // Each piece is encoded on its own, so it is decoded before being appended.
    if (read->value("base64Encoded", false) == true) {
      Result<std::string> decoded = base64::decode(data);
      if (!decoded) {
        ok = false;
        break;
      }
      body += *decoded;
    } else {
      body += data;
    }
    // Checked after each append, so the body can exceed the limit by no more than the last piece
    // before reading stops.
    if (body.size() > limit) {
      ok = false;
      break;
    }
    const Json eof = read->value("eof", Json());
    // An answer without a boolean "eof" counts as the end, so the loop cannot run on without a
    // stop signal.
    if (!eof.is_boolean() || eof.get<bool>()) break;
  }
  if (page.connection) (void)cdp::cdp_send(*page.connection, page.session, "IO.close", Json{{"handle", handle}});
  if (!ok) return std::nullopt;
  // Done on the whole body, because a piece may end in the middle of a multi-byte character and
  // sanitizing piece by piece would damage it.
  out.text = utf8::sanitize(body);
  return out;
}

std::optional<Source> resolve_source(const fs::path& root, std::string_view source, std::string_view script_url) {
  std::string src(source);
  if (src.starts_with("http://") || src.starts_with("https://")) src = url_path(src);
  std::error_code ec;
  // The root is made canonical first, since inside() compares components and a symbolic link in
  // the root would make real paths look foreign. A root that does not exist ends the search.
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path project = paths::project_root(base);
  std::string relative = src;
  while (relative.starts_with('/')) relative.erase(0, 1);
  std::string dir;
  const std::string script_path = url_path(script_url);
  if (const std::size_t slash = script_path.rfind('/'); slash != std::string::npos) dir = script_path.substr(0, slash);
  while (dir.starts_with('/')) dir.erase(0, 1);
  if (relative.empty()) return std::nullopt;
  std::vector<fs::path> candidates;
  if (src.starts_with('/')) candidates.emplace_back(src);
  candidates.push_back(base / relative);
  if (!dir.empty()) candidates.push_back(base / dir / relative);
  candidates.push_back(project / relative);
  if (!dir.empty()) candidates.push_back(project / dir / relative);
  for (const fs::path& given : candidates) {
    // An address's "assets/../src/a.ts" names src/a.ts whether or not the
    // served folder exists on disk.
    const fs::path candidate = given.lexically_normal();
    if (!fs::is_regular_file(candidate, ec)) continue;
    // Links are resolved before the containment test, so a link within the project that points
    // outside is judged by its target and skipped.
    const fs::path real = fs::canonical(candidate, ec);
    if (ec) continue;
    // The root is tried before the project, so a file in the agent's folder is shown relative to
    // that folder, and only files elsewhere in the project are shown relative to the project.
    if (std::optional<std::string> rel = inside(real, base)) return Source{real, *rel};
    if (std::optional<std::string> rel = inside(real, project)) return Source{real, *rel};
  }
  return std::nullopt;
}

std::optional<Location> map_location(const browser::AgentPage& page, const fs::path& root,
                                     const std::string& script_url, std::uint32_t line, std::uint32_t column) {
  // Treats the served script as the source itself: its address path is looked up on disk and the
  // position's own line is used. Fits only when there is no map.
  auto fallback = [&]() -> std::optional<Location> {
    std::optional<Source> own = resolve_source(root, url_path(script_url), script_url);
    if (!own || library(own->relative)) return std::nullopt;
    return Location{std::move(*own), line + 1};
  };
  std::optional<PageFacts> facts = page_facts(page);
  if (!facts) return fallback();
  bool known = false;
  std::shared_ptr<const sourcemap::SourceMap> map = script_map(page, *facts, script_url, known);
  if (!map) return fallback();
  std::optional<std::pair<std::uint32_t, std::uint32_t>> hit = map->lookup(line, column);
  // With a map present, an unmapped position gives none. The fallback would report a line of the
  // generated script as if it were a line of the source.
  if (!hit) return std::nullopt;
  const std::string cleaned = sourcemap::clean_source(map->sources[hit->first]);
  std::optional<Source> source = resolve_source(root, cleaned, script_url);
  if (!source || library(source->relative)) return std::nullopt;
  // The lookup's second value is a line counted from 0, so 11 becomes 12.
  return Location{std::move(*source), hit->second + 1};
}

std::optional<std::string> chain_location(const browser::AgentPage& page, const fs::path& root, const Json& record) {
  if (!record.is_object()) return std::nullopt;
  const Json file = record.value("file", Json());
  if (file.is_string() && !file.get<std::string>().empty()) {
    std::optional<Source> source = resolve_source(root, sourcemap::clean_source(file.get<std::string>()), "");
    // A named file that cannot be resolved, or lies in a library, settles the answer as none; the
    // stack is not tried after it.
    if (!source || library(source->relative)) return std::nullopt;
    const Json line = record.value("line", Json());
    if (line.is_number_integer() && line.get<std::int64_t>() >= 0) {
      // The record's line is printed unchanged, unlike script positions, which are shifted by one.
      return source->relative + ":" + std::to_string(line.get<std::int64_t>());
    }
    return source->relative;
  }
  const Json stack = record.value("stack", Json());
  if (!stack.is_string()) return std::nullopt;
  const std::string& text = stack.get_ref<const std::string&>();
  std::size_t start = 0;
  // The bound includes text.size() so that a last line without a newline is handled; start then
  // becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view frame = proto::trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (!frame.starts_with("at ")) continue;
    frame.remove_prefix(3);
    if (frame.ends_with(')')) {
      if (const std::size_t open = frame.find('('); open != std::string_view::npos) {
        frame = frame.substr(open + 1, frame.size() - open - 2);
      }
    }
    const std::size_t c = frame.rfind(':');
    if (c == std::string_view::npos || c == 0) continue;
    const std::size_t l = frame.rfind(':', c - 1);
    if (l == std::string_view::npos) continue;
    std::optional<std::uint64_t> line = unsigned_number(frame.substr(l + 1, c - l - 1));
    std::optional<std::uint64_t> column = unsigned_number(frame.substr(c + 1));
    const std::string_view url = frame.substr(0, l);
    if (!line || !column || url.size() <= 3) continue;
    if (!local_script(url)) continue;
    // Stack text counts from 1 and map_location from 0. Zero stays 0 instead of wrapping, and
    // larger values are capped at what 32 bits hold.
    const auto zero_based = [](std::uint64_t n) { return static_cast<std::uint32_t>(n > 0 ? std::min<std::uint64_t>(n - 1, UINT32_MAX) : 0); };
    if (std::optional<Location> at = map_location(page, root, std::string(url), zero_based(*line), zero_based(*column))) {
      return at->source.relative + ":" + std::to_string(at->line);
    }
  }
  return std::nullopt;
}

std::size_t map_cache_size() {
  MapCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.maps.size();
}

void clear_map_cache() {
  MapCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.maps.clear();
}

std::string color_hex(std::string_view color) { return inspect::css_color_hex(color); }

}  // namespace devtools

namespace tools {

std::optional<std::string> error_location(const browser::AgentPage& page,
                                          const std::vector<browser::StackFrame>& frames) {
  const auto served = [](const browser::StackFrame& f) {
    return f.url.starts_with("http") && guard::is_on_this_machine(f.url);
  };
  // Stacks with no frame served from this computer end here, before the session is looked up.
  if (std::none_of(frames.begin(), frames.end(), served)) return std::nullopt;
  std::optional<std::filesystem::path> root = devtools::agent_folder(page);
  if (!root) return std::nullopt;
  for (const browser::StackFrame& frame : frames) {
    if (!served(frame) || frame.url.find("/node_modules/") != std::string::npos) continue;
    // These frames' numbers go in without the shift that chain_location makes; negative ones are
    // raised to 0 before the conversion to unsigned.
    std::optional<devtools::Location> at =
        devtools::map_location(page, *root, frame.url, static_cast<std::uint32_t>(std::max(0, frame.line)),
                               static_cast<std::uint32_t>(std::max(0, frame.column)));
    if (!at) continue;
    std::string text = at->source.relative + ":" + std::to_string(at->line);
    // The name comes from the same frame as the location, so both describe one call.
    if (std::optional<std::string> name = devtools::component_name(frame.function)) text += ", in <" + *name + ">";
    return text;
  }
  return std::nullopt;
}

}  // namespace tools
