#include "cli/grammar/reader.h"

#include "core/i18n.h"

namespace grammar {
namespace {

using i18n::tr;

std::string as_text(const Value& value) {
  const std::string* text = std::get_if<std::string>(&value);
  return text != nullptr ? *text : std::string();
}

}  // namespace

const ArgMatch* Reader::required(std::string_view id) {
  if (const ArgMatch* match = optional(id)) return match;
  if (!missing_) {
    missing_ = Error(tr("the following required argument was not provided: %{name}", {{"name", id}}));
  }
  return nullptr;
}

const ArgMatch* Reader::optional(std::string_view id) {
  [[maybe_unused]] const Arg* declared = matches_.command().find_arg(id);
  assert(declared != nullptr && "the reader asks for an argument the command does not declare");
  const ArgMatch* match = matches_.get(id);
  if (match != nullptr && match->values.empty() && !declared->is_flag()) return nullptr;
  return match;
}

std::string Reader::text(std::string_view id) {
  const ArgMatch* match = required(id);
  return match != nullptr ? as_text(match->values.front()) : std::string();
}

std::filesystem::path Reader::path(std::string_view id) { return std::filesystem::path(text(id)); }

bool Reader::flag(std::string_view id) {
  const ArgMatch* match = required(id);
  return match != nullptr && match->occurrences > 0;
}

std::vector<std::string> Reader::texts(std::string_view id) {
  std::vector<std::string> out;
  if (const ArgMatch* match = optional(id)) {
    for (const Value& value : match->values) out.push_back(as_text(value));
  }
  return out;
}

std::vector<std::filesystem::path> Reader::paths(std::string_view id) {
  std::vector<std::filesystem::path> out;
  for (std::string& text : texts(id)) out.emplace_back(std::move(text));
  return out;
}

std::optional<std::string> Reader::optional_text(std::string_view id) {
  const ArgMatch* match = optional(id);
  if (match == nullptr) return std::nullopt;
  return as_text(match->values.front());
}

std::optional<std::filesystem::path> Reader::optional_path(std::string_view id) {
  std::optional<std::string> text = optional_text(id);
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

Error missing_subcommand_error() { return Error(tr("a subcommand is required but one was not provided")); }

Error unrecognized_subcommand_error(std::string_view name) {
  return Error(tr("the subcommand '%{name}' wasn't recognized", {{"name", name}}));
}

}  // namespace grammar
