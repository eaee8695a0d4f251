// core/i18n.h: translation of user-facing texts. The English text is the key;
// each part of the system (the core library, the command line, ...) has one
// message table with a Spanish and a Portuguese (Brazil) column, compiled from
// the *.msg files of its messages/ folder. A text without a translation stays
// English. `%{name}` placeholders are filled after the lookup.
//
// The language is chosen at every lookup: this thread's override, then (in
// processes that called follow_settings) the settings key "language", re-read
// at most every 2 seconds, then English.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace i18n {

enum class Lang : std::uint8_t { En = 0, Es = 1, PtBr = 2 };

// "en", "es", "pt-BR".
std::string_view code(Lang lang);
// Recognises "en", "es", "pt" (and forms such as "pt_PT", " es ", "EN-us").
std::optional<Lang> from_code(std::string_view text);

// One row of a table: the English key and its two translations.
struct Row {
  std::string_view en;
  std::string_view es;
  std::string_view pt;
};

// A message table: rows in ascending byte order of the English key.
struct Table {
  const Row* rows;
  std::size_t size;
};

extern const Table core_table;  // the core library's texts
extern const Table cli_table;   // the voro program's texts (linked by cli only)

// A placeholder value: a text or a number written in plain decimal.
struct Arg {
  Arg(std::string_view n, std::string_view v) : name(n), value(v) {}
  Arg(std::string_view n, const char* v) : name(n), value(v) {}
  Arg(std::string_view n, const std::string& v) : name(n), value(v) {}
  template <class N>
    requires std::is_integral_v<N>
  Arg(std::string_view n, N v) : name(n), value(std::to_string(v)) {}

  std::string_view name;
  std::string value;
};

// The system a build runs on, as far as its texts care.
enum class Os : std::uint8_t { MacOs, Other };
#if defined(__APPLE__)
inline constexpr Os kThisOs = Os::MacOs;
#else
inline constexpr Os kThisOs = Os::Other;
#endif

// `text`, written in `lang`, as this system shows it. Texts call the user's
// machine "the Mac"; off macOS each such word reads "computer" ("ordenador",
// "computador": all three take the article of "Mac"), with a capital where
// it opens a sentence. Apple's own names that hold the word ("Mac App
// Store", "Mac Catalyst") and words that only hold its letters ("iMac",
// "MacBook", "macOS") stay. Every lookup applies it to the text it found;
// texts shown without a lookup (command help, tool descriptions) call it.
std::string machine_words(std::string_view text, Lang lang = Lang::En, Os os = kThisOs);

// The language of the next lookup on this thread.
Lang current();
// Makes current() follow the settings file from now on (daemon, menu-bar app).
void follow_settings();
// The language the settings file names; English when it names none.
Lang from_settings();
// Forces `lang` for every later lookup on this thread.
void set_thread_override(Lang lang);
// Lets this thread's lookups choose the language as if none was forced.
void clear_thread_override();

// The translation of `english` for a language code, or none.
std::optional<std::string_view> try_translate(const Table& table, std::string_view code,
                                              std::string_view english);
// Looks `english` up in `table` for the current language, names the machine
// as this system does (machine_words) and fills the args.
std::string translate_in(const Table& table, std::string_view english,
                         std::initializer_list<Arg> args = {});
// translate_in with the core library's table.
std::string translate(std::string_view english, std::initializer_list<Arg> args = {});
// translate_in with the voro program's own table; only code linked into the
// program (cli/) may call it.
inline std::string tr(std::string_view english, std::initializer_list<Arg> args = {}) {
  return translate_in(cli_table, english, args);
}

// Replaces each `%{name}` whose name is given; everything else stays as written.
std::string fill(std::string_view text, std::initializer_list<Arg> args);
std::string fill(std::string_view text, const std::vector<Arg>& args);

// "" / "a" / "a and b" / "a, b and c", the last joiner translated.
std::string join_and(const std::vector<std::string>& items);

// The placeholder names of a text, sorted and without repeats.
std::vector<std::string> placeholders(std::string_view text);

}  // namespace i18n
