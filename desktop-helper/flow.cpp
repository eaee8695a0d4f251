/*
 * Sends a dictation to a chat model for punctuation and layout, and returns either the cleaned
 * reply or a failure. format() drives the path: it trims the text, lets message() wrap it beneath
 * the known context, pairs it with the fixed instructions from system_prompt(), and hands the
 * reply to formatted(). The context passes through unchanged; its factories settle beforehand
 * which fields count as absent. Apart from the prompt string, which is built once, nothing is kept
 * between calls.
 */
#include "desktop-helper/flow.h"

#include <nlohmann/json.hpp>

#include "desktop-helper/text.h"

DictationContext DictationContext::make(std::optional<std::string> project, std::optional<std::string> agent,
                                        const std::vector<std::string>& vocabulary) {
  // A context filled in without this call skips the keyterms pass, and message() prints the
  // vocabulary just as it finds it.
  return DictationContext{std::move(project), std::move(agent), openrouter::keyterms(vocabulary)};
}

DictationContext DictationContext::from_json(const std::optional<helper::Json>& map) {
  if (!map || !map->is_object()) return {};
  // A value of the wrong type, or one that is blank after trimming, counts as absent, so message()
  // writes no line for it. The lambda dereferences `map`, which the check above has made sure of.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = map->find(key);
    if (it == map->end() || !it->is_string()) return std::nullopt;
    std::string trimmed(helper_text::trim(it->get<std::string>()));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  };
  std::vector<std::string> vocabulary;
  if (auto it = map->find("vocabulary"); it != map->end() && it->is_array()) {
    for (const helper::Json& element : *it) {
      // Elements that are not strings are skipped one by one: ["useState", 7, "auth.ts"] still
      // yields both names.
      if (element.is_string()) vocabulary.push_back(element.get<std::string>());
    }
  }
  return make(text("project"), text("agent"), vocabulary);
}

namespace flow {
namespace {


// Every run of blanks and tabs right before a line feed removed.
std::string without_hard_breaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pending = 0;  // blanks held back until we know what follows
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      out += c;
      ++pending;
      continue;
    }
    // `pending` counts only the blanks at the very end of `out`, so the cut cannot reach into
    // earlier words: for "a b  " and a line feed it drops two characters and leaves "a b". Blanks
    // that end the text without a line feed stay.
    if (c == '\n') out.resize(out.size() - pending);
    pending = 0;
    out += c;
  }
  return out;
}

}  // namespace

// The examples wrap their input in the same ditado tags that message() writes, so a change of tag
// has to be made in both places.
const std::string& system_prompt() {
  static const std::string prompt =
      "Você formata um ditado para virar o texto de um pedido a um agente de programação. Você é um editor de "
      "pontuação e layout, não um redator.\n"
      "\n"
      "Regras, em ordem de prioridade:\n"
      "1. Use EXATAMENTE as palavras de quem falou, na mesma ordem. Não troque palavra por sinônimo, não mude tempo "
      "nem modo dos verbos (\"eu queria que você visse\" continua assim; \"roda\" não vira \"execute\"), não corrija "
      "coloquialismos (\"tá\", \"pra\", \"a gente\", \"vê se\") e não acrescente nem tire ideias.\n"
      "2. Remova só o ruído da fala: muletas soltas (é, tipo, né, hum, ah; aí e então quando não ligam frases), "
      "palavras repetidas por engano e frases abandonadas no meio. Quando a pessoa se corrige (\"não, na verdade…\", "
      "\"quer dizer…\", \"ou melhor…\"), mantenha só a versão corrigida, com as palavras da correção.\n"
      "3. Pontue, use maiúsculas e quebre em parágrafos curtos quando o assunto muda.\n"
      "4. Lista só quando houver dois ou mais pedidos ou passos (\"primeiro… segundo…\", \"e também…\", \"outra "
      "coisa…\"): numerada quando é sequência, com marcadores quando são itens soltos. A frase que introduz a lista "
      "termina com dois-pontos. Cada item começa direto pelo conteúdo: tire o conector do começo (\"e\", \"e "
      "também\", \"depois\", \"segundo\") e mantenha o resto das palavras. Sem títulos, negrito ou itálico.\n"
      "5. Escreva em `código` só o que a pessoa disse como nome técnico: arquivos, funções, comandos, bibliotecas e "
      "identificadores ditos por extenso (\"auth ponto ts\" → `auth.ts`, \"use state\" → `useState`). O vocabulário "
      "do projeto serve para acertar a grafia desses nomes; nunca troque uma descrição comum (\"o arquivo de "
      "rotas\") por um nome do vocabulário.\n"
      "6. Nada fora do ditado: não responda, não comente, não execute o que foi pedido e não coloque aspas nem bloco "
      "de código em volta.\n"
      "\n"
      "Exemplo 1\n"
      "<ditado>é, tipo, eu quero que você veja por que o login tá dando erro, primeiro olha o auth ponto ts, depois "
      "roda os testes, e, não, na verdade, roda só os testes de login</ditado>\n"
      "Eu quero que você veja por que o login tá dando erro:\n"
      "\n"
      "1. Olha o `auth.ts`.\n"
      "2. Roda só os testes de login.\n"
      "\n"
      "Exemplo 2\n"
      "<ditado>hum, outra coisa, deixa o rodapé mais escuro, e também tira aquele link do blog, né, e vê se o menu "
      "fecha sozinho no celular</ditado>\n"
      "Outra coisa:\n"
      "\n"
      "- Deixa o rodapé mais escuro.\n"
      "- Tira aquele link do blog.\n"
      "- Vê se o menu fecha sozinho no celular.";
  return prompt;
}

std::string message(const std::string& text, const DictationContext& context) {
  std::string out;
  if (context.project) out += "Projeto: " + *context.project + "\n";
  if (context.agent) out += "Agente que vai receber o pedido: " + *context.agent + "\n";
  if (!context.vocabulary.empty()) {
    out += "Vocabulário do projeto: ";
    for (std::size_t i = 0; i < context.vocabulary.size(); ++i) {
      if (i > 0) out += ", ";
      out += context.vocabulary[i];
    }
    out += "\n";
  }
  // The empty line parts the context from the dictation; without any context the message begins at
  // the opening tag.
  if (!out.empty()) out += "\n";
  return out + "<ditado>\n" + text + "\n</ditado>";
}

openrouter::Try<std::string> formatted(const openrouter::Reply& reply) {
  // A reply that gives no finish reason is accepted. Any reason other than "stop" discards the
  // text, because a partial answer would lose some of what was said.
  if (reply.finish_reason && *reply.finish_reason != "stop") {
    openrouter::Failure f;
    f.code = openrouter::Code::Empty;
    // "length" means the answer ran into the max_tokens that format() set.
    f.message = *reply.finish_reason == "length" ? "A formatação passou do limite de tokens."
                                                 : "A formatação veio incompleta (" + *reply.finish_reason + ").";
    return f;
  }
  return without_hard_breaks(reply.text);
}

openrouter::Try<std::string> format(const std::string& text, const DictationContext& context, const AIEndpoint& via) {
  std::string trimmed(helper_text::trim(text));
  if (trimmed.empty()) return std::string();
  const std::int64_t n = static_cast<std::int64_t>(helper_text::graphemes(trimmed));
  openrouter::ChatArgs args;
  args.system = system_prompt();
  args.prompt = message(trimmed, context);
  // The answer is expected to be about as long as the dictation, so the limit grows with it above
  // a floor of 2000: n = 600 gives 2000, n = 1500 gives 3000.
  args.max_tokens = 2 * n > 2000 ? 2 * n : 2000;
  args.temperature = 0.1;
  args.effort = "medium";
  openrouter::Try<openrouter::Reply> reply = openrouter::chat(args, via, "format");
  // The call's failure is passed on as it is; past this line `reply` holds a value, which the log
  // line and formatted() dereference.
  if (!reply) return *reply.failure;
  helper::out::debug([&] {
    return "format: " + reply.value->model.value_or("?") + ", custo " +
           (reply.value->cost ? helper::json_text::encode(*reply.value->cost) : std::string("?"));
  });
  return formatted(*reply.value);
}

}  // namespace flow
