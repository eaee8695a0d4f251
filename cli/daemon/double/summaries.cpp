/*
 * Turns the live agent sessions into word weights that can be compared pair by pair. Sessions are
 * read under their own locks into plain summaries, and all later steps work on those copies. A
 * summary is flattened to one text, split into tokens, normalized to words and mapped to weighted
 * terms, in which Portuguese and English words for the same thing meet. The detector then combines
 * the weights of two agents into a score. A second route takes the raw memory terms of the same
 * text as extra evidence for middling scores.
 */
#include "cli/daemon/double/summaries.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "cli/daemon/session/session.h"
#include "core/memory/text.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace vorod::duplicates {
namespace {

// Words that say nothing about the task. They are matched after normalizing, so entries must be
// lower case and without accents. The array size is written out and has to be raised with each
// word added, or the list does not compile.
constexpr std::array<std::string_view, 78> kStopWords = {
    "quem",  "consegue", "conseguem", "pode",  "precisa", "quero",  "queria", "deixa",  "deixe",  "todo",
    "toda",  "todos",    "ainda",     "depois", "antes",  "sobre",  "entre",  "cada",   "outro",  "outra",
    "porque", "pq",      "vez",       "vezes", "ver",     "veja",   "dar",    "favor",  "por",    "aplico",
    "quando", "algum",   "alguma",    "nada",  "tudo",    "bem",    "assim",  "fica",   "ficou",  "esta",
    "estou", "tento",    "tentar",    "some",  "when",    "where",  "what",   "which",  "who",    "there",
    "here",  "get",      "got",       "please", "pl",     "still",  "again",  "after",  "before", "about",
    "my",    "our",      "their",     "your",  "they",    "them",   "being",  "been",   "more",   "user",
    "users", "via",      "etc",       "ok",    "okay",    "sure",   "agent",  "agente"};

// The words are one text, separated by spaces: a table of lists would be
// built at the start of every voro process (GCC 12 builds no list at compile
// time), which would keep its pages resident in each.
struct Synonyms {
  // The common form that takes the place of each of the words, so that "senha" in one agent's text
  // meets "password" in another's.
  std::string_view term;
  std::string_view words;
};

// Each word on the right stands for the term on the left. Portuguese stems
// ("corrig", "consert") are the forms memory words leave of their verbs.
constexpr Synonyms kSynonyms[] = {
    {"fix", "corrija corrig corrigir corrigindo consert conserta consertar arrum arruma arrumar resolv resolver "
            "resolva fixe fixing fixed repair solve"},
    {"error", "erro bug issue problema problem"},
    {"fail", "falha falhando falhar failing failed failure"},
    {"break", "quebr quebrado quebrando broken crash trava travando"},
    {"slow", "lento lenta performance desempenho lentidao demora"},
    {"optimize", "otimiz otimize otimizar optimiz"},
    {"disappear", "sumindo sumir"},
    {"reset", "zera zerando"},
    {"add", "adicion adiciona adicionar crie criar create implement implementar implemente faca fazer make"},
    {"change", "mude mudar altere alterar troque trocar update atualiz atualizar"},
    {"remove", "remov remova remover apag apagar delete"},
    {"test", "teste testar testing"},
    {"search", "busca buscar pesquisa"},
    {"login", "entrar signin logar"},
    {"signup", "cadastro registro register"},
    {"settings", "configurac configuraco ajuste ajust setting preferencia"},
    {"load", "carregar carregamento loading"},
    {"accent", "acento accented"},
    {"database", "banco db"},
    {"notification", "notificac notificaco"},
    {"send", "envio enviar"},
    {"sort", "ordenacao ordenar"},
    {"share", "compartilhar compartilhamento"},
    {"stock", "estoque inventory"},
    {"save", "salvar salv"},
    {"password", "senha"},
    {"cart", "carrinho"},
    {"payment", "pagamento"},
    {"billing", "cobranca"},
    {"user", "usuario"},
    {"account", "conta"},
    {"button", "botao"},
    {"page", "pagina"},
    {"screen", "tela"},
    {"coupon", "cupom"},
    {"discount", "desconto"},
    {"order", "pedido"},
    {"product", "produto"},
    {"file", "arquivo"},
    {"image", "imagem"},
    {"list", "lista"},
    {"form", "formulario"},
    {"header", "cabecalho"},
    {"footer", "rodape"},
    {"menu", "menu"},
    {"message", "mensagem"},
    {"email", "email"},
    {"date", "data"},
    {"time", "hora"},
    {"report", "relatorio"},
    {"chart", "grafico"},
    {"table", "tabela"},
    {"filter", "filtro"},
    {"mode", "modo"},
    {"dark", "escuro"},
    {"light", "claro"},
    {"checkout", "checkout"},
    {"total", "total"},
    {"amount", "valor"},
    {"price", "preco"},
    {"shipping", "frete"},
    {"cache", "cache"},
    {"memory", "memoria"},
    {"leak", "vazamento"},
    {"upload", "upload"},
};

// Words found in nearly any coding request. They are looked up after the synonyms are applied, so
// an entry must be the term on the left of the table, or a word the table does not map.
constexpr std::array<std::string_view, 29> kGeneric = {
    "fix",  "error", "add",  "change", "remove", "code",    "file",   "function", "page",   "screen",
    "app",  "work",  "check", "use",   "need",   "new",     "test",   "fail",     "break",  "projeto",
    "project", "codigo", "funcao", "funciona", "funcionar", "make", "feature", "componente", "component"};

// Weights are squared in the sums, so a shared generic term counts 0.09 against 1 for a specific
// one.
constexpr float kGenericWeight = 0.3F;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Built on the first call and only read afterwards. Keys and values are views into the constant
// table, so no text is copied. If a word were listed under two terms, emplace would keep the
// first.
const std::unordered_map<std::string_view, std::string_view>& synonym_terms() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, std::string_view>();
    for (const Synonyms& s : kSynonyms) {
      for (std::string_view words = s.words; !words.empty();) {
        // For "banco db" the first round takes "banco" and leaves "db". The second finds no space,
        // takes the rest and ends the loop.
        const std::size_t space = words.find(' ');
        m->emplace(words.substr(0, space), s.term);
        words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
      }
    }
    return m;
  }();
  return *map;
}

// The underscore, dot and slash count as part of a token so that identifiers and paths survive
// trimming. ASCII is decided here directly, and other characters are left to ICU's alphabetic and
// numeric properties.
bool keeps_in_token(char32_t c) {
  if (c == '_' || c == '.' || c == '/') return true;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto u = static_cast<UChar32>(c);
  return u_isUAlphabetic(u) || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Also true for an empty word, which term_weights therefore skips along with the numbers.
bool all_ascii_digits(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool gone(proto::Status s) { return s == proto::Status::Exited || s == proto::Status::Lost; }

}  // namespace

// A first round keeps the handles of live agents that are not shells, and a second locks each in
// turn to copy what it was asked to do. With fewer than two agents no pair can exist, so nothing
// is locked for copying. Agents with nothing asked, or nothing recent, are left out.
std::vector<CandidateSummary> candidate_summaries(DaemonState& state, std::uint64_t now) {
  std::vector<SessionHandle> kept;
  for (const SessionHandle& s : sessions(state)) {
    const proto::SessionInfo info = s->info();
    if (!gone(info.status) && info.agent.kind != proto::AgentKind::Shell) kept.push_back(s);
  }
  std::vector<CandidateSummary> out;
  if (kept.size() < 2) return out;
  for (const SessionHandle& s : kept) {
    Session::Guard core = s->lock();
    CandidateSummary summary;
    std::optional<std::uint64_t> latest;
    // Walks from the newest entry back and stops at two usable prompts. Each is inserted at the
    // front, so the list ends up oldest first and its last element is the newest.
    for (auto entry = core->activity.rbegin(); entry != core->activity.rend() && summary.prompts.size() < 2;
         ++entry) {
      const auto* prompt = entry->kind.get_if<proto::ActivityKind::Prompt>();
      if (prompt == nullptr) continue;
      // Prompts under three words are not kept as text but still count for the date, so a short
      // "go on" shows that the agent is in use.
      latest = std::max(latest.value_or(0), entry->at);
      if (memory::words(prompt->text).size() >= 3) summary.prompts.insert(summary.prompts.begin(), prompt->text);
    }
    const proto::SessionInfo& info = core->info;
    for (const proto::PlanStep& step : info.plan) {
      if (step.state != proto::StepState::Done) summary.plan.push_back(step.title);
    }
    const bool asked = !summary.prompts.empty() || !summary.plan.empty() || !info.queue.empty();
    // An agent with no recorded prompt passes, as does one with open plan steps, however old its
    // prompt. A prompt dated after `now` counts as age zero.
    const bool recent = !latest || (now > *latest ? now - *latest : 0) <= kPromptAgeMs || !summary.plan.empty();
    if (!asked || !recent) continue;
    summary.name = info.display_name();
    summary.project = info.project;
    summary.cwd = info.cwd;
    summary.queue = info.queue;
    if (info.group) summary.group = info.group->id;
    if (info.last_message) summary.last = proto::preview(*info.last_message, 300);
    summary.id = info.id;
    summary.created_at = info.created_at;
    summary.turns = info.turns;
    summary.parent = info.parent;
    summary.review_of = info.review_of;
    out.push_back(std::move(summary));
  }
  return out;
}

// The order of the parts is fixed because the detector hashes this text: the same content must
// give the same hash. The last answer is part of it, so a new answer alone makes the agent's pairs
// be scored again.
std::string candidate_text(const CandidateSummary& summary) {
  std::string out;
  bool first = true;
  auto add = [&](const std::string& item) {
    if (!first) out += '\n';
    first = false;
    out += item;
  };
  for (const std::string& p : summary.prompts) add(p);
  for (const std::string& p : summary.plan) add(p);
  for (const std::string& q : summary.queue) add(q);
  if (summary.last) add(*summary.last);
  return out;
}

// Cuts characters from both ends until one that belongs in a token is met, and leaves the inside
// alone. "(login.cpp)," becomes "login.cpp", and a piece made of brackets alone becomes empty.
std::string trim_token(std::string_view piece) {
  std::size_t start = 0;
  std::size_t end = piece.size();
  while (start < end) {
    const utf8::Decoded d = utf8::decode(piece.substr(start));
    if (keeps_in_token(d.value)) break;
    start += d.size;
  }
  while (end > start) {
    // Steps back over UTF-8 continuation bytes, those of the form 10xxxxxx, to the first byte of
    // the last character. Decoding from the middle of a character would misjudge it.
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(piece[back]) & 0xC0) == 0x80) --back;
    const utf8::Decoded d = utf8::decode(piece.substr(back, end - back));
    if (keeps_in_token(d.value)) break;
    end = back;
  }
  return std::string(piece.substr(start, end - start));
}

TokenReader::TokenReader(std::string_view text) : pieces_(proto::split_on_space(text)) {}

std::optional<std::string> TokenReader::next_token() {
  if (at_ >= pieces_.size()) return std::nullopt;
  std::string token = trim_token(pieces_[at_++]);
  // A token in which memory::terms finds nothing is returned whole. Otherwise it is cut down to a
  // bare file name.
  if (memory::terms(token).empty()) return token;
  std::string_view stem = token;
  // The folder goes first, so dots in folder names do no harm: "v1.2/login.cpp" becomes
  // "login.cpp" and then "login". The cut is at the first dot, so "cart.test.ts" gives "cart".
  if (std::size_t slash = stem.rfind('/'); slash != std::string_view::npos) stem.remove_prefix(slash + 1);
  if (std::size_t dot = stem.find('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
  return std::string(stem);
}

// The tokens are joined again and normalized together, so one token may still give several words
// or none.
std::vector<std::string> token_words(std::string_view text) {
  TokenReader reader(text);
  std::string joined;
  bool first = true;
  while (std::optional<std::string> token = reader.next_token()) {
    if (!first) joined += ' ';
    first = false;
    joined += *token;
  }
  return memory::words(joined);
}

// Each term is kept once however often it occurs, and its weight depends on the term alone. The
// words "consertar" and "senha" give fix at 0.3 and password at 1.
TermMap term_weights(const std::vector<std::string>& words) {
  TermMap out;
  const auto& synonyms = synonym_terms();
  for (const std::string& word : words) {
    // Stop words are tested on the word as written, before it is replaced by its synonym term.
    if (listed(kStopWords, word) || all_ascii_digits(word)) continue;
    std::string term = word;
    if (auto it = synonyms.find(word); it != synonyms.end()) term = std::string(it->second);
    const float weight = listed(kGeneric, term) ? kGenericWeight : 1.0F;
    out.emplace(std::move(term), weight);
  }
  return out;
}

// Works on memory terms directly, without the synonyms and weights used for the score, so it can
// confirm a likeness by other means.
std::set<std::string> term_set(const CandidateSummary& summary) {
  std::vector<std::string> terms = memory::terms(candidate_text(summary));
  return std::set<std::string>(terms.begin(), terms.end());
}

// Taking the weight from one side is enough, because term_weights gives the same term the same
// weight in both maps. Sharing fix and password yields 0.09 + 1 = 1.09.
float shared_weight(const TermMap& a, const TermMap& b) {
  float sum = 0.0F;
  for (const auto& [term, weight] : a) {
    if (b.count(term) != 0) sum += weight * weight;
  }
  return sum;
}

// Prefers the newest prompt, then the first open plan step, then the first queued message. A
// summary from candidate_summaries has at least one of the three.
std::string label(const CandidateSummary& summary) {
  std::string what;
  if (!summary.prompts.empty()) {
    what = proto::first_line(summary.prompts.back(), 80);
  } else if (!summary.plan.empty()) {
    what = proto::first_line(summary.plan.front(), 80);
  } else if (!summary.queue.empty()) {
    what = proto::first_line(summary.queue.front(), 80);
  }
  return proto::truncate(summary.name, 24) + ": " + what;
}

}  // namespace vorod::duplicates
