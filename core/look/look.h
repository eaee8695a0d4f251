// core/look/look.h: the result of a screen look (the user recorded the
// screen while talking), as the desktop helper reports it in its "report"
// line: the record, its one-line headline, the minutes-and-seconds clock
// and the task text sent to an agent. Pure functions; a line that is not a
// report gives none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/session_parts.h"

namespace look {

struct Frame {
  std::filesystem::path path;  // image file of the key frame
  double at = 0;               // seconds from the start of the recording
  std::string said;            // what the user was saying then
};

struct Report {
  std::string title;
  std::vector<std::string> steps;
  std::optional<std::string> expected;
  std::optional<std::string> actual;
  std::string transcript;
  std::vector<Frame> frames;
  std::optional<std::filesystem::path> video;
  double duration = 0;  // seconds

  // One output line: a JSON object whose "t" is "report". None for anything
  // else or for a value of the wrong type anywhere (a frame needs "path"
  // and "at").
  static std::optional<Report> parse(std::string_view line);

  // The title, else the first spoken line, cut to 60 characters; else
  // "Recording without speech" in the user's language.
  std::string headline() const;

  // The English task text for an agent of `kind`, files referred to as that
  // kind reads them, `closing` (the front app's context block) last.
  std::string prompt(proto::AgentKind kind, std::string_view closing) const;
};

// Seconds as "m:ss", rounded half away from zero; negative and not-a-number
// values count as 0, minutes have no limit ("60:00" for an hour).
std::string clock(double seconds);

}  // namespace look
