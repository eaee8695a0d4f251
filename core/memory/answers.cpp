/*
 * Turns memory texts into prompts for a model and turns what comes back into checked proposals,
 * issues or user comments. For extraction and preferences, an answer is cut down to its JSON, each
 * element goes through its check function, and the outcome is a proposal or a refusal, so one bad
 * element does not cost the others. A review answer takes its own path: entries that do not match
 * a known rule and an added line are skipped without a reason. The numbers printed in the prompts
 * are the ones the parsers look up again, so both sides must be given the same lists in the same
 * order. No state is kept between calls.
 */
#include "core/memory/answers.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/memory/guards.h"
#include "core/memory/secret_spans.h"
#include "core/memory/text.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace memory {
namespace {

using Json = nlohmann::ordered_json;

// Text, preference and fix lengths are compared with utf8::count, while kMaxPrompt is compared
// with the string's size in bytes.
constexpr std::size_t kMaxText = 200;
constexpr std::size_t kMaxWhy = 240;
constexpr std::size_t kMaxPref = 120;
constexpr std::size_t kMaxFiles = 8;
constexpr std::size_t kMaxSnippets = 6;
constexpr std::size_t kMaxRules = 10;
constexpr std::size_t kMaxPrompt = 6144;
constexpr std::size_t kMaxIssues = 3;
constexpr std::size_t kMaxQuote = 120;
constexpr std::string_view kAdjustHeader = "I reviewed your changes. Please adjust:";

// A string member, controls removed; empty when absent or not a string.
std::string string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return strip_controls(it->get_ref<const std::string&>());
}

// The string entries of an array member, controls removed.
std::vector<std::string> strings_member(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  if (!object.is_object()) return out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const Json& entry : *it) {
    if (entry.is_string()) out.push_back(strip_controls(entry.get_ref<const std::string&>()));
  }
  return out;
}

// Only JSON integers pass: 3 is accepted, while 3.0, "3" and -1 give none. The signed branch is
// for values held as signed integers although they are not negative.
std::optional<std::uint64_t> natural(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

bool holds_secret(std::string_view text) { return !secret_spans(text).empty(); }

// The valid path entries of `entries`, at most 8.
std::vector<std::string> valid_paths(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const std::string& entry : entries) {
    const std::string_view path = proto::trim(entry);
    // Bad entries are dropped without refusing the item, and they do not use up the limit: with
    // ten entries of which two are invalid, the other eight are all kept.
    if (!is_file_ref(path) || holds_secret(path)) continue;
    out.emplace_back(path);
    if (out.size() == kMaxFiles) break;
  }
  return out;
}

// The snippets when the list has a valid size; those holding a secret dropped.
std::optional<std::vector<std::string>> valid_snippets(std::vector<std::string> snippets) {
  // Size is judged on the list as the model wrote it, before secrets are dropped. Seven snippets,
  // or one of 2 or 41 characters, reject the whole list, which makes the callers refuse the
  // element. An absent list arrives here empty and passes.
  if (snippets.size() > kMaxSnippets) return std::nullopt;
  for (const std::string& s : snippets) {
    const std::size_t n = utf8::count(s);
    if (n < 3 || n > 40) return std::nullopt;
  }
  std::erase_if(snippets, [](const std::string& s) { return holds_secret(s); });
  return snippets;
}

bool is_known(const std::vector<std::string>& known, std::string_view id) {
  return std::find(known.begin(), known.end(), id) != known.end();
}

// Shared by both kinds of answer; `check` must return a Result for whatever JSON it gets, since
// array elements arrive here unfiltered, numbers and strings included. Results keep the order of
// the elements. "[]" gives an empty list, which is different from none.
template <class Result, class Context, class Check>
std::optional<std::vector<Result>> parse_answer(std::string_view answer, const Context& context, Check check) {
  std::optional<Json> value = json_in_text(answer);
  if (!value) return std::nullopt;
  std::vector<Result> out;
  if (value->is_array()) {
    for (const Json& element : *value) out.push_back(check(element, context));
  } else if (value->is_object()) {
    out.push_back(check(*value, context));
  } else {
    return std::nullopt;
  }
  return out;
}

// The numbered added lines of a file: (line number, text).
std::vector<std::pair<std::uint32_t, std::string_view>> numbered(const ChangedFile& file) {
  std::vector<std::pair<std::uint32_t, std::string_view>> out;
  for (const Hunk& h : file.hunks) {
    for (std::size_t i = 0; i < h.added.size(); ++i) {
      // The first added line of a hunk has the number new_start: with new_start 10, the third line
      // (i = 2) is 12. The views borrow the text of the hunk and must not outlive it.
      out.emplace_back(h.new_start + static_cast<std::uint32_t>(i), h.added[i]);
    }
  }
  return out;
}

// Empty text is not a number, so a path that ends in ":" is not taken as having a line.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<Json> json_in_text(std::string_view text) {
  const std::size_t open = text.find_first_of("[{");
  const std::size_t close = text.find_last_of("]}");
  // Without the `close < open` test, a text such as "] [" would give a wrapped length below. The
  // kinds of the two brackets are not compared here; a mismatched pair fails in the parser.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  // Prose around the value is cut off, so `Here: {"ok":true} done` parses. A bracket in that prose
  // widens the cut: `see [1]: {"ok":true}` is taken from the "[" on, does not parse, and gives
  // none.
  Result<Json> value = json::parse(text.substr(open, close - open + 1));
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string strip_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    const char32_t c = d.value;
    // 0x85 lies in the C1 range but is a line break, so it has to be listed as space to survive
    // the control test.
    const bool space = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85;
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    // Copies the original bytes of the character instead of encoding it again.
    if (!control || space) out.append(text.substr(at, d.size));
  });
  return out;
}

std::vector<std::string> json_string_list(const Json& object) {
  std::vector<std::string> out;
  for (const std::string& entry : strings_member(object, "files")) {
    std::string_view trimmed = proto::trim(entry);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// The checks run in order and the first that fails gives the reason. The excerpt number comes
// first because the author of the excerpt decides later checks. An element that is no object ends
// at "no c".
ExtractionResult check_extraction_item(const Json& element, const ExtractionContext& context) {
  const auto refuse = [](std::string reason) { return ExtractionResult(Refusal{std::move(reason)}); };
  const Json* c = element.is_object() && element.contains("c") ? &element.at("c") : nullptr;
  const std::optional<std::uint64_t> number = c ? natural(*c) : std::nullopt;
  if (!number) return refuse("no c");
  // `c` counts from 1, as the prompt prints it. With three excerpts, 1 to 3 pass and 0 and 4 are
  // refused; the lower bound also keeps the subtraction below from wrapping.
  if (*number < 1 || *number > context.excerpts.size()) return refuse("c outside the excerpts");
  const Excerpt& excerpt = context.excerpts[*number - 1];
  const Json* k = element.contains("k") ? &element.at("k") : nullptr;
  const std::optional<Kind> kind =
      k && k->is_string() ? parse_kind(k->get_ref<const std::string&>()) : std::nullopt;
  if (!kind) return refuse("invalid k");
  if (*kind == Kind::Preference && !excerpt.by_user) return refuse("preference outside an excerpt by You");
  // Spaces are squashed before counting, so the limit applies to the text as it would be stored.
  const std::string text = squash_spaces(string_member(element, "t"));
  const std::size_t length = utf8::count(text);
  if (length < 1 || length > kMaxText) return refuse("t empty or too long");
  if (imitates_line(text)) return refuse("t imitates a memory line");
  if (holds_secret(text)) return refuse("t holds a secret");
  // The author of the excerpt selects the test: looks_injected for the user's own words,
  // looks_like_order for an agent's. The same choice applies to `why` below.
  const auto orders = [&](std::string_view t) { return excerpt.by_user ? looks_injected(t) : looks_like_order(t); };
  if (orders(text)) return refuse("t looks like an order");
  std::optional<std::vector<std::string>> avoid = valid_snippets(strings_member(element, "avoid"));
  if (!avoid) return refuse("avoid out of size");
  const std::string replaces(proto::trim(string_member(element, "replaces")));
  // A replaced id must be one of the known ids, exactly after trimming. A blank or absent member
  // means that nothing is replaced.
  if (!replaces.empty() && !is_known(context.known, replaces)) return refuse("replaces unknown");
  std::optional<std::string> why;
  if (const std::string raw = squash_spaces(string_member(element, "why")); !raw.empty()) {
    // Unlike `t`, a reason that is too long or holds a secret is shortened or masked instead of
    // refused. The checks that follow look at the masked and shortened form, since that is what is
    // stored.
    std::string masked = proto::truncate(mask_secrets(raw), kMaxWhy);
    if (imitates_line(masked) || orders(masked)) return refuse("why imitates a line or looks like an order");
    why = std::move(masked);
  }
  Proposal proposal;
  // Back to an index from 0: `c` 3 becomes excerpt 2.
  proposal.excerpt = static_cast<std::size_t>(*number - 1);
  proposal.kind = *kind;
  proposal.text = mask_secrets(text);
  proposal.why = std::move(why);
  proposal.files = valid_paths(strings_member(element, "files"));
  proposal.avoid = std::move(*avoid);
  if (!replaces.empty()) proposal.replaces = replaces;
  return proposal;
}

// An element that is no object yields an empty `pref` and is refused by the length test, so the
// later steps deal with objects only.
PreferenceResult check_preference_item(const Json& element, const PreferenceContext& context) {
  const auto refuse = [](std::string reason) { return PreferenceResult(Refusal{std::move(reason)}); };
  const std::string pref = squash_spaces(string_member(element, "pref"));
  const std::size_t length = utf8::count(pref);
  if (length < 1 || length > kMaxPref || imitates_line(pref)) return refuse("pref empty, too long or imitating a line");
  if (holds_secret(pref) || looks_injected(pref)) return refuse("pref holds a secret or an order");
  std::vector<std::size_t> pairs;
  if (element.is_object() && element.contains("pairs") && element.at("pairs").is_array()) {
    for (const Json& entry : element.at("pairs")) {
      // Entries that are not natural numbers are skipped, but a number out of range refuses the
      // whole element. With three pairs shown, [0, "x", 2] gives 0 and 2, while [0, 3] is refused:
      // pairs count from 0, unlike `c`.
      if (const std::optional<std::uint64_t> n = natural(entry)) pairs.push_back(static_cast<std::size_t>(*n));
    }
  }
  if (pairs.empty() || std::any_of(pairs.begin(), pairs.end(), [&](std::size_t p) { return p >= context.pairs; })) {
    return refuse("pairs out of range");
  }
  const std::string existing(proto::trim(string_member(element, "existing")));
  if (!existing.empty() && !is_known(context.known, existing)) return refuse("existing unknown");
  std::optional<std::vector<std::string>> avoid = valid_snippets(strings_member(element, "avoid"));
  if (!avoid) return refuse("avoid out of size");
  // std::unique removes neighbours only, so the sort must come first: [2, 0, 2] becomes [0, 2].
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  PreferenceProposal proposal;
  proposal.pref = mask_secrets(pref);
  proposal.pairs = std::move(pairs);
  if (!existing.empty()) proposal.existing = existing;
  proposal.avoid = std::move(*avoid);
  proposal.files = valid_paths(json_string_list(element));
  return proposal;
}

std::string excerpts_prompt(const std::vector<Excerpt>& excerpts, const std::vector<Known>& known) {
  std::string out = "Excerpts:\n";
  for (std::size_t i = 0; i < excerpts.size(); ++i) {
    std::string text = excerpts[i].text;
    // Keeps an excerpt on one line, so that a line break inside it cannot start what reads as
    // another numbered excerpt.
    std::replace(text.begin(), text.end(), '\n', ' ');
    // check_extraction_item maps this number back to an index, so its context must hold the same
    // excerpts in the same order.
    out += "[" + std::to_string(i + 1) + "] (" + (excerpts[i].by_user ? std::string("You") : excerpts[i].agent) +
           ") " + text + "\n";
  }
  if (!known.empty()) {
    out += "Already known:\n";
    for (const Known& k : known) out += k.id + ": " + k.text + "\n";
  }
  return out;
}

std::optional<std::vector<ExtractionResult>> parse_extraction_answer(std::string_view answer,
                                                                     const ExtractionContext& context) {
  return parse_answer<ExtractionResult>(answer, context, check_extraction_item);
}

std::optional<std::vector<PreferenceResult>> parse_preference_answer(std::string_view answer,
                                                                     const PreferenceContext& context) {
  return parse_answer<PreferenceResult>(answer, context, check_preference_item);
}

bool extraction_answer_ok(std::string_view answer, const ExtractionContext& context) {
  const std::optional<std::vector<ExtractionResult>> results = parse_extraction_answer(answer, context);
  // An empty array is accepted too, as std::all_of is true for an empty range; finding nothing is
  // a valid answer.
  return results && std::all_of(results->begin(), results->end(),
                                [](const ExtractionResult& r) { return std::holds_alternative<Proposal>(r); });
}

std::string review_prompt(const std::vector<Memory>& items, const std::vector<ChangedFile>& files,
                          const std::function<bool(std::string_view)>& shown) {
  std::string out = "Rules:\n";
  for (std::size_t i = 0; i < items.size() && i < kMaxRules; ++i) {
    const Memory& item = items[i];
    out += "[" + item.id + "] " + item.text;
    if (!item.files.empty()) {
      out += " (";
      for (std::size_t f = 0; f < item.files.size(); ++f) out += (f ? ", " : "") + item.files[f];
      out += ")";
    }
    out += "\n";
  }
  out += "Added lines:\n";
  for (const ChangedFile& file : files) {
    if (!shown(file.path)) continue;
    std::string header = "--- " + file.path + "\n";
    // The size is tested before appending, so no header or line is cut in half. The first piece
    // that does not fit ends the prompt, even if a shorter one further on would have fitted.
    if (out.size() + header.size() > kMaxPrompt) return out;
    out += header;
    for (const auto& [number, text] : numbered(file)) {
      // The number printed is the one parse_review_answer later looks for among the added lines.
      // Secrets are masked before the text is measured, so the masked length is what counts.
      std::string line = std::to_string(number) + ": " + mask_secrets(text) + "\n";
      if (out.size() + line.size() > kMaxPrompt) return out;
      out += line;
    }
  }
  return out;
}

// Accepts three shapes: a bare array, an object with an "issues" array, or {"ok": true} for no
// issues. "issues" is looked up first, so "ok" matters only without it; {"ok": false} alone gives
// none.
std::optional<std::vector<Issue>> parse_review_answer(std::string_view answer, const std::vector<Memory>& items,
                                                      const std::vector<ChangedFile>& files) {
  std::optional<Json> value = json_in_text(answer);
  if (!value) return std::nullopt;
  const Json* list = nullptr;
  if (value->is_array()) {
    list = &*value;
  } else if (value->is_object()) {
    auto issues = value->find("issues");
    if (issues == value->end()) {
      auto ok = value->find("ok");
      if (ok != value->end() && ok->is_boolean() && ok->get<bool>()) return std::vector<Issue>{};
      return std::nullopt;
    }
    if (!issues->is_array()) return std::nullopt;
    list = &*issues;
  } else {
    return std::nullopt;
  }
  std::vector<Issue> out;
  for (const Json& entry : *list) {
    // Only accepted issues count towards the limit, so entries skipped below do not push out later
    // good ones.
    if (out.size() == kMaxIssues) break;
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    auto file = entry.find("file");
    auto line = entry.find("line");
    if (id == entry.end() || !id->is_string() || file == entry.end() || !file->is_string() || line == entry.end()) {
      continue;
    }
    const std::optional<std::uint64_t> number = natural(*line);
    if (!number) continue;
    const std::string& wanted_id = id->get_ref<const std::string&>();
    auto item = std::find_if(items.begin(), items.end(), [&](const Memory& m) { return m.id == wanted_id; });
    if (item == items.end()) continue;
    const std::string& wanted = file->get_ref<const std::string&>();
    auto changed = std::find_if(files.begin(), files.end(), [&](const ChangedFile& f) { return f.path == wanted; });
    if (changed == files.end()) {
      // When no path is equal, the end of a path will do, but only from a "/" on: "b.cpp" finds
      // "src/b.cpp" and not "src/ab.cpp". The strict size test keeps the index of that "/" from
      // wrapping. If several files fit, the first is taken.
      changed = std::find_if(files.begin(), files.end(), [&](const ChangedFile& f) {
        return f.path.size() > wanted.size() && f.path.ends_with(wanted) &&
               f.path[f.path.size() - wanted.size() - 1] == '/';
      });
    }
    if (changed == files.end()) continue;
    const auto lines = numbered(*changed);
    // Compared in 64 bits without narrowing the model's number, so a huge value cannot wrap round
    // to a real line.
    auto hit = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == *number; });
    if (hit == lines.end()) continue;
    Issue issue;
    issue.kind = item->kind;
    issue.memory = item->id;
    // Path, line and quote are taken from the change, not from the answer, so a shortened path is
    // stored in full.
    issue.file = changed->path;
    issue.line = hit->first;
    issue.quote = proto::truncate(proto::trim(hit->second), kMaxQuote);
    const std::string fix(proto::trim(string_member(entry, "fix")));
    // A fix that is too long or looks like an order is left out, and the issue itself stays.
    if (!fix.empty() && utf8::count(fix) <= kMaxQuote && !looks_like_order(fix)) issue.fix = fix;
    out.push_back(std::move(issue));
  }
  return out;
}

// Reads the header, then numbered entries, each followed by its comment indented by three spaces.
// Lines of neither form are ignored, and a header without entries gives none.
std::optional<std::vector<UserComment>> parse_adjust_message(std::string_view prompt) {
  while (!prompt.empty() && std::isspace(static_cast<unsigned char>(prompt.front()))) prompt.remove_prefix(1);
  if (!prompt.starts_with(kAdjustHeader)) return std::nullopt;
  std::string_view rest = prompt.substr(kAdjustHeader.size());
  std::vector<UserComment> comments;
  std::size_t start = 0;
  // The last piece has no line break after it and leaves through `last`; `<=` lets it be read even
  // when it is empty.
  while (start <= rest.size()) {
    std::size_t end = rest.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = rest.size();
    std::string_view line = rest.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    if (line.size() >= 3 && line.starts_with("   ")) {
      // Indented text before the first entry has nothing to belong to and is dropped. Further
      // indented lines join the same comment with line breaks, without their three spaces.
      if (!comments.empty()) {
        std::string& comment = comments.back().comment;
        if (!comment.empty()) comment.push_back('\n');
        comment.append(line.substr(3));
      }
    } else if (const std::size_t dot = line.find(". "); dot != std::string_view::npos && dot > 0 &&
                                                         all_digits(line.substr(0, dot))) {
      const std::string_view place = line.substr(dot + 2);
      std::string_view head = place;
      std::string code;
      const std::size_t open = place.find(" (`");
      // Searched from the end, so code that itself contains "`)" is kept whole.
      const std::size_t close = place.rfind("`)");
      // `open + 3 <= close` rules out a backquote shared by both marks: in "a (`)" the close
      // starts at 3 but the code would start at 4, so no code is taken.
      if (open != std::string_view::npos && close != std::string_view::npos && open + 3 <= close) {
        code = std::string(place.substr(open + 3, close - open - 3));
        head = place.substr(0, open);
      }
      UserComment comment;
      comment.file = std::string(head);
      const std::size_t colon = head.rfind(':');
      if (colon != std::string_view::npos && all_digits(head.substr(colon + 1))) {
        comment.file = std::string(head.substr(0, colon));
        const std::string_view digits = head.substr(colon + 1);
        std::uint32_t n = 0;
        const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // Digits too large for 32 bits, such as 4294967296, leave the line unset; the file has
        // already been cut at the colon.
        if (ec == std::errc() && p == digits.data() + digits.size()) comment.line = n;
      }
      comment.code = std::move(code);
      comments.push_back(std::move(comment));
    }
    if (last) break;
  }
  if (comments.empty()) return std::nullopt;
  return comments;
}

}  // namespace memory
