/*
 * Reads artifact ids out of links, writes artifact summaries as JSON, and prepares page text and
 * refusal messages for publishing. A second namespace builds the tool definitions that describe
 * publishing, reading and listing to an agent. The JSON here is ordered_json, so keys come out in
 * the order the code assigns them. The functions share no state: each works from its arguments
 * alone and returns a new value, and text that does not fit gives an empty optional instead of an
 * error.
 */
#include "core/artifact/artifact.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/proto/text.h"

namespace artifacts {
namespace {

using Json = nlohmann::ordered_json;

// Lower case only: an id with a capital in it is refused, not folded.
bool id_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// A missing value is written as null, so the key is present in the object either way.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json person_json(const Person& p) {
  Json o = Json::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["email"] = optional_text(p.email);
  return o;
}

template <class E>
std::string spelling(E value) {
  // The enum's number is the index into its list of names, so that list must follow the
  // enumerators' order and have a name for each of them.
  return std::string(voro_json_names(value)[static_cast<std::size_t>(value)]);
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The bytes of the UTF-8 character that starts at `i`.
std::size_t char_length(unsigned char lead) {
  // The leading bits of the first byte tell the length: 0xC2 >> 5 is 6, so two bytes; 0xE3 >> 4 is
  // 0xE, so three. A byte that cannot start a character counts as one, so a loop that steps by
  // this length still moves on.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Whether the character at `i` ends a data URI's payload: a blank, a quote,
// ")", "<", an ASCII control from tab to carriage return or Unicode space.
std::size_t payload_stop(std::string_view page, std::size_t i) {
  // The result is the length in bytes of the stopping character, and 0 means that the payload goes
  // on.
  const unsigned char c = static_cast<unsigned char>(page[i]);
  if (c == ' ' || c == '"' || c == '\'' || c == ')' || c == '<' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c < 0x80) return 0;
  // The non-ASCII spaces: U+0085, U+00A0, U+1680, U+2000-200A, U+2028,
  // U+2029, U+202F, U+205F, U+3000.
  const std::size_t n = char_length(c);
  // A character cut off by the end of the page is no stop; this check also keeps the reads of the
  // following bytes inside the page.
  if (i + n > page.size()) return 0;
  char32_t cp = 0;
  // The lead byte gives the high bits and each following byte six more: C2 A0 is (2 << 6) | 0x20 =
  // U+00A0, and E3 80 80 is 3 << 12 = U+3000.
  if (n == 2) cp = ((c & 0x1F) << 6) | (page[i + 1] & 0x3F);
  if (n == 3) cp = ((c & 0x0F) << 12) | ((page[i + 1] & 0x3F) << 6) | (page[i + 2] & 0x3F);
  // Four bytes encode U+10000 and above, past the last of the spaces listed.
  if (n == 4) return 0;
  return proto::is_space(cp) ? n : 0;
}

}  // namespace

Json origin_json(const ArtifactOrigin& origin) {
  Json o = Json::object();
  o["machine"] = optional_text(origin.machine);
  o["cli"] = optional_text(origin.cli);
  o["model"] = optional_text(origin.model);
  o["session"] = optional_text(origin.session);
  o["project"] = optional_text(origin.project);
  return o;
}

bool is_artifact_id(std::string_view text) {
  return text.size() == 22 && std::all_of(text.begin(), text.end(), id_char);
}

// Tries the text as a bare id, then the path for a segment "a" followed by an id, then the first
// label of the host. With ID for a valid id, "host/a/ID?x" and "ID.host/page" both give ID. When
// path and host both hold one, the path wins.
std::optional<std::string> parse_ref(std::string_view text) {
  std::string_view t = proto::trim(text);
  if (is_artifact_id(t)) return std::string(t);
  if (const std::size_t scheme = t.find("://"); scheme != std::string_view::npos) t.remove_prefix(scheme + 3);
  const std::size_t slash = t.find('/');
  const std::string_view host = t.substr(0, slash);
  // Without a slash the whole rest is the host and the path is empty.
  std::string_view path = slash == std::string_view::npos ? std::string_view() : t.substr(slash + 1);
  // The query and fragment go before the split, so "a/ID#top" ends in the segment ID, which would
  // otherwise fail the length check.
  path = path.substr(0, path.find_first_of("?#"));
  std::vector<std::string_view> segments;
  // Empty pieces are kept, and an empty path gives one empty segment.
  while (true) {
    const std::size_t cut = path.find('/');
    segments.push_back(path.substr(0, cut));
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  // Pairs do not overlap: in "a/a/ID" the second "a" is used up as the candidate of the first, so
  // this path yields no id. Writing the bound as i + 1 keeps the look at the next segment in
  // range.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i] != "a") continue;
    if (is_artifact_id(segments[i + 1])) return std::string(segments[i + 1]);
    ++i;  // the candidate was no id: go on after it
  }
  const std::string_view label = host.substr(0, host.find('.'));
  if (is_artifact_id(label)) return std::string(label);
  return std::nullopt;
}

std::string not_a_ref_text(std::string_view text) { return "Not an artifact id or link: " + std::string(text); }

std::string summaries_json(const std::vector<ArtifactSummary>& list) {
  Json all = Json::array();
  for (const ArtifactSummary& s : list) {
    Json o = Json::object();
    o["id"] = s.id;
    o["url"] = s.url;
    o["title"] = s.title;
    o["description"] = optional_text(s.description);
    o["icon"] = optional_text(s.icon);
    o["kind"] = spelling(s.kind);
    o["owner"] = person_json(s.owner);
    o["latest"] = s.latest;
    o["audience"] = spelling(s.audience);
    o["role"] = spelling(s.role);
    o["origin"] = origin_json(s.origin);
    o["bytes"] = s.bytes;
    o["created_at"] = s.created_at;
    o["updated_at"] = s.updated_at;
    o["deleted_at"] = s.deleted_at ? Json(*s.deleted_at) : Json(nullptr);
    // An empty list never gets here and prints as an empty array.
    all.push_back(std::move(o));
  }
  // Replacement keeps a title holding invalid UTF-8 printable.
  return all.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Only what follows the last dot of the whole path counts, in any case: "notes.MD" is Md, while
// "page." and "v1.2/page" (extension "2/page") give none.
std::optional<ArtifactKind> page_kind_of(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return std::nullopt;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "html" || ext == "htm") return ArtifactKind::Html;
  if (ext == "md" || ext == "markdown") return ArtifactKind::Md;
  return std::nullopt;
}

// Works in three steps: find the values in a lower-case copy, mark their bytes in a mask, then
// overwrite the marked characters with blanks in a copy of the page. The result has the same
// number of bytes as the page, so an offset in one is valid in the other.
std::string blank_harmless_values(std::string_view page) {
  std::string lower(page);
  // Only ASCII letters are folded, which leaves every byte at its place; offsets found in `lower`
  // are used on `page` and `mask` as they are.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<bool> mask(page.size(), false);
  bool any = false;
  for (std::string_view name : {std::string_view("d="), std::string_view("points="), std::string_view("integrity=")}) {
    std::size_t from = 0;
    while (true) {
      const std::size_t at = lower.find(name, from);
      if (at == std::string::npos) break;
      const std::size_t after = at + name.size();
      // The search resumes right after the name, so each way of skipping a match below still makes
      // progress.
      from = after;
      // The blank before the name keeps "d=" from matching the end of another attribute: in `
      // id="x"` the byte before it is "i", so it is passed over.
      if (at == 0 || !ascii_space(lower[at - 1]) || after >= lower.size()) continue;
      const char quote = lower[after];
      if (quote != '"' && quote != '\'') continue;
      const std::size_t close = lower.find(quote, after + 1);
      // A value whose quote never closes is left as it is, instead of being blanked to the end of
      // the page.
      if (close == std::string::npos) continue;
      for (std::size_t i = after + 1; i < close; ++i) mask[i] = true;
      // An empty value marks nothing, so it alone does not count as a change.
      any = any || close > after + 1;
    }
  }
  constexpr std::string_view kMarker = ";base64,";
  std::size_t from = 0;
  while (true) {
    const std::size_t at = lower.find(kMarker, from);
    if (at == std::string::npos) break;
    from = at + kMarker.size();
    // Goes back from the marker to the nearest quote, bracket or blank to find where the URI
    // starts. In `src="data:image/png;base64,AAAA"` that is the opening quote, the piece is
    // "data:image/png", and the four A's get marked. At offset 0 there is nothing before the
    // marker, and at - 1 would wrap around.
    const std::size_t open = lower.find_last_of("\"'( ", at == 0 ? std::string::npos : at - 1);
    const std::size_t start = open == std::string::npos || at == 0 ? 0 : open + 1;
    const std::string_view piece = std::string_view(lower).substr(start, at - start);
    if (piece.size() <= 4 || !piece.starts_with("data:")) continue;
    // The payload runs to the first stopping character or the end of the page; the stopping
    // character itself stays.
    std::size_t end = from;
    while (end < page.size() && payload_stop(page, end) == 0) ++end;
    for (std::size_t i = from; i < end; ++i) mask[i] = true;
    any = any || end > from;
  }
  if (!any) return std::string(page);
  std::string out(page);
  for (std::size_t i = 0; i < out.size();) {
    // Steps by whole characters, so that blanking never leaves part of one behind. The minimum
    // keeps a character cut off at the end from being written past the string.
    const std::size_t n = std::min(char_length(static_cast<unsigned char>(out[i])), out.size() - i);
    if (mask[i]) std::memset(out.data() + i, ' ', n);
    i += n;
  }
  return out;
}

std::string secret_refusal(const std::vector<std::size_t>& lines) {
  std::string list;
  // At most 20 numbers are listed and the rest are counted: 23 lines give the first 20, then ",
  // and 3 more".
  const std::size_t shown = std::min<std::size_t>(lines.size(), 20);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(lines[i]);
  }
  if (lines.size() > 20) list += ", and " + std::to_string(lines.size() - 20) + " more";
  return "Not published: the page seems to hold a secret (a key, a token, a password or a value Voro knows) on line" +
         std::string(lines.size() == 1 ? "" : "s") + " " + list +
         ". Take it out or put a placeholder in its place, then publish again. Only the user can publish it as it "
         "is, from their own terminal.";
}

}  // namespace artifacts

namespace artifact {
namespace {

using Json = nlohmann::ordered_json;

// A limit or description that is not given leaves its key out of the object, rather than writing
// null.
Json property(const char* type, const char* description, std::optional<int> max_length = std::nullopt) {
  Json p = Json::object();
  p["type"] = type;
  if (max_length) p["maxLength"] = *max_length;
  if (description != nullptr) p["description"] = description;
  return p;
}

Json definition(const char* name, const char* description, Json properties, std::optional<Json> required) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // Publishing and listing pass none and have no "required" key; reading requires "id".
  if (required) schema["required"] = std::move(*required);
  Json d = Json::object();
  d["name"] = name;
  d["description"] = description;
  d["inputSchema"] = std::move(schema);
  return d;
}

}  // namespace

std::vector<Json> tool_definitions() {
  Json publish = Json::object();
  publish["path"] = property("string", "The .html or .md file, inside your working folder or the system's temp folder");
  publish["content"] = property("string", "The page itself, when it is not in a file");
  publish["title"] = property("string", "Required to create; renames on a new version", 120);
  publish["id"] = property("string", "An artifact's id or link: publishes a new version of it");
  publish["base"] = property("integer",
                             "The version your edit started from (default: the last one you read). A newer one on "
                             "the server is a conflict");
  // Built by hand because property() has no way to write an "enum"; the scope of the list tool is
  // built the same way.
  Json kind = Json::object();
  kind["type"] = "string";
  kind["enum"] = Json::array({"html", "md"});
  kind["description"] = "Only with content; a path's extension says it";
  publish["kind"] = std::move(kind);
  publish["description"] = property("string", "One sentence for the gallery (new artifacts)", 500);
  publish["icon"] = property("string", "One generic word for the icon: chart, calendar, map, code… (new artifacts)", 40);

  Json read = Json::object();
  read["id"] = property("string", "The artifact's id or link");
  read["version"] = property("integer", "A version; the latest by default");

  Json list = Json::object();
  list["q"] = property("string", "Words of the title");
  Json scope = Json::object();
  scope["type"] = "string";
  scope["enum"] = Json::array({"mine", "shared"});
  list["scope"] = std::move(scope);

  return {
      definition("voro_artifact_publish",
                 "Publishes a whole page (an .html file with its CSS and JS inline, or a .md document) to the user's "
                 "Voro account, with its own private link that opens on the web, the phone and the app, and keeps "
                 "every version. Use it for a report, a dashboard, an interactive prototype or a doc the user will "
                 "open, keep or share; for a small table, chart, diagram or image in the chat, use voro_show "
                 "instead. Without id it creates an artifact (title required); with id it publishes a new version "
                 "of it, on top of base. External scripts load only from cdnjs, jsdelivr, unpkg, tailwindcss and "
                 "jquery CDNs; the page cannot fetch anything. Never put secrets in it: content with one is refused.",
                 std::move(publish), std::nullopt),
      definition("voro_artifact_read",
                 "Reads an artifact of Voro Cloud by its id or link: title, kind, version, latest version, your role "
                 "and the content. Read it before publishing a new version, and again after a conflict to merge.",
                 std::move(read), Json::array({"id"})),
      definition("voro_artifact_list",
                 "Lists the user's artifacts on Voro Cloud, newest first: title, id, link, latest version and date. "
                 "scope shared lists the ones others shared with the user.",
                 std::move(list), std::nullopt),
  };
}

}  // namespace artifact
