/*
 * Follows the record of one HTTP call through its two steps: start_call stores the request, and
 * complete_call fills the same record from curl's answer or its error. Both steps are given the
 * secrets, because a value can be written into a request and also echoed by a server. The tests
 * cover a full answer, bodies that are too long or not text, and a run that failed.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli/daemon/http/call_record.h"

namespace {

// The two values lie on either side of a length rule: "s3cr3t" is masked wherever it is written,
// while "ab" stays, as "s=ab" in the URL below shows.
const http::Secrets kSecrets = {{"SHORT", "ab"}, {"TOKEN", "s3cr3t"}};

http::CurlAnswer answer(std::string body, http::Headers headers = {}, bool truncated = false) {
  http::CurlAnswer a;
  a.status = 200;
  // The reason carries the secret too, so the status line is checked for masking along with the
  // headers and body.
  a.reason = "OK s3cr3t";
  a.headers = std::move(headers);
  a.body = std::move(body);
  a.ms = 7;
  a.truncated = truncated;
  return a;
}

TEST(HttpCallRecord, KeepsPlaceholdersAndMasksWrittenSecrets) {
  // The URL holds the secret both as a placeholder and as its plain value. The placeholder has
  // only the name in it, so it is kept and still tells which secret was used.
  const http::HttpRequest request{"POST", "http://h/{{secret:TOKEN}}?k=s3cr3t&s=ab",
                                  {{"Authorization", "Bearer s3cr3t"}}, "token=s3cr3t"};
  http::HttpCall call = http::start_call(request, kSecrets, "Login", 5);
  EXPECT_EQ(call.id.size(), 12u);
  EXPECT_EQ(call.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(call.request.url, "http://h/{{secret:TOKEN}}?k=••••••&s=ab");
  EXPECT_EQ(call.request.headers, (http::Headers{{"Authorization", "Bearer ••••••"}}));
  EXPECT_EQ(call.request.body, "token=••••••");
  EXPECT_EQ(call.saved, "Login");
  // The status stays empty until complete_call, which tells a call under way from a finished one.
  EXPECT_FALSE(call.status);

  http::complete_call(call, answer("echo s3cr3t", {{"X-Echo", "s3cr3t"}}), kSecrets);
  EXPECT_EQ(call.status, 200);
  EXPECT_EQ(call.reason, "OK ••••••");
  EXPECT_EQ(call.headers, (http::Headers{{"X-Echo", "••••••"}}));
  EXPECT_EQ(call.body, "echo ••••••");
  EXPECT_EQ(call.ms, 7u);
  EXPECT_FALSE(call.error);

  // A set drops duplicates, so a size of 100 means that no id came twice.
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.insert(http::new_call_id());
  EXPECT_EQ(ids.size(), 100u);
}

TEST(HttpCallRecord, CutsLongTextAndDescribesBinaryBodies) {
  struct Case {
    const char* name;
    http::CurlAnswer run;
    std::size_t kept;
    bool truncated;
    std::optional<std::string> text;
  };
  const std::string png(5000, '\xff');
  // The limit is 262,144 bytes, and a body of just that size is not cut. In the third row "é"
  // takes bytes 262,144 and 262,145, so a cut at the limit would split it; the text ends one byte
  // earlier, at 262,143. The byte 0xff cannot occur in UTF-8, so those bodies are replaced by a
  // description and not marked as truncated, even when curl had cut them.
  const Case cases[] = {
      {"300000 bytes", answer(std::string(300'000, 'x')), 262'144, true, std::nullopt},
      {"exactly the limit", answer(std::string(262'144, 'x')), 262'144, false, std::nullopt},
      {"cut before a character", answer(std::string(262'143, 'x') + "é" + "x"), 262'143, true, std::nullopt},
      {"binary with a type", answer(png, {{"Content-Type", "image/png"}}), 0, false, "[5000 bytes de image/png]"},
      {"binary without a type", answer(png), 0, false, "[5000 bytes]"},
      {"binary cut by curl", answer(png, {}, true), 0, false, "[5000 bytes]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::HttpCall call = http::start_call({"GET", "http://h/", {}, std::nullopt}, kSecrets, std::nullopt, 0);
    http::complete_call(call, c.run, kSecrets);
    EXPECT_EQ(call.truncated, c.truncated);
    if (c.text) {
      EXPECT_EQ(call.body, *c.text);
    } else {
      EXPECT_EQ(call.body.size(), c.kept);
    }
  }
}

// The error text is masked like a body. The fields of an answer keep their empty values, so a
// reader can tell a failed run by its error and missing status.
TEST(HttpCallRecord, AFailedRunKeepsOnlyTheMaskedError) {
  http::HttpCall call = http::start_call({"GET", "http://h/", {}, std::nullopt}, kSecrets, std::nullopt, 0);
  http::complete_call(call, Result<http::CurlAnswer>(Error("refused s3cr3t")), kSecrets);
  EXPECT_EQ(call.error, "refused ••••••");
  EXPECT_FALSE(call.status);
  EXPECT_EQ(call.ms, 0u);
  EXPECT_TRUE(call.headers.empty());
  EXPECT_EQ(call.body, "");
}

}  // namespace
