/*
 * Runs the helper's built-in checks in one process and answers with one "selftest" line. run()
 * calls the groups of kGroups in order; each builds its inputs in memory and reports through
 * expect(), which counts the check and keeps the name of a failed one in a shared tally. The
 * groups written out here check the bodies made for chat and transcription requests, the reading
 * of replies and errors, and the dictation messages. A failed check does not stop the run, so one
 * answer can name several failures.
 */
#include "desktop-helper/selftest.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "desktop-helper/flow.h"
#include "desktop-helper/openrouter.h"
#include "desktop-helper/out.h"
#include "desktop-helper/selftest_groups.h"

namespace selftest {
namespace {

using helper::Json;
using openrouter::Code;
using openrouter::Failure;
using openrouter::Reply;

struct Tally {
  std::int64_t checks = 0;
  std::vector<std::string> failures;
};

Tally& tally() {
  // Never deleted, so the tally stays usable until the process ends, whatever order other statics
  // are destroyed in.
  static Tally* t = new Tally();
  return *t;
}

// Null for a missing key and for a value that is no object, so a malformed body fails a check
// instead of throwing. The pointer leads into `object` and is good only while that lives.
const Json* at(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Takes null as a plain mismatch, so the result of at() can be passed straight in.
bool text_is(const Json* value, std::string_view want) {
  return value != nullptr && value->is_string() && value->get<std::string>() == want;
}

// A map whose every value is a text.
bool text_map(const Json* value) {
  // An empty object passes, so callers that need a certain key test it as well.
  if (value == nullptr || !value->is_object()) return false;
  for (const auto& [key, v] : value->items()) {
    if (!v.is_string()) return false;
  }
  return true;
}

// Three requests cover the choices: `a` leaves model, limits and effort at their defaults, `b`
// sets an effort, and `c` names another model. `b` and `c` have no system text.
void chat_bodies() {
  openrouter::ChatArgs a;
  a.system = "Seja breve.";
  a.prompt = "Oi";
  openrouter::ChatArgs b;
  b.prompt = "Oi";
  b.max_tokens = 2000;
  b.temperature = 0.2;
  b.effort = "medium";
  openrouter::ChatArgs c;
  c.prompt = "Oi";
  c.model = "mistralai/mistral-small";
  c.max_tokens = 50;
  c.temperature = 0.2;
  const Json body_a = openrouter::chat_body(a);
  const Json body_b = openrouter::chat_body(b);
  const Json body_c = openrouter::chat_body(c);

  const Json* messages = at(body_a, "messages");
  bool roles = messages != nullptr && messages->is_array() && messages->size() == 2;
  if (roles) {
    for (const Json& m : *messages) roles = roles && text_map(&m);
  }
  // `roles` comes first because it proves there are two entries; indexing a const array past its
  // end is undefined.
  roles = roles && text_is(at((*messages)[0], "role"), "system") && text_is(at((*messages)[1], "role"), "user") &&
          text_is(at((*messages)[1], "content"), "Oi");
  expect(roles, "chat: mensagens");
  const Json* tokens = at(body_a, "max_completion_tokens");
  // `a` sets no limit, so 800 is the default at work. The older key "max_tokens" must be absent as
  // well.
  expect(tokens != nullptr && tokens->is_number_integer() && tokens->get<std::int64_t>() == 800 &&
             at(body_a, "max_tokens") == nullptr,
         "chat: max_completion_tokens");
  // text_map() has to stand before the dereference: it is false for a null pointer, and the &&
  // then skips the rest.
  expect(text_map(at(body_a, "provider")) && text_is(at(*at(body_a, "provider"), "sort"), "throughput"),
         "chat: provedor mais rápido");
  expect(text_map(at(body_a, "reasoning")) && text_is(at(*at(body_a, "reasoning"), "effort"), "low"),
         "chat: gpt-oss com raciocínio baixo");
  // The caller's "medium" takes the place of the "low" that `a` gets by default.
  expect(text_map(at(body_b, "reasoning")) && text_is(at(*at(body_b, "reasoning"), "effort"), "medium"),
         "chat: esforço escolhido pelo chamador");
  expect(at(body_a, "temperature") == nullptr, "chat: sem temperatura quando não vem");
  const Json* temperature = at(body_c, "temperature");
  // Exact comparison holds here, since both sides come from the same literal 0.2 and no arithmetic
  // is done on it.
  expect(at(body_c, "reasoning") == nullptr && temperature != nullptr && temperature->is_number_float() &&
             temperature->get<double>() == 0.2,
         "chat: outro modelo sem reasoning");
  const Json* only = at(body_c, "messages");
  expect(only != nullptr && only->is_array() && only->size() == 1, "chat: sem system vazio");
  expect(helper::json_text::data(body_a).has_value(), "chat: corpo serializável");
}

void transcription_bodies() {
  const std::string audio("\x01\x02\x03", 3);
  // Trimming turns " vitest " into "vitest", which makes the third entry a repeat; the empty one
  // is dropped. What remains is vitest, jest, in order of first appearance.
  const std::vector<std::string> terms = {" vitest ", "jest", "vitest", ""};
  const Json d = openrouter::transcription_body(audio, "wav", std::string("pt"), terms);
  const Json e = openrouter::transcription_body(audio, "wav", std::nullopt, {});
  expect(text_is(at(d, "model"), "microsoft/mai-transcribe-2"), "stt: modelo");
  const Json* input = at(d, "input_audio");
  expect(text_map(input) && text_is(at(*input, "data"), base64::encode(audio)) && text_is(at(*input, "format"), "wav"),
         "stt: áudio em base64");
  expect(text_is(at(d, "language"), "pt") && text_is(at(d, "response_format"), "json"), "stt: idioma e formato");
  const Json* phrases = nullptr;
  // Each level is tested before the next is entered. If one is missing, `phrases` stays null and
  // the check below fails without touching it.
  if (const Json* provider = at(d, "provider"); provider != nullptr && provider->is_object()) {
    if (const Json* options = at(*provider, "options"); options != nullptr && options->is_object()) {
      if (const Json* azure = at(*options, "azure"); azure != nullptr && azure->is_object()) {
        if (const Json* list = at(*azure, "phraseList"); list != nullptr && list->is_object()) {
          phrases = at(*list, "phrases");
        }
      }
    }
  }
  expect(phrases != nullptr && *phrases == Json::array({"vitest", "jest"}) && at(d, "keyterms") == nullptr,
         "stt: termos limpos, sem repetição, na lista de frases do Azure");
  // With no terms the whole "provider" object must be left out, not sent with an empty list.
  expect(at(e, "provider") == nullptr, "stt: sem provider quando não há termos");
  std::vector<std::string> many;
  for (int i = 1; i <= 80; ++i) many.push_back("termo" + std::to_string(i));
  // One term of 101 characters joins 80 usable ones, so 81 are offered and the result must be cut
  // to exactly kMaxKeyterms.
  many.push_back(std::string(101, 'x'));
  expect(openrouter::keyterms(many).size() == openrouter::kMaxKeyterms, "stt: no máximo 50 termos");
  // Tested alone because above the long term stands last, where the cap could hide that it had
  // been accepted.
  expect(openrouter::keyterms({std::string(101, 'x')}).empty(), "stt: termo longo demais fica de fora");
}

// The reply of a chat answer, or its failure.
openrouter::Try<Reply> read_reply(const std::string& text, int status) { return openrouter::chat_reply(text, status); }

void replies() {
  {
    openrouter::Try<Reply> r = read_reply(
        R"({"model":"openai/gpt-oss-120b","choices":[{"message":{"role":"assistant","content":"  Azul. \n"},"finish_reason":"stop"}],"usage":{"cost":0.000012}})",
        200);
    // The blanks and the line break around "Azul." must be gone, while model, cost and finish
    // reason are carried over.
    expect(r && *r.value == Reply{"Azul.", std::string("openai/gpt-oss-120b"), 0.000012, std::string("stop")},
           "resposta: chat");
  }
  {
    openrouter::Try<Reply> r = read_reply(R"({"choices":[{"message":{"content":"A"},"finish_reason":"length"}]})", 200);
    // An answer cut by "length" still counts as a reply when it has text; refusing it is left to
    // flow::formatted(). The absent model and usage become nullopt.
    expect(r && *r.value == Reply{"A", std::nullopt, std::nullopt, std::string("length")},
           "resposta: cortada e sem custo");
  }
  {
    openrouter::Try<Reply> r = read_reply(
        R"({"choices":[{"message":{"content":"- Crie o arquivo de"},"finish_reason":"error","error":{"code":502,"message":"Upstream error","metadata":{"provider_name":"Groq"}}}]})",
        200);
    // A reply here means there is no failure to dereference, so the function returns. That also
    // skips the remaining blocks, and the count of checks comes out lower.
    if (r) return expect(false, "resposta: erro na escolha com texto parcial");
    const Failure& f = *r.failure;
    // The status is the 502 inside the choice, not the HTTP 200, and the partial text is not
    // handed out as a reply.
    expect(f.code == Code::Http && f.status == 502 && f.retryable() &&
               f.message == "O OpenRouter respondeu com erro 502 (Groq): Upstream error",
           "resposta: erro na escolha repete (" + f.message + ")");
  }
  {
    openrouter::Try<Reply> r = read_reply(R"({"choices":[{"message":{"content":"Parcial"},"finish_reason":"error"}]})", 200);
    if (r) return expect(false, "resposta: finish_reason error sem objeto");
    // No error object gives a code here, so the reader must supply 502 itself, which makes the
    // failure retryable.
    expect(r.failure->status == 502 && r.failure->retryable(), "resposta: finish_reason error repete");
  }
  {
    openrouter::Try<Reply> r = read_reply(
        R"({"error":{"code":502,"message":"Provider returned error","metadata":{"provider_name":"Azure","raw":"boom"}}})",
        200);
    if (r) return expect(false, "resposta: erro com HTTP 200");
    const Failure& f = *r.failure;
    // An error at the top level of the body outranks the HTTP status: 200 outside, 502 inside,
    // result 502.
    expect(f.code == Code::Http && f.status == 502 && f.retryable(), "resposta: erro com HTTP 200 usa o código do corpo");
    expect(f.message == "O OpenRouter respondeu com erro 502 (Azure): Provider returned error",
           "resposta: mensagem do erro (" + f.message + ")");
  }
  {
    openrouter::Try<Reply> r = read_reply(R"({"error":{"code":400,"message":"keyterms not supported"}})", 400);
    if (r) return expect(false, "resposta: 400");
    // Read together with the 429 check below: of these two client errors only the rate limit is
    // worth another try.
    expect(r.failure->status == 400 && !r.failure->retryable(), "resposta: 400 não repete");
  }
  {
    openrouter::Try<Reply> r = read_reply("<html>524</html>", 524);
    if (r) return expect(false, "resposta: HTML");
    // The body is not JSON, so only the HTTP status 524 is left to decide.
    expect(r.failure->code == Code::Http && r.failure->retryable(), "resposta: 5xx sem JSON repete");
  }
  {
    openrouter::Try<Reply> r = read_reply(R"({"error":{"code":429,"message":"Rate limit exceeded"}})", 429);
    if (r) return expect(false, "resposta: 429");
    expect(r.failure->retryable(), "resposta: 429 repete");
  }
  {
    openrouter::Try<Reply> r = read_reply(R"({"choices":[{"message":{"content":null},"finish_reason":"length"}]})", 200);
    if (r) return expect(false, "resposta: vazia");
    // A null content is its own kind of failure, Empty, and is not retried.
    expect(r.failure->code == Code::Empty && !r.failure->retryable(), "resposta: vazia");
  }
  {
    Failure timeout;
    timeout.code = Code::Timeout;
    timeout.message = "x";
    expect(timeout.retryable(), "resposta: timeout repete");
  }
  {
    openrouter::Try<Reply> r = openrouter::transcript(R"({"text":" olá mundo ","usage":{"seconds":1.5,"cost":0.0001}})", 200);
    expect(r && r.value->text == "olá mundo" && r.value->cost == 0.0001, "resposta: transcrição");
  }
  expect(!openrouter::transcript(R"({"text":""})", 200), "resposta: transcrição vazia falha");
}

void flow_checks() {
  // Each entry tests one rule: " Voro " is trimmed, the empty agent becomes nullopt, and the
  // number 3 is skipped while the texts beside it stay.
  Json map = {{"t", "context"}, {"project", " Voro "}, {"agent", ""}, {"vocabulary", Json::array({"vitest", 3, "jest"})}};
  const DictationContext read = DictationContext::from_json(map);
  expect(read == DictationContext::make(std::string("Voro"), std::nullopt, {"vitest", "jest"}),
         "flow: contexto lido do JSON");
  // There is no line for the agent because it is absent; a blank line parts the context from the
  // dictation.
  expect(flow::message("crie o arquivo", read) ==
             "Projeto: Voro\nVocabulário do projeto: vitest, jest\n\n<ditado>\ncrie o arquivo\n</ditado>",
         "flow: mensagem com contexto");
  // With an empty context the blank line goes too, and the message starts at the tag.
  expect(flow::message("oi", DictationContext{}) == "<ditado>\noi\n</ditado>", "flow: mensagem sem contexto");
  const std::string& prompt = flow::system_prompt();
  // The last condition makes sure no later line of the prompt starts with a space, as stray
  // indentation in its source text would cause.
  expect(prompt.starts_with("Você formata um ditado") && prompt.find("Exemplo 2") != std::string::npos &&
             prompt.find("\n ") == std::string::npos,
         "flow: prompt do sistema");
  {
    // Two spaces before a line break are a hard break in Markdown; "- a  \n- b" must come back as
    // "- a\n- b".
    openrouter::Try<std::string> stop = flow::formatted(Reply{"- a  \n- b", std::nullopt, std::nullopt, std::string("stop")});
    // A reply without a finish reason is accepted like "stop".
    openrouter::Try<std::string> none = flow::formatted(Reply{"- a  \n- b", std::nullopt, std::nullopt, std::nullopt});
    expect(stop && *stop.value == "- a\n- b" && none && *none.value == "- a\n- b",
           "flow: resposta inteira, sem quebra dura");
  }
  bool all_refused = true;
  for (const char* reason : {"length", "content_filter", "error"}) {
    // One accepted reason is enough to fail, so the loop ends there. The three reasons count as a
    // single check.
    if (flow::formatted(Reply{"- a  \n- b", std::nullopt, std::nullopt, std::string(reason)})) {
      all_refused = false;
      break;
    }
  }
  expect(all_refused, "flow: resposta incompleta não substitui o ditado");
}

// The groups in their order; the groups of the platform's other features
// take their places here as they are built.
void (*const kGroups[])() = {json_lines,   pcm,                  events,         live_client,  splitting,
                              resampling,   level,                wav,            recorder,
                              chat_bodies,  transcription_bodies, replies,        flow_checks,  cloud,
                              secrets,      key_frames_group,     report_group,   annotation,           geometry_group, captures_group, images_group,
                              window_group};

}  // namespace

void expect(bool ok, const std::string& name) {
  // Counted before the result is looked at, so "checks" covers passed and failed ones alike.
  ++tally().checks;
  if (!ok) tally().failures.push_back(name);
}

void run() {
  for (void (*group)() : kGroups) group();
  const Tally& t = tally();
  if (!t.failures.empty()) {
    helper::out::emit("selftest", {{"ok", false}, {"checks", t.checks}, {"failures", t.failures}});
    // The exit status 1 lets a caller see the failure without reading the line. This call must not
    // return, or the line with "ok" true would follow.
    helper::finish(1);
  }
  helper::out::emit("selftest", {{"ok", true}, {"checks", t.checks}});
}

}  // namespace selftest
