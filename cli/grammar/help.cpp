/*
 * Renders help, usage and version texts from the command table. A command is given as its path
 * from the root, which must not be empty, since the last element is the command described and the
 * first supplies the version. effective_args gathers the arguments that apply there, and both
 * usage and help build on that list, so they agree on what is accepted. The returned argument
 * pointers refer into the table, which must outlive them.
 */
#include "cli/grammar/help.h"

#include <algorithm>

#include "core/i18n.h"

namespace grammar {
namespace {

using i18n::tr;

Arg make_engine_flag(std::string id, char short_name, std::string help) {
  return Arg::flag(std::move(id)).short_name_is(short_name).help_text(std::move(help));
}

// " <NAME>" for each value an occurrence must take, " [<NAME>]" for each it may.
std::string value_part(const Arg& arg) {
  std::string out;
  for (std::size_t i = 0; i < arg.value_names.size(); ++i) {
    const std::string& name = arg.value_names[i];
    if (static_cast<int>(i) < arg.min_values) {
      out += " <" + name + ">";
    } else {
      out += " [<" + name + ">]";
    }
  }
  return out;
}

// The left column of an option in the help: "-a, --agent <AGENT>".
std::string option_column(const Arg& arg) {
  // Four spaces stand in for a missing "-a, ", so the long names start in the same column.
  std::string out = arg.short_name ? std::string("-") + arg.short_name + ", " : "    ";
  return out + "--" + arg.long_name + value_part(arg);
}

std::string help_column(const Arg& arg) {
  std::string out = i18n::machine_words(arg.help);
  // Puts a space before a part only when something precedes it, so an argument without help text
  // does not start with a blank.
  auto add = [&](const std::string& part) { out += out.empty() ? part : " " + part; };
  if (!arg.env.empty()) add("[env: " + arg.env + "]");
  if (arg.default_value) add(tr("[default: %{value}]", {{"value", *arg.default_value}}));
  return out;
}

struct Row {
  std::string left;
  std::string right;
};

// A heading and its two-column rows, the right column aligned.
std::string section(const std::string& heading, const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.left.size());
  std::string out = heading + "\n";
  for (const Row& row : rows) {
    out += "  " + row.left;
    if (!row.right.empty()) out += std::string(width - row.left.size() + 2, ' ') + row.right;
    out += "\n";
  }
  return out;
}

std::vector<Row> command_rows(const Command& command) {
  std::vector<Row> rows;
  for (const Command& sub : command.subcommands) {
    if (sub.hidden) continue;
    std::string about = i18n::machine_words(sub.about);
    if (!sub.visible_aliases.empty()) {
      std::string names;
      for (const std::string& alias : sub.visible_aliases) names += (names.empty() ? "" : ", ") + alias;
      about += " " + tr("[aliases: %{names}]", {{"names", names}});
    }
    rows.push_back({sub.name, about});
  }
  // Added by hand because this entry does not come from the subcommands loop; it stays last, after
  // the table's own order.
  rows.push_back({"help", tr("Print this message or the help of the given subcommand(s)")});
  return rows;
}

}  // namespace

// Built on the first call, which is also when its text is translated. Later calls return the same
// object, and usage relies on that fixed address to recognise it.
const Arg& help_arg() {
  static const Arg arg = make_engine_flag("help", 'h', tr("Print help"));
  return arg;
}

const Arg& version_arg() {
  static const Arg arg = make_engine_flag("version", 'V', tr("Print version"));
  return arg;
}

std::vector<const Arg*> effective_args(const CommandPath& path) {
  std::vector<const Arg*> out;
  for (const Arg& arg : path.back()->args) out.push_back(&arg);
  // Stops before the last level, whose arguments, global ones included, were already added above;
  // going further would list its globals twice. For {root, artifact, publish} it visits root and
  // artifact.
  for (std::size_t level = 0; level + 1 < path.size(); ++level) {
    for (const Arg& arg : path[level]->args) {
      if (arg.global) out.push_back(&arg);
    }
  }
  out.push_back(&help_arg());
  out.push_back(&version_arg());
  return out;
}

// Searches every command on the path from the root down, so with a repeated id the one nearest the
// root wins. Arguments not marked global are passed over.
const Arg* find_global(const CommandPath& path, std::string_view id) {
  for (const Command* command : path) {
    for (const Arg& arg : command->args) {
      if (arg.global && arg.id == id) return &arg;
    }
  }
  return nullptr;
}

std::string bin_name(const CommandPath& path) {
  std::string out;
  for (const Command* command : path) out += (out.empty() ? "" : " ") + command->name;
  return out;
}

// A positional without value names falls back to its id. Brackets show whether it is required, and
// "..." that it takes many; an option is named by its long form, or by its short one if it has no
// long form.
std::string display(const Arg& arg) {
  if (arg.positional) {
    std::string name = arg.value_names.empty() ? arg.id : arg.value_names.front();
    std::string out = arg.required ? "<" + name + ">" : "[" + name + "]";
    return arg.takes_many() ? out + "..." : out;
  }
  std::string out = arg.long_name.empty() ? std::string("-") + arg.short_name : "--" + arg.long_name;
  return out + value_part(arg);
}

std::string usage(const CommandPath& path) {
  const Command& command = *path.back();
  std::string out = bin_name(path);
  std::vector<const Arg*> args = effective_args(path);
  // Help and version are left out by address, so a command with no other optional option shows no
  // "[OPTIONS]". Required options are spelled out instead, ahead of the positionals.
  bool optional_options = std::any_of(args.begin(), args.end(), [](const Arg* arg) {
    return !arg->positional && !arg->required && arg != &help_arg() && arg != &version_arg();
  });
  if (optional_options) out += " [OPTIONS]";
  for (const Arg* arg : args) {
    if (!arg->positional && arg->required) out += " " + display(*arg);
  }
  for (const Arg* arg : args) {
    if (arg->positional) out += " " + display(*arg);
  }
  if (!command.subcommands.empty()) out += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string help(const CommandPath& path) {
  const Command& command = *path.back();
  std::string out;
  // The commands' own texts are English.
  if (!command.about.empty()) out += i18n::machine_words(command.about) + "\n\n";
  out += tr("Usage:") + " " + usage(path) + "\n";
  if (!command.subcommands.empty()) out += "\n" + section(tr("Commands:"), command_rows(command));
  std::vector<Row> positionals, options;
  for (const Arg* arg : effective_args(path)) {
    if (arg->positional) {
      positionals.push_back({display(*arg), help_column(*arg)});
    } else {
      options.push_back({option_column(*arg), help_column(*arg)});
    }
  }
  if (!positionals.empty()) out += "\n" + section(tr("Arguments:"), positionals);
  // Needs no emptiness test, unlike the sections above: effective_args always adds help and
  // version.
  out += "\n" + section(tr("Options:"), options);
  return out;
}

// Names are joined with dashes here, not with spaces as in bin_name, and the version is taken from
// the root even for a subcommand.
std::string version_line(const CommandPath& path) {
  std::string name;
  for (const Command* command : path) name += (name.empty() ? "" : "-") + command->name;
  return name + " " + path.front()->version + "\n";
}

}  // namespace grammar
