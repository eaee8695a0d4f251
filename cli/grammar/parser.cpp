#include "cli/grammar/parser.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "cli/grammar/suggest.h"
#include "cli/grammar/values.h"
#include "core/i18n.h"

namespace grammar {
namespace {

using i18n::tr;

bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// The bytes of the character at the start of `text`: a lead byte and its
// continuation bytes, so a mistyped non-ASCII letter is shown whole.
std::size_t char_length(std::string_view text) {
  std::size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::vector<std::string_view> split(std::string_view raw, char delimiter) {
  std::vector<std::string_view> pieces;
  if (delimiter == 0) return {raw};
  for (std::size_t start = 0;;) {
    std::size_t end = raw.find(delimiter, start);
    pieces.push_back(raw.substr(start, end == std::string_view::npos ? raw.npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

template <class T>
bool contains(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

using Step = std::optional<Exit>;

// Walks the words once, level by level: the words of a command up to its
// subcommand's name, then that subcommand's words, and so on.
class Parser {
 public:
  Parser(const Command& root, const std::vector<std::string>& words) : words_(words), path_{&root} {}

  Outcome run() {
    Matches root_matches(*path_.front());
    Matches* current = &root_matches;
    for (;;) {
      const Command* next = nullptr;
      if (Step exit = parse_level(*current, &next)) return std::move(*exit);
      if (next == nullptr) return Outcome(std::move(root_matches));
      current = &current->set_subcommand(next->name, Matches(*next));
      path_.push_back(next);
    }
  }

 private:
  const Command& command() const { return *path_.back(); }

  Step error(const std::string& message, const std::vector<std::string>& tips = {}) const {
    return usage_error(path_, message, tips);
  }

  Step parse_level(Matches& m, const Command** next) {
    positionals_.clear();
    for (const Arg& arg : command().args) {
      if (arg.positional) positionals_.push_back(&arg);
    }
    next_positional_ = 0;
    trailing_ = false;
    pending_ = nullptr;
    while (cursor_ < words_.size()) {
      if (Step step = take_word(m, words_[cursor_++], next)) return step;
      if (*next != nullptr) return validate(m, true);
    }
    if (Step step = finish_pending(m)) return step;
    return validate(m, false);
  }

  Step take_word(Matches& m, const std::string& word, const Command** next) {
    if (trailing_) return add_positional(m, word);
    if (pending_ != nullptr && !looks_like_option(word)) return add_pending_value(m, word);
    if (word == "--") {
      if (Step step = finish_pending(m)) return step;
      trailing_ = true;
      return {};
    }
    if (word.starts_with("--")) return long_option(m, word);
    if (looks_like_option(word)) return short_options(m, word);
    if (Step step = finish_pending(m)) return step;
    if (next_positional_ < positionals_.size() || command().subcommands.empty()) {
      return add_positional(m, word);
    }
    return choose_subcommand(word, next);
  }

  // --- options -------------------------------------------------------------

  const Arg* find_long(std::string_view name) const {
    for (const Arg* arg : effective_args(path_)) {
      if (!arg->positional && arg->long_name == name) return arg;
    }
    return nullptr;
  }

  const Arg* find_short(char letter) const {
    for (const Arg* arg : effective_args(path_)) {
      if (!arg->positional && arg->short_name == letter) return arg;
    }
    return nullptr;
  }

  Step long_option(Matches& m, const std::string& word) {
    std::string_view name = std::string_view(word).substr(2);
    std::optional<std::string_view> attached;
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (const Arg* arg = find_long(name)) return use_option(m, *arg, attached);
    if (hyphen_positional_next()) {
      if (Step step = finish_pending(m)) return step;
      return add_positional(m, word);
    }
    std::vector<std::string> longs;
    for (const Arg* arg : effective_args(path_)) {
      if (!arg->positional) longs.push_back(arg->long_name);
    }
    std::vector<std::string> similar = similar_names(lossy_utf8(name), longs);
    std::string shown = "--" + lossy_utf8(name);
    if (!similar.empty()) {
      return unknown_argument(shown,
                              tr("a similar argument exists: '%{arg}'", {{"arg", "--" + similar.front()}}));
    }
    return unknown_argument(shown, value_tip(shown));
  }

  Step short_options(Matches& m, const std::string& word) {
    std::string_view letters = std::string_view(word).substr(1);
    if (hyphen_positional_next() && !all_known_shorts(letters)) {
      if (Step step = finish_pending(m)) return step;
      return add_positional(m, word);
    }
    while (!letters.empty()) {
      std::size_t len = char_length(letters);
      const Arg* arg = len == 1 ? find_short(letters[0]) : nullptr;
      if (arg == nullptr) {
        std::string shown = "-" + lossy_utf8(letters.substr(0, len));
        return unknown_argument(shown, value_tip(shown));
      }
      letters.remove_prefix(len);
      if (arg->is_flag()) {
        if (Step step = use_option(m, *arg, std::nullopt)) return step;
        continue;
      }
      std::optional<std::string_view> attached;
      if (!letters.empty()) attached = letters[0] == '=' ? letters.substr(1) : letters;
      return use_option(m, *arg, attached);
    }
    return {};
  }

  bool all_known_shorts(std::string_view letters) const {
    return std::all_of(letters.begin(), letters.end(), [&](char c) { return find_short(c) != nullptr; });
  }

  Step use_option(Matches& m, const Arg& arg, std::optional<std::string_view> attached) {
    if (Step step = finish_pending(m)) return step;
    if (arg.is_flag() && attached) {
      return error(tr("unexpected value '%{value}' for '%{arg}' found; no more were expected",
                      {{"value", lossy_utf8(*attached)}, {"arg", display(arg)}}));
    }
    if (&arg == &help_arg()) return Exit{0, help(path_), false};
    if (&arg == &version_arg()) return Exit{0, version_line(path_), false};
    if (Step step = occur(m, arg)) return step;
    if (arg.is_flag()) return {};
    // A value written with the option is its only value; otherwise the
    // following words are taken while the option can take more.
    if (attached) return store(m, arg, *attached);
    pending_ = &arg;
    pending_count_ = 0;
    return {};
  }

  Step occur(Matches& m, const Arg& arg) {
    bool seen = arg.global ? contains(globals_given_, arg.id) : m.given(arg.id);
    if (seen && !arg.repeatable) {
      return error(tr("the argument '%{arg}' cannot be used multiple times", {{"arg", display(arg)}}));
    }
    if (arg.global) globals_given_.push_back(arg.id);
    ArgMatch& entry = m.entry(arg.id);
    entry.source = Source::CommandLine;
    ++entry.occurrences;
    return {};
  }

  Step add_pending_value(Matches& m, const std::string& word) {
    const Arg& arg = *pending_;
    if (++pending_count_ >= arg.max_values) pending_ = nullptr;
    return store(m, arg, word);
  }

  // Ends the option that is still taking values: one that must have a value
  // and has none is refused; an optional value left out is the empty text.
  Step finish_pending(Matches& m) {
    if (pending_ == nullptr) return {};
    const Arg& arg = *pending_;
    pending_ = nullptr;
    if (pending_count_ >= arg.min_values && pending_count_ > 0) return {};
    if (arg.min_values == 0) return store(m, arg, "");
    return error(tr("a value is required for '%{arg}' but none was supplied", {{"arg", display(arg)}}));
  }

  // --- positional values and subcommands ------------------------------------

  bool hyphen_positional_next() const {
    return next_positional_ < positionals_.size() && positionals_[next_positional_]->hyphen_values;
  }

  Step add_positional(Matches& m, const std::string& word) {
    if (next_positional_ >= positionals_.size()) {
      return error(tr("unexpected argument '%{arg}' found", {{"arg", lossy_utf8(word)}}));
    }
    const Arg& arg = *positionals_[next_positional_];
    if (!arg.takes_many()) ++next_positional_;
    if (arg.trailing) trailing_ = true;
    ArgMatch& entry = m.entry(arg.id);
    entry.source = Source::CommandLine;
    entry.occurrences = 1;
    return store(m, arg, word);
  }

  Step choose_subcommand(const std::string& word, const Command** next) {
    if (word == "help") return help_subcommand();
    if (const Command* sub = command().find_subcommand(word)) {
      *next = sub;
      return {};
    }
    std::vector<std::string> names;
    for (const Command& sub : command().subcommands) {
      if (sub.hidden) continue;
      names.push_back(sub.name);
      names.insert(names.end(), sub.visible_aliases.begin(), sub.visible_aliases.end());
    }
    names.push_back("help");
    // Only the closest name: with some sixty names a list of every near one is noise.
    std::vector<std::string> similar = similar_names(lossy_utf8(word), names);
    std::vector<std::string> tips;
    if (!similar.empty())
      tips.push_back(tr("a similar subcommand exists: '%{name}'", {{"name", similar.front()}}));
    return error(tr("unrecognized subcommand '%{name}'", {{"name", lossy_utf8(word)}}), tips);
  }

  // `help` followed by subcommand names prints the help of the last one.
  Step help_subcommand() {
    CommandPath target = path_;
    while (cursor_ < words_.size()) {
      const std::string& word = words_[cursor_++];
      const Command* sub = target.back()->find_subcommand(word);
      if (sub == nullptr) {
        return usage_error(target, tr("unrecognized subcommand '%{name}'", {{"name", lossy_utf8(word)}}));
      }
      target.push_back(sub);
    }
    return Exit{0, help(target), false};
  }

  // --- values ---------------------------------------------------------------

  Step store(Matches& m, const Arg& arg, std::string_view raw) {
    if (arg.type != ValueType::Path && !valid_utf8(raw)) {
      return error(tr("invalid UTF-8 was detected in one or more arguments"));
    }
    ArgMatch& entry = m.entry(arg.id);
    for (std::string_view piece : split(raw, arg.delimiter)) {
      Result<Value> value = check_value(arg, piece);
      if (!value) {
        return error(tr("invalid value '%{value}' for '%{arg}': %{reason}",
                        {{"value", piece}, {"arg", display(arg)}, {"reason", value.error().message()}}));
      }
      entry.values.push_back(std::move(*value));
    }
    return {};
  }

  Step unknown_argument(const std::string& shown, std::optional<std::string> tip) const {
    std::vector<std::string> tips;
    if (tip) tips.push_back(*tip);
    return error(tr("unexpected argument '%{arg}' found", {{"arg", shown}}), tips);
  }

  // A word that looks like an option may have been meant as a value.
  std::optional<std::string> value_tip(const std::string& shown) const {
    if (positionals_.empty()) return std::nullopt;
    return tr("to pass '%{arg}' as a value, use '-- %{arg}'", {{"arg", shown}});
  }

  // --- the checks at the end of a level --------------------------------------

  Step validate(Matches& m, bool has_subcommand) {
    if (command().subcommand_required && !has_subcommand) {
      if (m.args().empty()) return Exit{2, help(path_), true};
      std::string names;
      for (const Command& sub : command().subcommands) {
        if (!sub.hidden) names += sub.name + ", ";
      }
      names += "help";
      return error(
          tr("'%{command}' requires a subcommand but one was not provided", {{"command", bin_name(path_)}}) +
          "\n  " + tr("[subcommands: %{names}]", {{"names", names}}));
    }
    if (Step step = fill_from_environment(m)) return step;
    if (Step step = check_conflicts(m)) return step;
    if (Step step = check_required(m)) return step;
    return fill_defaults(m);
  }

  Step fill_from_environment(Matches& m) {
    for (const Arg& arg : command().args) {
      // A flag has no value to take from the environment.
      if (arg.env.empty() || arg.is_flag() || m.get(arg.id) != nullptr) continue;
      const char* value = std::getenv(arg.env.c_str());
      if (value == nullptr) continue;
      m.entry(arg.id).source = Source::Env;
      if (Step step = store(m, arg, value)) return step;
    }
    return {};
  }

  Step check_conflicts(const Matches& m) const {
    for (const auto& [id, match] : m.args()) {
      const Arg* arg = command().find_arg(id);
      if (arg == nullptr || match.source != Source::CommandLine) continue;
      std::vector<std::string> others;
      for (const Arg& other : command().args) {
        if (other.id == id || !m.given(other.id)) continue;
        if (contains(arg->conflicts, other.id) || contains(other.conflicts, arg->id)) {
          others.push_back(display(other));
        }
      }
      if (others.size() == 1) {
        return error(tr("the argument '%{arg}' cannot be used with '%{other}'",
                        {{"arg", display(*arg)}, {"other", others.front()}}));
      }
      if (!others.empty()) {
        std::string text = tr("the argument '%{arg}' cannot be used with:", {{"arg", display(*arg)}});
        for (const std::string& other : others) text += "\n  " + other;
        return error(text);
      }
    }
    return {};
  }

  Step check_required(const Matches& m) const {
    std::vector<const Arg*> missing;
    auto add = [&](const Arg* arg) {
      if (arg != nullptr && !contains(missing, arg)) missing.push_back(arg);
    };
    for (const Arg& arg : command().args) {
      if (arg.required && m.get(arg.id) == nullptr) add(&arg);
    }
    for (const auto& [id, match] : m.args()) {
      const Arg* arg = command().find_arg(id);
      if (arg == nullptr || match.source != Source::CommandLine) continue;
      for (const std::string& need : arg->needs) {
        if (m.get(need) == nullptr) add(command().find_arg(need));
      }
    }
    if (missing.empty()) return {};
    std::stable_partition(missing.begin(), missing.end(), [](const Arg* arg) { return !arg->positional; });
    std::string text = tr("the following required arguments were not provided:");
    for (const Arg* arg : missing) text += "\n  " + display(*arg);
    return error(text);
  }

  // Flags not given read as off; arguments with a default take it.
  Step fill_defaults(Matches& m) {
    for (const Arg& arg : command().args) {
      if (m.get(arg.id) != nullptr) continue;
      if (!arg.is_flag() && !arg.default_value) continue;
      m.entry(arg.id).source = Source::Default;
      if (arg.default_value) {
        if (Step step = store(m, arg, *arg.default_value)) return step;
      }
    }
    return {};
  }

  const std::vector<std::string>& words_;
  std::size_t cursor_ = 0;
  CommandPath path_;
  std::vector<std::string> globals_given_;
  // The level being parsed.
  std::vector<const Arg*> positionals_;
  std::size_t next_positional_ = 0;
  bool trailing_ = false;
  const Arg* pending_ = nullptr;  // an option still taking values
  int pending_count_ = 0;
};

}  // namespace

Outcome parse(const Command& root, const std::vector<std::string>& args) { return Parser(root, args).run(); }

Exit usage_error(const CommandPath& path, const std::string& message, const std::vector<std::string>& tips) {
  std::string text = tr("error:") + " " + message + "\n";
  for (const std::string& tip : tips) text += "\n  " + tr("tip:") + " " + tip + "\n";
  text += "\n" + tr("Usage:") + " " + usage(path) + "\n\n" + tr("For more information, try '--help'.") + "\n";
  return Exit{2, text, true};
}

}  // namespace grammar
