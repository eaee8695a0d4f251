#include "core/proto/session.h"

#include "core/proto/codec.h"
#include "core/proto/project_name.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace proto {
namespace {

// A present, non-blank text trimmed; none otherwise.
std::optional<std::string_view> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::string SessionInfo::display_name() const {
  if (auto n = non_blank(name)) return std::string(*n);
  if (auto t = non_blank(title)) return std::string(*t);
  if (non_blank(prompt)) return first_line(*prompt, 80);
  return std::string(label(agent.kind));
}

std::string SessionInfo::project_name() const { return project_name_of(project.native()); }

std::string project_name_of(std::string_view whole) {
  // The path's parts as the file system reads them: repeated and trailing
  // "/" make no part, and "." counts only as the first part.
  std::string_view last;
  std::size_t start = 0;
  bool first = true;
  while (start <= whole.size()) {
    std::size_t slash = whole.find('/', start);
    if (slash == std::string::npos) slash = whole.size();
    std::string_view part(whole.data() + start, slash - start);
    if (!part.empty() && (part != "." || first)) last = part;
    if (!part.empty() || slash == 0) first = false;
    start = slash + 1;
  }
  const bool ordinary = !last.empty() && last != "." && last != "..";
  return utf8::sanitize(ordinary ? last : whole);
}

}  // namespace proto

VORO_CODEC(proto::SessionInfo);
