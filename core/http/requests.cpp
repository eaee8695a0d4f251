/*
 * Reads request files into named requests, checks requests, and writes one back to the project's
 * file. Parsing goes line by line through a Block: lines go to read_before_request until a request
 * line is found, then to read_after_request, and finish_block makes the entry at the next ### line
 * or at the end. Variables last for the whole text, so a definition also serves later blocks.
 * Saving validates first, drops the old blocks of that name, appends the new one and replaces the
 * file by a rename.
 */
#include "core/http/requests.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace http {

namespace {

// Tested on every line before the block's state is looked at, so a ### line ends a block even
// inside its body.
bool starts_with_marks(std::string_view line) {
  return proto::trim(line).starts_with("###");
}

// The name on a "###" line: the rest after the marks, trimmed.
std::string_view block_name(std::string_view line) {
  // Call only for a line that starts_with_marks accepts: substr(3) throws on a shorter text.
  return proto::trim(proto::trim(line).substr(3));
}

// The lines are views into `text`, which must outlive them. A text ending in a line feed gives one
// more, empty line: "a\n" gives "a" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

bool is_comment(std::string_view trimmed) {
  return trimmed.starts_with("#") || trimmed.starts_with("//");
}

// Expects a line that is_comment accepts; the mark is two characters for // and one for #.
std::string_view after_comment_mark(std::string_view trimmed) {
  return trimmed.substr(trimmed.starts_with("//") ? 2 : 1);
}

std::string_view trim_right(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r' || text.back() == '\f' || text.back() == '\v')) {
    text.remove_suffix(1);
  }
  return text;
}

// One block of a request file while it is read.
struct Block {
  std::optional<std::string> name;  // from the "###" line or "# @name"
  // Unset until the request line is read; this decides which of the two readers gets the next
  // line.
  std::optional<HttpRequest> request;
  // Views into the text being parsed, joined into a string only in finish_block.
  std::vector<std::string_view> body;
  bool in_body = false;
};

// Takes comments, variable definitions and blank lines; the first line that is none of these
// becomes the request line.
void read_before_request(Block& block, std::string_view line, Vars& vars) {
  const std::string_view t = proto::trim(line);
  if (t.empty()) return;
  if (is_comment(t)) {
    const std::string_view rest = proto::trim(after_comment_mark(t));
    if (utf8::count(rest) >= 5 && rest.starts_with("@name")) {
      // "# @name = login" leaves " = login" here, and the loop strips it down to "login". This
      // name replaces the one from the ### line.
      std::string_view value = rest.substr(5);
      while (!value.empty() && (value.front() == ' ' || value.front() == '=')) value.remove_prefix(1);
      block.name = std::string(proto::trim(value));
    }
    return;
  }
  const std::size_t eq = t.find('=');
  if (t.starts_with("@") && eq != std::string_view::npos) {
    vars[std::string(proto::trim(t.substr(1, eq - 1)))] = expand_vars(proto::trim(t.substr(eq + 1)), vars);
    return;
  }
  const std::vector<std::string_view> words = proto::split_on_space(t);
  HttpRequest request;
  std::string_view url;
  // A first word that is no known method is taken as the url of a GET. Words after the url, such
  // as "HTTP/1.1", are dropped.
  if (std::optional<std::string> method = known_method(words[0])) {
    request.method = *method;
    if (words.size() > 1) url = words[1];
  } else {
    request.method = "GET";
    url = words[0];
  }
  request.url = expand_vars(url, vars);
  block.request = std::move(request);
}

// Needs block.request to be set. Once in the body, lines are kept untrimmed and unexpanded, and
// those starting with # or // are content, not comments.
void read_after_request(Block& block, std::string_view line, const Vars& vars) {
  if (block.in_body) {
    block.body.push_back(line);
    return;
  }
  const std::string_view t = proto::trim(line);
  if (t.empty()) {
    block.in_body = true;
    return;
  }
  if (is_comment(t)) return;
  HttpRequest& request = *block.request;
  if ((t.starts_with("?") || t.starts_with("&")) && request.headers.empty()) {
    request.url += expand_vars(t, vars);
    return;
  }
  // The first colon splits, so "Host: localhost:80" keeps "localhost:80" as its value; a line with
  // no colon is skipped.
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return;
  request.headers.emplace_back(std::string(proto::trim(t.substr(0, colon))),
                               expand_vars(proto::trim(t.substr(colon + 1)), vars));
}

// A block without a request line gives no entry. Blank lines at the end of the body are dropped,
// since they only separate it from the next block, and a body of blank lines alone stays unset.
// The request is moved out, so the block must be replaced before it is used again.
void finish_block(Block& block, const Vars& vars, NamedRequests& out) {
  if (!block.request) return;
  while (!block.body.empty() && proto::trim(block.body.back()).empty()) block.body.pop_back();
  if (!block.body.empty()) {
    std::string body;
    for (std::size_t i = 0; i < block.body.size(); ++i) {
      if (i > 0) body += '\n';
      body += block.body[i];
    }
    block.request->body = expand_vars(body, vars);
  }
  std::string name = block.name.value_or("");
  // Must come before the request is moved into `out` below.
  if (name.empty()) name = default_name(*block.request);
  out.emplace_back(std::move(name), std::move(*block.request));
}

// In HTTP/1.1 a line break ends a header line, so text after it would be read as a further header.
bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  if (name.empty() || name.find_first_of("\r\n:") != std::string_view::npos) return false;
  bool ok = true;
  // White space is looked for in decoded characters, not in single bytes.
  utf8::for_each(name, [&](const utf8::Decoded& d, std::size_t) {
    if (proto::is_space(d.value)) ok = false;
  });
  return ok;
}

// The current requests file with the blocks named `name` left out, each
// line ended by a line feed.
std::string without_blocks(std::string_view text, std::string_view name) {
  std::string out;
  bool leaving_out = false;
  for (std::string_view line : split_lines(text)) {
    // The state changes only at ### lines, so whatever stands above the first one, such as
    // variable definitions, is kept.
    if (starts_with_marks(line)) leaving_out = block_name(line) == name;
    if (leaving_out) continue;
    out.append(line);
    out += '\n';
  }
  return out;
}

}  // namespace

Status write_then_rename(const std::filesystem::path& dir, std::string_view tmp_name, std::string_view name,
                         std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error(ec.message()).context(i18n::translate("could not create the folder %{path}", {{"path", dir.string()}}));
  const std::filesystem::path target = dir / name;
  // In the same folder as the target, so the rename stays within one file system.
  const std::filesystem::path tmp = dir / tmp_name;
  // Takes the error number by value, because removing the temporary file may change errno. The
  // result of the removal itself is ignored.
  const auto fail = [&](int err) {
    std::filesystem::remove(tmp, ec);
    return Error(std::strerror(err)).context(i18n::translate("could not write %{path}", {{"path", target.string()}}));
  };
  std::FILE* out = std::fopen(tmp.c_str(), "wb");
  if (!out) return fail(errno);
  const bool wrote = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Saved before fclose, which can overwrite errno.
  const int write_errno = errno;
  // fclose comes first in the condition so that the file is closed even after a short write; it
  // also flushes the buffer, so a full disk may show only here.
  if (std::fclose(out) != 0 || !wrote) return fail(wrote ? errno : write_errno);
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

std::optional<std::string> known_method(std::string_view word) {
  static constexpr std::string_view kMethods[] = {"GET",   "PUT",   "POST",    "HEAD",   "PATCH",
                                                  "TRACE", "DELETE", "OPTIONS", "CONNECT"};
  std::string upper = ascii_upper(word);
  for (std::string_view m : kMethods) {
    if (upper == m) return upper;
  }
  return std::nullopt;
}

// Changes only the bytes a to z, whatever the locale, so multi-byte characters pass through
// intact.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has_content_type(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (ascii_lower(name) == "content-type") return true;
  }
  return false;
}

std::optional<std::string> validate(const HttpRequest& request) {
  // Any word of ASCII letters passes, not just those known_method lists.
  bool letters = !request.method.empty();
  for (char c : request.method) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) letters = false;
  }
  if (!letters) return i18n::translate("Invalid method: %{m}.", {{"m", request.method}});
  const std::size_t sep = request.url.find("://");
  const std::string scheme = sep == std::string::npos ? "" : ascii_lower(request.url.substr(0, sep));
  if (scheme != "http" && scheme != "https") {
    return i18n::translate("The url must start with http:// or https:// (%{url}).",
                           {{"url", proto::truncate(request.url, 80)}});
  }
  if (has_line_break(request.url)) return i18n::translate("The url cannot have a line break.");
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name) || has_line_break(value)) {
      return i18n::translate("Invalid header: %{h}.", {{"h", proto::truncate(name, 60)}});
    }
  }
  return std::nullopt;
}

std::optional<std::string> header(const HttpCall& call, std::string_view name) {
  const std::string want = ascii_lower(name);
  for (const auto& [n, v] : call.headers) {
    if (ascii_lower(n) == want) return v;
  }
  return std::nullopt;
}

NamedRequests parse_http_file(std::string_view text) {
  NamedRequests out;
  Vars vars;
  Block block;
  for (std::string_view line : split_lines(text)) {
    if (starts_with_marks(line)) {
      finish_block(block, vars, out);
      // Resets the name, request and body together; `vars` is left alone on purpose of reaching
      // the following blocks.
      block = Block{};
      block.name = std::string(block_name(line));
      continue;
    }
    if (block.request) {
      read_after_request(block, line, vars);
    } else {
      read_before_request(block, line, vars);
    }
  }
  // The last block has no ### line after it to finish it.
  finish_block(block, vars, out);
  return out;
}

std::string expand_vars(std::string_view text, const Vars& vars) {
  std::string out(text);
  for (const auto& [name, value] : vars) {
    const std::string mark = "{{" + name + "}}";
    std::size_t at = 0;
    while ((at = out.find(mark, at)) != std::string::npos) {
      out.replace(at, mark.size(), value);
      // Moves past the inserted value, so a value holding its own mark cannot loop forever. Names
      // handled later still see that value: with a = "{{b}}", b is filled in after a, but an {{a}}
      // inside the value of b stays.
      at += value.size();
    }
  }
  return out;
}

std::string default_name(const HttpRequest& request) {
  std::string_view url = request.url;
  std::string_view path = url;
  const std::size_t sep = url.find("://");
  if (sep != std::string_view::npos) {
    const std::size_t slash = url.find('/', sep + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  return request.method + " " + std::string(path);
}

// Must stay readable by parse_http_file: a line feed in the name becomes a space to keep the ###
// line whole, and the blank line marks where the body starts.
std::string request_block(std::string_view name, const HttpRequest& request) {
  std::string out = "### ";
  for (char c : name) out += c == '\n' ? ' ' : c;
  out += '\n';
  out += request.method + " " + request.url + "\n";
  for (const auto& [n, v] : request.headers) out += n + ": " + v + "\n";
  if (request.body && !request.body->empty()) {
    out += '\n';
    out.append(trim_right(*request.body));
    out += '\n';
  }
  return out;
}

Status save_request(const std::filesystem::path& project, std::string_view name, const HttpRequest& request) {
  const std::string_view trimmed = proto::trim(name);
  if (trimmed.empty() || trimmed.find('\n') != std::string_view::npos) {
    return Error(i18n::translate("the name cannot be empty"));
  }
  if (std::optional<std::string> failure = validate(request)) return Error(*failure);
  const std::filesystem::path dir = project / ".voro";
  const std::filesystem::path file = dir / "requests.http";
  Result<std::optional<std::string>> current = versioned::read_file(file);
  // Returning here keeps a file that could not be read from being replaced by one holding only the
  // new request.
  if (!current) return std::move(current).error();
  // Trimming the end first leaves exactly one blank line between blocks however often the file is
  // saved; an empty file gets none at its start.
  std::string text = std::string(trim_right(without_blocks(current->value_or(""), trimmed)));
  if (!text.empty()) text += "\n\n";
  text += request_block(trimmed, request);

  return write_then_rename(dir, "requests.http.tmp", "requests.http", text);
  return {};
}

}  // namespace http
