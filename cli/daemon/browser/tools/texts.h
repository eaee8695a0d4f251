// cli/daemon/browser/tools/texts.h: the fixed texts that the agents' browser
// answers share, as pure functions: the sealed-site notices, what a stopped
// action did, addresses shown against the page last seen, the fence around
// text from an outside page, the lines of a page outline that hold a text,
// the opened-page pieces and the phrases that list names. English, never
// translated; nothing here fails or touches the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tools {

// The notice given in place of a sealed site's page.
extern const char* const kSealedPageText;
// The note of a JavaScript dialog open on a sealed site.
std::string sealed_dialog_note();

// What a stopped action did: "done: a, b; not done: c", "nothing was done"
// when both are empty.
struct DoneLists {
  std::vector<std::string> done;
  std::vector<std::string> not_done;
};
std::string done_text(const DoneLists& lists);

// `address` as an agent who last saw `base` reads it: the path alone ("/"
// when nothing follows the origin, cut to 120 characters) on the same
// origin, else its short form.
std::string relative_url(std::string_view address, std::string_view base);

// `text` cut to `max` bytes at a character boundary, "…" after a cut.
std::string cut_text(std::string_view text, std::size_t max);

// The fence around text of an outside page: an explaining line,
// "⟦external {hosts} {tag}⟧", the text without any ⟦ or ⟧, "⟦end {tag}⟧".
// With no host or an empty text, the text as it is. `tag` is made fresh
// when empty.
std::string fence_text(const std::vector<std::string>& hosts, std::string_view text, std::string tag = "");

// The breadcrumb of each line of an indented outline (two spaces a level)
// that holds `needle` with case and accents ignored: its enclosing lines,
// outermost first, then the line, joined with " › "; the line cut to 200
// bytes, an enclosing one to 60.
std::vector<std::string> find_in_outline(const std::vector<std::string>& lines, std::string_view needle);
// "\n(+{n} lines; refine the text or use snapshot with scope)".
std::string more_lines_note(std::size_t count);
// The answer of a search: "nothing with “{}” on this page", or the header
// "“{}” in {n} lines:" and the hits that fit in 400 bytes, the rest counted.
std::string find_text(const std::vector<std::string>& hits, std::string_view needle);

// Each name list in words ("a, b and c"), after its label and a blank when
// it has one.
std::vector<std::string> list_phrase(const std::vector<std::pair<std::string, std::vector<std::string>>>& items);
// Each value as a call argument of a page function: {"value": value}.
std::vector<nlohmann::ordered_json> call_arguments(const std::vector<nlohmann::ordered_json>& values);

// The title as the opened-page line shows it: trimmed, "(no title)" when
// blank, cut to 120 bytes.
std::string title_text(std::string_view title);
// One tab in the tab line: "[{id}] {label}" for the active one, "{id}
// {label}" else; the label its title or its host, cut to 30 bytes, or
// "{host} (sealed)".
std::string tab_label(std::uint32_t id, bool active, bool sealed, std::string_view title, std::string_view url);

// The answer of a site question: "the user allowed {}", "the user did not
// allow {}; nothing was opened", "nobody answered in 10 min; nothing was
// opened" (kind 0, a site), and the others of the sending, download and
// file kinds (which name the file when `subject` is its path). `answer` 0
// allowed, 1 not allowed, 2 no answer.
std::string permission_answer(std::uint8_t kind, std::string_view subject, std::uint8_t answer);

// The agent-facing refusal of a blocked site ("{} is a third-party login:
// ...", the view-source and scheme texts, the control-port text), with up
// to three saved logins offered where one could do.
enum class Blocked : std::uint8_t { ThirdPartyLogin = 0, RealPayment = 1, Scheme = 4, ControlPort = 5 };
std::string blocked_text(Blocked reason, std::string_view payload, const std::vector<std::string>& logins);

// A script address's script: "%xx" decoded, invalid UTF-8 replaced.
std::string decode_script(std::string_view encoded);

}  // namespace tools
