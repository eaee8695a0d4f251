// core/device/crash/crash.cpp: iOS .ips reports and Android fatal exceptions.
#include "core/device/crash/crash.h"

#include <nlohmann/json.hpp>

#include "core/proto/text.h"

namespace device::crash {
namespace {

using Json = nlohmann::ordered_json;

// Null for a non-object as well as for a missing key, so callers can probe input of any shape. The
// pointer leads into the parsed document and is valid only while that lives.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_at(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Negative numbers, fractions and non-numbers count as absent, so a result can be compared with a
// size without a sign check.
std::optional<std::uint64_t> index_at(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// A symbol "View.load(_:) + 24" becomes "View.load". Without a symbol the line is the image's name
// and the decimal offset, as in "UIKitCore + 4096".
std::string ips_frame_line(const Json& frame, const std::vector<std::string>& images) {
  std::string line;
  if (const std::string* symbol = string_at(frame, "symbol")) {
    std::string_view s = *symbol;
    if (const std::size_t plus = s.find(" + "); plus != std::string_view::npos) s = s.substr(0, plus);
    // A parenthesis at the very start is left alone, since cutting there would leave an empty
    // name.
    if (const std::size_t paren = s.find('('); paren != std::string_view::npos && paren > 0) s = s.substr(0, paren);
    line = proto::truncate(proto::trim(s), 70);
  } else {
    const std::uint64_t index = index_at(frame, "imageIndex").value_or(0);
    line = index < images.size() ? images[index] : "?";
    line += " + " + std::to_string(index_at(frame, "imageOffset").value_or(0));
  }
  const std::string* file = string_at(frame, "sourceFile");
  const std::optional<std::uint64_t> at = index_at(frame, "sourceLine");
  if (file && at) {
    const std::size_t slash = file->rfind('/');
    line += " · " + (slash == std::string::npos ? *file : file->substr(slash + 1)) + ":" + std::to_string(*at);
  }
  return line;
}

// "com.example.MainActivity.onCreate(MainActivity.java:42)" becomes "MainActivity.onCreate ·
// MainActivity.java:42": the last two dotted parts, then the location. A location without a colon,
// such as "Native Method", is left out.
std::string java_frame_line(std::string_view text) {
  const std::size_t paren = text.find('(');
  if (paren == std::string_view::npos) return std::string(text);
  std::string_view method = text.substr(0, paren);
  std::string_view location = text.substr(paren + 1);
  while (location.ends_with(')')) location.remove_suffix(1);
  // The check for last > 0 keeps last - 1 from wrapping round to the largest size.
  if (const std::size_t last = method.rfind('.'); last != std::string_view::npos && last > 0) {
    if (const std::size_t before = method.rfind('.', last - 1); before != std::string_view::npos) {
      method = method.substr(before + 1);
    }
  }
  std::string line(method);
  if (location.find(':') != std::string_view::npos) {
    line += " · ";
    line += location;
  }
  return line;
}

// The lines of `text`: split at "\n", one "\r" before it dropped.
template <class Fn>
void each_line(std::string_view text, Fn&& fn) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    // Text that ends in "\n" gives no extra empty line, while empty lines in the middle are passed
    // on.
    if (last && line.empty()) break;
    if (!fn(line)) return;
    if (last) break;
    at = end + 1;
  }
}

}  // namespace

// Needs a line break after the header, a body that parses and a thread to show; otherwise there is
// no report. A missing exception, reason or frame list only makes the report poorer.
std::optional<CrashReport> parse_crash_report(std::string_view text) {
  const std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) return std::nullopt;
  const std::string_view rest = proto::trim(text.substr(feed + 1));
  // The final false turns exceptions off, so bad JSON comes back as a discarded value instead of
  // throwing.
  Json body = Json::parse(rest.begin(), rest.end(), nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  CrashReport report;
  const Json* exception = member(body, "exception");
  const std::string* type = exception ? string_at(*exception, "type") : nullptr;
  const std::string* signal = exception ? string_at(*exception, "signal") : nullptr;
  if (type && signal) {
    report.kind = *type + " (" + *signal + ")";
  } else if (type) {
    // A signal without a type is not used; the kind then comes from the termination's indicator,
    // or is plain "crashed".
    report.kind = *type;
  } else {
    const Json* termination = member(body, "termination");
    const std::string* indicator = termination ? string_at(*termination, "indicator") : nullptr;
    report.kind = indicator ? *indicator : "crashed";
  }
  if (const Json* asi = member(body, "asi"); asi && asi->is_object()) {
    // The ordered JSON type keeps the file's order, so the reason is the first string that isn't
    // blank as the report lists them.
    for (const auto& [name, value] : asi->items()) {
      if (report.reason) break;
      if (!value.is_array()) continue;
      for (const Json& e : value) {
        if (!e.is_string()) continue;
        const std::string_view t = proto::trim(e.get_ref<const std::string&>());
        if (t.empty()) continue;
        report.reason = std::string(t);
        break;
      }
    }
  }
  std::vector<std::string> images;
  if (const Json* used = member(body, "usedImages"); used && used->is_array()) {
    for (const Json& image : *used) {
      const std::string* name = string_at(image, "name");
      // An image without a name still takes a slot, because frames refer to images by position.
      images.push_back(name ? *name : "?");
    }
  }
  const std::uint64_t faulting = index_at(body, "faultingThread").value_or(0);
  const Json* threads = member(body, "threads");
  if (!threads || !threads->is_array()) return std::nullopt;
  const Json* thread = nullptr;
  // The index decides first; the "triggered" flags are searched only when it is past the end, as 7
  // would be with five threads.
  if (faulting < threads->size()) {
    thread = &(*threads)[faulting];
  } else {
    for (const Json& t : *threads) {
      const Json* triggered = member(t, "triggered");
      if (triggered && triggered->is_boolean() && triggered->get<bool>()) {
        thread = &t;
        break;
      }
    }
  }
  if (!thread) return std::nullopt;
  if (const Json* frames = member(*thread, "frames"); frames && frames->is_array()) {
    for (const Json& frame : *frames) {
      if (report.frames.size() == kMaxFrames) break;
      report.frames.push_back(ips_frame_line(frame, images));
    }
  }
  return report;
}

// The fifth word must be a single byte, the level, before anything is cut. The time's colons are
// no obstacle, since no blank follows them.
std::string_view strip_logcat_prefix(std::string_view line) {
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return line;
  const std::vector<std::string_view> words = proto::split_on_space(line);
  if (words.size() < 5 || words[4].size() != 1) return line;
  return line.substr(colon + 2);
}

std::optional<CrashReport> parse_android_crash(std::string_view log) {
  const std::size_t at = log.rfind("FATAL EXCEPTION");
  if (at == std::string_view::npos) return std::nullopt;
  std::optional<CrashReport> report;
  bool first = true;
  each_line(log.substr(at), [&](std::string_view raw) {
    // The cut begins in the middle of the header line, so the first piece is the rest of that line
    // and holds no exception.
    if (first) {
      first = false;
      return true;
    }
    const std::string_view line = proto::trim(strip_logcat_prefix(raw));
    if (!report) {
      // The first line that is neither blank nor "Process:" names the exception.
      // "java.lang.IllegalStateException: boom" splits into the kind before ": " and the reason
      // after it.
      if (line.empty() || line.starts_with("Process:")) return true;
      report.emplace();
      if (const std::size_t colon = line.find(": "); colon != std::string_view::npos) {
        report->kind = std::string(line.substr(0, colon));
        report->reason = std::string(line.substr(colon + 2));
      } else {
        report->kind = std::string(line);
      }
      return true;
    }
    // Lines that aren't frames, such as "Caused by:", are passed over without ending the block, so
    // frames of a later cause can fill the remaining places.
    if (line.starts_with("at ")) report->frames.push_back(java_frame_line(line.substr(3)));
    // Returning false stops each_line once the limit is reached.
    return report->frames.size() < kMaxFrames;
  });
  return report;
}

std::string render_crash(const CrashReport& report) {
  std::string out = "crashed 1× · " + report.kind;
  if (report.reason) out += "\n  " + proto::truncate(*report.reason, 200);
  for (const std::string& frame : report.frames) out += "\n  " + frame;
  return out;
}

// "EXC_CRASH (SIGABRT)" with a frame "View.load · View.swift:42" gives "EXC_CRASH at
// View.swift:42".
std::string crash_headline(const CrashReport& report) {
  const std::vector<std::string_view> words = proto::split_on_space(report.kind);
  std::string out = words.empty() ? report.kind : std::string(words.front());
  for (const std::string& frame : report.frames) {
    const std::size_t dot = frame.find(" · ");
    // Frames without a location are skipped, so the place named may belong to a caller further out
    // than the innermost frame.
    if (dot == std::string::npos) continue;
    // The separator's length is taken in bytes, as its middle dot is longer than one byte in
    // UTF-8.
    out += " at " + frame.substr(dot + std::string_view(" · ").size());
    break;
  }
  return out;
}

}  // namespace device::crash
