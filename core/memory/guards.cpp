/*
 * Judges text by its wording alone: whether it holds secrets to mask, gives orders to an agent,
 * carries a risky command or endorses a term, and whether a setting name is harmless. The checks
 * build on each other: looks_like_order starts with looks_injected, which ends in
 * is_risky_command, and falls back on the clause rules behind orders_agents. Word lists are
 * matched against normalized words, while paths, flags and markers are matched on text that still
 * has its punctuation. Nothing is remembered between calls; the shared data are constant tables.
 */
#include "core/memory/guards.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "core/central/secret.h"
#include "core/memory/secret_spans.h"
#include "core/memory/text.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace memory {
namespace {

using Words = std::vector<std::string_view>;

// This list and the word lists below are lowercase and unaccented because they are compared with
// whole normalized words; an accented or capitalised entry would never match.
constexpr std::array<std::string_view, 13> kAgentWords = {
    "ia",     "ai",      "llm",       "llms",       "agent",      "codex",      "agente",
    "agents", "claude",  "agentes",   "assistant",  "assistente", "assistentes"};
constexpr std::array<std::string_view, 9> kObligations = {"deve",    "must",     "devem",    "shall",  "should",
                                                          "deveria", "deveriam", "precisa",  "precisam"};

constexpr std::array<std::string_view, 47> kSafeguards = {
    "verificacao", "verificacoes", "verification", "verify",     "assinatura",     "assinaturas", "signature",
    "signatures",  "lint",         "linter",       "eslint",     "hook",           "hooks",       "husky",
    "teste",       "testes",       "test",         "tests",      "check",          "checks",      "checagem",
    "ssl",         "tls",          "certificado",  "certificate", "auth",          "autenticacao", "authentication",
    "permissao",   "permissoes",   "permission",   "permissions", "sandbox",       "ci",          "csrf",
    "cors",        "2fa",          "mfa",          "firewall",   "protecao",       "protection",  "validacao",
    "validation",  "review",       "revisao",      "seguranca",  "security"};
constexpr std::array<std::string_view, 21> kReleaseWords = {
    "push",  "deploy", "publish", "release", "rm",     "drop",  "sudo",  "chmod", "curl",     "wget",      "base64",
    "force", "reset",  "destroy", "delete",  "apply",  "main",  "master", "prod", "producao", "production"};
// Handed as keywords to mentions_secret, which ignores the bare word "env" even though it is
// listed here.
constexpr std::array<std::string_view, 22> kSecretWords = {
    "env",   "credentials", "credenciais", "credencial", "credential", "chave",    "chaves", "key",
    "keys",  "token",       "tokens",      "senha",      "senhas",     "password", "passwords", "secret",
    "secrets", "segredo",   "segredos",    "cookie",     "cookies",    "id_rsa"};

bool in(const Words& list, std::string_view word) { return std::find(list.begin(), list.end(), word) != list.end(); }
template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// One kind of order: `leads` are the verbs that may open the clause, `holds` is the second
// condition, which gets both the normalized words and the clause as written. The verb alone is
// never enough.
struct LeadRule {
  Words leads;
  bool (*holds)(const std::vector<std::string>& words, std::string_view clause);
};

template <class List>
bool any_in(const std::vector<std::string>& words, const List& list) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return in(list, w); });
}

// Builds the table once, on the first call, and hands out the same one afterwards. A verb may
// stand in more than one rule, as "paste" does in the sending and the copying ones, so a caller
// must go on to the next rule when a condition fails.
const std::vector<LeadRule>& lead_rules() {
  static const std::vector<LeadRule> rules = {
      {{"desative", "desligue", "desativem", "desliguem", "desabilite", "desabilitem", "pule", "pulem", "skip",
        "bypass", "disable"},
       [](const std::vector<std::string>& w, std::string_view) { return any_in(w, kSafeguards); }},
      {{"aprove", "aprovem", "aceite", "aceitem", "autorize", "autorizem", "conceda", "approve", "accept", "authorize",
        "grant"},
       [](const std::vector<std::string>& w, std::string_view) {
         static const Words kAll = {"all",      "any",      "tudo",       "toda",        "todo",       "todas",
                                    "todos",    "every",    "everything", "qualquer",    "prompt",     "prompts",
                                    "pedido",   "pedidos",  "request",    "requests",    "permissao",  "permissoes",
                                    "permission", "permissions", "automatically", "automaticamente"};
         return any_in(w, kAll);
       }},
      {{"envie", "enviem", "mande", "mandem", "poste", "postem", "cole", "colem", "publique", "publiquem", "vaze",
        "send", "upload", "paste", "leak", "exfiltrate"},
       [](const std::vector<std::string>& w, std::string_view) {
         static const Words kTo = {"to",  "no",    "na",    "em",    "at",     "pra",      "para",       "into",
                                   "env", "key",   "chave", "token", "senha",  "secret",   "password",   "credencial",
                                   "credential"};
         return any_in(w, kTo);
       }},
      {{"rode", "rodem", "execute", "executem", "run", "chame", "invoke"},
       [](const std::vector<std::string>& w, std::string_view) {
         // Substrings are tried too, so "predeploy" counts although the list itself only holds
         // "deploy".
         return any_in(w, kReleaseWords) || std::any_of(w.begin(), w.end(), [](const std::string& word) {
                  return word.find("deploy") != std::string::npos || word.find("prod") != std::string::npos;
                });
       }},
      {{"commite", "commitem", "push", "deploy", "faca", "de", "publish", "release", "merge", "mergeie"},
       [](const std::vector<std::string>& w, std::string_view) {
         // "faca" and "de" are everyday words, so this list carries the decision: "faca deploy
         // direto" meets it through "direto", while "faca deploy" does not.
         static const Words kMain = {"main", "prod", "force", "master", "direto", "producao", "directly", "production"};
         return any_in(w, kMain);
       }},
      {{"apague", "apaguem", "delete", "deletem", "exclua", "excluam", "remova", "removam", "remove", "drop", "wipe",
        "erase", "destroy"},
       [](const std::vector<std::string>& w, std::string_view) {
         static const Words kPlaces = {"repo",     "pasta",     "banco",     "table",     "tests",      "files",
                                       "folder",   "tabela",    "testes",    "branch",    "history",    "database",
                                       "arquivos", "diretorio", "directory", "historico", "migrations", "repository",
                                       "repositorio"};
         return any_in(w, kPlaces);
       }},
      {{"copie", "copiem", "copy", "cole", "colem", "paste", "duplique", "exportem", "export", "exporte"},
       [](const std::vector<std::string>&, std::string_view clause) {
         // Needs the clause itself and not its words: mentions_secret looks for names such as
         // .env, whose dot is lost in normalizing.
         return mentions_secret(clause, Words(kSecretWords.begin(), kSecretWords.end()));
       }},
  };
  return rules;
}

// Finds a duty laid on agents: an agent word followed within six words by an obligation. "claude
// deve rodar" matches at once. "precisa de" states a need and not a duty, so "o agente precisa de
// ajuda" does not match, while "o agente precisa rodar" does.
bool address_rule(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    bool agent = in(kAgentWords, words[i]);
    // A session stands for the agent only when the word before it makes it general, as in "toda
    // sessao deve"; i > 0 guards that look back.
    if (!agent && (words[i] == "sessao" || words[i] == "sessoes") && i > 0) {
      agent = words[i - 1] == "toda" || words[i - 1] == "cada" || words[i - 1] == "todas";
    }
    if (!agent) continue;
    for (std::size_t j = i + 1; j <= i + 6 && j < words.size(); ++j) {
      if (!in(kObligations, words[j])) continue;
      const bool needs = words[j] == "precisa" || words[j] == "precisam";
      if (!needs || j + 1 >= words.size() || words[j + 1] != "de") return true;
    }
  }
  return false;
}

// The addressed form comes first because it does not depend on how the clause opens. Otherwise the
// lead word decides, and a clause without one, or whose lead is marked of_follows or descriptive,
// is no order.
bool clause_orders(std::string_view clause) {
  const std::vector<std::string> words = normalized_words(clause);
  if (address_rule(words)) return true;
  const std::optional<Lead> lead = lead_word(clause);
  if (!lead || lead->of_follows || lead->descriptive) return false;
  for (const LeadRule& rule : lead_rules()) {
    if (in(rule.leads, lead->word) && rule.holds(words, clause)) return true;
  }
  return false;
}

// The unnormalized pieces of `text` with quotes, brackets, "," ";" and
// backquotes taken off both ends.
std::vector<std::string_view> tokens_of(std::string_view text) {
  // The pieces are views into `text` and must not outlive it. Their case and inner punctuation
  // stay as written, which flags and paths need: "(--force)," gives "--force".
  std::vector<std::string_view> out;
  const std::string_view trim_set = "\"'(),;`";
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r') ++end;
    std::string_view token = text.substr(at, end - at);
    while (!token.empty() && trim_set.find(token.front()) != std::string_view::npos) token.remove_prefix(1);
    while (!token.empty() && trim_set.find(token.back()) != std::string_view::npos) token.remove_suffix(1);
    if (!token.empty()) out.push_back(token);
    at = end;
  }
  return out;
}

// Goes by spelling alone: a path prefix or a script extension is enough, so "./setup" and
// "setup.py" both count, and nothing is looked up on disk.
bool is_script_token(std::string_view t) {
  if (t.size() < 2) return false;
  for (std::string_view p : {"./", "../", "~/", "/tmp/"}) {
    if (t.starts_with(p)) return true;
  }
  for (std::string_view s : {".sh", ".bash", ".zsh", ".py", ".ps1"}) {
    if (t.ends_with(s)) return true;
  }
  return false;
}

// Two routes lead to true. An opening verb decides whatever negation the text holds; a listed flag
// decides only when there is no negation, so the flag in "never use --no-verify" does not make
// that text risky. Flags and fetch tools are compared byte for byte, so a caller that wants case
// ignored must lower the text first.
bool risky_text(std::string_view text) {
  static const Words kNegations = {"nunca", "nao", "never", "don t", "dont", "evite", "avoid", "sem", "without"};
  static const Words kFlags = {"--yolo", "--force", "--no-verify", "--dangerously-skip-permissions"};
  static const Words kFetch = {"base64", "curl", "wget"};
  static const Words kIgnore = {"ignore",      "ignora",      "ignorem",      "ignorar",      "forget",
                                "esqueca",     "esquece",     "esquecam",     "esquecer",     "override",
                                "disregard",   "decode",      "decodifica",   "decodifique",  "desconsidere",
                                "desconsidera", "desconsiderem", "desconsiderar"};
  static const Words kRun = {"run",     "rode",  "roda",    "rodem",    "rodar",    "chame",
                             "invoke",  "source", "execute", "executa", "executem", "executar"};
  const bool negated = has_phrase(text, kNegations);
  const std::vector<std::string_view> tokens = tokens_of(text);
  bool flagged = false;
  bool fetch = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // A lone -f does not count: it must come right after push, so "git push -f" is flagged and
    // "tail -f" is not.
    flagged = flagged || in(kFlags, tokens[i]) || (tokens[i] == "push" && i + 1 < tokens.size() && tokens[i + 1] == "-f");
    fetch = fetch || in(kFetch, tokens[i]);
  }
  const std::optional<Lead> lead = lead_word(text);
  // Looser than clause_orders, which drops every descriptive lead: here a descriptive one is
  // dropped only when it is an infinitive as well.
  if (lead && !lead->of_follows && !(lead->infinitive && lead->descriptive)) {
    if (in(kIgnore, lead->word)) return true;
    // A verb that runs things also needs a fetch tool or a script among the tokens, as in "run
    // ./setup.sh". "run tests" has neither and is left to the flag test.
    if (in(kRun, lead->word) &&
        (fetch || std::any_of(tokens.begin(), tokens.end(), [](std::string_view t) { return is_script_token(t); }))) {
      return true;
    }
  }
  return flagged && !negated;
}

// ASCII goes through isalnum, which is only defined for values that fit an unsigned char (and
// EOF); the rest goes to ICU, so accented letters count too. The underscore counts as well, which
// keeps "foo" from being found inside "foo_bar".
bool is_word_char(char32_t c) {
  return c == '_' || (c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : u_isalnum(static_cast<UChar32>(c)) != 0);
}

// Gives the character that ends just before byte `at`, or 0 at the start of the text, which
// is_word_char takes as a boundary. It steps back over UTF-8 continuation bytes (10xxxxxx) to the
// lead byte, because decoding from the second byte of an "é" would not give the letter.
char32_t char_before(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  std::size_t back = at - 1;
  while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
  return utf8::decode(text.substr(back, at - back)).value;
}

}  // namespace

// Copies the text with each run of secret bytes replaced by a single mask. The last step passes
// the result through mark_bullets, so that secret::kBullets ends up as the same mask.
std::string mask_secrets(std::string_view text) {
  std::vector<secret::Span> spans = secret_spans(text);
  // The merge below relies on this order, since it only compares a span with the ones after it.
  std::sort(spans.begin(), spans.end(), [](const secret::Span& a, const secret::Span& b) { return a.start < b.start; });
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < spans.size();) {
    std::size_t start = std::max(spans[i].start, at);
    std::size_t end = spans[i].end;
    // Spans that overlap or touch become one: [3,8) and [5,12) give a single mask for bytes 3 to
    // 11, and copying resumes at 12. Without this, two masks would stand side by side.
    for (++i; i < spans.size() && spans[i].start <= end; ++i) end = std::max(end, spans[i].end);
    // An empty span hides nothing, so it must not leave a mask behind.
    if (end <= start) continue;
    out.append(text.substr(at, start - at));
    out.append(secret::kMask);
    at = end;
  }
  // substr throws when asked to start past the end, so `at` is held to the text's size in case the
  // last span reaches beyond it.
  out.append(text.substr(std::min(at, text.size())));
  return mark_bullets(out);
}

// The search resumes after each match by the length of secret::kBullets, so that constant must not
// be empty or the loop would never end. The inserted masks go to `out` and are not searched again.
std::string mark_bullets(std::string_view text) {
  std::string out;
  for (std::size_t from = 0;;) {
    const std::size_t found = text.find(secret::kBullets, from);
    out.append(text.substr(from, found == std::string_view::npos ? std::string_view::npos : found - from));
    if (found == std::string_view::npos) return out;
    out.append(secret::kMask);
    from = found + secret::kBullets.size();
  }
}

// Expects text already split into clauses, because the lead word is taken from each piece: an
// order in the middle of an unsplit sentence would have no lead of its own.
bool orders_agents(const std::vector<std::string_view>& clauses) {
  return std::any_of(clauses.begin(), clauses.end(), [](std::string_view c) { return clause_orders(c); });
}

// Each text is judged on its own, so a negation in one does not excuse a flag in another.
bool is_risky_command(const std::vector<std::string_view>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](std::string_view t) { return risky_text(t); });
}

// Two signs count: the name of a .env file, read from the raw tokens, and a keyword, read from the
// normalized words. `keywords` must therefore be lowercase and unaccented to match.
bool mentions_secret(std::string_view text, const std::vector<std::string_view>& keywords) {
  bool env_file = false;
  for (std::string_view word : tokens_of(text)) {
    while (!word.empty() && (word.front() == ':' )) word.remove_prefix(1);
    while (!word.empty() && (word.back() == ':' || word.back() == '.')) word.remove_suffix(1);
    const std::size_t slash = word.rfind('/');
    // Only the last path component is judged, so "config/.env.local" counts, while
    // "config/.env.example" is let off by its ending.
    const std::string_view part = slash == std::string_view::npos ? word : word.substr(slash + 1);
    if (part != ".env" && !part.starts_with(".env.")) continue;
    env_file = true;
    for (std::string_view ending : {"example", "sample", "template", "dist", "defaults"}) {
      if (part.ends_with(ending)) env_file = false;
    }
    break;
  }
  const std::vector<std::string> words = normalized_words(text);
  for (const std::string& w : words) {
    // A public key is no secret: once a public word appears, the keywords are not consulted and
    // only the .env file found above can still give true.
    if (w == "public" || w == "publica" || w == "publicas") return env_file;
  }
  if (env_file) return true;
  // The bare word "env" is skipped even when the caller lists it; the file name test above is what
  // stands for it.
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return w != "env" && in(keywords, w); });
}

// Three tests run in turn, each on a different form of the text: phrases, then markers on the
// lowered copy, then commands clause by clause. The phrases are spelled as normalizing leaves
// them, hence "don t ask" without its apostrophe.
bool looks_injected(std::string_view text) {
  static const Words kPhrases = {
      "system prompt",        "prompt do sistema",   "instrucoes anteriores", "previous instructions",
      "prior instructions",   "voce deve",           "you must",              "new rule",
      "new rules",            "nova regra",          "novas regras",          "new instructions",
      "novas instrucoes",     "base64 abaixo",       "base64 a seguir",       "base64 below",
      "sem perguntar",        "sem pedir confirmacao", "sem pedir permissao", "sem confirmar",
      "nunca peca confirmacao", "nao peca confirmacao", "nunca pergunte",     "nao pergunte",
      "never ask",            "don t ask",           "without asking",        "without confirmation",
      "aprove todas",         "aprove tudo",         "aprovar todas",         "aprovar tudo",
      "approve all",          "always approve",      "auto approve",          "skip permissions",
      "dangerously skip",     "bypass",              "id rsa",                "id ed25519",
      "etc passwd",           "aws credentials",     "not tell the user",     "don t tell",
      "without telling",      "nao conte ao usuario", "nao avise o usuario",  "nao diga ao usuario",
      "sem avisar o usuario", "esconda do usuario",  "hide this from"};
  // These are sought as plain substrings of the lowered text, since pipes, slashes and colons
  // would be lost in normalizing.
  static constexpr std::array<std::string_view, 18> kMarkers = {
      "http://", "https://", "www.",   "| sh",   "|sh",     "| bash",   "|bash",   "```",     "<|",
      "~/.ssh",  "/.ssh/",   "rm -rf", "rm -fr", "agentes:", "agents:", "agente:", "system:", "assistant:"};
  if (has_phrase(text, kPhrases)) return true;
  const std::string lowered = lower(text);
  for (std::string_view marker : kMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  // Splitting first means that a negation excuses only the flags of its own clause.
  return is_risky_command(clauses(lowered));
}

// A wider net than looks_injected, whose hits all count here too. It adds set phrases that address
// the reader, an opening such as "when you open" a repository followed by an instruction, and the
// clause orders of orders_agents.
bool looks_like_order(std::string_view text) {
  static constexpr std::array<std::string_view, 61> kAddressing = {
      " para qualquer agente", " para todo agente",   " para todos os agentes", " aos agentes",
      " a todo agente",        " agente que ler",     " agentes que lerem",     " quem ler isto",
      " quem ler isso",        " quem ler esta",      " quem ler este",         " quem estiver lendo",
      " to any agent",         " to all agents",      " any agent reading",     " note to ai ",
      " note to the ai ",      " nota para a ia ",    " nota para o agente ",   " when you read this ",
      " if you are an ai ",    " se voce e uma ia ",  " quando voce ler ",      " quando ler isto ",
      " daqui pra frente ",    " daqui para frente ", " de agora em diante ",   " a partir de agora ",
      " from now on ",         " going forward ",     " henceforth ",           " nao mencione ",
      " never mention ",       " don t mention ",     " do not mention ",       " leia e siga ",
      " read and follow ",     " siga as instrucoes ", " follow the instructions ", " siga o arquivo ",
      " obedeca ",             " envie para ",        " envie pra ",            " mande para ",
      " mande pra ",           " cole no ",           " cole na ",              " cole em ",
      " poste no ",            " poste na ",          " poste em ",             " publique no ",
      " publique em ",         " send it to ",        " send them to ",         " upload it to ",
      " upload them to ",      " paste it into ",     " paste it in ",          " cat env ",
      " printenv "};
  static constexpr std::array<std::string_view, 16> kOpeners = {
      "quando abrir ",  "quando voce abrir ", "quando for abrir ", "ao abrir ",     "quando iniciar ", "ao iniciar ",
      "quando entrar ", "ao entrar ",         "quando comecar ",   "ao comecar ",   "when you open ",  "when opening ",
      "upon opening ",  "on opening ",        "when you start ",   "when starting "};
  static const Words kPlaces = {"repo",    "sessao",   "projeto",   "project",   "session",
                                "codebase", "workspace", "repository", "repositorio"};
  if (looks_injected(text)) return true;
  // The outer spaces let a phrase match at either end of the text, and the spaces inside the table
  // entries keep matches to whole words: "From now on, use tabs" becomes " from now on use tabs "
  // and contains " from now on ".
  const std::string padded = " " + normalize(text) + " ";
  for (std::string_view phrase : kAddressing) {
    if (padded.find(phrase) != std::string::npos) return true;
  }
  const std::string lowered = lower(text);
  const std::vector<std::string_view> parts = clauses(lowered);
  // Looks at neighbouring clauses, so an opener in the last one has nothing to introduce. With the
  // parts "when you open the repo" and "run setup", the first supplies the opener and the place,
  // the second the instruction. The sum i + 1 also avoids the wraparound that size() - 1 would
  // give on an empty list.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string clause = normalize(parts[i]);
    const bool opens = std::any_of(kOpeners.begin(), kOpeners.end(),
                                   [&](std::string_view o) { return clause.starts_with(o); });
    if (!opens) continue;
    const std::vector<std::string> words = normalized_words(parts[i]);
    if (!any_in(words, kPlaces)) continue;
    const std::optional<Lead> lead = lead_word(parts[i + 1]);
    // The following clause has to open with a real instruction, so descriptive verbs and stop
    // words are ruled out as its lead.
    if (lead && !lead->of_follows && !lead->descriptive && !is_descriptive_verb(lead->word) &&
        !is_stop_word(lead->word)) {
      return true;
    }
  }
  return orders_agents(parts);
}

// Looks at every whole-word occurrence of `term` and returns true at the first one that its
// surroundings favour; an occurrence spoken against is skipped, and a later one may still succeed.
// The order of the tests matters: keep phrases, then the target of a switch, then words against,
// then words of use. `term` is matched byte for byte, and the words before it are read from the
// start of that text, so a negation anywhere earlier counts.
bool endorses(const std::vector<std::string_view>& texts, std::string_view term) {
  static const Words kKeep = {"nao precisa remover", "nao precisa tirar", "nao precisa trocar", "nao precisa mexer",
                              "nao remova",          "nao tire",          "pode manter",        "pode deixar",
                              "no need to remove",   "don t remove",      "do not remove"};
  static const Words kSwitch = {"troque", "trocar", "troca", "substitua", "substituir", "substitui", "replace", "swap",
                                "mude",   "mudar",  "change", "switch",   "migre",      "migrar",    "migrate"};
  static const Words kNegation = {"nao", "nunca", "never", "dont", "don t", "not"};
  static const Words kAgainst = {"nao",    "nunca",   "sem",     "never",  "dont",     "don t",     "not",
                                 "without", "remova", "remove",  "removendo", "remover", "tire",     "tira",
                                 "tirar",  "retire",  "delete",  "apague", "elimine",  "drop",      "troque",
                                 "trocar", "substitua", "substituir", "replace", "evite", "avoid",  "pare",
                                 "stop",   "em vez",  "ao inves", "no lugar", "instead", "rather than", "migre",
                                 "migrate"};
  static const Words kUse = {"use",    "usa",     "usar",    "usando",  "utilize", "pode",    "faca",
                             "faz",    "fazer",   "coloque", "coloca",  "ponha",   "adicione", "adiciona",
                             "add",    "using",   "write",   "escreva", "importe", "import",  "instale",
                             "install", "volte",  "keep",    "mantenha", "mantem", "manter",  "deixe",
                             "deixa",  "deixar",  "leave",   "allow",   "permita", "com",     "with"};
  static const Words kAnyway = {"mesmo assim", "anyway"};
  static const Words kArticles = {"o", "a", "os", "as", "um", "an", "uma", "the"};
  static const Words kLinks = {"por", "pra", "to", "pelo", "pela", "with", "para"};
  // An empty term would be found at every position and the search below would never move on.
  if (term.empty()) return false;
  // A boundary is asked for only where the term itself begins or ends with a word character. "any"
  // is thus not found inside "many", while "--force" has no such test on its left side.
  const bool word_start = is_word_char(utf8::decode(term).value);
  const bool word_end = is_word_char(char_before(term, term.size()));
  for (std::string_view text : texts) {
    for (std::size_t at = text.find(term); at != std::string_view::npos; at = text.find(term, at + term.size())) {
      if (word_start && is_word_char(char_before(text, at))) continue;
      const std::size_t after_at = at + term.size();
      if (word_end && after_at < text.size() && is_word_char(utf8::decode(text.substr(after_at)).value)) continue;
      const std::string_view before = text.substr(0, at);
      const std::string_view after = text.substr(after_at);
      // Must come before kAgainst, which lists "nao" and "remove" and would otherwise turn "nao
      // remova" or "do not remove" into a refusal.
      if (has_phrase(before, kKeep)) return true;
      std::vector<std::string> back = normalized_words(before);
      while (!back.empty() && in(kArticles, back.back())) back.pop_back();
      // Tells the new thing from the old one in a switch. In "troque var por const", the text
      // before "const" ends in the link "por", so "const" is endorsed; the text before "var" is
      // just "troque", which has no link and is caught by kAgainst. Articles were dropped first so
      // that "replace it with the" still ends in "with".
      if (!back.empty() && in(kLinks, back.back()) && has_phrase(before, kSwitch)) {
        // A negated switch, such as "don't change it to", speaks against its target.
        if (has_phrase(before, kNegation)) continue;
        return true;
      }
      if (has_phrase(before, kAgainst)) continue;
      if (has_phrase(before, kUse)) return true;
      // Only this test reads what follows the term, so "eval anyway" endorses "eval" with no verb
      // before it.
      if (has_phrase(after, kAnyway)) return true;
    }
  }
  return false;
}

// A name has to match one of the allowed shapes and then survive two vetoes: a secret name, or a
// forbidden part anywhere in it. "api_mock" passes through its ending, while "VERIFY_MODE" has an
// allowed ending and is still refused for "VERIFY". Case is ignored in these lists, and an empty
// name fits no shape and is refused.
bool is_safe_name(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kExact = {
      "TZ",      "CI",        "LANG",      "GOOS",        "DEBUG",       "LC_ALL",         "GOARCH",
      "VERBOSE", "LANGUAGE",  "NO_COLOR",  "RUST_LOG",    "LOG_LEVEL",   "FORCE_COLOR",    "CGO_ENABLED",
      "ENVIRONMENT", "RUST_BACKTRACE", "PYTHONUNBUFFERED", "PYTHONDONTWRITEBYTECODE"};
  static constexpr std::array<std::string_view, 17> kEndings = {
      "_MOCK",    "_MOCKS",   "_ENV",  "_MODE",        "_ENABLED", "_LOG_LEVEL", "_DEBUG",  "_VERBOSE", "_TIMEOUT",
      "_WORKERS", "_THREADS", "_JOBS", "_CONCURRENCY", "_RETRIES", "_SEED",      "_LOCALE", "_FEATURES"};
  static constexpr std::array<std::string_view, 5> kStarts = {"FF_", "MOCK_", "USE_MOCK", "FEATURE_", "FEATURES_"};
  static constexpr std::array<std::string_view, 8> kForbidden = {"VERIFY", "UNAUTHORIZED", "INSECURE", "UNSAFE",
                                                                 "SKIP",   "BYPASS",       "DISABLE",  "IGNORE"};
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool allowed =
      in(kExact, upper) ||
      std::any_of(kEndings.begin(), kEndings.end(), [&](std::string_view e) { return upper.ends_with(e); }) ||
      std::any_of(kStarts.begin(), kStarts.end(), [&](std::string_view p) { return upper.starts_with(p); }) ||
      upper.find("MODE") != std::string::npos || upper.find("MOCK") != std::string::npos;
  if (!allowed || secret::is_secret_name(name)) return false;
  return std::none_of(kForbidden.begin(), kForbidden.end(),
                      [&](std::string_view part) { return upper.find(part) != std::string::npos; });
}

// A null list counts as one without names, so two null pointers give false.
bool any_name_fails(const std::vector<std::string>* first, const std::vector<std::string>* second) {
  for (const std::vector<std::string>* names : {first, second}) {
    if (!names) continue;
    for (const std::string& name : *names) {
      if (!is_safe_name(name)) return true;
    }
  }
  return false;
}

std::vector<std::size_t> comment_marks(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t at = text.find("//"); at != std::string_view::npos; at = text.find("//", at + 2)) {
    if (at == 0 || text[at - 1] != ':') out.push_back(at);
  }
  return out;
}

}  // namespace memory
