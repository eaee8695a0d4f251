// transcribe, openrouter and legacy-keychain as their callers run them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "core/base64.h"
#include "core/keychain/legacy_keychain.h"
#include "core/runner.h"
#include "desktop-helper/tests/helper_run.h"
#include "tests/support/http_server.h"

namespace {

using helper_test::Home;
using helper_test::Ran;
using nlohmann::json;
using test_support::HttpServer;

// The credential line for the cloud mode, sent on stdin. Its base ends in a slash, and the helper
// adds its own path after it.
std::string cloud_line(const HttpServer& server) {
  return R"({"t":"auth","mode":"cloud","base":")" + server.url("/") + R"(","token":"tok"})" "\n";
}

// One second of a 440 Hz tone at 48 kHz in stereo.
void write_tone(const std::filesystem::path& file, int format) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = format;
  SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
  // A fatal check in a helper function leaves that function only, so the calling test would go on.
  ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
  std::vector<float> frames(48000 * 2);
  // The samples are interleaved and just the even places are filled: the tone is in the left
  // channel and the right one stays silent.
  for (int i = 0; i < 48000; ++i) frames[2 * i] = 0.5f * std::sin(2 * M_PI * 440 * i / 48000.0);
  // The count is in frames, not floats: 48000 frames take the 96000 values of the buffer.
  sf_writef_float(out, frames.data(), 48000);
  sf_close(out);
}

// The spaces around the text are there on purpose: the tests expect the helper to trim them.
HttpServer::Response transcript_answer() {
  return HttpServer::json(R"({"text":" olá mundo ","usage":{"seconds":1.5,"cost":0.0001}})");
}

TEST(HelperTranscribe, SendsTheCleanedKeyTermsAndWritesTheCost) {
  Home home;
  HttpServer server;
  server.push(transcript_answer());
  write_tone(home.root() / "nota.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string file = (home.root() / "nota.wav").string();
  // The list has an empty term and a repeated one with a space before it. Split, trimmed and
  // without repeats, "vitest,,jest, jest" leaves two terms.
  Ran ran = home.run({"transcribe", file, "--keyterms", "vitest,,jest, jest", "--language", "en"}, cloud_line(server));
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  // The newline sits in a second, ordinary literal because a raw string would keep the backslash
  // and the letter as they are.
  EXPECT_EQ(ran.out, R"({"t":"transcript","text":"olá mundo","cost":0.0001})" "\n");
  ASSERT_EQ(server.requests().size(), 1u);
  const HttpServer::Request seen = server.requests()[0];
  EXPECT_EQ(seen.target, "/v1/ai/audio/transcriptions");
  EXPECT_EQ(seen.header("X-Voro-Feature"), "dictation");
  json body = json::parse(seen.body);
  // The terms travel inside the provider's options, and the next check makes sure they are not
  // also sent under the name of the command-line option.
  EXPECT_EQ(body["provider"]["options"]["azure"]["phraseList"]["phrases"], json::array({"vitest", "jest"}));
  EXPECT_FALSE(body.contains("keyterms"));
  EXPECT_EQ(body["language"], "en");
  EXPECT_EQ(body["model"], "microsoft/mai-transcribe-2");
  EXPECT_EQ(body["input_audio"]["format"], "wav");
  // A WAV is sent unchanged, byte for byte, although it is stereo at 48 kHz. Compare the voice
  // note test, where the helper makes the WAV itself.
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body["input_audio"]["data"], base64::encode(bytes));
}

TEST(HelperTranscribe, AnAnswerWithoutCostGivesNull) {
  Home home;
  HttpServer server;
  server.push(HttpServer::json(R"({"text":"oi"})"));
  write_tone(home.root() / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Ran ran = home.run({"transcribe", (home.root() / "a.wav").string()}, cloud_line(server));
  // A missing cost is written as null, not as 0, so unknown and free stay different.
  EXPECT_EQ(ran.out, R"({"t":"transcript","text":"oi","cost":null})" "\n");
  // Without --language the request asks for Portuguese.
  EXPECT_EQ(json::parse(server.requests().at(0).body)["language"], "pt");
}

TEST(HelperTranscribe, VoiceNotesGoAsWavToTheCloudAndAsThemselvesWithTheOwnKey) {
  Home home;
  write_tone(home.root() / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // The capital extension checks that the format is recognised whatever its case; the last check
  // here expects "m4a" in small letters.
  const std::filesystem::path m4a = home.root() / "Nota.M4A";
  // The container is named with -f, so ffmpeg does not have to work it out from the file name, and
  // -nostdin keeps it from reading the test's input.
  Result<runner::Finished> made = runner::run({.program = "ffmpeg",
                                               .args = {"-nostdin", "-loglevel", "error", "-i",
                                                        (home.root() / "tone.wav").string(), "-c:a", "aac", "-f",
                                                        "ipod", m4a.string()},
                                               .timeout = std::chrono::minutes(1)});
  // The code is read only when the run itself succeeded, and the message takes its text from
  // whichever side exists.
  ASSERT_TRUE(made && made->code == 0) << (made ? made->err : made.error().text());

  HttpServer cloud;
  cloud.push(transcript_answer());
  Ran to_cloud = home.run({"transcribe", m4a.string()}, cloud_line(cloud));
  EXPECT_EQ(to_cloud.code, 0) << to_cloud.out << to_cloud.err;
  json sent = json::parse(cloud.requests().at(0).body);
  EXPECT_EQ(sent["input_audio"]["format"], "wav");
  Result<std::string> wav = base64::decode(sent["input_audio"]["data"].get<std::string>());
  ASSERT_TRUE(wav);
  // The size is unsigned, so it has to be known to exceed the 44-byte header before the
  // subtraction below, which would otherwise wrap to a huge number.
  ASSERT_GT(wav->size(), 44u);
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  // One second at 16 kHz mono 16-bit, give or take the codec's padding.
  EXPECT_NEAR(double(wav->size() - 44), 32000.0, 4000.0);

  HttpServer openrouter;
  openrouter.push(transcript_answer());
  // The key is stored after the cloud run. The next run gets an empty stdin, so this file is where
  // its credential comes from.
  home.secret("openrouter", "sk-own");
  Ran own = home.run({"transcribe", m4a.string()}, "", {{"VORO_OPENROUTER_BASE", openrouter.url("/api/v1")}});
  EXPECT_EQ(own.code, 0) << own.out << own.err;
  const HttpServer::Request seen = openrouter.requests().at(0);
  EXPECT_EQ(seen.target, "/api/v1/audio/transcriptions");
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-own");
  // With the user's own key the voice note keeps its format; no conversion takes place.
  EXPECT_EQ(json::parse(seen.body)["input_audio"]["format"], "m4a");
}

TEST(HelperTranscribe, BadFilesFailBeforeTheCredentialIsRead) {
  Home home;
  const std::string mp4 = (home.root() / "nota.mp4").string();
  std::ofstream(mp4) << "x";
  const std::filesystem::path big = home.root() / "grande.wav";
  std::ofstream(big).close();
  // One byte past the limit: 100 MiB is 104857600, and the file is 104857601 bytes long. Resizing
  // sets the length without writing the content from here.
  std::filesystem::resize_file(big, (100u << 20) + 1);
  std::ofstream(home.root() / "texto.flac") << "não é áudio";
  std::filesystem::create_directories(home.root() / "pasta.mp3");
  // The name has a good extension but leads to a device that never ends. Reading it to its end
  // would hang, so the helper must refuse it beforehand.
  std::filesystem::create_symlink("/dev/zero", home.root() / "zero.wav");
  // The usage text is taken from a run without arguments rather than copied here, so the two
  // cannot drift apart. Its final newline is cut because the text goes into a JSON message.
  const std::string usage_error = [] {
    Home h;
    Ran ran = h.run({});
    std::string usage = ran.err.substr(0, ran.err.size() - 1);
    // The ordered type keeps "t" ahead of "message". The ordinary one sorts its keys and would put
    // them the other way round, and the output is compared as text.
    return nlohmann::ordered_json({{"t", "error"}, {"message", usage}}).dump();
  }();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The order of checks shows here: the extension is refused by name alone, and the missing file,
  // the folder and the device share one message.
  const Case cases[] = {
      {{"transcribe", mp4}, "Formato de áudio não suportado: " + mp4 + ". Use wav, mp3, m4a, flac, ogg, webm ou aac."},
      {{"transcribe", big.string()}, "Áudio grande demais: " + big.string() + " passa de 100 MiB."},
      {{"transcribe", (home.root() / "falta.ogg").string()},
       "Não foi possível ler o áudio em " + (home.root() / "falta.ogg").string() + "."},
      {{"transcribe", (home.root() / "pasta.mp3").string()},
       "Não foi possível ler o áudio em " + (home.root() / "pasta.mp3").string() + "."},
      {{"transcribe", (home.root() / "zero.wav").string()},
       "Não foi possível ler o áudio em " + (home.root() / "zero.wav").string() + "."},
  };
  // An invalid credential line: reading it would give another error.
  for (const Case& c : cases) {
    Ran ran = home.run(c.args, "not a credential\n");
    EXPECT_EQ(ran.code, 64) << c.message;
    EXPECT_EQ(ran.out, nlohmann::ordered_json({{"t", "error"}, {"message", c.message}}).dump() + "\n");
  }
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"transcribe"}, {"transcribe", "--language", "pt", "a.wav"}}) {
    Ran ran = home.run(args, "not a credential\n");
    EXPECT_EQ(ran.code, 64);
    EXPECT_EQ(ran.out, usage_error + "\n");
  }
  // A file that is no audio cannot become WAV for the cloud.
  HttpServer cloud;
  const std::string flac = (home.root() / "texto.flac").string();
  // This time the credential is good, so the failure comes from the conversion. It still ends with
  // 64 and happens before a request goes out.
  Ran ran = home.run({"transcribe", flac}, cloud_line(cloud));
  EXPECT_EQ(ran.code, 64);
  EXPECT_EQ(ran.out, nlohmann::ordered_json({{"t", "error"}, {"message", "Não foi possível converter " + flac + " para WAV."}}).dump() + "\n");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST(HelperCatalog, ModelsWithoutBatchVariantsAndBadPrices) {
  Home home;
  HttpServer server;
  // The first model goes because of its ":batch" ending and the second because its prompt price is
  // a number, not text. The third is kept, with prices turned from one token to a million:
  // 0.0000025 becomes 2.5 and 0.00001 becomes 10.
  server.push(HttpServer::json(R"({"data":[
    {"id":"x/a:batch","pricing":{"prompt":"0.000001","completion":"0.000002"}},
    {"id":"x/b","pricing":{"prompt":0.1,"completion":"0.000002"}},
    {"id":"x/c","name":"C","pricing":{"prompt":"0.0000025","completion":"0.00001"},"context_length":131072,
     "supported_parameters":["tools","reasoning"],"top_provider":{"max_completion_tokens":8192},"created":1700000000}
  ]})"));
  Ran ran = home.run({"openrouter", "models"}, "", {{"VORO_OPENROUTER_BASE", server.url("/api/v1")}});
  EXPECT_EQ(ran.code, 0) << ran.out;
  // The keys inside a model come in alphabetical order, while the outer line starts with "t", so
  // the text comparison also fixes the order of both.
  EXPECT_EQ(ran.out,
            R"({"t":"models","models":[{"completion":10.0,"context":131072,"created":1700000000,"id":"x/c",)"
            R"("max_output":8192,"name":"C","prompt":2.5,"reasoning":true}]})" "\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/api/v1/models?supported_parameters=tools");
  // The list is public, so no key is sent, but the title header still is.
  EXPECT_EQ(server.requests()[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(server.requests()[0].header("X-Title"), "Voro");
}

TEST(HelperCatalog, EndpointsAndKeyInfo) {
  Home home;
  HttpServer server;
  // Four answers for the requests below, used in order. The run without a key takes none of them,
  // which is why the third still waits when the key exists.
  server.push(HttpServer::json(R"({"data":{"endpoints":[{"provider_name":"Groq","uptime_last_30m":99.96}]}})"));
  server.push(HttpServer::json(R"({"data":[]})"));
  server.push(HttpServer::json(R"({"data":{"is_free_tier":true,"limit":null,"usage":1.25}})"));
  server.push(HttpServer::json(R"({"error":{"code":401,"message":"No auth"}})", 401));
  // The base ends in a slash here, and the target checked below shows that it is not doubled.
  const helper_test::EnvChanges env = {{"VORO_OPENROUTER_BASE", server.url("/api/v1/")}};
  Ran endpoints = home.run({"openrouter", "endpoints", "openai/gpt-oss-120b"}, "", env);
  // The uptime is rounded to one decimal, so 99.96 becomes 100.0. The tag is absent and takes the
  // provider's name, and without a list of parameters tools is false.
  EXPECT_EQ(endpoints.out,
            R"({"t":"endpoints","endpoints":[{"provider":"Groq","tag":"Groq","tools":false,"uptime":100.0}]})" "\n");
  EXPECT_EQ(server.requests().at(0).target, "/api/v1/models/openai/gpt-oss-120b/endpoints");
  // The data is a list where an object was expected: that gives an empty answer and exit code 0,
  // not an error.
  Ran not_object = home.run({"openrouter", "endpoints", "a/b"}, "", env);
  EXPECT_EQ(not_object.out, R"({"t":"endpoints","endpoints":[]})" "\n");
  EXPECT_EQ(not_object.code, 0);

  Ran nokey = home.run({"openrouter", "key-info"}, "", env);
  EXPECT_EQ(nokey.code, 3);
  EXPECT_EQ(nokey.out, R"({"t":"error","code":"nokey","message":"Nenhuma chave do OpenRouter para programar."})" "\n");
  // Still the two requests of the endpoint runs: the missing key, with its own exit code 3, is
  // noticed before the network is used.
  EXPECT_EQ(server.requests().size(), 2u);
  home.secret("openrouter-coding", "sk-coding");
  Ran info = home.run({"openrouter", "key-info"}, "", env);
  // The null limit is left out of the answer instead of being passed on.
  EXPECT_EQ(info.out, R"({"t":"keyinfo","key":{"free_tier":true,"usage":1.25}})" "\n");
  EXPECT_EQ(server.requests().at(2).header("Authorization"), "Bearer sk-coding");
  Ran refused = home.run({"openrouter", "key-info"}, "", env);
  // A refusal by the service exits with 1, apart from the 3 of a key that is not there.
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, R"({"t":"error","code":"http","message":"O OpenRouter recusou a chave da API (401)."})" "\n");
}

TEST(HelperCatalog, BadArgumentsMakeNoRequest) {
  Home home;
  HttpServer server;
  const helper_test::EnvChanges env = {{"VORO_OPENROUTER_BASE", server.url("/api/v1")}};
  const std::string general = R"({"t":"error","message":"Uso: voro-ai openrouter models|endpoints <modelo>|key-info"})" "\n";
  const std::string endpoints = R"({"t":"error","message":"Uso: voro-ai openrouter endpoints <autor/modelo>"})" "\n";
  // An unknown command gets the general usage, and a bad model name the one for endpoints. The
  // names refused would change the address they are put into: steps to a parent folder, plain or
  // percent-encoded, a query, a fragment, or an empty author.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"openrouter"}, general},
      {{"openrouter", "Models"}, general},
      {{"openrouter", "endpoints"}, endpoints},
      {{"openrouter", "endpoints", "../x"}, endpoints},
      {{"openrouter", "endpoints", "../key"}, endpoints},
      {{"openrouter", "endpoints", "a/b?x=1"}, endpoints},
      {{"openrouter", "endpoints", "a/b#x"}, endpoints},
      {{"openrouter", "endpoints", "a/%2e%2e"}, endpoints},
      {{"openrouter", "endpoints", "/key"}, endpoints},
  };
  for (const auto& [args, want] : cases) {
    Ran ran = home.run(args, "", env);
    EXPECT_EQ(ran.code, 64) << args.back();
    EXPECT_EQ(ran.out, want) << args.back();
  }
  EXPECT_TRUE(server.requests().empty());
  // A space gets through the check of the arguments and is stopped later, when the path is built.
  // The error is therefore "http" with exit code 1, not a usage error with 64.
  Ran space = home.run({"openrouter", "endpoints", "a b/c"}, "", env);
  EXPECT_EQ(space.code, 1);
  EXPECT_EQ(space.out, R"({"t":"error","code":"http","message":"Caminho inválido: models/a b/c/endpoints"})" "\n");
}

TEST(HelperLegacyKeychain, GuardsBeforeAnyValueLeaves) {
  Home home;
  // The Linux keychain is the daemon's file store in the home folder.
  legacy_keychain::KeychainItem openai{"com.voro.app", "openai"};
  const std::filesystem::path store = home.voro_home() / "keychain";
  std::filesystem::create_directories(store);
  ::chmod(store.c_str(), 0700);
  {
    // The stored value ends in a newline, and the mode below keeps the file private to its owner,
    // like the folder.
    std::ofstream(store / legacy_keychain::item_file_name(openai)) << "sk-old\n";
    ::chmod((store / legacy_keychain::item_file_name(openai)).c_str(), 0600);
  }
  // One item that is in the store and one that is not, so the answers below must keep the order of
  // the request.
  const std::string items = R"({"items":[{"service":"com.voro.app","account":"openai"},)"
                            R"({"service":"com.voro.app.cloud","account":"0199"}]})" "\n";
  // HOME moved: not the account's real folder.
  Ran read = home.run({"legacy-keychain", "read"}, items);
  EXPECT_EQ(read.code, 1);
  EXPECT_EQ(read.out,
            R"({"t":"error","message":"Os valores do Keychain antigo só saem uma vez, na mudança do Voro para a pasta dele."})"
            "\n");
  // A probe tells whether an item exists and never its value, so it is allowed in the same home
  // where the read was refused.
  Ran probe = home.run({"legacy-keychain", "probe"}, items);
  EXPECT_EQ(probe.code, 0);
  EXPECT_EQ(probe.out, R"({"t":"legacy","items":[{"state":"found"},{"state":"missing"}]})" "\n");

  const std::string invalid = R"({"t":"error","message":"Item do Keychain inválido."})" "\n";
  // These go through read in the same moved home, yet end with 64 and not 1, so the items are
  // checked before the folder. One bad item is enough: a foreign service, an unknown account, or
  // an account that is empty or absent.
  for (const char* bad : {R"({"items":[{"service":"com.apple.cloud","account":"x"}]})",
                          R"({"items":[{"service":"com.voro.app","account":"outra"}]})",
                          R"({"items":[{"service":"gemini","account":"antigravity"}]})",
                          R"({"items":[{"service":"com.voro.app.vault.x","account":""}]})",
                          R"({"items":[{"service":"com.voro.app.vault.x"}]})"}) {
    Ran ran = home.run({"legacy-keychain", "read"}, std::string(bad) + "\n");
    EXPECT_EQ(ran.code, 64) << bad;
    EXPECT_EQ(ran.out, invalid) << bad;
  }
  // Wrong shapes of the whole input: nothing at all, a list at the top, an item that is no object,
  // and items that are no list. They share one message, different from that of a bad item.
  for (const char* bad : {"", "[]\n", R"({"items":[1]})" "\n", R"({"items":{}})" "\n"}) {
    Ran ran = home.run({"legacy-keychain", "probe"}, bad);
    EXPECT_EQ(ran.code, 64) << bad;
    EXPECT_EQ(ran.out, R"({"t":"error","message":"Entrada inválida: esperava {\"items\":[…]} numa linha."})" "\n");
  }
  Ran usage = home.run({"legacy-keychain", "list"}, items);
  EXPECT_EQ(usage.code, 64);
  EXPECT_EQ(usage.out, R"({"t":"error","message":"Uso: voro-ai legacy-keychain read|probe|delete"})" "\n");

  Ran deleted = home.run({"legacy-keychain", "delete"}, items);
  // Deleting is allowed in a moved home too, and an item that was not there is reported as missing
  // without failing the run.
  EXPECT_EQ(deleted.out, R"({"t":"legacy","items":[{"state":"deleted"},{"state":"missing"}]})" "\n");
  EXPECT_FALSE(std::filesystem::exists(store / legacy_keychain::item_file_name(openai)));
  // An empty list is valid input and gives an empty list back, unlike the wrong shapes above.
  EXPECT_EQ(home.run({"legacy-keychain", "probe"}, R"({"items":[]})" "\n").out, R"({"t":"legacy","items":[]})" "\n");
}

}  // namespace
