/*
 * Tests the path of a request in a project's .voro/requests.http: validation, the default name,
 * filling in variables, parsing the file and saving back into it. Parsing and saving are checked
 * against each other, since a saved block is expected to read back as the same request. The save
 * tests work on real files in a temporary project and compare the whole text, so spacing, line
 * ends and block order are part of what is fixed here. A save that fails must leave the existing
 * file byte for byte as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "core/http/requests.h"
#include "tests/support/lang.h"
#include "tests/support/temp_home.h"

namespace {

using http::HttpRequest;

// Leaves out a body by default, which is not the same as an empty one: nullopt means that the
// request has none.
HttpRequest req(std::string method, std::string url, http::Headers headers = {},
                std::optional<std::string> body = std::nullopt) {
  return HttpRequest{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

TEST(HttpValidate, ChecksMethodSchemeLineBreaksAndHeaders) {
  struct Case {
    const char* name;
    HttpRequest request;
    std::optional<std::string> failure;
  };
  // Has 106 characters. The message keeps 79 of them and adds "…", which makes 80.
  const std::string long_url = "ftp://" + std::string(100, 'a');
  // validate gives nullopt for a good request and otherwise the text for the user. Method and
  // scheme pass in any case, header values may start with spaces, and a header name may hold
  // neither blanks, colons nor a no-break space.
  const Case cases[] = {
      {"plain", req("GET", "http://127.0.0.1/x"), std::nullopt},
      {"scheme in capitals", req("post", "HTTPS://example.org"), std::nullopt},
      {"value with leading spaces", req("GET", "http://h/", {{"X-A", "   v"}}), std::nullopt},
      {"empty method", req("", "http://h/"), "Invalid method: ."},
      {"method with a space", req("GE T", "http://h/"), "Invalid method: GE T."},
      {"ftp", req("GET", "ftp://h/"), "The url must start with http:// or https:// (ftp://h/)."},
      {"no scheme", req("GET", "localhost:3000"), "The url must start with http:// or https:// (localhost:3000)."},
      {"long url cut to 80", req("GET", long_url),
       "The url must start with http:// or https:// (" + long_url.substr(0, 79) + "…)."},
      {"line break in url", req("GET", "http://h/\nx"), "The url cannot have a line break."},
      {"header name with a space", req("GET", "http://h/", {{"a b", "v"}}), "Invalid header: a b."},
      {"header name with a colon", req("GET", "http://h/", {{"a:b", "v"}}), "Invalid header: a:b."},
      {"empty header name", req("GET", "http://h/", {{"", "v"}}), "Invalid header: ."},
      {"value with a line break", req("GET", "http://h/", {{"X", "a\r\nb"}}), "Invalid header: X."},
      {"no-break space in a name", req("GET", "http://h/", {{"a\u00a0b", "v"}}), "Invalid header: a\u00a0b."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::validate(c.request), c.failure);
  }
}

TEST(HttpValidate, SpeaksTheUsersLanguage) {
  // The request is checked inside the lambda because the message is put together in the language
  // in force at the time of the call.
  EXPECT_EQ(test_support::in_lang(i18n::Lang::Es, [] { return *http::validate(req("GET", "http://h/", {{"a b", ""}})); }),
            "Cabecera no válida: a b.");
  EXPECT_EQ(test_support::in_lang(i18n::Lang::PtBr, [] { return *http::validate(req("G T", "http://h/")); }),
            "Método inválido: G T.");
}

TEST(HttpDefaultName, IsTheMethodAndThePath) {
  // The query and the fragment are cut from the name, and an address without a path counts as "/".
  // A url that still starts with a variable has no scheme to strip, so it is kept up to its query.
  EXPECT_EQ(http::default_name(req("GET", "http://h/users?page=2#top")), "GET /users");
  EXPECT_EQ(http::default_name(req("POST", "https://h")), "POST /");
  EXPECT_EQ(http::default_name(req("GET", "{{base}}/a?x")), "GET {{base}}/a");
}

TEST(HttpExpandVars, FillsKnownNamesAndLeavesTheRest) {
  const http::Vars vars = {{"host", "127.0.0.1"}, {"port", "8080"}};
  EXPECT_EQ(http::expand_vars("http://{{host}}:{{port}}/{{host}}", vars), "http://127.0.0.1:8080/127.0.0.1");
  // Names must match exactly: "{{ host }}" with spaces is not "host", and "{{secret:host}}" stays
  // although "host" is known, so that secrets can be filled in a later step.
  EXPECT_EQ(http::expand_vars("{{secret:host}} {{other}} {{ host }}", vars), "{{secret:host}} {{other}} {{ host }}");
}

// What a file yields, one line a request: name, method, url, headers, body.
std::string shown(const http::NamedRequests& requests) {
  std::string out;
  for (const auto& [name, r] : requests) {
    out += name + "|" + r.method + " " + r.url;
    for (const auto& [n, v] : r.headers) out += "|" + n + "=" + v;
    // Prints a body that is present but empty as "body[]", so the tables below can tell it from no
    // body at all.
    if (r.body) out += "|body[" + *r.body + "]";
    out += "\n";
  }
  return out;
}

// A block goes through stages: names and comments, the request line, query lines, headers, and
// after the first empty line the body. The same line means different things by stage: "# comment"
// is skipped among the headers but kept in a body, while "###" opens a new block anywhere.
TEST(HttpParseFile, ReadsBlocksNamesVariablesHeadersAndBodies) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"only variables and comments", "@a = 1\n# hello\n// there\n", ""},
      {"bare url", "example.org/x\n", "GET example.org/x|GET example.org/x\n"},
      {"known method in any case, version ignored", "post http://h/a HTTP/1.1\n", "POST /a|POST http://h/a\n"},
      {"empty ### name", "### \nGET http://h/p\n", "GET /p|GET http://h/p\n"},
      {"@name overrides ###", "### First\n# @name Second\nGET http://h/\n", "Second|GET http://h/\n"},
      {"empty @name falls back", "### First\n# @name\nGET http://h/q\n", "GET /q|GET http://h/q\n"},
      {"@name with =", "// @name = Login\nGET http://h/\n", "Login|GET http://h/\n"},
      {"variables across blocks, later definition replaces",
       "@host = h1\n@base = http://{{host}}\n### A\nGET {{base}}/a\n### B\n@host = h2\nGET http://{{host}}/{{later}}\n"
       "@later = x\n",
       "A|GET http://h1/a\nB|GET http://h2/{{later}}\n"},
      {"query lines before headers, not after",
       "GET http://h/s\n  ?a=1\n  &b={{v}}\nX-A: 1\n?c=3\n",
       "GET /s|GET http://h/s?a=1&b={{v}}|X-A=1\n"},
      {"headers: values expanded, names not, no colon ignored",
       "@v = 5\nGET http://h/\n{{v}}-N: {{v}}\nnot a header\n# comment\n",
       "GET /|GET http://h/|{{v}}-N=5\n"},
      {"body keeps blank and comment-looking lines, drops trailing blanks",
       "@who = me\nPOST http://h/\n\n{\n\n  # \"who\": \"{{who}}\"\n}\n   \n\n",
       "POST /|POST http://h/|body[{\n\n  # \"who\": \"me\"\n}]\n"},
      {"body of blank lines only", "POST http://h/\n\n   \n\n", "POST /|POST http://h/\n"},
      {"carriage returns", "### A\r\nGET http://h/\r\nX: 1\r\n\r\nbody\r\n", "A|GET http://h/|X=1|body[body]\n"},
      {"a ### line in a body opens a block", "### A\nPOST http://h/\n\nx\n### B\nGET http://h/b\n",
       "A|POST http://h/|body[x]\nB|GET http://h/b\n"},
      {"@ line without = is a request line", "@oops\n", "GET @oops|GET @oops\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(http::parse_http_file(c.text)), c.want);
  }
}

TEST(HttpSaveRequest, AppendsAfterOneEmptyLineAndMovesAReplacedBlockToTheEnd) {
  test_support::TempDir project;
  // The file starts with carriage returns and extra empty lines. The save turns every line end
  // into "\n", keeps the empty lines between the old blocks, and puts one empty line before the
  // new block. The name is trimmed.
  project.write(".voro/requests.http", "### Login\r\nPOST http://h/login\r\n\r\n{}\r\n\r\n\r\n### Other\r\nGET http://h/o\r\n");
  ASSERT_TRUE(http::save_request(project.path(), "  Health ", req("GET", "http://h/health")));
  EXPECT_EQ(project.read(".voro/requests.http"),
            "### Login\nPOST http://h/login\n\n{}\n\n\n### Other\nGET http://h/o\n\n### Health\nGET http://h/health\n");
  // The name matches an existing block, so that block is removed and the new one is written at the
  // end; a caller cannot count on a request keeping its place. The blank lines that end the body
  // are dropped.
  ASSERT_TRUE(http::save_request(project.path(), "Login",
                                 req("PUT", "http://h/l", {{"A", "1"}, {"B", "2"}}, "x = 1\n\n  \n")));
  EXPECT_EQ(project.read(".voro/requests.http"),
            "### Other\nGET http://h/o\n\n### Health\nGET http://h/health\n\n### Login\nPUT http://h/l\nA: 1\nB: 2\n\nx = 1\n");
  // No temporary file may stay beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(project.path() / ".voro/requests.http.tmp"));
  // What was saved reads back as saved.
  const http::NamedRequests back = http::parse_http_file(project.read(".voro/requests.http"));
  // Stops the test before back[2] is read if a block is lacking.
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].first, "Login");
  EXPECT_EQ(back[2].second, req("PUT", "http://h/l", {{"A", "1"}, {"B", "2"}}, "x = 1"));
}

TEST(HttpSaveRequest, KeepsBlocksNamedByCommentsAndReadsUnknownMethodsAsUrls) {
  test_support::TempDir project;
  // Replacing goes by the "###" line alone. This block has its name from a comment, so saving
  // "Ping" adds a second one and leaves the first.
  project.write(".voro/requests.http", "# @name Ping\nGET http://h/old\n");
  ASSERT_TRUE(http::save_request(project.path(), "Ping", req("FETCH", "http://h/new")));
  EXPECT_EQ(project.read(".voro/requests.http"), "# @name Ping\nGET http://h/old\n\n### Ping\nFETCH http://h/new\n");
  const http::NamedRequests back = http::parse_http_file(project.read(".voro/requests.http"));
  ASSERT_EQ(back.size(), 2u);
  // Saving accepts any well-formed method, but the parser knows a fixed set. "FETCH" is therefore
  // taken as the url of a GET, and such a request does not survive the round trip.
  EXPECT_EQ(back[1].second.method, "GET");
  EXPECT_EQ(back[1].second.url, "FETCH");
}

TEST(HttpSaveRequest, RefusesAndLeavesTheFileAsItWas) {
  test_support::TempDir project;
  const std::string before = "### A\nGET http://h/a\n";
  project.write(".voro/requests.http", before);
  struct Case {
    const char* name;
    const char* save_as;
    HttpRequest request;
    const char* error;
  };
  // A name with a line feed would break the "###" line in two; it gets the same message as a blank
  // name. A bad request gives the text of validate unchanged.
  const Case cases[] = {
      {"blank name", "  ", req("GET", "http://h/"), "the name cannot be empty"},
      {"name with a line feed", "a\nb", req("GET", "http://h/"), "the name cannot be empty"},
      {"invalid request", "B", req("GET", "ftp://h/"), "The url must start with http:// or https:// (ftp://h/)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status saved = http::save_request(project.path(), c.save_as, c.request);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), c.error);
    EXPECT_EQ(project.read(".voro/requests.http"), before);
  }
}

TEST(HttpSaveRequest, NeverReplacesAFileItCannotRead) {
  test_support::TempDir project;
  // The byte 0xff is not valid UTF-8, so the old content cannot be read. The save must fail then,
  // because writing only the new block would lose the others.
  project.write(".voro/requests.http", "### A\nGET http://h/\xff\n");
  Status saved = http::save_request(project.path(), "B", req("GET", "http://h/b"));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().text().find("requests.http"), std::string::npos) << saved.error().text();
  EXPECT_EQ(project.read(".voro/requests.http"), "### A\nGET http://h/\xff\n");

  std::filesystem::remove(project.path() / ".voro/requests.http");
  // A folder in the file's place is another way for reading to fail, and it must still be there
  // afterwards.
  std::filesystem::create_directory(project.path() / ".voro/requests.http");
  EXPECT_FALSE(http::save_request(project.path(), "B", req("GET", "http://h/b")));
  EXPECT_TRUE(std::filesystem::is_directory(project.path() / ".voro/requests.http"));
}

TEST(HttpSaveRequest, CreatesTheFolderOfANewProject) {
  test_support::TempDir project;
  // The project has no .voro folder yet. The body is present but empty, and is written like none:
  // no empty line follows the request line.
  ASSERT_TRUE(http::save_request(project.path(), "Health", req("GET", "http://h/health", {}, "")));
  EXPECT_EQ(project.read(".voro/requests.http"), "### Health\nGET http://h/health\n");
}

}  // namespace
