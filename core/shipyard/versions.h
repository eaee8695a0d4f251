// core/shipyard/versions.h: version numbers and release notes as the agent
// CLIs and their vendors print or publish them: finding a version in a
// tool's output, telling a plain version from anything else a user may type,
// ordering two versions, and reading three kinds of changelog into Change
// records. Pure text functions; nothing fails, what is not found is none or
// an empty list, and no text is cut inside a UTF-8 sequence.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/installer.h"

namespace shipyard {

// The first word of `text` that, trimmed of quotes, brackets and , : ; and
// without its leading "v"s, starts with a digit, holds a "." and is made of
// letters, digits, ".", "-" and "+" ("codex-cli 0.46.0" gives 0.46.0).
std::optional<std::string> version_in(std::string_view text);
// The version at the start of `text` ("2.0.14 (Claude Code)" gives 2.0.14).
std::optional<std::string> leading_version(std::string_view text);
// Whether all of `text` is one version with no empty part ("1.2.3-beta" is).
bool is_plain_version(std::string_view text);
// Orders versions part by part (1.10 after 1.9, 1.2 equal to 1.2.0); at equal
// numbers one without a suffix is newer, suffixes compare byte by byte.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);
// Whether `a` is newer than `b`.
bool is_newer(std::string_view a, std::string_view b);

// One release-note line as plain text of at most 240 characters: no bold
// marks or back-quotes, links as their text, a final credit cut.
std::string clean_note(std::string_view line);
// A markdown changelog: "## " headings with a version, "- " or "* " bullets.
std::vector<Change> changes_from_markdown(std::string_view text);
// A plain-text changelog: "1.2.3:" headings and "· " items.
std::vector<Change> changes_from_colon_list(std::string_view text);
// A JSON list of releases (tag_name, body, draft, prerelease); `prefix` is
// taken off the tags ("rust-v").
std::vector<Change> changes_from_releases(std::string_view json, std::string_view prefix);
// The version an update-status file names in its "message"; the installed
// one when the message says it is the latest.
std::optional<std::string> version_from_status(std::string_view json, const std::optional<std::string>& installed);

}  // namespace shipyard
