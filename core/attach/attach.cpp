/*
 * Writes file references into a prompt, in the form the given kind of agent reads; `with` uses
 * `reference` for each file it lists.
 */
#include "core/attach/attach.h"

#include "core/proto/text.h"
#include "core/utf8.h"

namespace attach {

std::string reference(proto::AgentKind kind, const std::filesystem::path& path) {
  std::string text = utf8::sanitize(path.native());
  if (kind != proto::AgentKind::Antigravity) return text;
  std::string out = "@";
  for (char c : text) {
    if (c == ' ') out += '\\';
    out += c;
  }
  return out;
}

std::string with(proto::AgentKind kind, std::string_view text, const std::vector<std::filesystem::path>& images,
                 const std::optional<std::filesystem::path>& video) {
  std::string out(proto::trim(text));
  if (images.empty() && !video) return out;
  std::vector<std::string> lines;
  if (images.size() == 1) {
    lines.push_back("Image: " + reference(kind, images.front()));
  } else if (!images.empty()) {
    lines.emplace_back("Images:");
    for (const std::filesystem::path& image : images) lines.push_back("- " + reference(kind, image));
  }
  if (video) lines.push_back("Video: " + reference(kind, *video));
  // The blank line is added only after a text, so a prompt made of files alone starts with the
  // first file line.
  if (!out.empty()) out += "\n\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace attach
