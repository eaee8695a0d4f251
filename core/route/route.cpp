/*
 * Cuts a request at its first separator into an addressee and a message, and decides where the
 * message goes. route() folds the addressee, drops a greeting, then tries the orchestrator words,
 * the agent aliases and last the names of live sessions; pick() chooses when several sessions
 * match. When nothing matches, or no message is left, the whole request goes to the project's
 * orchestrator. Lookups compare folded text by equality, so the tables must hold text in the form
 * fold() produces. label() and vocabulary() read the same session list to produce text for a
 * destination and a word list.
 */
#include "core/route/route.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/context/context.h"
#include "core/i18n.h"
#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace route {
namespace {

namespace fs = std::filesystem;
using proto::AgentKind;
using proto::SessionInfo;

// `name` is compared by equality with the folded addressee, so an entry with a capital, an accent
// or a double space would never match. Several names may share one kind.
struct Alias {
  std::string_view name;
  AgentKind kind;
};
constexpr std::array<Alias, 13> kAliases = {{
    {"claude", AgentKind::Claude},
    {"claude code", AgentKind::Claude},
    {"cloud code", AgentKind::Claude},
    {"codex", AgentKind::Codex},
    {"codecs", AgentKind::Codex},
    {"antigravity", AgentKind::Antigravity},
    {"gemini", AgentKind::Antigravity},
    {"opencode", AgentKind::OpenCode},
    {"open code", AgentKind::OpenCode},
    {"amp", AgentKind::Amp},
    {"cursor", AgentKind::Cursor},
    {"grok", AgentKind::Grok},
    {"muse", AgentKind::Muse},
}};
constexpr std::array<std::string_view, 3> kOrchestrator = {"orchestrator", "orquestrador", "orquestador"};
// The closing space makes a greeting count only as a whole word: "hi login" loses "hi ", while
// "history" stays whole. These are in folded form too, so "ola " also covers "Olá".
constexpr std::array<std::string_view, 8> kGreetings = {"ei ",  "oi ",   "hi ",   "ola ",
                                                        "hey ", "e ai ", "hola ", "hello "};
constexpr std::array<std::string_view, 11> kFixed = {"Orchestrator", "Orquestrador", "Orquestador", "Claude",
                                                     "Codex",        "Cursor",       "Antigravity", "OpenCode",
                                                     "Amp",          "Grok",         "Muse"};

// The first character upper-cased in full (it may become more than one),
// the rest as written.
std::string capitalise(std::string_view text) {
  if (text.empty()) return "";
  const utf8::Decoded first = utf8::decode(text);
  // One code point takes up to two UTF-16 units, and its upper case may take more: "ß" becomes
  // "SS". If the conversion fails, the character's original bytes are kept.
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(first.value));
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_len = u_strToUpper(out, 8, in, in_len, "", &status);
  std::string result;
  if (U_FAILURE(status)) {
    result.append(text.substr(0, first.size));
  } else {
    for (int32_t i = 0; i < out_len;) {
      UChar32 c;
      U16_NEXT(out, i, out_len, c);
      utf8::append(result, static_cast<char32_t>(c));
    }
  }
  result.append(text.substr(first.size));
  return result;
}

// Where the addressee ends: the byte offset of the first ",", ":" or "—"
// among the first 48 characters, and its size.
std::optional<std::pair<std::size_t, std::size_t>> separator(std::string_view text) {
  std::optional<std::pair<std::size_t, std::size_t>> found;
  std::size_t seen = 0;
  // The callback cannot stop for_each(), so it ignores whatever follows the first match or the
  // 48th character. Characters are counted, not bytes, but the offset returned is in bytes, ready
  // for substr().
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    if (found || seen >= 48) return;
    ++seen;
    if (d.value == U',' || d.value == U':' || d.value == U'\u2014') found = std::pair{at, d.size};
  });
  return found;
}

// Takes off separators that directly follow the one already cut, then white space: "login fix:,
// rebase" leaves ", rebase" here, which becomes "rebase". A separator that comes after a space
// stays in the message.
std::string_view skip_separators(std::string_view text) {
  for (;;) {
    if (text.starts_with(",") || text.starts_with(":")) {
      text.remove_prefix(1);
    } else if (text.starts_with("\u2014")) {
      text.remove_prefix(std::string_view("\u2014").size());
    } else {
      break;
    }
  }
  // Leading white space only.
  std::string_view trimmed = proto::trim(text);
  // The subtraction below needs a view that points into `text`, so an empty result is returned
  // before it.
  if (trimmed.empty()) return trimmed;
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Counts spaces, which is right only for fold()'s output, with single spaces and none at the ends:
// "hey login fix" has two spaces, so three words.
std::size_t words(std::string_view folded) {
  return folded.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(folded.begin(), folded.end(), ' '));
}

// Working first, then the latest output, then the list's order.
const SessionInfo* pick(const std::vector<const SessionInfo*>& found, bool working_first, const fs::path& project) {
  std::vector<const SessionInfo*> order = found;
  std::stable_sort(order.begin(), order.end(), [&](const SessionInfo* a, const SessionInfo* b) {
    // Without working_first the first key is whether the session belongs to `project`, because a
    // name is looked up across the sessions of other projects too. stable_sort keeps the list's
    // order for sessions equal in both keys.
    const bool a_first = working_first ? a->status == proto::Status::Working : context::same_folder(a->project, project);
    const bool b_first = working_first ? b->status == proto::Status::Working : context::same_folder(b->project, project);
    if (a_first != b_first) return a_first;
    return a->last_output_at > b->last_output_at;
  });
  return order.empty() ? nullptr : order.front();
}

std::string project_name(const fs::path& folder) {
  std::string last;
  // A path that ends in a slash has an empty last component, so the last non-empty one is kept:
  // "/src/app/" gives "app". For a root, "." or ".." the whole path is returned instead.
  for (const fs::path& part : folder) {
    if (!part.empty()) last = part.native();
  }
  const fs::path name(last);
  if (last.empty() || last == "." || last == ".." || name.has_root_directory() || name.has_root_name())
    return utf8::sanitize(folder.native());
  return utf8::sanitize(last);
}

}  // namespace

bool live(const SessionInfo& session) {
  return session.status != proto::Status::Exited && session.status != proto::Status::Lost;
}

std::string fold(std::string_view text) {
  std::string mapped;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) { utf8::append(mapped, proto::fold_char(d.value)); });
  std::string out;
  for (std::string_view piece : proto::split_on_space(mapped)) {
    // Runs of spaces and spaces at the ends give empty pieces. Dropping them leaves the single
    // spaces that words() and the table lookups rely on.
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::pair<std::string, Destination> route(std::string_view request, const std::vector<SessionInfo>& sessions,
                                          const fs::path& project) {
  const std::string_view text = proto::trim(request);
  const std::pair<std::string, Destination> fallback{std::string(text), Destination{Destination::Orchestrator{project}}};
  const auto at = separator(text);
  if (!at) return fallback;
  std::string addressee = fold(text.substr(0, at->first));
  if (addressee.empty()) return fallback;
  for (std::string_view greeting : kGreetings) {
    // At most one greeting is taken off: "hey login fix — rebase" leaves "login fix". A lone "hey"
    // has no closing space after fold(), so it is looked up as a name.
    if (addressee.starts_with(greeting)) {
      addressee.erase(0, greeting.size());
      break;
    }
  }
  // A longer opening is treated as a sentence that happens to contain a separator. A short one, as
  // in "fix login, then test", still falls back below unless a live session bears that name.
  if (addressee.empty() || words(addressee) > 5) return fallback;
  const std::string_view message = skip_separators(text.substr(at->first + at->second));

  std::optional<Destination> to;
  // The order sets precedence: a session whose name folds to an orchestrator word or an alias is
  // not looked up by that name.
  if (std::find(kOrchestrator.begin(), kOrchestrator.end(), addressee) != kOrchestrator.end()) {
    to = Destination{Destination::Orchestrator{project}};
  } else if (auto alias = std::find_if(kAliases.begin(), kAliases.end(),
                                       [&](const Alias& a) { return a.name == addressee; });
             alias != kAliases.end()) {
    // An alias reaches only sessions of this project. With none live, the answer is a new agent of
    // that kind, not the fallback.
    std::vector<const SessionInfo*> found;
    for (const SessionInfo& s : sessions) {
      if (live(s) && s.agent.kind == alias->kind && context::same_folder(s.project, project)) found.push_back(&s);
    }
    if (const SessionInfo* s = pick(found, true, project)) {
      to = Destination{Destination::Session{s->id}};
    } else {
      to = Destination{Destination::New{project, alias->kind}};
    }
  } else {
    std::vector<const SessionInfo*> found;
    for (const SessionInfo& s : sessions) {
      if (live(s) && fold(s.display_name()) == addressee) found.push_back(&s);
    }
    const SessionInfo* s = pick(found, false, project);
    if (!s) return fallback;
    to = Destination{Destination::Session{s->id}};
  }
  // A recognised addressee with nothing after it, such as "orchestrator:", also gives the
  // fallback, so the text itself is passed on as the request.
  if (message.empty()) return fallback;
  return {capitalise(message), std::move(*to)};
}

std::string label(const Destination& to, const std::vector<SessionInfo>& sessions) {
  if (const auto* o = std::get_if<Destination::Orchestrator>(&to.to))
    return i18n::translate("Orchestrator · %{project}", {{"project", project_name(o->folder)}});
  if (const auto* n = std::get_if<Destination::New>(&to.to))
    return i18n::translate("New %{agent} · %{project}",
                           {{"agent", proto::label(n->kind)}, {"project", project_name(n->folder)}});
  // std::get throws on the wrong alternative; the two tests above leave Session as the one it can
  // be here.
  const auto& id = std::get<Destination::Session>(to.to).id;
  for (const SessionInfo& s : sessions) {
    if (s.id == id) return std::string(proto::label(s.agent.kind)) + " \u00B7 " + s.display_name();
  }
  return i18n::translate("Agent");
}

std::vector<std::string> vocabulary(const std::vector<SessionInfo>& sessions, const fs::path& project) {
  std::vector<std::string> out(kFixed.begin(), kFixed.end());
  for (const SessionInfo& s : sessions) {
    // The 11 fixed words leave room for 29 session names, taken in list order.
    if (out.size() >= 40) break;
    if (!s.name || !live(s) || !context::same_folder(s.project, project)) continue;
    std::string name = s.display_name();
    // Names are compared as written, so two that differ only in case both stay.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  if (out.size() > 40) out.resize(40);
  return out;
}

}  // namespace route
