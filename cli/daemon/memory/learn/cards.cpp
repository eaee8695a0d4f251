#include "cli/daemon/memory/learn/cards.h"

#include "cli/daemon/memory/secrets.h"
#include "core/i18n.h"
#include "core/paths.h"

namespace vorod::learn {
namespace {

std::string_view without_full_stops(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

std::string card_key(std::string_view what, const std::filesystem::path& project, std::string_view id) {
  return "memory:" + paths::project_key(project) + ":" + std::string(what) + ":" + std::string(id) + ":";
}

std::string_view title_for(memory::Kind kind) {
  switch (kind) {
    case memory::Kind::Fact: return "I noted a fact you said";
    case memory::Kind::Decision: return "I noted a decision of yours";
    case memory::Kind::Preference: return "I noted a preference of yours";
  }
  return "I noted a fact you said";
}

}  // namespace

memory::Card confirmation_card(const std::filesystem::path& project, std::string_view id, const memory::Memory& item,
                               std::uint64_t now) {
  memory::Card card;
  card.key = card_key("confirmar", project, id);
  card.project = project;
  card.kind = memory::CardKind::Learned;
  card.memory = std::string(id);
  card.title = i18n::translate(title_for(item.kind));
  card.detail = i18n::translate("%{text}. It applies to the agents once you confirm.",
                                {{"text", std::string(without_full_stops(item.text))}});
  card.owner = item.origin.session;
  card.at = now;
  return card;
}

PreferenceCard preference_card(const std::filesystem::path& project, const memory::Memory& item, std::uint64_t now) {
  const std::string seen = item.seen == 1 ? i18n::translate("1 correction of yours")
                                          : i18n::translate("%{n} corrections of yours",
                                                            {{"n", std::to_string(item.seen)}});
  PreferenceCard out;
  if (!item.evidence.empty()) {
    out.owner = item.evidence.front().session;
    out.seen_at = item.evidence.front().at;
  } else {
    out.owner = item.origin.session;
    out.seen_at = item.origin.at;
  }
  memory::Card& card = out.card;
  card.key = card_key("aprendi", project, item.id);
  card.project = project;
  card.kind = memory::CardKind::Learned;
  card.memory = item.id;
  card.title = i18n::translate("I learned a way of yours");
  card.detail = i18n::translate("%{text}. Seen in %{seen}.",
                                {{"text", std::string(without_full_stops(item.text))}, {"seen", seen}});
  card.owner = out.owner;
  card.at = now;
  return out;
}

std::string redact_for_memory(vorod::DaemonState& state, const std::filesystem::path& project, std::string_view text) {
  return memory::safe_quote(state, project, text);
}

}  // namespace vorod::learn
