/*
 * Asks a model for a bug report on a recorded session and reads its answer back. message() wraps
 * the transcript and lists the key moments, with clock() writing each time. parse() takes the
 * fields out of the answer and leaves out those of the wrong type, so a partly wrong answer still
 * gives a report.
 */
#include "desktop-helper/report.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace report {
namespace {

std::string trimmed(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace

// The field names asked for here are the keys parse() looks up, so the two change together.
const char* const kSystem =
    "Você recebe a transcrição de alguém que gravou a tela enquanto mostrava um problema ou um pedido num app, com "
    "os momentos dos quadros-chave. Monte um relatório curto, em português do Brasil, para um agente de "
    "programação.\n"
    "\n"
    "Responda só com um objeto JSON com estes campos:\n"
    "- \"title\": o assunto em até 8 palavras, sem ponto final.\n"
    "- \"steps\": lista de passos para reproduzir, frases curtas no imperativo; vazia se a pessoa não descreveu "
    "passos.\n"
    "- \"expected\": o que deveria acontecer, em uma frase; \"\" se não foi dito.\n"
    "- \"actual\": o que acontece de fato, em uma frase; \"\" se não foi dito.\n"
    "\n"
    "Use só o que a pessoa disse. Não invente passos, causas nem soluções. Se for um pedido e não um problema, "
    "\"expected\" é o que a pessoa quer e \"actual\" fica \"\".";

std::string clock(double seconds) {
  // Rounding comes before the split, so 59.6 becomes 60 and prints as 1:00, not 0:60. There is no
  // hour part: 3725 gives 62:05.
  const long r = std::lround(std::max(seconds, 0.0));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", r / 60, r % 60);
  return text;
}

std::string message(const std::string& transcript, const std::vector<Moment>& moments) {
  std::string out = "<transcricao>\n" + transcript + "\n</transcricao>";
  if (moments.empty()) return out;
  out += "\nQuadros-chave:";
  for (const Moment& m : moments) out += "\n- " + clock(m.first) + ": " + (m.second.empty() ? "(sem fala)" : m.second);
  return out;
}

std::optional<helper::Json> parse(const std::string& answer) {
  const std::size_t open = answer.find('{');
  const std::size_t close = answer.rfind('}');
  // Going from the first "{" to the last "}" cuts away a sentence or code fence around the object.
  // A "}" found only before the "{" gives none.
  if (open == std::string::npos || close == std::string::npos || close <= open) return std::nullopt;
  std::optional<helper::Json> object = helper::json_text::object(answer.substr(open, close - open + 1));
  if (!object) return std::nullopt;
  helper::Json fields = helper::Json::object();
  // A blank title stays as an empty text, while a blank "expected" or "actual" is left out.
  if (auto t = object->find("title"); t != object->end() && t->is_string()) fields["title"] = trimmed(*t);
  helper::Json steps = helper::Json::array();
  if (auto s = object->find("steps"); s != object->end() && s->is_array()) {
    for (const helper::Json& step : *s) {
      if (!step.is_string()) continue;
      std::string text = trimmed(step.get<std::string>());
      if (!text.empty()) steps.push_back(std::move(text));
    }
  }
  // Set even when no step was usable, so a report has a list here, perhaps an empty one.
  fields["steps"] = std::move(steps);
  for (const char* key : {"expected", "actual"}) {
    auto v = object->find(key);
    if (v == object->end() || !v->is_string()) continue;
    std::string text = trimmed(v->get<std::string>());
    if (!text.empty()) fields[key] = std::move(text);
  }
  return fields;
}

}  // namespace report
