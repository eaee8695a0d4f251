#include "core/i18n.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/versioned.h"

namespace i18n {
namespace {

std::atomic<std::uint8_t> g_lang{0};  // Lang, read without the lock
std::atomic<std::uint8_t> g_mode{0};  // 1: follow the settings file

// The last reading of the settings file; the mutex also makes concurrent
// callers wait for one reading rather than each reading the file.
std::mutex g_read_mu;
std::optional<std::chrono::steady_clock::time_point> g_read_at;  // guarded by g_read_mu

thread_local std::uint8_t t_override = 255;
// Set while this thread reads the settings file: an error made by that read
// is translated too, and must take the language known so far rather than
// wait for the lock this thread already holds.
thread_local bool t_reading = false;

Lang lang_of(std::uint8_t v) {
  switch (v) {
    case 1: return Lang::Es;
    case 2: return Lang::PtBr;
    default: return Lang::En;
  }
}

std::optional<std::string_view> lookup(const Table& table, Lang lang, std::string_view english) {
  if (lang == Lang::En) return std::nullopt;
  const Row* end = table.rows + table.size;
  const Row* it = std::lower_bound(table.rows, end, english,
                                   [](const Row& r, std::string_view key) { return r.en < key; });
  if (it == end || it->en != english) return std::nullopt;
  return lang == Lang::Es ? it->es : it->pt;
}

// Only "es" and "pt-BR" have translations.
std::optional<Lang> table_for_code(std::string_view code) {
  if (code == "es") return Lang::Es;
  if (code == "pt-BR") return Lang::PtBr;
  if (code == "en") return Lang::En;
  return std::nullopt;
}

template <class Args>
std::string fill_impl(std::string_view text, const Args& args) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t pct = text.find("%{", i);
    if (pct == std::string_view::npos) break;
    std::size_t close = text.find('}', pct + 2);
    if (close == std::string_view::npos) break;
    out.append(text, i, pct - i);
    std::string_view name = text.substr(pct + 2, close - pct - 2);
    auto found = std::find_if(args.begin(), args.end(), [&](const Arg& a) { return a.name == name; });
    if (found != args.end()) {
      out += found->value;
    } else {
      out.append(text, pct, close + 1 - pct);
    }
    i = close + 1;
  }
  out.append(text, i, std::string_view::npos);
  return out;
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (static_cast<unsigned char>(c) & 0x80) != 0;
}

// Whether the word at `at` opens a sentence: nothing but blanks between it
// and the start of the text, a line break or a full stop.
bool opens_sentence(std::string_view text, std::size_t at) {
  while (at > 0 && text[at - 1] == ' ') --at;
  return at == 0 || text[at - 1] == '.' || text[at - 1] == '!' || text[at - 1] == '?' || text[at - 1] == '\n';
}

// The word for the user's machine in the English texts.
constexpr std::string_view kWord = "Mac";

// Whether machine_words could change `text` at all.
bool names_the_machine(std::string_view text, Os os) {
  return os != Os::MacOs && text.find(kWord) != std::string_view::npos;
}

}  // namespace

std::string machine_words(std::string_view text, Lang lang, Os os) {
  static constexpr std::string_view kKept[] = {"Mac App Store", "Mac Catalyst"};
  if (!names_the_machine(text, os)) return std::string(text);
  const std::string_view word = lang == Lang::Es ? "ordenador" : lang == Lang::PtBr ? "computador" : "computer";
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  for (std::size_t at; (at = text.find(kWord, i)) != std::string_view::npos; i = at + kWord.size()) {
    out.append(text, i, at - i);
    const std::string_view rest = text.substr(at);
    const bool inside_word = (at > 0 && is_letter(text[at - 1])) ||
                             (at + kWord.size() < text.size() && is_letter(text[at + kWord.size()]));
    const bool kept = std::any_of(std::begin(kKept), std::end(kKept),
                                  [&](std::string_view name) { return rest.starts_with(name); });
    if (inside_word || kept) {
      out += kWord;
      continue;
    }
    std::string replaced(word);
    if (opens_sentence(text, at)) replaced[0] = static_cast<char>(replaced[0] - 'a' + 'A');
    out += replaced;
  }
  out.append(text, i, std::string_view::npos);
  return out;
}

std::string_view code(Lang lang) {
  switch (lang) {
    case Lang::Es: return "es";
    case Lang::PtBr: return "pt-BR";
    case Lang::En: break;
  }
  return "en";
}

std::optional<Lang> from_code(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  std::size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return std::nullopt;
  std::size_t e = text.find_last_not_of(ws);
  std::string s(text.substr(b, e - b + 1));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  std::string head = s.substr(0, s.find('-'));
  if (head == "en") return Lang::En;
  if (head == "es") return Lang::Es;
  if (head == "pt") return Lang::PtBr;
  return std::nullopt;
}

Lang from_settings() {
  // A plain read: a file stream would set up the C++ locale machinery in
  // every command that prints a translated text.
  Result<std::optional<std::string>> text = versioned::read_file(paths::settings_path());
  if (!text || !*text) return Lang::En;
  nlohmann::json doc = nlohmann::json::parse(**text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Lang::En;
  auto it = doc.find("language");
  if (it == doc.end() || !it->is_string()) return Lang::En;
  return from_code(it->get_ref<const std::string&>()).value_or(Lang::En);
}

void follow_settings() {
  std::lock_guard<std::mutex> lock(g_read_mu);
  g_mode = 1;
  g_read_at.reset();
}

void set_thread_override(Lang lang) { t_override = static_cast<std::uint8_t>(lang); }

void clear_thread_override() { t_override = 255; }

Lang current() {
  if (t_override != 255) return lang_of(t_override);
  if (g_mode == 1 && !t_reading) {
    std::lock_guard<std::mutex> lock(g_read_mu);
    auto now = std::chrono::steady_clock::now();
    bool stale = !g_read_at ||
                 (now >= *g_read_at &&
                  std::chrono::duration_cast<std::chrono::seconds>(now - *g_read_at).count() >= 2);
    if (stale) {
      t_reading = true;
      g_lang = static_cast<std::uint8_t>(from_settings());
      t_reading = false;
      g_read_at = now;
    }
  }
  return lang_of(g_lang);
}

std::optional<std::string_view> try_translate(const Table& table, std::string_view code,
                                              std::string_view english) {
  std::string c(code);
  for (;;) {
    if (auto lang = table_for_code(c)) {
      if (auto found = lookup(table, *lang, english)) return found;
    }
    std::size_t dash = c.rfind('-');
    if (dash == std::string::npos) break;
    c.resize(dash);
    // Drop every trailing one-letter part ("-x") left before the next try.
    while (c.size() >= 2 && c[c.size() - 2] == '-') c.resize(c.size() - 2);
  }
  return lookup(table, Lang::En, english);
}

std::string translate_in(const Table& table, std::string_view english,
                         std::initializer_list<Arg> args) {
  const Lang lang = current();
  const std::optional<std::string_view> found =
      lang == Lang::En ? std::nullopt : try_translate(table, code(lang), english);
  // Only the template: a filled value (a file name, a host) is never reworded.
  const std::string_view chosen = found.value_or(english);
  if (args.size() != 0 && !names_the_machine(chosen, kThisOs)) {
    return fill_impl(chosen, args);  // no word to change: filled straight from the table
  }
  std::string text = machine_words(chosen, found ? lang : Lang::En);
  if (args.size() == 0) return text;
  return fill_impl(text, args);
}

std::string translate(std::string_view english, std::initializer_list<Arg> args) {
  return translate_in(core_table, english, args);
}

std::string fill(std::string_view text, std::initializer_list<Arg> args) { return fill_impl(text, args); }
std::string fill(std::string_view text, const std::vector<Arg>& args) { return fill_impl(text, args); }

std::string join_and(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  if (items.size() == 1) return items.front();
  std::string rest;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i) rest += ", ";
    rest += items[i];
  }
  return translate("%{rest} and %{last}", {{"rest", rest}, {"last", items.back()}});
}

std::vector<std::string> placeholders(std::string_view text) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while ((i = text.find("%{", i)) != std::string_view::npos) {
    std::size_t close = text.find('}', i + 2);
    if (close == std::string_view::npos) break;
    names.emplace_back(text.substr(i + 2, close - i - 2));
    i = close + 1;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace i18n
