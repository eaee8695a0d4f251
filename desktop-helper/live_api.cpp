/*
 * Builds the JSON messages a live voice session sends and turns the JSON it receives into typed
 * events. On the way out, start opens a session, context carries one text, and split cuts a longer
 * text into pieces that fit a size limit counted in user-perceived characters. On the way in,
 * parse looks at the type field and then at the fields that type needs. No state is kept between
 * calls, so they can come in any order.
 */
#include "desktop-helper/live_api.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/utf8.h"
#include "desktop-helper/text.h"

namespace live_api {
namespace {

using helper::Json;

// The user-perceived characters of `text`, each as its UTF-8 bytes.
std::vector<std::string> clusters(const std::string& text) {
  // Positions from a UTF-8 UText are byte offsets into the text, so each pair of boundaries can go
  // straight to substr.
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* ut = utext_openUTF8(nullptr, text.data(), std::int64_t(text.size()), &status);
  if (U_SUCCESS(status) && it) it->setText(ut, status);
  // Without ICU's iterator each byte counts as one cluster. Limits are then measured in bytes, and
  // a cut may fall inside a multi-byte character.
  if (U_FAILURE(status) || !it) {
    for (char c : text) out.emplace_back(1, c);
  } else {
    std::int32_t from = it->first();
    for (std::int32_t to = it->next(); to != icu::BreakIterator::DONE; from = to, to = it->next()) {
      out.push_back(text.substr(std::size_t(from), std::size_t(to - from)));
    }
  }
  // The UText only refers to the caller's bytes and must be closed on both paths, including after
  // a failure.
  if (ut != nullptr) utext_close(ut);
  return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += parts[i];
  return out;
}

bool blank(const std::string& cluster) { return helper_text::trim(cluster).empty(); }

}  // namespace

Json start(const std::optional<std::string>& instructions, const std::optional<std::string>& voice) {
  Json session = {{"model", kModel}, {"delegation", {{"type", "client"}}}};
  // An empty text counts as not given, so the field is left out of the message and not sent blank.
  if (instructions && !instructions->empty()) session["instructions"] = *instructions;
  if (voice && !voice->empty()) session["audio"] = {{"output", {{"voice", *voice}}}};
  return Json{{"type", "session.start"}, {"session", std::move(session)}};
}

Json context(const std::string& type, const std::optional<std::string>& delegation, const std::string& content,
             const std::string& event_id) {
  return Json{{"type", type},
              {"event_id", event_id},
              {"delegation_id", delegation ? Json(*delegation) : Json(nullptr)},
              {"content", content}};
}

// Works on clusters, not bytes, so an accent or a joined emoji stays whole. With limit 10, "One
// two. Three four" gives "One two." and "Three four": the search covers positions 5 to 9, finds ".
// " at 7 and cuts at 9.
std::vector<std::string> split(const std::string& text, std::size_t limit) {
  // Strongest break first: blank line, line break, sentence end, semicolon, comma, space. A
  // stronger separator wins even when a weaker one lies later in the window.
  static const std::vector<std::vector<std::string>> kSeparators = {
      {"\n", "\n"}, {"\n"}, {".", " "}, {"!", " "}, {"?", " "}, {";", " "}, {",", " "}, {" "}};
  std::vector<std::string> pieces;
  // A zero limit would leave the cut where it started and the loop below would not end.
  if (limit == 0) return pieces;
  const std::string trimmed = utf8::sanitize(helper_text::trim(text));
  std::vector<std::string> rest = clusters(trimmed);
  std::size_t at = 0;  // the remainder is rest[at..]
  while (rest.size() - at > limit) {
    const std::size_t window_end = at + limit;
    const std::size_t region = at + limit / 2;
    // With no separator in the second half, the cut falls at the full limit, even inside a word.
    std::size_t cut = window_end;
    for (const std::vector<std::string>& sep : kSeparators) {
      bool found = false;
      // Runs backwards so the last match wins, starting where the whole separator still ends
      // inside the window. The test before the decrement lets the unsigned index stop at region 0
      // without wrapping.
      for (std::size_t i = window_end - sep.size() + 1; i-- > region;) {
        bool match = true;
        for (std::size_t k = 0; k < sep.size() && match; ++k) match = rest[i + k] == sep[k];
        if (match) {
          cut = i + sep.size();
          found = true;
          break;
        }
      }
      if (found) break;
    }
    std::string piece(helper_text::trim(join(rest, at, cut)));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    // The cut lies beyond the old position, so each round makes progress. Blanks after it are
    // skipped, so they don't count towards the next piece.
    at = cut;
    while (at < rest.size() && blank(rest[at])) ++at;
  }
  if (at < rest.size()) pieces.push_back(join(rest, at, rest.size()));
  return pieces;
}

}  // namespace live_api

namespace server_event {
namespace {

using helper::Json;

// An absent key and a value of another type both give none, so callers handle one case.
std::optional<std::string> text_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// A known type that lacks a field it needs gives none, while an unknown type becomes Other.
std::optional<Event> parse(std::string_view text) {
  std::optional<Json> object = helper::json_text::object(text);
  if (!object) return std::nullopt;
  std::optional<std::string> type = text_at(*object, "type");
  if (!type) return std::nullopt;
  std::optional<double> seconds;
  if (auto usage = object->find("usage"); usage != object->end() && usage->is_object()) {
    if (auto s = usage->find("seconds"); s != usage->end() && s->is_number()) seconds = s->get<double>();
  }
  if (*type == "session.started") return Started{};
  if (*type == "session.output_audio.delta") {
    std::optional<std::string> delta = text_at(*object, "delta");
    if (!delta) return std::nullopt;
    Result<std::string> bytes = base64::decode(*delta);
    if (!bytes) return std::nullopt;
    return Audio{std::move(*bytes)};
  }
  if (*type == "session.input_transcript.delta" || *type == "session.output_transcript.delta") {
    std::optional<std::string> delta = text_at(*object, "delta");
    if (!delta) return std::nullopt;
    std::optional<std::int64_t> ms;
    // A fractional time loses its fraction: 1234.7 becomes 1234. A missing or non-numeric time
    // leaves the transcript usable without one.
    if (auto s = object->find("start_ms"); s != object->end() && s->is_number()) ms = std::int64_t(s->get<double>());
    return Transcript{*type == "session.input_transcript.delta", std::move(*delta), ms};
  }
  if (*type == "session.delegation.created") {
    auto d = object->find("delegation");
    if (d == object->end() || !d->is_object()) return std::nullopt;
    std::optional<std::string> id = text_at(*d, "id");
    if (!id) return std::nullopt;
    return Delegation{std::move(*id)};
  }
  if (*type == "session.usage.updated") {
    if (!seconds) return std::nullopt;
    return Usage{*seconds};
  }
  if (*type == "session.closed") return Closed{text_at(*object, "reason"), seconds};
  if (*type == "error") {
    // Starts as an empty object so the lookups below simply find nothing when the event has no
    // error object.
    Json error = Json::object();
    if (auto e = object->find("error"); e != object->end() && e->is_object()) error = *e;
    std::optional<std::string> code = text_at(error, "code");
    std::optional<std::string> message = text_at(error, "message");
    // The message falls back to the code, then the error's type, then a fixed text, so an Error
    // has a message string even when the service gave no details.
    if (!message) message = code;
    if (!message) message = text_at(error, "type");
    if (!message) message = "Erro desconhecido do GPT-Live.";
    return Error{std::move(*message), code};
  }
  return Other{*type};
}

}  // namespace server_event
