// The voro-dev program on real files: what a developer checks by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

const std::string kMask = "\u2039segredo\u203a";

class central_voro_dev : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const std::string& text) {
    const fs::path path = home_.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  runner::Finished run(std::vector<std::string> args) {
    auto done = runner::run({VORO_DEV, std::move(args)});
    EXPECT_TRUE(done) << done.error().text();
    return done ? *done : runner::Finished{};
  }

  std::string out(std::vector<std::string> args) {
    const runner::Finished f = run(std::move(args));
    EXPECT_EQ(0, f.code) << f.err;
    return f.out;
  }

  test_support::TempDir home_;
};

TEST_F(central_voro_dev, SecretsPrintsSpans) {
  EXPECT_EQ("13 21 Pa55word\n", out({"secrets", file("a", "postgres://u:Pa55word@h/db").string()}));
  const std::string token = "ghp_" + std::string("aB3dEfGhIjKlMnOpQrStUvWxYz0123456789");
  EXPECT_EQ("6 46 " + token + "\n", out({"secrets", file("b", "token " + token + "\n").string()}));
  const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\n-----END RSA PRIVATE KEY-----";
  EXPECT_EQ("0 " + std::to_string(pem.size()) + " " + pem + "\n", out({"secrets", file("c", pem + "\n").string()}));
  EXPECT_EQ("16 28 abc123def456\n", out({"secrets", file("d", "export API_KEY=\"abc123def456\";\n").string()}));
  const std::string harmless =
      "API_KEY=${API_KEY}\nsee /home/me/projects/voro/core/central/secret.cpp\npassword: \u2022\u2022\u2022\u2022\u2022\u2022\n";
  EXPECT_EQ("", out({"secrets", file("e", harmless).string()}));
}

TEST_F(central_voro_dev, SpansOfSecretsStatedInWords) {
  struct Found {
    std::string text;
    std::string line;  // one line the finders must print
  };
  const Found found[] = {
      {"senha: Xk9#pQ2m", "prose 7 15 Xk9#pQ2m\n"},
      {"the password is Xk9#pQ2m!", "prose 16 25 Xk9#pQ2m!\n"},
      {"password: \"correct horse battery\"", "prose 11 32 correct horse battery\n"},
      {"postgres:abcd", "word 9 13 abcd\n"},
      {"admin / S3cret!x", "word 8 16 S3cret!x\n"},
  };
  for (const Found& f : found) {
    const std::string printed = out({"spans", file("found", f.text).string()});
    EXPECT_NE(std::string::npos, printed.find(f.line)) << f.text << "\n" << printed;
  }
  for (const std::string& text : {std::string("the password is strong"), "senha: " + kMask, std::string("v1.2.3")}) {
    EXPECT_EQ("", out({"spans", file("nothing", text).string()})) << text;
  }
}

TEST_F(central_voro_dev, MaskAndPutBackClaudeSettings) {
  const std::string settings =
      "{\n  \"env\": {\n    \"TOKEN\": \"Zx81Qm4Lp0Vr7Nt2Ks5Wd9Hc\",\n    \"DISABLE_TELEMETRY\": \"1\"\n  },\n"
      "  \"permissions\": {\"allow\": [\"Bash(npm test)\"]},\n  \"model\": \"opus\"\n}\n";
  const fs::path original = file("settings.json", settings);
  const runner::Finished masked = run({"mask", "json", original.string()});
  ASSERT_EQ(0, masked.code) << masked.err;
  std::string want = settings;
  want.replace(want.find("\"Zx81"), 26, "\"" + kMask + "\"");
  EXPECT_EQ(want, masked.out);
  EXPECT_EQ("slot env.TOKEN Key \u2026d9Hc\n", masked.err);

  std::string edited = masked.out;
  edited.replace(edited.find("\"opus\""), 6, "\"sonnet\"");
  std::string restored = settings;
  restored.replace(restored.find("\"opus\""), 6, "\"sonnet\"");
  EXPECT_EQ(restored, out({"putback", "json", original.string(), file("edited.json", edited).string()}));
}

TEST_F(central_voro_dev, MaskAndPutBackTomlWithCrlfAndWideKeys) {
  const std::string config =
      "model = \"o3\"\r\n\r\n[mcp_servers.\"se\u00f1al\"]\r\ncommand = \"npx\"\r\n"
      "[mcp_servers.\"se\u00f1al\".env]\r\nAPI_TOKEN = \"tok_9f8e7d6c5b4a3210\"\r\n"
      "\"\u043a\u043b\u044e\u0447\" = 'literal-s3cret'\r\n";
  const fs::path original = file("config.toml", config);
  const std::string masked = out({"mask", "toml", original.string()});
  EXPECT_EQ(std::string::npos, masked.find("tok_9f8e"));
  EXPECT_EQ(std::string::npos, masked.find("literal-s3cret"));
  std::string edited = masked;
  edited.replace(edited.find("\"o3\""), 4, "\"o4-mini\"");
  std::string restored = config;
  restored.replace(restored.find("\"o3\""), 4, "\"o4-mini\"");
  EXPECT_EQ(restored, out({"putback", "toml", original.string(), file("edited.toml", edited).string()}));
}

TEST_F(central_voro_dev, PutBackRefusesAMaskWithoutASecret) {
  const fs::path original = file("o.json", "{\"a\": \"b\"}");
  const runner::Finished f =
      run({"putback", "json", original.string(), file("e.json", "{\"a\": \"" + kMask + "\"}").string()});
  EXPECT_EQ(1, f.code);
  EXPECT_NE(std::string::npos, f.err.find("(a)"));
}

TEST_F(central_voro_dev, DiffPrintsHunks) {
  const runner::Finished f = run({"diff", file("a", "x\ny\n").string(), file("b", "x\nz\n").string()});
  EXPECT_EQ("@@ -1,2 +1,2 @@\n x\n-y\n+z\n", f.out);
  EXPECT_EQ("+1 -1\n", f.err);
}

}  // namespace
