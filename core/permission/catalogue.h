// core/permission/catalogue.h: the plain sentence for one simple command
// ("Will run the tests", "Will delete %{what}"), chosen by the program's name
// from name tables, one function per family. Sentences are English message
// keys, translated before their placeholders are filled.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/permission/workspace.h"

namespace permission {

// What the catalogue says of one command.
struct CommandSentence {
  std::string sentence;
  bool rule_ok = false;  // a saved-answer rule may be offered
  bool notable = false;  // competes for the main sentence of its line
  bool minor = false;    // not counted among the line's further commands
  Risk risk = Risk::Low;
  Undo undo = Undo::Nothing;

  friend bool operator==(const CommandSentence&, const CommandSentence&) = default;
};

// The fixed combinations of flags, risk and undo most sentences come with.
enum class Kind : std::uint8_t { Quiet, Browse, Routine, Visible, Restorable, Runnable, Caution, Danger };

// A sentence of `kind`: `sentence` is already translated and filled.
CommandSentence of_kind(std::string sentence, Kind kind);

// The sentence for one command's words (at least one; wrappers removed).
CommandSentence describe_command(std::span<const std::string> words, bool piped_in, bool xargs,
                                 const std::optional<std::string>& folder, const Workspace& ws,
                                 std::uint8_t depth);

// Some word after the first equals `long_option`, or is a short cluster
// ("-fr") holding `letter`.
bool has_flag(std::span<const std::string> words, char letter, std::string_view long_option);
// The shown path itself for one item, else "%{n} files".
std::string what_phrase(std::size_t count, std::string_view first_shown);
// Some path is empty, relative or outside the base folder, and not scratch.
bool any_outside(const Workspace& ws, const std::vector<std::string>& paths);
// The translated "a package", "a command" and "an app".
enum class Fallback : std::uint8_t { Package, Command, App };
std::string fallback_word(Fallback which);

// The families with rules of their own.
CommandSentence describe_git(std::span<const std::string> words, const std::optional<std::string>& root);
// mode 0: packages of the project, 1: packages on the whole Mac, 2: programs
// on the whole Mac. Gives the translated sentence only.
std::string package_sentence(std::string_view subcommand, int mode, std::string_view prog);
CommandSentence describe_formatter(std::span<const std::string> words);
CommandSentence describe_cloud(std::string_view tool, std::span<const std::string> words);
CommandSentence describe_script(std::string_view name);
CommandSentence describe_database(std::span<const std::string> words);
bool mentions_migration(std::span<const std::string> words);
// Code given inline to an interpreter, judged by the words it holds.
CommandSentence describe_code(std::string_view code);
// A backtick or "$".
bool has_substitution(std::string_view text);

}  // namespace permission
