/*
 * Turns a tool name and its JSON arguments into a list of BrowserCall actions, or into one error
 * text. parse_browser_tool_args strips the prefix, finds the rest in kTools and runs the parser
 * listed there. The parsers read their keys through the args functions, which go through member(),
 * so an absent key, a null and an argument that is not an object look alike. Errors travel as
 * Result and a parser returns at the first one, so the order in which it reads its keys decides
 * which message the agent gets. Nothing is kept between calls.
 */
#include "core/browser/tool_args.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/proto/text.h"
#include "core/utf8.h"

namespace browser {
namespace {

using Json = nlohmann::ordered_json;
using proto::BrowserCall;
using Calls = std::vector<BrowserCall>;

constexpr std::string_view kPrefix = "voro_browser_";
// Both ends are allowed. device_size() and args::widths() share them, and the error text in
// widths() spells the two numbers out, so they have to change together.
constexpr std::uint16_t kNarrowest = 200, kWidest = 3840;

// The member `key` of `arguments`, or null when absent or not an object.
const Json& member(const Json& arguments, std::string_view key) {
  // Static, so that the reference returned for a missing key outlives the call. For a key that is
  // found, the reference points into `arguments` and is valid only as long as the caller's JSON.
  static const Json null;
  if (!arguments.is_object()) return null;
  auto found = arguments.find(std::string(key));
  return found == arguments.end() ? null : *found;
}

// An explicit null counts as absent, while "" and false count as present; parse_open and
// parse_emulate depend on that difference.
bool present(const Json& arguments, std::string_view key) { return !member(arguments, key).is_null(); }

// JSON for a message; a bad byte in a hand-built value never throws.
std::string as_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool blank(std::string_view text) { return proto::trim(text).empty(); }

// Only A to Z change, so the bytes of a multi-byte character such as "×" pass through intact.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A non-empty run of ASCII digits as a number; none when it is not one or
// does not fit 64 bits.
std::optional<std::uint64_t> digits_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. The maximum ends
    // in 5: with n = 1844674407370955161, the digit 5 gives a limit equal to n and passes, while 6
    // gives a limit one lower and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A JSON number that is a non-negative whole number fitting 64 bits.
std::optional<std::uint64_t> whole_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The JSON parser stores non-negative integers as unsigned, so this branch sees negative numbers
  // and signed values built in code.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  if (value.is_number_float()) {
    // 5.0 reads as 5, while 5.5 fails because casting to an integer and back gives 5. The range
    // test is written negated so that NaN fails it too, and it runs first because casting a double
    // outside the range is undefined.
    const double f = value.get<double>();
    // 2^64 is exact as a double; every whole double below it converts.
    if (!(f >= 0 && f < 18446744073709551616.0) || f != static_cast<double>(static_cast<std::uint64_t>(f))) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(f);
  }
  return std::nullopt;
}

// Accepts " #12 " as well as 12. The "#"s come off before the sign, so "#+7" reads as 7 but "+#7"
// fails, and "# 7" fails because trimming is not repeated after the "#".
std::optional<std::uint64_t> count_value(const Json& value) {
  if (value.is_string()) {
    std::string_view text = proto::trim(value.get_ref<const std::string&>());
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return digits_value(text);
  }
  // Booleans, lists and objects end up here too and give none, which count() reports as not an
  // integer.
  return whole_number(value);
}

Error must_be_integer(std::string_view key) { return Error(std::string(key) + " must be an integer"); }
Error too_large(std::string_view key) { return Error(std::string(key) + " is too large"); }

// A count for a field the record keeps in 16 bits.
Result<std::optional<std::uint16_t>> count16(const Json& arguments, std::string_view key) {
  // Leans on count() for the accepted forms and the first limit. 70000 passes its 32-bit check and
  // is refused below with the same "is too large" text, so the agent sees one wording for both
  // limits.
  Result<std::optional<std::uint32_t>> n = args::count(arguments, key);
  if (!n) return std::move(n).error();
  if (!*n) return std::optional<std::uint16_t>();
  if (**n > std::numeric_limits<std::uint16_t>::max()) return too_large(key);
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(**n));
}

// text() when it is not empty, as given.
std::optional<std::string> non_empty(const Json& arguments, std::string_view key) {
  std::optional<std::string> t = args::text(arguments, key);
  // Drops only "". A text of spaces stays a value here, unlike in args::non_blank().
  if (t && t->empty()) return std::nullopt;
  return t;
}

// trimmed() when it is not empty.
std::optional<std::string> trimmed_text(const Json& arguments, std::string_view key) {
  std::string t = args::trimmed(arguments, key);
  if (t.empty()) return std::nullopt;
  return t;
}

// One side of WxH: digits after an optional "+", fitting 16 bits.
std::optional<std::uint16_t> side(std::string_view text) {
  // Each side is trimmed on its own, so "390 x 844" is read like "390x844". A side left empty, as
  // in "x844", fails in digits_value().
  text = proto::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::optional<std::uint64_t> n = digits_value(text);
  if (!n || *n > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*n);
}

// Expects text already trimmed and lower-cased, as args::device() passes it: "Phone" or "390X844"
// would not be recognised here.
std::optional<args::Viewport> device_size(std::string_view text) {
  if (text == "phone" || text == "mobile" || text == "celular") return args::Viewport{390, 844, true};
  if (text == "tablet") return args::Viewport{820, 1180, true};
  if (text == "desktop" || text == "computer" || text == "computador") return args::Viewport{1280, 800, false};
  // The earlier of the two separators wins. "×" is two bytes in UTF-8, hence cut_size. npos is the
  // largest size_t, so when there is no "x" a "×" at any position is smaller, and when there is
  // neither, cut stays npos.
  std::size_t cut = text.find('x'), cut_size = 1;
  if (std::size_t times = text.find("\xC3\x97"); times < cut) cut = times, cut_size = 2;
  if (cut == std::string_view::npos) return std::nullopt;
  // A second separator falls into the height and fails there: "390x844x2" leaves "844x2", which is
  // not a run of digits.
  std::optional<std::uint16_t> w = side(text.substr(0, cut)), h = side(text.substr(cut + cut_size));
  auto fits = [](std::uint16_t n) { return n >= kNarrowest && n <= kWidest; };
  if (!w || !h || !fits(*w) || !fits(*h)) return std::nullopt;
  // 999 wide is mobile and 1000 is not. By this rule "820x1180" gives the same device as "tablet",
  // and "1280x800" the same as "desktop".
  return args::Viewport{*w, *h, *w < 1000};
}

// ---- the tools, each reading its keys in order; the first error stops it

Result<Calls> parse_open(const Json& a) {
  const std::string url = args::trimmed(a, "url");
  // Both tab numbers are read before `go` is looked at, so a malformed one fails the call even
  // when `go` decides the action.
  Result<std::optional<std::uint16_t>> tab = count16(a, "tab");
  if (!tab) return std::move(tab).error();
  Result<std::optional<std::uint16_t>> close_tab = count16(a, "close_tab");
  if (!close_tab) return std::move(close_tab).error();

  BrowserCall main;
  // A non-empty `go` takes precedence over url and the tab keys. The words are compared exactly,
  // so "Back" is refused.
  if (std::optional<std::string> go = args::text(a, "go"); go && !go->empty()) {
    if (*go == "back") {
      main = BrowserCall::Back{};
    } else if (*go == "forward") {
      main = BrowserCall::Forward{};
    } else if (*go == "reload") {
      main = BrowserCall::Reload{};
    } else {
      return Error("go accepts back, forward or reload, not " + *go);
    }
  } else if (*tab || *close_tab) {
    // `tab` and `close_tab` may come together and travel in one action; a url beside either of
    // them is refused.
    if (!url.empty()) return Error("use url or tab, one at a time");
    main = BrowserCall::Tab{*tab, *close_tab};
  } else {
    // An empty url is a valid Open and is passed on as "", because the tool's description gives a
    // call without url its own meaning.
    main = BrowserCall::Open{url, args::flag(a, "new_tab")};
  }

  // Presence decides here, not content: "login": "" still adds a Login action, with no name set,
  // while an absent or null login adds none. The login goes with whatever the main action is, so
  // {"go": "reload", "login": "work"} gives Login, then Reload.
  if (!present(a, "login")) return Calls{std::move(main)};
  std::string login = args::trimmed(a, "login");
  BrowserCall::Login use;
  if (!login.empty()) use.login = std::move(login);
  return Calls{std::move(use), std::move(main)};
}

// A `find` that is not blank settles the action, and then scope and full are not read. Its text
// keeps its surrounding spaces, since blank() only tests it.
Result<Calls> parse_snapshot(const Json& a) {
  if (std::optional<std::string> find = args::text(a, "find"); find && !blank(*find)) {
    return Calls{BrowserCall::Find{std::move(*find)}};
  }
  const bool full = args::flag(a, "full");
  return Calls{BrowserCall::Snapshot{full, args::non_blank(a, "scope")}};
}

// `hover` is tested first, so with both hover and double set the result is a Hover.
Result<Calls> parse_click(const Json& a) {
  Result<std::string> target = args::required_text(a, "target");
  if (!target) return std::move(target).error();
  if (args::flag(a, "hover")) return Calls{BrowserCall::Hover{std::move(*target)}};
  return Calls{BrowserCall::Click{std::move(*target), args::flag(a, "double")}};
}

Result<Calls> parse_fill(const Json& a) {
  // args::fields() returns an empty list for something that is not a list, so without this test a
  // missing key would be reported as "fields is empty".
  if (!member(a, "fields").is_array()) return Error("fields is missing: a list of {target, value}");
  Result<std::vector<proto::FillField>> fields = args::fields(a, "fields");
  if (!fields) return std::move(fields).error();
  if (fields->empty()) return Error("fields is empty");
  const bool submit = args::flag(a, "submit");
  return Calls{BrowserCall::Fill{std::move(*fields), submit, args::flag(a, "slowly")}};
}

Result<Calls> parse_press(const Json& a) {
  Result<std::string> keys = args::required_text(a, "keys");
  if (!keys) return std::move(keys).error();
  return Calls{BrowserCall::Press{std::move(*keys)}};
}

// Gathers every condition the agent gave before judging, so that none and more than one get
// different messages. Exactly one has to remain.
Result<Calls> parse_wait(const Json& a) {
  constexpr std::string_view kWhat = "text, gone, selector, url, network_idle or ms";
  std::vector<proto::WaitFor> conditions;

  const Json& text = member(a, "text");
  std::vector<std::string> texts;
  // `text` may be one string or a list of strings. All of them go into a single Text condition, so
  // ["Saved", "Error"] counts as one thing to wait for. Empty strings and items of other types are
  // skipped, and a list with nothing else adds no condition.
  if (text.is_string() && !text.get_ref<const std::string&>().empty()) texts.push_back(text.get<std::string>());
  if (text.is_array()) {
    for (const Json& item : text) {
      if (item.is_string() && !item.get_ref<const std::string&>().empty()) texts.push_back(item.get<std::string>());
    }
  }
  if (!texts.empty()) conditions.push_back(proto::WaitFor::Text{std::move(texts)});
  if (std::optional<std::string> t = non_empty(a, "gone")) conditions.push_back(proto::WaitFor::Gone{std::move(*t)});
  if (std::optional<std::string> t = non_empty(a, "selector")) {
    conditions.push_back(proto::WaitFor::Selector{std::move(*t)});
  }
  if (std::optional<std::string> t = non_empty(a, "url")) conditions.push_back(proto::WaitFor::Url{std::move(*t)});
  if (args::flag(a, "network_idle")) conditions.push_back(proto::WaitFor::NetworkIdle{});
  Result<std::optional<std::uint32_t>> ms = args::count(a, "ms");
  if (!ms) return std::move(ms).error();
  // Tests whether a number was given, not its value, so "ms": 0 is a condition.
  if (*ms) conditions.push_back(proto::WaitFor::Ms{**ms});

  if (conditions.empty()) return Error("say what to wait for: " + std::string(kWhat));
  if (conditions.size() > 1) return Error("wait for one thing at a time: " + std::string(kWhat));

  Result<std::optional<std::uint32_t>> timeout = args::count(a, "timeout_ms");
  if (!timeout) return std::move(timeout).error();
  // Out-of-range timeouts are moved to the nearest limit instead of refused: 90000 becomes 60000
  // and 0 becomes 1. The default and the upper limit are repeated in the schema in tool_list.cpp.
  std::uint32_t timeout_ms = timeout->value_or(5000);
  if (timeout_ms > 60000) timeout_ms = 60000;
  if (timeout_ms == 0) timeout_ms = 1;
  return Calls{BrowserCall::Wait{std::move(conditions.front()), timeout_ms}};
}

// Passes full_page and target on together without choosing between them.
Result<Calls> parse_screenshot(const Json& a) {
  const bool full_page = args::flag(a, "full_page");
  return Calls{BrowserCall::Screenshot{full_page, args::non_blank(a, "target")}};
}

Result<Calls> parse_eval(const Json& a) {
  Result<std::string> js = args::required_text(a, "js");
  if (!js) return std::move(js).error();
  return Calls{BrowserCall::Eval{std::move(*js)}};
}

// Takes the arguments without reading them so that it fits the Tool signature; nothing in them can
// make it fail.
Result<Calls> parse_errors(const Json&) { return Calls{BrowserCall::Errors{}}; }

Result<Calls> parse_console(const Json& a) {
  BrowserCall::Console c;
  c.all = args::flag(a, "all");
  c.errors_only = args::flag(a, "errors_only");
  // Not trimmed: spaces around the filter are part of what it holds.
  c.filter = non_empty(a, "filter");
  return Calls{std::move(c)};
}

Result<Calls> parse_network(const Json& a) {
  BrowserCall::Network n;
  n.filter = non_empty(a, "filter");
  n.failed = args::flag(a, "failed");
  n.all = args::flag(a, "all");
  // Goes through count16(), so the "#12" form is accepted as well as 12.
  Result<std::optional<std::uint16_t>> body_of = count16(a, "body_of");
  if (!body_of) return std::move(body_of).error();
  n.body_of = *body_of;
  return Calls{std::move(n)};
}

Result<Calls> parse_inspect(const Json& a) { return Calls{BrowserCall::Inspect{args::non_blank(a, "target")}}; }

// Sets just the fields the agent named. merge_emulation() in page_text.h reads an unset field as
// "leave this setting", so a default filled in here would undo an earlier emulation.
Result<Calls> parse_emulate(const Json& a) {
  proto::Emulation e;
  // A blank device counts as absent. It has to be caught here because args::device() answers a
  // blank text with an error.
  if (std::optional<std::string> device = args::text(a, "device"); device && !blank(*device)) {
    Result<args::Viewport> viewport = args::device(a, "device");
    if (!viewport) return std::move(viewport).error();
    e.viewport = *viewport;
  }
  if (std::optional<std::string> theme = non_empty(a, "theme")) {
    if (*theme == "system") {
      // "system" is stored as a value, like "normal" for the network below: it puts the default
      // back, which leaving the field unset would not do.
      e.theme = proto::Theme::System;
    } else if (*theme == "light") {
      e.theme = proto::Theme::Light;
    } else if (*theme == "dark") {
      e.theme = proto::Theme::Dark;
    } else {
      return Error("theme accepts light, dark or system, not " + *theme);
    }
  }
  // flag() alone cannot tell false from absent. Without the presence test, a call that only
  // changes the theme would also switch reduced motion off.
  if (present(a, "reduced_motion")) e.reduced_motion = args::flag(a, "reduced_motion");
  // Read with text() and not non_blank(), because a blank locale or time zone is a request for the
  // default and must reach the merge.
  e.locale = args::text(a, "locale");
  e.timezone = args::text(a, "timezone");
  if (std::optional<std::string> network = non_empty(a, "network")) {
    if (*network == "normal") {
      e.network = proto::NetworkSpeed::Normal;
    } else if (*network == "slow") {
      e.network = proto::NetworkSpeed::Slow;
    } else if (*network == "offline") {
      e.network = proto::NetworkSpeed::Offline;
    } else {
      return Error("network accepts normal, slow or offline, not " + *network);
    }
  }
  return Calls{BrowserCall::Emulate{std::move(e), args::flag(a, "reset")}};
}

// For both lists an absent key takes the default, while an empty list is an error. The kind is
// checked here because args::widths() and args::themes() return an empty list for something that
// is not one.
Result<Calls> parse_matrix(const Json& a) {
  BrowserCall::Matrix m;
  const Json& widths = member(a, "widths");
  if (widths.is_null()) {
    m.widths.assign(kDefaultWidths.begin(), kDefaultWidths.end());
  } else if (widths.is_array()) {
    Result<std::vector<std::uint16_t>> read = args::widths(a, "widths");
    if (!read) return std::move(read).error();
    m.widths = std::move(*read);
  } else {
    return Error("widths is a list of widths, like [375, 1280]");
  }
  // Runs on the defaults too, so kDefaultWidths has to stay within 1 to 6 entries.
  if (m.widths.empty() || m.widths.size() > 6) return Error("widths takes from 1 to 6 widths");

  const Json& themes = member(a, "themes");
  if (themes.is_null()) {
    m.themes = {proto::Theme::Light, proto::Theme::Dark};
  } else if (themes.is_array()) {
    Result<std::vector<proto::Theme>> read = args::themes(a, "themes");
    if (!read) return std::move(read).error();
    m.themes = std::move(*read);
  } else {
    return Error("themes is a list: [\"light\", \"dark\"]");
  }
  if (m.themes.empty()) return Error("themes is empty");

  m.url = trimmed_text(a, "url");
  return Calls{std::move(m)};
}

Result<Calls> parse_mock(const Json& a) {
  BrowserCall::Mock m;
  // Lower-cased before the comparison, so "Offline" works here, whereas parse_emulate compares its
  // words exactly. A blank state counts as none.
  if (std::string state = args::trimmed_lower(a, "state"); !state.empty()) {
    static constexpr std::pair<std::string_view, proto::MockState> kStates[] = {
        {"error", proto::MockState::Error}, {"empty", proto::MockState::Empty},     {"slow", proto::MockState::Slow},
        {"huge", proto::MockState::Huge},   {"offline", proto::MockState::Offline}, {"off", proto::MockState::Off},
    };
    for (const auto& [word, value] : kStates) {
      // The loop runs to the end without harm, as the words differ and at most one matches. A
      // state still unset afterwards means the word is unknown.
      if (state == word) m.state = value;
    }
    if (!m.state) return Error("state accepts error, empty, slow, huge, offline or off, not " + state);
  }
  m.url = trimmed_text(a, "url");
  // A call without a state asks for the gallery, the one case that takes a url.
  if (m.url && m.state) {
    return Error("url is only for the gallery (without state); to force a state, open the page first");
  }
  m.match = trimmed_text(a, "match");
  return Calls{std::move(m)};
}

// The reason is kept as given; the url is trimmed and left unset when blank.
Result<Calls> parse_handoff(const Json& a) {
  Result<std::string> reason = args::required_text(a, "reason");
  if (!reason) return std::move(reason).error();
  return Calls{BrowserCall::Handoff{std::move(*reason), trimmed_text(a, "url")}};
}

using Tool = Result<Calls> (*)(const Json&);

// Keyed by the short names, which have to match those passed to add() in browser_tool_list(): a
// tool listed there without a row here would be offered and then refused as unknown.
constexpr std::pair<std::string_view, Tool> kTools[] = {
    {"open", parse_open},         {"fill", parse_fill},         {"wait", parse_wait},
    {"eval", parse_eval},         {"mock", parse_mock},         {"click", parse_click},
    {"press", parse_press},       {"matrix", parse_matrix},     {"errors", parse_errors},
    {"emulate", parse_emulate},   {"console", parse_console},   {"network", parse_network},
    {"inspect", parse_inspect},   {"handoff", parse_handoff},   {"snapshot", parse_snapshot},
    {"screenshot", parse_screenshot},
};

}  // namespace

// "voro_browser_open" and "open" both reach parse_open. The bare prefix leaves an empty rest,
// which matches no row and ends in the error. Names are compared exactly, case included.
Result<std::vector<BrowserCall>> parse_browser_tool_args(std::string_view name, const Json& arguments) {
  std::string_view rest = name;
  if (utf8::count(name) >= kPrefix.size() && name.substr(0, kPrefix.size()) == kPrefix) {
    rest.remove_prefix(kPrefix.size());
  }
  // A long name without the prefix is no tool, even when it ends like one.
  const bool long_unprefixed = utf8::count(name) >= kPrefix.size() && rest.size() == name.size();
  // The prefix has 13 characters and the longest short name, "screenshot", has 10, so the short
  // forms all pass. A new tool whose short name had 13 or more could be called only with the
  // prefix.
  if (!long_unprefixed) {
    for (const auto& [short_name, tool] : kTools) {
      if (rest == short_name) return tool(arguments);
    }
  }
  return Error("Voro's browser has no tool voro_browser_" + std::string(rest));
}

namespace args {

// Numbers and booleans become text so that a loosely typed call still works: "url": 5173 reads as
// "5173", and a fill value of true as "true".
std::optional<std::string> text(const Json& arguments, std::string_view key) {
  const Json& v = member(arguments, key);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return std::string(v.get<bool>() ? "true" : "false");
  if (v.is_number()) return v.dump();
  return std::nullopt;
}

// Does not report bad input: 1, "yes" and "TRUE" read as false, just like an absent key.
bool flag(const Json& arguments, std::string_view key) {
  const Json& v = member(arguments, key);
  return (v.is_boolean() && v.get<bool>()) || (v.is_string() && v.get_ref<const std::string&>() == "true");
}

// Callers get three outcomes: an error, an empty optional for absent or null, and a number that
// may be 0. An empty string is an error, not an absence.
Result<std::optional<std::uint32_t>> count(const Json& arguments, std::string_view key) {
  const Json& v = member(arguments, key);
  if (v.is_null()) return std::optional<std::uint32_t>();
  std::optional<std::uint64_t> n = count_value(v);
  if (!n) return must_be_integer(key);
  if (*n > std::numeric_limits<std::uint32_t>::max()) return too_large(key);
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

Result<std::string> required_text(const Json& arguments, std::string_view key) {
  std::optional<std::string> t = text(arguments, key);
  // A list or an object under the key also ends here, since text() gives none for them.
  if (!t || blank(*t)) return Error(std::string(key) + " is missing");
  return std::move(*t);
}

std::optional<std::string> non_blank(const Json& arguments, std::string_view key) {
  std::optional<std::string> t = text(arguments, key);
  if (t && blank(*t)) return std::nullopt;
  return t;
}

std::string trimmed(const Json& arguments, std::string_view key) {
  std::optional<std::string> t = text(arguments, key);
  // Copied into a new string because the trimmed view points into `t`, which ends with this
  // function.
  return t ? std::string(proto::trim(*t)) : std::string();
}

std::string trimmed_lower(const Json& arguments, std::string_view key) { return lower_ascii(trimmed(arguments, key)); }

Result<std::vector<std::uint16_t>> widths(const Json& arguments, std::string_view key) {
  std::vector<std::uint16_t> out;
  const Json& list = member(arguments, key);
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    // Uses whole_number() and not count_value(), so 375 and 375.0 pass but the string "375" is
    // refused. The upper bound checked next keeps the 16-bit cast below from losing anything.
    std::optional<std::uint64_t> n = whole_number(item);
    if (!n || *n < kNarrowest || *n > kWidest) {
      return Error(std::string(key) + ": " + as_json(item) + " is not a width between 200 and 3840");
    }
    out.push_back(static_cast<std::uint16_t>(*n));
  }
  return out;
}

Result<std::vector<proto::Theme>> themes(const Json& arguments, std::string_view key) {
  std::vector<proto::Theme> out;
  const Json& list = member(arguments, key);
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    // Compares the JSON value itself, so "Dark", null and numbers all fall to the error, as does
    // "system", which parse_emulate accepts.
    if (item == "light") {
      out.push_back(proto::Theme::Light);
    } else if (item == "dark") {
      out.push_back(proto::Theme::Dark);
    } else {
      return Error(std::string(key) + " accepts light and dark, not " + as_json(item));
    }
  }
  return out;
}

Result<std::vector<proto::FillField>> fields(const Json& arguments, std::string_view key) {
  std::vector<proto::FillField> out;
  const Json& list = member(arguments, key);
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    // member() treats an item that is not an object as empty, so a list like ["#name"] fails here
    // with "target is missing".
    std::optional<std::string> target = text(item, "target");
    if (!target || blank(*target)) return Error("target is missing");
    std::optional<std::string> value = text(item, "value");
    if (!value) return Error("value is missing");
    out.push_back(proto::FillField{std::move(*target), std::move(*value)});
  }
  return out;
}

Result<Viewport> device(const Json& arguments, std::string_view key) {
  // Matches the trimmed, lower-cased text, while the error quotes the argument before that:
  // "Watch" is reported as "Watch".
  if (std::optional<Viewport> size = device_size(trimmed_lower(arguments, key))) return *size;
  return Error(std::string(key) + " accepts phone, tablet, desktop or WxH (390x844), not " +
               text(arguments, key).value_or(""));
}

}  // namespace args
}  // namespace browser
