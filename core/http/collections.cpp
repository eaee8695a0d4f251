/*
 * Finds the request files of a project (.http, .rest, .bru and OpenAPI documents) and turns them
 * into one list of named requests. load_saved_requests() scans the folders within fixed limits,
 * reads the files and picks the parser by file name. A .bru text goes through bru_blocks(), which
 * splits it into blocks, and bru_pairs(), which reads the "key: value" lines of one; its variables
 * come from the collection's environment file. A file that cannot be read is left out without an
 * error, so it does not hide the others.
 */
#include "core/http/collections.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/proto/text.h"
#include "core/versioned.h"

namespace http {

namespace fs = std::filesystem;

namespace {

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return name.ends_with(e); });
}

bool is_collection_file(const std::string& name) {
  const std::string lower = ascii_lower(name);
  // These two would match ".bru" below, but they describe a collection or a folder, not a request,
  // so they are ruled out first.
  if (lower == "collection.bru" || lower == "folder.bru") return false;
  if (ends_with_any(lower, {".http", ".rest", ".bru"})) return true;
  static const std::set<std::string, std::less<>> kDocuments = {"openapi.json", "openapi.yaml", "openapi.yml",
                                                                "swagger.json", "swagger.yaml", "swagger.yml"};
  return kDocuments.contains(lower);
}

// Hidden folders are skipped except .voro, so that test comes first. "environments" holds Bruno's
// variables, which bru_environment() reads on its own. Case matters here: "Build" is entered.
bool enters_folder(const std::string& name) {
  if (name == ".voro") return true;
  if (name.starts_with(".")) return false;
  static const std::set<std::string, std::less<>> kSkipped = {
      "node_modules", "target",      "build",       "dist",     "vendor",      "venv",
      "Pods",         "DerivedData", "__pycache__", "coverage", "environments"};
  return !kSkipped.contains(name);
}

// The regular files and folders of `dir`, by name in byte order; links and
// special files left out. An unreadable folder gives nothing.
std::vector<std::pair<std::string, bool>> entries_of(const fs::path& dir) {
  std::vector<std::pair<std::string, bool>> out;  // name, is a folder
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Does not follow links, so a link to a parent folder cannot send the scan round in circles.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_regular_file(st) || fs::is_directory(st)) {
      out.emplace_back(it->path().filename().string(), fs::is_directory(st));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Walks depth first and collects paths relative to `root`, which is level 0. The file count is
// tested again in the loop because a subfolder may have used up the rest. At a limit it stops
// without an error and keeps what it has.
void scan(const fs::path& root, const fs::path& rel, int level, std::vector<fs::path>& out) {
  if (level > kMaxScanDepth || out.size() >= kMaxScannedFiles) return;
  for (const auto& [name, folder] : entries_of(root / rel)) {
    if (out.size() >= kMaxScannedFiles) return;
    if (folder) {
      if (enters_folder(name)) scan(root, rel / name, level + 1, out);
    } else if (is_collection_file(name)) {
      out.push_back(rel / name);
    }
  }
}

// A collection file's text; none when it is too big, unreadable or not UTF-8.
std::optional<std::string> read_collection_file(const fs::path& p) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec || size > kMaxCollectionFile) return std::nullopt;
  Result<std::optional<std::string>> text = versioned::read_file(p);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

// The form serializer of the URL standard (application/x-www-form-urlencoded).
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, unsigned so that the shift below gives an index from 0 to 15: "a b&é" becomes
  // "a+b%26%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void add_content_type(Headers& headers, std::string_view type) {
  if (!has_content_type(headers)) headers.emplace_back("Content-Type", std::string(type));
}

std::optional<std::string> entry(const std::vector<std::pair<std::string, std::string>>& pairs,
                                 std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

void read_bru_block(const std::string& name, const std::string& content, HttpRequest& request) {
  if (name == "headers") {
    for (auto& [k, v] : bru_pairs(content)) request.headers.emplace_back(k, v);
  } else if (name == "body:json") {
    request.body = std::string(proto::trim(content));
    add_content_type(request.headers, "application/json");
  } else if (name == "body:text" || name == "body:xml" || name == "body:graphql") {
    request.body = std::string(proto::trim(content));
  } else if (name == "body:form-urlencoded") {
    std::string body;
    // Keys and values are encoded before they are joined, so an "&" in a value cannot split it: a
    // = "1&2" and b = "3" give "a=1%262&b=3".
    for (const auto& [k, v] : bru_pairs(content)) {
      if (!body.empty()) body += '&';
      body += form_encode(k) + "=" + form_encode(v);
    }
    request.body = std::move(body);
    add_content_type(request.headers, "application/x-www-form-urlencoded");
  } else if (name == "auth:bearer") {
    if (std::optional<std::string> token = entry(bru_pairs(content), "token")) {
      request.headers.emplace_back("Authorization", "Bearer " + *token);
    }
  }
}

// Where a file's name puts it: the loaded requests of its text.
std::pair<NamedRequests, RequestSource> requests_of(const fs::path& project, const fs::path& rel,
                                                    const std::string& text) {
  const std::string lower = ascii_lower(rel.filename().string());
  if (ends_with_any(lower, {".http", ".rest"})) return {parse_http_file(text), RequestSource::HttpFile};
  if (lower.ends_with(".bru")) {
    NamedRequests out;
    if (auto one = parse_bru_request(text, bru_environment(project, project / rel))) out.push_back(std::move(*one));
    return {std::move(out), RequestSource::Bruno};
  }
  std::optional<nlohmann::ordered_json> document = read_openapi(text);
  return {document ? openapi_requests(*document) : NamedRequests{}, RequestSource::OpenApi};
}

}  // namespace

std::vector<fs::path> find_request_files(const fs::path& project) {
  std::vector<fs::path> out;
  scan(project, fs::path(), 0, out);
  return out;
}

SavedRequests load_saved_requests(const fs::path& project) {
  std::vector<fs::path> files = find_request_files(project);
  // The order decides which file keeps the plain name when two requests share one.
  std::sort(files.begin(), files.end());
  SavedRequests out;
  std::set<std::string, std::less<>> names;
  for (const fs::path& rel : files) {
    std::optional<std::string> text = read_collection_file(project / rel);
    if (!text) continue;
    auto [requests, source] = requests_of(project, rel, *text);
    for (auto& [name, request] : requests) {
      std::string unique = name;
      // A second "Login", from b/auth.http, becomes "auth · Login". If that is taken as well the
      // request is dropped, so no two entries of the list have the same name.
      if (names.contains(unique)) unique = rel.stem().string() + " · " + name;
      if (!names.insert(unique).second) continue;
      out.push_back(SavedRequest{std::move(unique), rel, std::move(request), source});
    }
  }
  return out;
}

// An exact name wins over one that differs only in case, so "login" and "Login" can both be
// reached. The pointer leads into `list` and holds only while that is unchanged.
const SavedRequest* find_saved(const SavedRequests& list, std::string_view name) {
  for (const SavedRequest& s : list) {
    if (s.name == name) return &s;
  }
  const std::string want = ascii_lower(proto::trim(name));
  for (const SavedRequest& s : list) {
    if (ascii_lower(s.name) == want) return &s;
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> bru_blocks(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::optional<std::pair<std::string, std::vector<std::string_view>>> open;
  // Ends the open block: takes one level of indentation (two spaces) off its lines, so deeper
  // indentation in a body stays, and joins them with "\n".
  const auto close = [&] {
    std::string content;
    for (std::size_t i = 0; i < open->second.size(); ++i) {
      std::string_view line = open->second[i];
      if (line.size() > 1 && line.starts_with("  ")) line.remove_prefix(2);
      if (i > 0) content += '\n';
      content += line;
    }
    out.emplace_back(std::move(open->first), std::move(content));
    open.reset();
  };
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view right = line;
    while (!right.empty() && (right.back() == ' ' || right.back() == '\t')) right.remove_suffix(1);
    if (open) {
      // Only a "}" in the first column closes the block; the indented braces of a JSON body are
      // content.
      if (right == "}") {
        close();
      } else {
        open->second.push_back(line);
      }
      continue;
    }
    // Outside a block only an unindented line ending in "{" counts: "body:json {" opens the block
    // "body:json".
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || !right.ends_with('{')) continue;
    std::string_view name = proto::trim(right.substr(0, right.size() - 1));
    if (!name.empty()) open.emplace(std::string(name), std::vector<std::string_view>{});
  }
  // A block left open at the end of the file has no content to trust.
  return out;
}

std::vector<std::pair<std::string, std::string>> bru_pairs(std::string_view content) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at <= content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = proto::trim(content.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.starts_with("~")) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.emplace_back(std::string(proto::trim(line.substr(0, colon))),
                     std::string(proto::trim(line.substr(colon + 1))));
  }
  return out;
}

// Goes over the blocks twice: first for the method and URL, without which there is no request,
// then for headers, body and token. Variables are put in after that, and the name comes last
// because default_name() takes the finished request.
std::optional<std::pair<std::string, HttpRequest>> parse_bru_request(std::string_view text, const Vars& env) {
  const std::vector<std::pair<std::string, std::string>> blocks = bru_blocks(text);
  HttpRequest request;
  bool found = false;
  for (const auto& [name, content] : blocks) {
    if (std::optional<std::string> method = known_method(name)) {
      std::optional<std::string> url = entry(bru_pairs(content), "url");
      // The first method block decides; if it has no url, later ones are not tried.
      if (!url) return std::nullopt;
      request.method = *method;
      request.url = *url;
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  std::optional<std::string> meta_name;
  for (const auto& [name, content] : blocks) {
    read_bru_block(name, content, request);
    // Only the first meta block counts. If it has no name, the empty text leads to default_name()
    // below.
    if (name == "meta" && !meta_name) meta_name = entry(bru_pairs(content), "name").value_or("");
  }
  // Without variables the placeholders stay as written. Header values are expanded, a bearer token
  // among them; header names are not.
  if (!env.empty()) {
    request.url = expand_vars(request.url, env);
    for (auto& [n, v] : request.headers) v = expand_vars(v, env);
    if (request.body) request.body = expand_vars(*request.body, env);
  }
  std::string name = meta_name.value_or("");
  if (name.empty()) name = default_name(request);
  return std::make_pair(std::move(name), std::move(request));
}

// Climbs from the file's folder to the nearest one with a bruno.json, going no higher than the
// project, and reads the variables of one file in its "environments" folder. Whatever is missing
// on the way gives an empty map, not an error.
Vars bru_environment(const fs::path& project, const fs::path& bru_file) {
  std::error_code ec;
  fs::path root = project.lexically_normal();
  // A trailing "/" leaves an empty last part: "/a/b/" becomes "/a/b" here, so that `dir` can equal
  // it.
  if (root.filename().empty() && root.has_parent_path()) root = root.parent_path();
  fs::path dir = bru_file.parent_path().lexically_normal();
  std::optional<fs::path> collection;
  while (true) {
    if (fs::is_regular_file(fs::symlink_status(dir / "bruno.json", ec))) {
      collection = dir;
      break;
    }
    const fs::path rel = dir.lexically_relative(root);
    // Tested after the look for bruno.json, so the project folder itself is searched too. The
    // other conditions end the climb for a file that does not lie under the project.
    if (dir == root || rel.empty() || rel == "." || *rel.begin() == "..") break;
    dir = dir.parent_path();
  }
  Vars env;
  if (!collection) return env;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(*collection / "environments", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    files.push_back(it->path());
  }
  if (files.empty()) return env;
  // Directory order is unspecified; sorting makes the choice below the same each time.
  std::sort(files.begin(), files.end());
  fs::path chosen = files.front();
  for (const fs::path& f : files) {
    // Of dev.bru, my-Local.bru and prod.bru the second is taken; without it the first, dev.bru,
    // stays chosen.
    if (ascii_lower(f.stem().string()).find("local") != std::string::npos) {
      chosen = f;
      break;
    }
  }
  std::optional<std::string> text = read_collection_file(chosen);
  if (!text) return env;
  for (const auto& [name, content] : bru_blocks(*text)) {
    if (name != "vars") continue;
    // A variable given twice takes its last value, while entry() returns the first.
    for (auto& [k, v] : bru_pairs(content)) env[k] = v;
  }
  return env;
}

}  // namespace http
