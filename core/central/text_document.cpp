// The text functions that read a document past its frontmatter. They live
// apart from the rest of text.cpp so that a program using only the plain
// text helpers does not link the frontmatter parser and its YAML library.
#include "core/central/frontmatter.h"
#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/proto/text.h"

namespace text {
namespace {

using central::uc::trim;

std::string_view body_of(std::string_view document) {
  if (auto parts = frontmatter::split(document)) return parts->second;
  return document;
}

}  // namespace

std::optional<std::string> title(std::string_view document) {
  for (const auto& line : lines(body_of(document))) {
    const std::string_view t = trim(line);
    if (t.starts_with("# ")) return std::string(trim(t.substr(2)));
  }
  return std::nullopt;
}

std::string first_line(std::string_view document, std::size_t max) {
  bool comment = false;
  for (const auto& line : lines(body_of(document))) {
    const std::string_view t = trim(line);
    if (comment) {
      if (t.find("-->") != std::string_view::npos) comment = false;
      continue;
    }
    if (t.empty() || t.starts_with("#")) continue;
    if (t.starts_with("<!--")) {
      comment = t.find("-->", 4) == std::string_view::npos;
      continue;
    }
    std::string preview = proto::preview(t, max);
    if (!preview.empty()) return preview;
  }
  return "";
}

}  // namespace text
