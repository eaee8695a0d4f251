#include "core/look/look.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/attach/attach.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/text.h"

namespace look {
namespace {

using Json = nlohmann::ordered_json;

// Each reader leaves `out` as it is for an absent key or null and answers
// false for a value of the wrong type.
bool text(const Json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool optional_text(const Json& o, const char* key, std::optional<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool number(const Json& o, const char* key, double& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

std::optional<Frame> frame(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto path = v.find("path");
  auto at = v.find("at");
  if (path == v.end() || !path->is_string() || at == v.end() || !at->is_number()) return std::nullopt;
  Frame f{path->get<std::string>(), at->get<double>(), {}};
  if (!text(v, "said", f.said)) return std::nullopt;
  return f;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::optional<Report> Report::parse(std::string_view line) {
  Result<Json> parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& o = *parsed;
  auto t = o.find("t");
  if (t == o.end() || !t->is_string() || t->get<std::string>() != "report") return std::nullopt;
  Report r;
  std::optional<std::string> video;
  if (!text(o, "title", r.title) || !optional_text(o, "expected", r.expected) ||
      !optional_text(o, "actual", r.actual) || !text(o, "transcript", r.transcript) ||
      !optional_text(o, "video", video) || !number(o, "duration", r.duration))
    return std::nullopt;
  if (auto steps = o.find("steps"); steps != o.end() && !steps->is_null()) {
    if (!steps->is_array()) return std::nullopt;
    for (const Json& step : *steps) {
      if (!step.is_string()) return std::nullopt;
      r.steps.push_back(step.get<std::string>());
    }
  }
  if (auto frames = o.find("frames"); frames != o.end() && !frames->is_null()) {
    if (!frames->is_array()) return std::nullopt;
    for (const Json& v : *frames) {
      std::optional<Frame> f = frame(v);
      if (!f) return std::nullopt;
      r.frames.push_back(std::move(*f));
    }
  }
  if (video) r.video = std::filesystem::path(*video);
  return r;
}

std::string Report::headline() const {
  if (std::string_view t = proto::trim(title); !t.empty()) return proto::truncate(t, 60);
  if (std::string spoken = proto::first_line(transcript, 60); !spoken.empty()) return spoken;
  return i18n::translate("Recording without speech");
}

std::string clock(double seconds) {
  if (std::isnan(seconds) || seconds < 0) seconds = 0;
  const double whole = std::round(seconds);  // halves away from zero
  const auto total = whole >= 1e18 ? std::uint64_t(1e18) : static_cast<std::uint64_t>(whole);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(total / 60),
                static_cast<unsigned long long>(total % 60));
  return buf;
}

std::string Report::prompt(proto::AgentKind kind, std::string_view closing) const {
  std::vector<std::string> lines;
  if (std::string_view t = proto::trim(title); !t.empty()) {
    lines.push_back("Look at this: " + std::string(t));
  } else {
    lines.emplace_back("Look at this (I recorded the screen while talking):");
  }
  std::vector<std::string_view> kept;
  for (const std::string& step : steps) {
    if (std::string_view s = proto::trim(step); !s.empty()) kept.push_back(s);
  }
  if (!kept.empty()) {
    lines.emplace_back("");
    lines.emplace_back("Steps:");
    for (std::size_t i = 0; i < kept.size(); ++i) lines.push_back(std::to_string(i + 1) + ". " + std::string(kept[i]));
  }
  const std::string_view want = expected ? proto::trim(*expected) : std::string_view();
  const std::string_view got = actual ? proto::trim(*actual) : std::string_view();
  if (!want.empty() || !got.empty()) {
    lines.emplace_back("");
    if (!want.empty()) lines.push_back("Expected: " + std::string(want));
    if (!got.empty()) lines.push_back("Got: " + std::string(got));
  }
  if (!frames.empty()) {
    lines.emplace_back("");
    lines.emplace_back("Key frames (open the images):");
    for (const Frame& f : frames) {
      const std::string ref = attach::reference(kind, f.path);
      if (std::string_view said_now = proto::trim(f.said); !said_now.empty()) {
        lines.push_back("- " + clock(f.at) + " \"" + proto::truncate(said_now, 140) + "\": " + ref);
      } else {
        lines.push_back("- " + clock(f.at) + ": " + ref);
      }
    }
  }
  if (video) {
    lines.emplace_back("");
    lines.push_back("Recording video (" + clock(duration) + "): " + attach::reference(kind, *video));
  }
  if (std::string_view said_all = proto::trim(transcript); !said_all.empty()) {
    lines.emplace_back("");
    lines.push_back("What I said: \"" + proto::truncate(said_all, 2000) + "\"");
  }
  if (std::string_view end = proto::trim(closing); !end.empty()) {
    lines.emplace_back("");
    lines.emplace_back(end);
  }
  return join(lines);
}

}  // namespace look
