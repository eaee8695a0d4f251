#include "desktop-helper/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "desktop-helper/audio.h"
#include "desktop-helper/flow.h"
#include "desktop-helper/input.h"
#include "desktop-helper/out.h"
#include "desktop-helper/platform/local_model.h"
#include "desktop-helper/platform/main_queue.h"
#include "desktop-helper/secrets.h"

namespace voro_ai {
namespace {

using helper::Json;
namespace out = helper::out;

// The request body holds the file and its base64 copy at once.
constexpr std::uintmax_t kMaxAudioBytes = 100ull << 20;

[[noreturn]] void fail(std::string_view message, int code) {
  out::error(message);
  helper::finish(code);
}

// Runs `work` off the main thread, which then serves the main queue; the
// work ends the process.
[[noreturn]] void in_task(std::function<void()> work) {
  std::thread(std::move(work)).detach();
  main_queue::park();
}

[[noreturn]] void report(const openrouter::Failure& failure) {
  out::coded_error(openrouter::code_text(failure.code), failure.message);
  helper::finish(1);
}

std::vector<std::string> split_terms(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

std::string lower_extension(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

[[noreturn]] void catalog_task(std::function<openrouter::Try<Json>()> action, const char* kind, const char* key) {
  in_task([action = std::move(action), kind, key] {
    openrouter::Try<Json> done = action();
    if (!done) report(*done.failure);
    out::emit(kind, {{key, std::move(*done.value)}});
    helper::finish(0);
  });
}

Json records(const Json& data, std::optional<Json> (*make)(const Json&)) {
  Json list = Json::array();
  if (!data.is_array()) return list;
  for (const Json& element : data) {
    if (!element.is_object()) return Json::array();
  }
  for (const Json& element : data) {
    if (std::optional<Json> record = make(element)) list.push_back(std::move(*record));
  }
  return list;
}

std::string local_describe(const local_model::GenerationError& error) {
  using Kind = local_model::GenerationError::Kind;
  switch (error.kind) {
    case Kind::ContextWindow: return "o texto passou do que ele lê de uma vez";
    case Kind::Guardrail: return "recusou pelas regras de segurança";
    case Kind::Language: return "idioma não suportado";
    case Kind::Other: return error.description;
  }
  return error.description;
}

}  // namespace

const std::string& usage() {
  static const std::string text = i18n::machine_words(
      "uso: voro-ai dictate [--locale pt-BR] [--format] | live | format | transcribe <áudio> [--language pt] "
      "[--keyterms a,b] | openrouter models|endpoints <modelo>|key-info | legacy-keychain read|probe|delete | local "
      "status|answer | permissions [request …] | context [--shot <png>] | capture [--preview <png> <png>] | record | "
      "window status|list|tree|act|shot|stream | render | image export | artifacts | selftest\n"
      "dictate, format, transcribe e record leem primeiro a credencial: {\"t\":\"auth\",\"mode\":\"own\"} ou\n"
      "{\"t\":\"auth\",\"mode\":\"cloud\",\"base\",\"token\",\"client\"}; local answer usa o modelo do Mac",
      i18n::Lang::PtBr);
  return text;
}

std::optional<std::string> option(const std::string& name, const Args& args) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

void request(const Credential& credential, Body body) {
  std::optional<AIEndpoint> endpoint = credentials::endpoint(credential);
  if (!endpoint) {
    out::coded_error("nokey", std::holds_alternative<credential::DeviceOnly>(credential)
                                  ? "Sem acesso ao Voro Cloud agora."
                                  : "Nenhuma chave do OpenRouter configurada.");
    helper::finish(3);
  }
  in_task([body = std::move(body), via = std::move(*endpoint)] {
    std::optional<openrouter::Failure> failed = body(via);
    if (failed) report(*failed);
    helper::finish(0);
  });
}

void format() {
  Credential credential = credentials::read();
  std::optional<std::string> line = input::read_line();
  std::optional<Json> object = line ? helper::json_text::object(*line) : std::nullopt;
  if (!object) fail("Entrada inválida: esperava um objeto JSON numa linha.", 64);
  auto text = object->find("text");
  if (text == object->end() || !text->is_string()) fail("Entrada inválida: falta o campo text.", 64);
  std::optional<Json> context;
  if (auto c = object->find("context"); c != object->end() && c->is_object()) context = *c;
  request(credential, [text = text->get<std::string>(), context = DictationContext::from_json(context)](
                          const AIEndpoint& via) -> std::optional<openrouter::Failure> {
    openrouter::Try<std::string> done = flow::format(text, context, via);
    if (!done) return done.failure;
    out::emit("formatted", {{"text", *done.value}});
    return std::nullopt;
  });
}

void transcribe(const Args& args) {
  if (args.empty() || args.front().starts_with("--")) fail(usage(), 64);
  const std::string path = args.front();
  std::string kind = lower_extension(path);
  if (!openrouter::is_audio_format(kind)) {
    fail("Formato de áudio não suportado: " + path + ". Use wav, mp3, m4a, flac, ogg, webm ou aac.", 64);
  }
  struct stat st {};
  const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular && std::uintmax_t(st.st_size) > kMaxAudioBytes) fail("Áudio grande demais: " + path + " passa de 100 MiB.", 64);
  // Only a regular file: a device or a pipe named like audio could be read
  // for ever.
  std::optional<std::string> audio;
  if (regular) audio = read_whole(path);
  if (audio && audio->size() > kMaxAudioBytes) audio.reset();
  if (!audio) fail("Não foi possível ler o áudio em " + path + ".", 64);
  std::vector<std::string> terms;
  if (std::optional<std::string> given = option("--keyterms", args)) terms = split_terms(*given);
  const std::string language = option("--language", args).value_or("pt");
  Credential credential = credentials::read();
  if (std::holds_alternative<credential::Cloud>(credential) && kind != "wav") {
    std::optional<std::string> wav = audio::wav::from(path);
    if (!wav) fail("Não foi possível converter " + path + " para WAV.", 64);
    audio = std::move(wav);
    kind = "wav";
  }
  request(credential, [audio = std::move(*audio), kind, language, terms](
                          const AIEndpoint& via) -> std::optional<openrouter::Failure> {
    openrouter::Try<openrouter::Reply> reply = openrouter::transcribe(audio, kind, language, terms, via);
    if (!reply) return reply.failure;
    Json cost = reply.value->cost ? Json(*reply.value->cost) : Json();
    out::emit("transcript", {{"text", reply.value->text}, {"cost", cost}});
    return std::nullopt;
  });
}

void catalog(const Args& args) {
  const char* general = "Uso: voro-ai openrouter models|endpoints <modelo>|key-info";
  if (args.empty()) fail(general, 64);
  const std::string& action = args.front();
  if (action == "models") {
    catalog_task([] {
      openrouter::Try<Json> data = openrouter::fetch("models?supported_parameters=tools", std::nullopt);
      if (!data) return data;
      return openrouter::Try<Json>(records(*data.value, openrouter::catalog_model));
    }, "models", "models");
  }
  if (action == "endpoints") {
    // A model id is author/model: nothing that leaves that path or adds a
    // query or a fragment to it.
    if (args.size() < 2 || args[1].empty() || args[1].find("..") != std::string::npos ||
        args[1].find_first_of("?#%") != std::string::npos || args[1].front() == '/') {
      fail("Uso: voro-ai openrouter endpoints <autor/modelo>", 64);
    }
    catalog_task([id = args[1]] {
      openrouter::Try<Json> data = openrouter::fetch("models/" + id + "/endpoints", std::nullopt);
      if (!data) return data;
      Json list = Json::array();
      if (data.value->is_object()) {
        if (auto e = data.value->find("endpoints"); e != data.value->end()) list = records(*e, openrouter::endpoint);
      }
      return openrouter::Try<Json>(std::move(list));
    }, "endpoints", "endpoints");
  }
  if (action == "key-info") {
    std::optional<std::string> key = APIKey::openrouter_coding().resolve();
    if (!key) {
      out::coded_error("nokey", "Nenhuma chave do OpenRouter para programar.");
      helper::finish(3);
    }
    catalog_task([key = *key] {
      openrouter::Try<Json> data = openrouter::fetch("key", key);
      if (!data) return data;
      return openrouter::Try<Json>(openrouter::key_info(data.value->is_object() ? *data.value : Json::object()));
    }, "keyinfo", "key");
  }
  fail(general, 64);
}

void local(const Args& args) {
  const std::string word = args.empty() ? std::string() : args.front();
  if (word == "status") {
    out::emit("local", {{"status", local_model::status()}});
    helper::finish(0);
  }
  if (word != "answer") {
    std::fputs("uso: voro-ai local status|answer\n", stderr);
    helper::finish(64);
  }
  std::optional<std::string> line = input::read_line();
  std::optional<Json> object = line ? helper::json_text::object(*line) : std::nullopt;
  if (!object || !object->contains("prompt") || !(*object)["prompt"].is_string()) {
    fail("Entrada inválida: esperava {system, prompt} numa linha.", 64);
  }
  const std::string prompt = (*object)["prompt"].get<std::string>();
  std::string system;
  if (auto s = object->find("system"); s != object->end() && s->is_string()) system = s->get<std::string>();
  std::int64_t max_tokens = 800;
  if (auto m = object->find("max_tokens"); m != object->end() && m->is_number()) {
    max_tokens = openrouter::integer(&*m).value_or(800);
  }
  double temperature = 0.2;
  if (auto t = object->find("temperature"); t != object->end() && t->is_number()) temperature = t->get<double>();
  const std::string status = local_model::status();
  if (status != "available") {
    out::coded_error("unavailable",
                     i18n::machine_words("O modelo do Mac não está disponível (", i18n::Lang::PtBr) + status + ").");
    helper::finish(3);
  }
  in_task([system, prompt, max_tokens, temperature] {
    const auto started = std::chrono::steady_clock::now();
    std::variant<std::string, local_model::GenerationError> answer =
        local_model::respond(system, prompt, max_tokens, temperature);
    if (const auto* error = std::get_if<local_model::GenerationError>(&answer)) {
      out::coded_error("local", i18n::machine_words("O modelo do Mac falhou: ", i18n::Lang::PtBr) + local_describe(*error));
      helper::finish(1);
    }
    out::debug([&] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      return "local: " + std::to_string(ms.count()) + " ms";
    });
    out::emit("llm", {{"text", std::get<std::string>(answer)}, {"model", "apple-on-device"}, {"cost", 0.0}});
    helper::finish(0);
  });
}

}  // namespace voro_ai
