/*
 * Gives sessions a short name and replaces long last messages with a one-sentence summary, both
 * written by a quick model. The spawn functions filter out cases that need no model and start a
 * detached job, which runs name_session or summarize_turn. Each of these asks the model first,
 * without holding the session's lock, and only then looks the session up, locks it and checks that
 * the answer still applies. An accepted answer is stored and broadcast under the lock, and a save
 * is requested after it is released. When the model fails, the error is logged and the session
 * stays as it was.
 */
#include "cli/daemon/forecast/names.h"

#include <unicode/uchar.h>

#include <chrono>
#include <vector>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"
#include "core/language.h"
#include "core/proto/create_request.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace forecast {
namespace {

// The quick model's own limit for a call made in the background.
constexpr std::chrono::seconds kModelLimit{20};
// One more than the 5 words the prompt asks for, so a slightly long answer still passes.
constexpr std::size_t kNameWords = 6;
constexpr std::size_t kNameChars = 60;
constexpr std::size_t kSummaryChars = 160;
// The prompt asks for at most 100 characters; the preview cut at this length bounds an answer that
// ignores it.
constexpr std::size_t kSummaryPreview = 140;
// summarize_turn compares a preview of this length with the session's stored last message. Code
// that stores the message has to cut it the same way, or no summary is ever applied.
constexpr std::size_t kLastMessagePreview = 300;

// Matched against the output of fold_text, so new phrases must be written in folded form, as "nao
// posso" is here.
constexpr std::string_view kRefusals[] = {"desculpe", "nao posso", "como modelo", "lo siento", "no puedo",
                                          "como modelo de ia", "sorry", "i cannot", "i can t", "as an ai"};
constexpr std::string_view kMetaOpenings[] = {"a mensagem", "o texto",    "resumo",      "esta mensagem",
                                              "el mensaje", "el texto",   "resumen",     "este mensaje",
                                              "the message", "the text",  "summary",     "this message"};

bool is_name_mark(char c) {
  return c == '"' || c == '#' || c == '\'' || c == '*' || c == '[' || c == ']' || c == '`';
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

void log_failure(std::string_view what, const proto::SessionId& id, const Error& error) {
  vorod::log(std::string(what) + " " + id.short_id() + ": " + error.text());
}

}  // namespace

std::string name_system_text() {
  return "You give short names to coding agents from the first request made to them. Reply with the name only: 2 "
         "to 5 words in " +
         std::string(i18n::language_name()) +
         " that say what the work is about (for example: Fix Safari login, Settings screen, Database migration). No "
         "quotes, no final period, no emoji and no other text. Do not answer or carry out the request.";
}

std::string summary_system_text() {
  return "You summarize a coding agent's last message for Voro's agent list. Reply with a single sentence in " +
         std::string(i18n::language_name()) +
         ", at most 100 characters, saying what it did, finished or needs from the user. No quotes, no markdown, no "
         "emoji and no other text.";
}

// Drops emoji, control characters and punctuation outside ASCII, but keeps letters and digits of
// any script. Kept characters are copied as their original bytes.
std::string keep_plain_chars(std::string_view text) {
  std::string out;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    const char32_t c = d.value;
    bool keep;
    if (c < 0x80) {
      // 9 to 13 are the tab and the line breaks, kept so that words on either side do not run
      // together; 32 to 126 are the printable characters.
      keep = (c >= 9 && c <= 13) || (c >= 32 && c <= 126);
    } else {
      // An invalid sequence stands for no real character, so its decoded value is not asked about
      // and its bytes are left out.
      keep = d.valid && (u_isalnum(static_cast<UChar32>(c)) || proto::is_space(c));
    }
    if (keep) out.append(text.substr(at, d.size));
  });
  return out;
}

std::string fold_text(std::string_view text) {
  std::string out;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) { utf8::append(out, proto::fold_char(d.value)); });
  return out;
}

// Turns the model's answer into a name, or gives none when no words or too many are left. Only the
// first line counts, so an explanation below the name is ignored.
std::optional<std::string> clean_name(std::string_view answer) {
  std::string plain = keep_plain_chars(proto::first_line(answer, 200));
  std::string_view name = proto::trim(plain);
  // Peels both ends in turn, so nested marks come off together: **"Fix login"** loses two pairs of
  // asterisks, then the quotes, and leaves Fix login.
  while (!name.empty() && (is_name_mark(name.front()) || is_name_mark(name.back()))) {
    if (is_name_mark(name.front())) name.remove_prefix(1);
    // Tests for empty again because a text of a single mark is used up by the line above, and
    // back() on an empty view is undefined.
    if (!name.empty() && is_name_mark(name.back())) name.remove_suffix(1);
  }
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::vector<std::string_view> words = proto::split_on_space(name);
  // Seven words or more are refused rather than cut, as such an answer is more likely a sentence
  // than a name.
  if (words.empty() || words.size() > kNameWords) return std::nullopt;
  std::string joined;
  for (std::string_view w : words) {
    if (!joined.empty()) joined += ' ';
    joined.append(w);
  }
  return proto::truncate(joined, kNameChars);
}

// Accepts a single line of at most 160 characters that neither refuses, nor opens by talking about
// the message, nor starts like markdown. Outer quotes and blanks are ignored for the test, but the
// caller's text is not changed.
bool summary_ok(std::string_view answer) {
  const std::string_view t = proto::trim(strip_quotes(proto::trim(answer)));
  const std::string f = fold_text(t);
  for (std::string_view refusal : kRefusals) {
    if (f.find(refusal) != std::string::npos) return false;
  }
  // These count only at the start: a sentence may well mention "the text" further on.
  for (std::string_view opening : kMetaOpenings) {
    if (f.starts_with(opening)) return false;
  }
  if (t.empty()) return false;
  std::size_t lines = 0;
  std::string_view rest = t;
  while (true) {
    std::size_t end = rest.find('\n');
    // Blank lines are not counted, so one sentence followed by empty lines would still count as
    // one.
    if (!proto::trim(rest.substr(0, end)).empty()) ++lines;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines != 1 || utf8::count(t) > kSummaryChars) return false;
  const char first = t.front();
  return first != '#' && first != '*' && first != '-' && first != '>' && first != '`';
}

void name_session(vorod::DaemonState& state, const proto::SessionId& id, const std::string& request) {
  if (!ai::quick_model_available()) return;
  Result<std::string> answer =
      ai::quick_complete(ai::Feature::Name, name_system_text(), "Request:\n" + request, kAnswerTokens, kModelLimit);
  if (!answer) {
    log_failure("no automatic name for", id, answer.error());
    return;
  }
  std::optional<std::string> name = clean_name(*answer);
  if (!name) return;
  // Looked up only now, since the session may have been removed while the model was answering.
  vorod::SessionHandle session = vorod::session(state, id);
  if (!session) return;
  {
    // The block limits the lock to the check, the change and the broadcast; it is released before
    // the save is requested.
    vorod::Session::Guard core = session->lock();
    // The user named it meanwhile.
    if (core->info.name) return;
    core->info.name = std::move(*name);
    vorod::broadcast_session(state, core->info);
  }
  vorod::save_soon(state);
}

void summarize_turn(vorod::DaemonState& state, const proto::SessionId& id, const std::string& message,
                    std::uint32_t turns) {
  if (!ai::quick_model_available()) return;
  Result<std::string> answer = ai::quick_complete(ai::Feature::Summary, summary_system_text(), "Message:\n" + message,
                                                  kAnswerTokens, kModelLimit);
  if (!answer) {
    log_failure("no turn summary for", id, answer.error());
    return;
  }
  // The preview is cut first and the quotes come off afterwards, so the stored text can be shorter
  // than the limit but not longer.
  std::string summary(proto::trim(strip_quotes(proto::preview(*answer, kSummaryPreview))));
  if (summary.empty()) return;
  const std::string shown = proto::preview(message, kLastMessagePreview);
  vorod::SessionHandle session = vorod::session(state, id);
  if (!session) return;
  {
    // Both tests are needed: the turn count catches a new turn, and the text catches another
    // message within the same turn.
    vorod::Session::Guard core = session->lock();
    // A newer turn or message came in while the model answered.
    if (core->info.turns != turns || core->info.last_message != shown) return;
    core->info.last_message = std::move(summary);
    vorod::broadcast_session(state, core->info);
  }
  vorod::save_soon(state);
}

void spawn_name_job(const vorod::StateHandle& state, const proto::SessionId& id,
                    const proto::CreateRequest& request) {
  // A name of blanks alone counts as no name here, so the job still starts.
  if (request.name && !proto::trim(*request.name).empty()) return;
  if (request.agent.kind == proto::AgentKind::Shell || request.agent.kind == proto::AgentKind::Custom) return;
  if (!request.prompt) return;
  std::string_view prompt = proto::trim(*request.prompt);
  if (prompt.empty()) return;
  // `prompt` is only a view into the request, which may be gone when the job runs, so the job gets
  // its own shortened copy.
  std::string text = proto::truncate(prompt, kRequestChars);
  (void)vorod::start_detached("name", [state, id, text = std::move(text)] { name_session(*state, id, text); });
}

void spawn_summary_job(vorod::DaemonState& state, const proto::SessionId& id, std::string message,
                       std::uint32_t turns) {
  // Short messages are readable as they stand. The model is checked here to avoid starting a job
  // for nothing, and again in summarize_turn, as that may have changed by the time the job runs.
  if (utf8::count(message) <= kSummaryAbove || !ai::quick_model_available()) return;
  (void)vorod::start_detached("summary", [&state, id, message = std::move(message), turns] {
    summarize_turn(state, id, message, turns);
  });
}

}  // namespace forecast
