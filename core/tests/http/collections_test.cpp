/*
 * Covers how saved HTTP requests are found in a project and read from .http and .rest files, Bruno
 * files and OpenAPI documents. A search lists the candidate files within limits on depth, number
 * and size, the parser for each format turns them into requests, and the loader joins these into
 * one list with unique names. The first test runs the whole path over a fixture project, and the
 * later ones take single steps with small projects in temporary directories or with text given in
 * place. Text that can't be read gives an empty result in these tests, never a partial one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http/collections.h"
#include "core/json.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Two steps up from this source file lead to the tests directory, so the source tree must be there
// when the test runs.
const fs::path kProject = fs::path(__FILE__).parent_path().parent_path() / "fixtures/http/project";

// Writes one line per request so that a whole list can be compared as text. The body part appears
// only when there is a body, which keeps body[{}] apart from none at all.
std::string shown(const http::SavedRequests& list) {
  std::string out;
  for (const http::SavedRequest& s : list) {
    out += s.name + "|" + s.file.string() + "|" + s.request.method + " " + s.request.url;
    for (const auto& [n, v] : s.request.headers) out += "|" + n + "=" + v;
    if (s.request.body) out += "|body[" + *s.request.body + "]";
    out += "\n";
  }
  return out;
}

// Files come in byte order of their paths, so Build precedes bruno. The first Login keeps its name
// and the later one gets its file's stem in front, api · Login. A request without a name of its
// own is called by its method and path.
TEST(HttpSavedRequests, ReadsEveryCollectionOfAProjectUnderUniqueNames) {
  const http::SavedRequests list = http::load_saved_requests(kProject);
  // In the form body a space becomes + and the value x&y=z becomes x%26y%3Dz, while *-._ stay as
  // they are. Placeholders such as {{secret:TOKEN}} and {{baseUrl}} with no value to hand are left
  // in the text.
  EXPECT_EQ(shown(list),
            "Login|.voro/requests.http|POST http://127.0.0.1:8080/login|Authorization=Bearer {{secret:TOKEN}}"
            "|Content-Type=application/json|body[{\"user\": \"ana\"}]\n"
            "Build check|Build/api.rest|GET http://127.0.0.1/build-check\n"
            "Create user|bruno/users/create.bru|POST http://127.0.0.1:3000/users|X-User=ana"
            "|Authorization=Bearer {{secret:TOKEN}}|Content-Type=application/json"
            "|body[{\n  \"name\": \"ana\",\n  \"tags\": {\n    \"a\": 1\n}]\n"
            "POST /form|bruno/users/form.bru|POST http://127.0.0.1:3000/form"
            "|Content-Type=application/x-www-form-urlencoded|body[a+b=x%26y%3Dz&name=%C3%A9*-._]\n"
            "api · Login|docs/api.http|POST http://127.0.0.1/api/login\n"
            "Health|docs/api.http|GET http://127.0.0.1/health\n"
            "listPets|openapi.yaml|GET {{baseUrl}}/v1/pets\n"
            "POST /pets|openapi.yaml|POST {{baseUrl}}/v1/pets|Content-Type=application/json"
            "|body[{\n  \"name\": \"Rex\",\n  \"weight\": 1.5,\n  \"age\": 3,\n  \"born\": 16\n}]\n"
            "PUT /pets/{id}|openapi.yaml|PUT {{baseUrl}}/v1/pets/{id}|Content-Type=application/json|body[{}]\n"
            "DELETE /pets/{id}|openapi.yaml|DELETE {{baseUrl}}/v1/pets/{id}|Content-Type=application/json"
            "|body[[\n  1,\n  2\n]]\n");
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0].source, http::RequestSource::HttpFile);
  EXPECT_EQ(list[2].source, http::RequestSource::Bruno);
  EXPECT_EQ(list[9].source, http::RequestSource::OpenApi);
}

TEST(HttpSavedRequests, FindsByExactNameThenIgnoringCase) {
  // An exact match wins over an earlier entry that differs only in case, so login finds b and not
  // a. Spaces around the wanted name are dropped before either comparison.
  const http::SavedRequests list = {{"Login", "a", {}, {}}, {"login", "b", {}, {}}, {"Health", "c", {}, {}}};
  ASSERT_NE(http::find_saved(list, "login"), nullptr);
  EXPECT_EQ(http::find_saved(list, "login")->file, "b");
  EXPECT_EQ(http::find_saved(list, "  HEALTH ")->file, "c");
  EXPECT_EQ(http::find_saved(list, " Login")->file, "a");
  EXPECT_EQ(http::find_saved(list, "Nothing"), nullptr);
}

TEST(HttpRequestFiles, StopsAtFiveLevelsAndFourHundredFilesAndSkipsLinks) {
  test_support::TempDir project;
  // Five directories down is the deepest level searched. Extensions match in either case,
  // folder.bru is passed over although it ends in .bru, and links are followed neither to
  // directories nor to files.
  project.write("1/2/3/4/5/deep5.http", "GET http://h/");
  project.write("1/2/3/4/5/6/deep6.http", "GET http://h/");
  project.write("a/openapi.JSON", "{}");
  project.write("a/readme.md", "");
  project.write("a/folder.bru", "");
  project.write("a/swagger.yml", "");
  fs::create_directory_symlink(project.path() / "a", project.path() / "b-link");
  fs::create_symlink(project.path() / "a/swagger.yml", project.path() / "c.http");
  EXPECT_EQ(http::find_request_files(project.path()),
            (std::vector<fs::path>{"1/2/3/4/5/deep5.http", "a/openapi.JSON", "a/swagger.yml"}));

  test_support::TempDir many;
  // Numbering from 1000 gives every name four digits, so text order equals number order. The 400
  // files kept are then 1000 to 1399.
  for (int i = 0; i < 450; ++i) many.write("r/" + std::to_string(1000 + i) + ".http", "GET http://h/");
  const std::vector<fs::path> files = http::find_request_files(many.path());
  ASSERT_EQ(files.size(), 400u);
  EXPECT_EQ(files.back(), "r/1399.http");
}

TEST(HttpSavedRequests, SkipsFilesAboveTwoMebibytes) {
  test_support::TempDir project;
  // Two MiB of # plus the request line put this file just above the limit, and it is left out
  // without affecting the small one.
  project.write("big.http", "GET http://h/big\n" + std::string(2 * 1024 * 1024, '#'));
  project.write("small.http", "GET http://h/small\n");
  EXPECT_EQ(shown(http::load_saved_requests(project.path())), "GET /small|small.http|GET http://h/small\n");
}

TEST(HttpBruno, PicksTheLocalEnvironmentElseTheFirst) {
  test_support::TempDir project;
  const fs::path bru = project.write("col/sub/r.bru", "get {\n  url: {{host}}/x\n}\n");
  project.write("col/bruno.json", "{}");
  // The directory is found by going up from the .bru file to the nearest bruno.json, here from
  // col/sub to col. Without a local environment the first by file name is used, so dev beats
  // staging although it was written later, and its second vars block overrides the first. MyLocal
  // then wins because its name contains local in some case.
  project.write("col/environments/staging.bru", "vars {\n  host: http://staging\n}\n");
  project.write("col/environments/dev.bru", "vars {\n  host: http://dev\n}\nvars {\n  host: http://dev2\n}\n");
  EXPECT_EQ(http::bru_environment(project.path(), bru), (http::Vars{{"host", "http://dev2"}}));
  project.write("col/environments/MyLocal.bru", "vars {\n  host: http://local\n}\n");
  EXPECT_EQ(http::bru_environment(project.path(), bru), (http::Vars{{"host", "http://local"}}));
  // A bruno.json above the project is not the project's.
  test_support::TempDir outside;
  outside.write("bruno.json", "{}");
  outside.write("environments/local.bru", "vars {\n  host: http://no\n}\n");
  EXPECT_TRUE(http::bru_environment(outside.path() / "p", outside.path() / "p/r.bru").empty());
}

TEST(HttpBruno, ReadsTheFirstMethodBlockOnly) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> want;  // name, method and url
  };
  // The first method block decides alone: if it has no url, a later post is not tried. Only a
  // brace at the start of a line closes a block, so the indented one leaves x: y inside, and a
  // block that is never closed gives no request.
  const Case cases[] = {
      {"method block without url", "get {\n  body: none\n}\npost {\n  url: http://h/p\n}\n", std::nullopt},
      {"no method block", "meta {\n  name: x\n}\n", std::nullopt},
      {"first of get and post", "get {\n  url: http://h/g\n}\npost {\n  url: http://h/p\n}\n", "GET /g GET http://h/g"},
      {"empty meta name", "meta {\n  name:\n}\nput {\n  url: http://h/u\n}\n", "PUT /u PUT http://h/u"},
      {"indented brace is content", "get {\n  url: http://h/a\n  }\n  x: y\n}\n", "GET /a GET http://h/a"},
      {"unclosed block", "get {\n  url: http://h/a\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = http::parse_bru_request(c.text, {});
    std::optional<std::string> text;
    if (got) text = got->first + " " + got->second.method + " " + got->second.url;
    EXPECT_EQ(text, c.want);
  }
}

TEST(HttpOpenApi, ReadsJsonAndSwaggerDocuments) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> urls;
  };
  // Without schemes a Swagger address gets http, and without servers an OpenAPI one starts with
  // {{baseUrl}}. Trailing slashes of the base are cut, so /b/ and /x join as /b/x. Keys under a
  // path that are not methods, such as parameters, are skipped.
  const Case cases[] = {
      {"swagger without schemes", R"({"swagger":"2.0","host":"api.h","basePath":"/b/","paths":{"/x":{"get":{}}}})",
       {"GET http://api.h/b/x"}},
      {"swagger with schemes", "swagger: '2.0'\nhost: api.h\nschemes: [https]\npaths:\n  /x:\n    GET: {}\n",
       {"GET https://api.h/x"}},
      {"no servers", R"({"openapi":"3.1.0","paths":{"/a":{"head":{},"parameters":[],"summary":"s"}}})",
       {"HEAD {{baseUrl}}/a"}},
      {"absolute server", R"({"openapi":"3.1.0","servers":[{"url":"http://127.0.0.1:9///"}],"paths":{"/a":{"get":{}}}})",
       {"GET http://127.0.0.1:9/a"}},
      {"not a document", R"({"paths":{"/a":{"get":{}}}})", {}},
      {"not an object", "[1, 2]", {}},
      {"paths not an object", R"({"openapi":"3","paths":[]})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> urls;
    // A text that is no OpenAPI document and one without usable paths both leave urls empty, so
    // the table does not tell them apart.
    if (auto doc = http::read_openapi(c.text)) {
      for (const auto& [name, r] : http::openapi_requests(*doc)) urls.push_back(r.method + " " + r.url);
    }
    EXPECT_EQ(urls, c.urls);
  }
}

TEST(HttpYaml, ConvertsTheFirstDocumentWithoutExpandingAliases) {
  struct Case {
    const char* name;
    const char* yaml;
    std::optional<std::string> json;
  };
  // Quoted scalars stay text, and .inf and .nan become null because JSON has no such numbers. A
  // key keeps its spelling, 1.50 and not 1.5, and a list used as a key becomes the empty text.
  // Leaving aliases as null keeps a short document from unfolding into a huge one.
  const Case cases[] = {
      {"scalars", "a: 1\nb: -2\nc: 1.5\nd: true\ne: ~\nf: '1'\ng: hello\nh: .inf\ni: 0x1F\nj: 1e3\nk: .nan\nl: \"true\"\n",
       R"({"a":1,"b":-2,"c":1.5,"d":true,"e":null,"f":"1","g":"hello","h":null,"i":31,"j":1000.0,"k":null,"l":"true"})"},
      {"keys as text", "1: a\n1.50: b\ntrue: c\n[x]: d\n", R"({"1":"a","1.50":"b","true":"c","":"d"})"},
      {"aliases are null", "base: &b {x: 1}\nuse: *b\n", R"({"base":{"x":1},"use":null})"},
      {"first document only", "--- [1]\n--- [2]\n", "[1]"},
      {"order kept", "z: 1\na: 2\n", R"({"z":1,"a":2})"},
      {"no document", "", std::nullopt},
      {"not yaml", "a: [1\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = http::yaml_to_json(c.yaml);
    std::optional<std::string> text;
    if (got) text = json::dump(*got, json::Layout::Compact);
    EXPECT_EQ(text, c.json);
  }
}

TEST(HttpDocuments, RefuseNestingDeeperThan256Levels) {
  // nested(3) gives [[[]]], so the depth is exactly the argument and the checks fall on both sides
  // of the limit.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(http::parse_json(nested(256)));
  EXPECT_FALSE(http::parse_json(nested(257)));
  EXPECT_TRUE(http::yaml_to_json(nested(256)));
  EXPECT_FALSE(http::yaml_to_json(nested(257)));
  // Brackets inside strings are not nesting, and an escaped quote does not end its string: the ]
  // after \" closes nothing.
  EXPECT_TRUE(http::parse_json(R"(["[[[[", "\"]"])"));
}

}  // namespace
