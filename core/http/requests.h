// core/http/requests.h: the checks every request of the HTTP tool passes
// before it is run or saved, and the text format of request files: the
// project's own .voro/requests.http, which voro writes, and every other
// .http or .rest file of a project, which voro reads the same way. Free
// functions without shared state; the records are core/proto/http.h.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/http.h"
#include "core/result.h"

namespace http {

// Variables of a request file or an environment, by name.
using Vars = std::map<std::string, std::string>;
// Requests in file order, each with its name.
using NamedRequests = std::vector<std::pair<std::string, HttpRequest>>;

// The nine methods a request line, a Bruno block or an OpenAPI path item
// names: `word` upper-cased in ASCII when it is one of them, else none.
std::optional<std::string> known_method(std::string_view word);
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
// Whether `headers` has one named content-type, in any ASCII case.
bool has_content_type(const Headers& headers);

// None when the request may be sent, else its first failure as one
// translated sentence: the method, the url's scheme, a line break in the
// url, then each header in order.
std::optional<std::string> validate(const HttpRequest& request);

// The value of the first response header named `name` (ASCII case ignored).
std::optional<std::string> header(const HttpCall& call, std::string_view name);

// The requests of a .http or .rest text, in file order. Never fails: what
// it cannot read it skips.
NamedRequests parse_http_file(std::string_view text);

// `text` with every "{{name}}" of `vars` filled in, names taken in byte
// order; any other double-brace text (secret placeholders, unknown
// variables) stays as written.
std::string expand_vars(std::string_view text, const Vars& vars);

// The name of a request that has none: "GET /users" for a GET of
// http://host/users?page=2.
std::string default_name(const HttpRequest& request);

// The block save_request writes for one request.
std::string request_block(std::string_view name, const HttpRequest& request);

// Stores `request` under `name` (trimmed) at the end of
// <project>/.voro/requests.http, removing the "###" blocks of that name,
// through requests.http.tmp and a rename. Fails with "the name cannot be
// empty", the validation sentence, or the error of reading the current
// file (a file that cannot be read, or is not UTF-8, is never replaced),
// creating the folder, writing or renaming; the file is then as it was.
Status save_request(const std::filesystem::path& project, std::string_view name, const HttpRequest& request);

// Writes `text` to <dir>/<tmp_name>, creating `dir` with its parents, and
// renames it over <dir>/<name>, so a reader sees the old file or the new one
// whole; a failure removes the temporary file and leaves the old one.
Status write_then_rename(const std::filesystem::path& dir, std::string_view tmp_name, std::string_view name,
                         std::string_view text);

}  // namespace http
