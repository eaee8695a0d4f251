/*
 * Tests the HTTP tool that an agent calls, from its JSON arguments to a request ready to send. The
 * arguments are read into either a saved name or a checked request; placeholders of the form
 * {{secret:NAME}} are then found and filled from the vault's values. Going the other way, a
 * request that holds a secret's value in plain text must not be saved to the project's file. The
 * last test fixes the text in which the tool describes itself, with the names of the saved
 * requests.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/http/tool.h"
#include "core/i18n.h"
#include "core/json.h"
#include "tests/support/temp_home.h"

namespace {

using http::HttpRequest;
using Json = nlohmann::ordered_json;

// The request read from `arguments` shown on one line, or the error.
std::string read(const char* arguments) {
  Result<http::HttpToolInput> got = http::parse_tool_input(Json::parse(arguments));
  if (!got) return "error: " + got.error().text();
  // The result holds one of two types. A saved name is not looked up here, so the caller still has
  // to find its request.
  if (auto* saved = std::get_if<http::SavedName>(&*got)) return "saved: " + saved->name;
  const HttpRequest& r = std::get<HttpRequest>(*got);
  std::string out = r.method + " " + r.url;
  for (const auto& [n, v] : r.headers) out += "|" + n + "=" + v;
  if (r.body) out += "|body[" + *r.body + "]";
  return out;
}

TEST(HttpToolInput, ReadsANameOrACheckedRequest) {
  struct Case {
    const char* arguments;
    const char* want;
  };
  // A name that is not blank wins over the url. Arguments of the wrong type are mostly ignored,
  // not refused: method 7 becomes GET. Headers in an object keep their values as they are, while
  // lines in a list are split at the first colon and trimmed, so " B :x:y" gives B and "x:y". A
  // body that is not a string is written as compact JSON and adds a Content-Type unless one is
  // given in any case; a string body goes as it is, even if it holds JSON.
  const Case cases[] = {
      {R"({"name":" Login ","url":"http://h/"})", "saved: Login"},
      {R"({"name":"  ","url":" http://h/x "})", "GET http://h/x"},
      {R"({"url":"http://h/","method":" post "})", "POST http://h/"},
      {R"({"url":"http://h/","method":7})", "GET http://h/"},
      {R"({"url":"http://h/","method":"ge t"})", "error: Invalid method: GE T."},
      {R"({"url":"http://h/","headers":{"X-N":5,"X-Z":null,"X-S":" s "}})", "GET http://h/|X-N=5|X-Z=null|X-S= s "},
      {R"({"url":"http://h/","headers":["A: 1 ", "no colon", 3, " B :x:y"]})", "GET http://h/|A=1|B=x:y"},
      {R"({"url":"http://h/","headers":"A: 1"})", "GET http://h/"},
      {R"({"url":"http://h/","body":{"a":[1,2]}})", "GET http://h/|Content-Type=application/json|body[{\"a\":[1,2]}]"},
      {R"({"url":"http://h/","headers":{"content-TYPE":"text/x"},"body":[1]})",
       "GET http://h/|content-TYPE=text/x|body[[1]]"},
      {R"({"url":"http://h/","body":"{\"a\":1}"})", "GET http://h/|body[{\"a\":1}]"},
      {R"({"url":"http://h/","body":null})", "GET http://h/"},
      {R"({"url":"http://h/","body":12})", "GET http://h/|Content-Type=application/json|body[12]"},
      {R"({"method":"GET"})", "error: url is missing (or the name of a saved request)."},
      {R"({"url":"  "})", "error: url is missing (or the name of a saved request)."},
      {R"({"url":"http://h/","headers":{"a b":"1"}})", "error: Invalid header: a b."},
      {R"([])", "error: url is missing (or the name of a saved request)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(read(c.arguments), c.want);
  }
}

TEST(HttpSecrets, FindsPlaceholderNames) {
  // Names are trimmed and listed once in order of appearance. An empty name and a placeholder
  // without closing braces are skipped.
  EXPECT_EQ(http::secret_names_in("{{secret: TOKEN }} {{secret:TOKEN}} {{secret:}} {{secret:B}} {{secret:C"),
            (std::vector<std::string>{"TOKEN", "B"}));
  // Looks in the url, header names, header values and body. Z appears twice and counts once.
  const HttpRequest r{"GET", "http://h/{{secret:Z}}", {{"{{secret:N}}", "Bearer {{secret:A}}"}}, "{{secret:Z}}"};
  EXPECT_EQ(http::secret_names(r), (std::set<std::string>{"A", "N", "Z"}));
}

TEST(HttpSecrets, FillsPlaceholdersAndRefusesBreaksOutsideTheBody) {
  // MULTI has a line feed to test where one may go, and EMPTY shows that an empty value is a known
  // secret, not a missing one.
  const http::Secrets secrets = {{"TOKEN", "t0k"}, {"MULTI", "a\nb"}, {"EMPTY", ""}};
  struct Case {
    const char* name;
    HttpRequest request;
    std::string want;
  };
  // A line feed in the url or a header could start a new line of the HTTP request, so it is
  // refused there and allowed in the body. "{{secret: }}" trims to an empty name, hence the two
  // spaces in its message. Without closing braces the text is no placeholder and stays as written.
  const Case cases[] = {
      {"spaces around the name", {"POST", "http://h/?k={{secret: TOKEN }}", {{"Authorization", "Bearer {{secret:TOKEN}}"}}, "{{secret:EMPTY}}!"},
       "POST http://h/?k=t0k|Authorization=Bearer t0k|body[!]"},
      {"line feed into the body", {"POST", "http://h/", {}, "x={{secret:MULTI}}"}, "POST http://h/|body[x=a\nb]"},
      {"line feed into a header", {"GET", "http://h/", {{"X", "{{secret:MULTI}}"}}, std::nullopt},
       "error: A secret has a line break and cannot go in the url or a header."},
      {"line feed into the url", {"GET", "http://h/{{secret:MULTI}}", {}, std::nullopt},
       "error: A secret has a line break and cannot go in the url or a header."},
      {"unknown name", {"GET", "http://h/", {{"X", "{{secret:KEY}}"}}, std::nullopt},
       "error: There is no secret KEY in this project's vault."},
      {"empty name", {"GET", "http://h/{{secret: }}", {}, std::nullopt},
       "error: There is no secret  in this project's vault."},
      {"no closing braces", {"GET", "http://h/{{secret:TOKEN", {}, std::nullopt}, "GET http://h/{{secret:TOKEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<HttpRequest> got = http::with_secrets(c.request, secrets);
    std::string text;
    if (!got) {
      text = "error: " + got.error().text();
    } else {
      text = got->method + " " + got->url;
      for (const auto& [n, v] : got->headers) text += "|" + n + "=" + v;
      if (got->body) text += "|body[" + *got->body + "]";
    }
    EXPECT_EQ(text, c.want);
  }
}

TEST(HttpSecrets, TellsAVariableNoOneFilledAndASecretWrittenOut) {
  EXPECT_EQ(http::unfilled_variable("{{baseUrl}}/v1/x"), "{{baseUrl}}");
  // Secret placeholders are passed over because they are filled later; the first other "{{" is
  // returned as written, with its spaces. One that never closes is returned up to the end of the
  // text.
  EXPECT_EQ(http::unfilled_variable("http://h/{{secret:A}}/{{ id }}"), "{{ id }}");
  EXPECT_EQ(http::unfilled_variable("http://h/{{open"), "{{open");
  EXPECT_EQ(http::unfilled_variable("http://h/{{secret:A}}"), std::nullopt);
  // An empty value is contained in every text, so EMPTY must be skipped or each request would seem
  // to hold it.
  const http::Secrets secrets = {{"EMPTY", ""}, {"TOKEN", "s3cr3t"}};
  EXPECT_EQ(http::secret_written_in({"POST", "http://h/", {}, "{\"t\":\"s3cr3t\"}"}, secrets), "TOKEN");
  // The value is found inside a longer text too, not only when it is the whole header.
  EXPECT_EQ(http::secret_written_in({"POST", "http://h/", {{"A", "xs3cr3tx"}}, std::nullopt}, secrets), "TOKEN");
  EXPECT_EQ(http::secret_written_in({"POST", "http://h/{{secret:TOKEN}}", {}, std::nullopt}, secrets), std::nullopt);
}

TEST(HttpSecrets, ASaveHoldingASecretsValueLeavesTheFileAsItWas) {
  test_support::TempDir project;
  project.write(".voro/requests.http", "### A\nGET http://h/a\n");
  const http::Secrets secrets = {{"TOKEN", "s3cr3t"}};
  Status refused = http::save_without_secrets(project.path(), "B", {"POST", "http://h/", {}, "s3cr3t"}, secrets);
  ASSERT_FALSE(refused);
  // The message gives the secret's name and the placeholder to use, never the value.
  EXPECT_EQ(refused.error().text(),
            "could not save the request: it holds the value of the secret TOKEN; write {{secret:TOKEN}} instead");
  EXPECT_EQ(project.read(".voro/requests.http"), "### A\nGET http://h/a\n");
  // The same request with the placeholder is saved, and the placeholder goes into the file
  // unfilled.
  ASSERT_TRUE(http::save_without_secrets(project.path(), "B", {"POST", "http://h/", {}, "{{secret:TOKEN}}"}, secrets));
  EXPECT_EQ(project.read(".voro/requests.http"), "### A\nGET http://h/a\n\n### B\nPOST http://h/\n\n{{secret:TOKEN}}\n");
}

TEST(HttpToolDefinition, NamesTheFirstTwentySavedRequests) {
  const Json none = http::tool_definition({});
  // The expected text goes through machine_words because its wording depends on the system: "this
  // Mac's APIs" here reads "this computer's APIs" elsewhere.
  EXPECT_EQ(json::dump(none, json::Layout::Compact),
            i18n::machine_words(
            R"j({"name":"voro_http","description":"Makes an HTTP request through Voro, and the user sees the result as a )j"
            R"j(card in the conversation. Use it to test this Mac's APIs (localhost) instead of curl; other hosts ask the )j"
            R"j(user for permission once. Vault secrets go in as {{secret:NAME}} in the url, headers or body: Voro fills )j"
            R"j(them in and you never see the value. The reply comes summarized (status, time, relevant headers, cut JSON).",)j"
            R"j("inputSchema":{"type":"object","properties":{"method":{"type":"string","description":"GET, POST, PUT, )j"
            R"j(PATCH, DELETE… (default GET)"},"url":{"type":"string"},"headers":{"type":"object","additionalProperties":)j"
            R"j({"type":"string"}},"body":{"description":"Text, or a JSON object (goes with Content-Type: application/json)"},)j"
            R"j("name":{"type":"string","description":"A saved request of the project, in place of method and url"}}}})j"));
  if (i18n::kThisOs == i18n::Os::Other) {
    EXPECT_NE(none["description"].get<std::string>().find("this computer's APIs"), std::string::npos);
  }
  std::vector<std::string> names;
  // With 25 names the first twenty are listed and the rest become "5 more", which keeps the
  // description short.
  for (int i = 1; i <= 25; ++i) names.push_back("R" + std::to_string(i));
  const std::string description = http::tool_definition(names)["description"];
  EXPECT_TRUE(description.ends_with(
      " Saved requests of the project (run with name): R1; R2; R3; R4; R5; R6; R7; R8; R9; R10; R11; R12; R13; R14; "
      "R15; R16; R17; R18; R19; R20 and 5 more."))
      << description;
  // With two names there is no "more" part. Names are joined by "; " and may hold other signs such
  // as "·".
  const std::string two = http::tool_definition(std::vector<std::string>{"Login", "api · Login"})["description"];
  EXPECT_TRUE(two.ends_with("cut JSON). Saved requests of the project (run with name): Login; api · Login.")) << two;
}

}  // namespace
