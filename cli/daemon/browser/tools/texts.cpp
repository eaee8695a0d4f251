/*
 * Builds the strings that browser answers are made of, purely from the values passed in. Lists of
 * names or parts go through one joining helper. An outline search takes two calls: find_in_outline
 * turns matching lines into breadcrumbs, then find_text fits those into a bounded answer and uses
 * more_lines_note to count what is left out. Blocked-site refusals and the fence around outside
 * text are worded by functions elsewhere, and the code here prepares their arguments.
 */
#include "cli/daemon/browser/tools/texts.h"

#include <algorithm>

#include "cli/daemon/browser/hosts.h"
#include "core/browser/page_text.h"
#include "core/browser_guard/page_address.h"
#include "core/browser_guard/refusal.h"
#include "core/cdp/builders.h"
#include "core/proto/text.h"
#include "core/url/url.h"
#include "core/utf8.h"

namespace tools {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the argument, so it lives only as long as that text does. Text of
// blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Each blank character counts as one column, a tab included, and an odd one is rounded down: five
// leading blanks give level 2.
std::size_t depth_of(std::string_view line) {
  std::size_t blanks = 0;
  while (blanks < line.size() && is_blank(line[blanks])) ++blanks;
  return blanks / 2;
}

// The separator depends on the output being non-empty, not on the position, so empty items at the
// start add no separator: "", "a" gives "a".
std::string joined(const std::vector<std::string>& items, std::string_view with) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += with;
    out += item;
  }
  return out;
}

}  // namespace

const char* const kSealedPageText =
    "This site is sealed: the user typed protected data here, so you cannot read this page. Continue on another "
    "page, ask with voro_browser_handoff, or wait for the user to release it in the panel.";

std::string sealed_dialog_note() { return "a dialog of the sealed site is open — press Enter accepts, Escape declines"; }

// Each half appears only when its list has items, so the "; " shows up only when both do.
std::string done_text(const DoneLists& lists) {
  std::vector<std::string> parts;
  if (!lists.done.empty()) parts.push_back("done: " + joined(lists.done, ", "));
  if (!lists.not_done.empty()) parts.push_back("not done: " + joined(lists.not_done, ", "));
  if (parts.empty()) return "nothing was done";
  return joined(parts, "; ");
}

std::string relative_url(std::string_view address, std::string_view base) {
  const std::string own = browser::origin(address);
  if (own.find("://") != std::string::npos && own == browser::origin(base)) {
    const std::string_view rest = address.substr(own.size());
    return rest.empty() ? std::string("/") : proto::truncate(rest, 120);
  }
  return display_url(address);
}

std::string cut_text(std::string_view text, std::size_t max) { return cdp::cut_bytes(text, max); }

// A caller that passes its own tag gets a repeatable fence; otherwise each call draws a new nonce.
// Several hosts share one fence, joined with ", ".
std::string fence_text(const std::vector<std::string>& hosts, std::string_view text, std::string tag) {
  if (hosts.empty() || text.empty()) return std::string(text);
  return fence_external_text(joined(hosts, ", "), tag.empty() ? fence_nonce() : tag, text);
}

std::vector<std::string> find_in_outline(const std::vector<std::string>& lines, std::string_view needle) {
  std::vector<std::string> hits;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!proto::find_folded(lines[i], needle)) continue;
    std::vector<std::string> parts{cut_text(trimmed(lines[i]), 200)};
    std::size_t depth = depth_of(lines[i]);
    // Walks upwards from the hit and keeps a line only when it is shallower than the last one
    // kept, which skips siblings and their children. For "main", "  form", "    input", "
    // button", a hit on "button" (level 2) passes over "input", takes "form" (1), then "main" (0)
    // and stops. Reading j - 1 while j > 0 keeps the unsigned index from wrapping.
    for (std::size_t j = i; depth > 0 && j > 0; --j) {
      const std::size_t above = depth_of(lines[j - 1]);
      if (above >= depth) continue;
      parts.push_back(cut_text(trimmed(lines[j - 1]), 60));
      depth = above;
    }
    // The parts were gathered from the hit outwards, so they are turned round to put the outermost
    // first.
    std::reverse(parts.begin(), parts.end());
    hits.push_back(joined(parts, " › "));
  }
  return hits;
}

std::string more_lines_note(std::size_t count) {
  return "\n(+" + (count == 1 ? std::string("1 line") : std::to_string(count) + " lines") +
         "; refine the text or use snapshot with scope)";
}

std::string find_text(const std::vector<std::string>& hits, std::string_view needle) {
  if (hits.empty()) return "nothing with “" + std::string(needle) + "” on this page";
  const std::string count = hits.size() == 1 ? std::string("1 line") : std::to_string(hits.size()) + " lines";
  std::string text = "“" + cut_text(needle, 60) + "” in " + count + ":";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    // Room is reserved for the note that would follow if the next hit did not fit, so adding that
    // note later cannot push the text past 400 bytes. The last hit needs no such room. When hit i
    // does not fit, it is counted among the rest: with three hits and the second too long, the
    // note says 2 lines. A first hit that is too long leaves just the header and the note.
    const std::size_t after = hits.size() - i - 1;
    const std::size_t length = text.size() + 1 + hits[i].size() + (after > 0 ? more_lines_note(after).size() : 0);
    if (length > 400) return text + more_lines_note(hits.size() - i);
    text += "\n" + hits[i];
  }
  return text;
}

// The output has one entry per input item, in the same order, even for an item without names.
std::vector<std::string> list_phrase(const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
  std::vector<std::string> out;
  for (const auto& [label, names] : items) {
    std::string words;
    if (names.size() == 1) {
      words = names[0];
    } else if (names.size() > 1) {
      words = joined(std::vector<std::string>(names.begin(), names.end() - 1), ", ") + " and " + names.back();
    }
    out.push_back(label.empty() ? words : label + " " + words);
  }
  return out;
}

std::vector<nlohmann::ordered_json> call_arguments(const std::vector<nlohmann::ordered_json>& values) {
  std::vector<nlohmann::ordered_json> out;
  out.reserve(values.size());
  // The doubled braces make the JSON library build an object with one key rather than a
  // two-element array.
  for (const nlohmann::ordered_json& value : values) out.push_back({{"value", value}});
  return out;
}

std::string title_text(std::string_view title) {
  const std::string_view bare = trimmed(title);
  if (bare.empty()) return "(no title)";
  return cut_text(bare, 120);
}

std::string tab_label(std::uint32_t id, bool active, bool sealed, std::string_view title, std::string_view url) {
  std::string label;
  // A sealed tab is labelled by its host alone, so its title never gets into the answer. This
  // label is not cut.
  if (sealed) {
    label = browser::url_host_part(url) + " (sealed)";
  } else {
    const std::string_view bare = trimmed(title);
    // The view of the host is used up within this one statement; keeping it in a variable could
    // leave it pointing at a string that is already destroyed.
    label = cut_text(bare.empty() ? std::string_view(browser::url_host_part(url)) : bare, 30);
  }
  return active ? "[" + std::to_string(id) + "] " + label : std::to_string(id) + " " + label;
}

// An answer other than 0 or 1 reads as no answer, and a kind other than 0 to 2 reads as the file
// question. Only the file texts have wording for an empty subject.
std::string permission_answer(std::uint8_t kind, std::string_view subject, std::uint8_t answer) {
  const std::string what(subject);
  switch (kind) {
    case 0:
      if (answer == 0) return "the user allowed " + what;
      if (answer == 1) return "the user did not allow " + what + "; nothing was opened";
      return "nobody answered in 10 min; nothing was opened";
    case 1:
      if (answer == 0) return "the user allowed sending to " + what;
      if (answer == 1) return "the user did not allow it; nothing was sent";
      return "nobody answered in 10 min; nothing was sent";
    case 2:
      if (answer == 0) return "the user allowed downloading from " + what;
      if (answer == 1) return "the user did not allow it; nothing was downloaded";
      return "nobody answered in 10 min; nothing was downloaded";
    default:
      if (answer == 0) return what.empty() ? "the user allowed the file" : "the user allowed the file " + what;
      if (answer == 1) {
        return what.empty() ? "the user did not allow opening the file; nothing was opened"
                            : "the user did not allow opening " + what + "; nothing was opened";
      }
      return "nobody answered in 10 min; nothing was opened";
  }
}

// The enum value is cast straight to the guard's own kind, so the numbers in Blocked must stay
// equal to those of BlockReason::Kind.
std::string blocked_text(Blocked reason, std::string_view payload, const std::vector<std::string>& logins) {
  return browser_guard::blocked_reason(
      browser_guard::BlockReason{static_cast<browser_guard::BlockReason::Kind>(reason), std::string(payload), 0}, logins);
}

// Decoding comes first because it can itself produce invalid bytes: "%FF" becomes a lone byte that
// is not UTF-8, and sanitize then replaces it.
std::string decode_script(std::string_view encoded) { return utf8::sanitize(url::percent_decode(encoded)); }

}  // namespace tools
