// The helper's command line as the daemon and the menu-bar app use it: the
// built voro-ai, real pipes, model services on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/runner.h"
#include "desktop-helper/commands.h"
#include "desktop-helper/tests/helper_run.h"
#include "tests/support/fake_model.h"
#include "tests/support/http_server.h"

namespace {

using helper_test::Home;
using helper_test::Ran;
using nlohmann::json;
using test_support::FakeModel;
using test_support::HttpServer;


// Each element becomes one newline-terminated line, the last one included, because the helper's
// standard input is read line by line: credential first, request second.
std::string lines(std::initializer_list<std::string> each) {
  std::string out;
  for (const std::string& line : each) out += line + "\n";
  return out;
}

// `extra` is pasted raw before the closing brace, so it has to bring its own leading comma, as in
// `,"client":"mac/2.0"`. The base gets a trailing slash here, while the target checked in
// GoesThroughTheCloudProxy has single slashes.
std::string cloud_line(const std::string& base, const std::string& extra = "") {
  return R"({"t":"auth","mode":"cloud","base":")" + base + R"(/","token":"tok-1")" + extra + "}";
}

TEST(HelperCommandLine, UsageOnStandardErrorForAnythingElse) {
  Home home;
  // No command, a command in the wrong case, a singular of the real `artifacts`, and an empty
  // name: commands match whole and by case, with no nearest guess.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{}, {"Dictate"}, {"artifact"}, {""}}) {
    Ran ran = home.run(args);
    // 64 is EX_USAGE of sysexits.h. Standard output stays empty, since its readers expect JSON
    // lines there, and the usage text goes to standard error.
    EXPECT_EQ(ran.code, 64);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, voro_ai::usage() + "\n");
  }
  // 590 bytes on macOS; elsewhere the Mac's model is the computer's.
  EXPECT_EQ(voro_ai::usage().size(), i18n::kThisOs == i18n::Os::MacOs ? 590u : 597u);
  // size() counts bytes, not characters. Putting "computador" in the place of "Mac" adds seven
  // bytes, which is the gap between 590 and 597.
  EXPECT_TRUE(voro_ai::usage().ends_with(i18n::machine_words("local answer usa o modelo do Mac", i18n::Lang::PtBr)));
}

TEST(HelperCommandLine, ScreenCommandsWithoutADisplaySayTheScreenIsDenied) {
  Home home;
  for (const char* command : {"capture", "record", "artifacts"}) {
    // std::nullopt stands for a variable that is absent, which is not the same as an empty one:
    // VORO_AI_DEBUG set to "" counts as set further down.
    Ran ran = home.run({command}, "", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    // Exit code 2 goes with a denied permission, here as for `dictate`, and the JSON line names in
    // `what` the permission that was refused.
    EXPECT_EQ(ran.code, 2) << command;
    EXPECT_EQ(ran.out, "{\"t\":\"state\",\"state\":\"denied\",\"what\":\"tela\"}\n") << command;
  }
}

TEST(HelperCommandLine, ValuedOptionsTakeTheElementAfterTheFirstName) {
  using voro_ai::option;
  // The first `--language` wins, so the result is "en" and the later "es" is ignored.
  EXPECT_EQ(option("--language", {"a.wav", "--language", "en", "--language", "es"}), "en");
  // A name in last place has no element after it. That gives the same nullopt as a missing option,
  // not an empty string.
  EXPECT_EQ(option("--language", {"a.wav", "--language"}), std::nullopt);
  EXPECT_EQ(option("--language", {"a.wav"}), std::nullopt);
}

TEST(HelperFormat, WithoutAnEndpointSaysNokey) {
  Home home;
  Ran none = home.run({"format"}, lines({R"({"t":"auth","mode":"none"})", R"({"text":"oi"})"}));
  EXPECT_EQ(none.code, 3);
  EXPECT_EQ(none.out, R"({"t":"error","code":"nokey","message":"Sem acesso ao Voro Cloud agora."})" "\n");
  // The text is empty and the answer is still nokey, so a missing key is reported ahead of
  // anything about the text. The two modes share the code and the exit status and differ in the
  // message only.
  Ran own = home.run({"format"}, lines({R"({"t":"auth","mode":"own"})", R"({"text":""})"}));
  EXPECT_EQ(own.code, 3);
  EXPECT_EQ(own.out, R"({"t":"error","code":"nokey","message":"Nenhuma chave do OpenRouter configurada."})" "\n");
}

TEST(HelperFormat, BadInputLinesExit64) {
  Home home;
  // In a raw string the backslashes stay as written, so these are the JSON escapes the helper
  // prints around the quotes in its message.
  const std::string credential_error =
      R"({"t":"error","message":"Entrada inválida: a primeira linha deve ser a credencial {\"t\":\"auth\",…}."})" "\n";
  struct Case {
    std::string input;
    std::string out;
  };
  // The first five fail on the credential: a mode in the wrong case, an array, plain http to a
  // host that is not loopback, a scheme other than http or https, and an empty token. The last
  // three have a good credential and fail on the second line. No key is set for `own`, which alone
  // would exit 3, so the 64 also shows that the request is parsed before the key is looked up.
  const Case cases[] = {
      {lines({R"({"t":"auth","mode":"NONE"})", R"({"text":"oi"})"}), credential_error},
      {lines({"[1]", R"({"text":"oi"})"}), credential_error},
      {lines({R"({"t":"auth","mode":"cloud","base":"http://192.168.1.4:8080","token":"x"})"}), credential_error},
      {lines({R"({"t":"auth","mode":"cloud","base":"ftp://127.0.0.1","token":"x"})"}), credential_error},
      {lines({R"({"t":"auth","mode":"cloud","base":"https://cloud.example","token":""})"}), credential_error},
      {lines({R"({"t":"auth","mode":"own"})", "nada"}),
       R"({"t":"error","message":"Entrada inválida: esperava um objeto JSON numa linha."})" "\n"},
      {lines({R"({"t":"auth","mode":"own"})"}),
       R"({"t":"error","message":"Entrada inválida: esperava um objeto JSON numa linha."})" "\n"},
      {lines({R"({"t":"auth","mode":"own"})", R"({"text":3})"}),
       R"({"t":"error","message":"Entrada inválida: falta o campo text."})" "\n"},
  };
  for (const Case& c : cases) {
    Ran ran = home.run({"format"}, c.input);
    EXPECT_EQ(ran.code, 64) << c.input;
    EXPECT_EQ(ran.out, c.out) << c.input;
  }
}

TEST(HelperFormat, GoesThroughTheCloudProxy) {
  Home home;
  FakeModel model;
  // The first item ends in two spaces that the expected output lacks: blanks at the end of a line
  // are cut, the line break stays.
  model.push(FakeModel::says("- a  \n- b"));
  Ran ran = home.run({"format"}, lines({cloud_line(model.root()), R"({"text":"a e b","context":{"project":"Voro"}})"}));
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  // The `\n` inside the raw string is the two-character JSON escape of the text. The separate "\n"
  // is the real newline that ends the output line.
  EXPECT_EQ(ran.out, R"({"t":"formatted","text":"- a\n- b"})" "\n");
  std::vector<HttpServer::Request> seen = model.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/ai/chat/completions");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-1");
  // A credential without a client names this platform.
  EXPECT_EQ(seen[0].header("X-Voro-Client"), "linux/1.0.0");
  EXPECT_EQ(seen[0].header("X-Voro-Feature"), "format");
  // X-Title goes out with the user's own key only; OwnKeyFromTheSecretFileGoesToOpenRouter checks
  // the reverse, X-Title present and no X-Voro-Client.
  EXPECT_EQ(seen[0].header("X-Title"), std::nullopt);
  json body = json::parse(seen[0].body);
  EXPECT_EQ(body["max_completion_tokens"], 2000);
  EXPECT_FALSE(body.contains("max_tokens"));
  EXPECT_EQ(body["provider"], json({{"sort", "throughput"}}));
  EXPECT_EQ(body["temperature"], 0.1);
  EXPECT_EQ(body["reasoning"], json({{"effort", "medium"}}));
  // The context comes first, then a blank line, then the dictation between tags that keep it apart
  // from the rest of the message.
  EXPECT_EQ(body["messages"][1]["content"], "Projeto: Voro\n\n<ditado>\na e b\n</ditado>");
}

TEST(HelperFormat, RetriesOnceAfterRetryAfter) {
  Home home;
  FakeModel model;
  model.push({429, R"({"error":{"code":429,"message":"Rate limit exceeded"}})", {{"Retry-After", "1"}}});
  model.push(FakeModel::says("Pronto."));
  // An empty VORO_AI_DEBUG turns the debug lines on.
  Ran ran = home.run({"format"}, lines({cloud_line(model.root()), R"({"text":"pronto"})"}), {{"VORO_AI_DEBUG", ""}});
  EXPECT_EQ(ran.out, R"({"t":"formatted","text":"Pronto."})" "\n");
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(model.requests().size(), 2u);
  // The searched text stops right after the 2, so what follows it on the debug line is left
  // unchecked.
  EXPECT_NE(ran.err.find("voro-ai: chat/completions: O OpenRouter respondeu com erro 429: Rate limit exceeded; "
                         "nova tentativa com 2"),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.err.find("voro-ai: format: ?, custo ?\n"), std::string::npos) << ran.err;
  model.push(FakeModel::says("De novo."));
  // The same call with VORO_AI_DEBUG unset writes nothing to standard error, which pins the
  // difference between unset and empty.
  EXPECT_EQ(home.run({"format"}, lines({cloud_line(model.root()), R"({"text":"x"})"})).err, "");
}

TEST(HelperFormat, ServerErrorsGetExactlyOneRetry) {
  Home home;
  FakeModel model;
  // Three failures are queued though two are to be used: a second retry would get an answer too
  // and show up as a third request.
  for (int i = 0; i < 3; ++i) model.push({502, "<html>bad gateway</html>", {}});
  Ran ran = home.run({"format"}, lines({cloud_line(model.root()), R"({"text":"oi"})"}));
  EXPECT_EQ(ran.code, 1);
  // The HTML body holds no error message to quote, so the text ends at the status. The 429 above
  // had one and got ": Rate limit exceeded" after it.
  EXPECT_EQ(ran.out, R"({"t":"error","code":"http","message":"O OpenRouter respondeu com erro 502."})" "\n");
  EXPECT_EQ(model.requests().size(), 2u);
}

TEST(HelperFormat, CutAnswersNeverReplaceTheDictation) {
  Home home;
  FakeModel model;
  // Both answers carry the text "Metade", and the finish reason alone marks them as cut. The
  // output must be an error without that text, or half a sentence would take the place of the
  // whole dictation.
  model.push(FakeModel::says("Metade", "length"));
  model.push(FakeModel::says("Metade", "content_filter"));
  Ran length = home.run({"format"}, lines({cloud_line(model.root()), R"({"text":"oi"})"}));
  EXPECT_EQ(length.code, 1);
  EXPECT_EQ(length.out, R"({"t":"error","code":"empty","message":"A formatação passou do limite de tokens."})" "\n");
  Ran filtered = home.run({"format"}, lines({cloud_line(model.root()), R"({"text":"oi"})"}));
  EXPECT_EQ(filtered.out,
            R"({"t":"error","code":"empty","message":"A formatação veio incompleta (content_filter)."})" "\n");
}

TEST(HelperFormat, CloudErrorObjectsKeepTheirMessage) {
  Home home;
  FakeModel model;
  // The code is a string here and a number in the 429 body; both shapes are read. A 401 is not
  // retried, so one request is expected, and the service's message reaches the output unchanged.
  model.push({401, R"({"error":{"code":"unauthorized","message":"Sua sessão expirou. Entre de novo."}})", {}});
  Ran ran = home.run({"format"}, lines({cloud_line(model.root(), R"(,"client":"mac/2.0")"), R"({"text":"oi"})"}));
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, R"({"t":"error","code":"auth","message":"Sua sessão expirou. Entre de novo."})" "\n");
  EXPECT_EQ(model.requests().size(), 1u);
  EXPECT_EQ(model.requests()[0].header("X-Voro-Client"), "mac/2.0");
}

TEST(HelperFormat, OwnKeyFromTheSecretFileGoesToOpenRouter) {
  Home home;
  FakeModel model;
  // The file ends in a newline and the Authorization header expected below does not: the key is
  // trimmed before use.
  home.secret("openrouter", "sk-or-file\n");
  model.push(FakeModel::says("Oi."));
  // A blank variable falls through to the secret file.
  Ran ran = home.run({"format"}, lines({R"({"t":"auth","mode":"own"})", R"({"text":"oi"})"}),
                     {{"VORO_OPENROUTER_BASE", model.base()}, {"OPENROUTER_API_KEY", "  "}});
  EXPECT_EQ(ran.code, 0) << ran.out;
  EXPECT_EQ(ran.out, R"({"t":"formatted","text":"Oi."})" "\n");
  ASSERT_EQ(model.requests().size(), 1u);
  const HttpServer::Request seen = model.requests()[0];
  EXPECT_EQ(seen.target, "/api/v1/chat/completions");
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-or-file");
  EXPECT_EQ(seen.header("X-Title"), "Voro");
  EXPECT_EQ(seen.header("X-Voro-Client"), std::nullopt);
}

TEST(HelperLocal, LinuxHasNoOnDeviceModelUnlessAFixtureScriptsOne) {
  Home home;
  EXPECT_EQ(home.run({"local", "status"}).out, R"({"t":"local","status":"unknown"})" "\n");
  Ran unavailable = home.run({"local", "answer"}, R"({"prompt":"Oi"})" "\n");
  EXPECT_EQ(unavailable.code, 3);
  EXPECT_EQ(unavailable.out,
            R"({"t":"error","code":"unavailable","message":"O modelo do computador não está disponível (unknown)."})" "\n");

  auto fixture = [&](const std::string& local) {
    // Each call rewrites the same file. The ofstream is a temporary, so it is flushed and closed
    // at the end of the statement, before the helper that reads the file starts.
    std::filesystem::path file = home.root() / "fixture.json";
    std::ofstream(file) << R"({"local":)" << local << "}";
    return helper_test::EnvChanges{{"VORO_AI_FIXTURE", file.string()}};
  };
  // The fixture says available, but its list holds only "en", so the status becomes no-language.
  // With "pt" in the list the next call gets an answer.
  EXPECT_EQ(home.run({"local", "status"}, "", fixture(R"({"status":"available","languages":["en"]})")).out,
            R"({"t":"local","status":"no-language"})" "\n");
  // `max_tokens` is a string here, and the request is still accepted.
  Ran answered = home.run({"local", "answer"}, R"({"prompt":"Oi","max_tokens":"50"})" "\n",
                          fixture(R"({"status":"available","languages":["pt"],"reply":"Olá"})"));
  EXPECT_EQ(answered.code, 0);
  EXPECT_EQ(answered.out, R"({"t":"llm","text":"Olá","model":"apple-on-device","cost":0.0})" "\n");
  Ran long_text = home.run({"local", "answer"}, R"({"prompt":"Oi"})" "\n",
                           fixture(R"({"status":"available","failure":"context"})"));
  EXPECT_EQ(long_text.code, 1);
  EXPECT_EQ(long_text.out,
            R"({"t":"error","code":"local","message":"O modelo do computador falhou: o texto passou do que ele lê de uma vez"})"
            "\n");
  // An object without a prompt, no input at all and an array all give the same message and exit
  // code.
  for (const char* bad : {R"({"system":"x"})" "\n", "", "[1]\n"}) {
    Ran ran = home.run({"local", "answer"}, bad);
    EXPECT_EQ(ran.code, 64) << bad;
    EXPECT_EQ(ran.out, R"({"t":"error","message":"Entrada inválida: esperava {system, prompt} numa linha."})" "\n");
  }
  Ran usage = home.run({"local"});
  EXPECT_EQ(usage.code, 64);
  EXPECT_EQ(usage.err, "uso: voro-ai local status|answer\n");
}

// A reader that goes away never kills the helper: the write fails and the
// helper ends with 0.
TEST(HelperCommandLine, AClosedOutputEndsTheHelperQuietly) {
  runner::SpawnOptions options;
  options.out = runner::Stdio::Pipe;
  Result<runner::Child> child = runner::spawn({.program = VORO_AI, .args = {"local", "status"}}, options);
  ASSERT_TRUE(child);
  ::close(child->take_stdout());
  int status = child->wait();
  // WIFEXITED tells an ordinary exit from death by SIGPIPE, which is what a write to a pipe
  // without a reader causes by default. WEXITSTATUS has a meaning only after this check.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HelperSelfTest, AllChecksPassWithStandardInputClosed) {
  Home home;
  Ran ran = home.run({"selftest", "extra"}, "");
  EXPECT_EQ(ran.code, 0);
  // The extra argument is ignored. The number of checks is part of the expected line, so adding or
  // removing a check in the self-test means changing it here.
  EXPECT_EQ(ran.out, R"({"t":"selftest","ok":true,"checks":191})" "\n");
}

}  // namespace
