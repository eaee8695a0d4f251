/*
 * Turns a session's recording and its list of moments into a replay page, and the moments alone
 * into Markdown. For the page, export_page reads the recording, read_recording splits it into
 * header and events, mark_of turns moments into timeline marks while adding up the totals, and
 * fill_template puts the results into the template. Values are escaped before they reach the
 * template: escape_html for text, script_json for data. The Markdown path goes through the moments
 * once, in the order given, and needs no recording.
 */
#include "cli/daemon/session/export.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/slug.h"
#include "core/times.h"
#include "core/versioned.h"

namespace record {

// The page's template, with {{NAME}} placeholders (export_page.cpp).
extern const char* const kPageTemplate;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using i18n::tr;

std::string trimmed(std::string_view text) { return std::string(proto::trim(text)); }

// Splits at each line feed and keeps empty lines: "a\n" gives "a" and "". Empty text still gives
// one empty line, which is why read_recording may call front() without a check.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// One line for a reply: emphasis marks removed, lines joined with ". ".
// proto::preview keeps the first readable line alone and drops list and code
// marks, which would lose the later sentences of a reply.
std::string preview(std::string_view text, std::size_t n) {
  std::string plain(text);
  // The search restarts at the front after each removal, so a pair formed by joining the text
  // around a removed mark goes too. Single * and _ stay.
  for (const char* mark : {"**", "__"}) {
    for (std::size_t at; (at = plain.find(mark)) != std::string::npos;) plain.erase(at, 2);
  }
  // Blank lines add no separator: "**Done**", an empty line and "Tests pass" become "Done. Tests
  // pass".
  std::string joined;
  for (const std::string& line : lines_of(plain)) {
    std::string_view t = proto::trim(line);
    if (t.empty()) continue;
    if (!joined.empty()) joined += ". ";
    joined += t;
  }
  return proto::truncate(joined, n);
}

using proto::escape_html;

// The defaults stand wherever the header gives no usable value, so a recording with a broken first
// line still replays at 120 by 36.
struct Recording {
  unsigned cols = 120, rows = 36;
  double start = 0;  // unix seconds
  std::vector<Json> events;
  std::uint64_t duration_ms = 0;
};

// The first line is the header and each later line one JSON event. Parsing is told not to throw: a
// bad header fails the is_object test, and a line that is empty or cut short comes back discarded
// and is left out.
Recording read_recording(const std::string& text) {
  Recording r;
  std::vector<std::string> lines = lines_of(text);
  Json header = Json::parse(lines.front(), nullptr, false);
  if (header.is_object()) {
    if (auto w = header.find("width"); w != header.end() && w->is_number_unsigned()) r.cols = w->get<unsigned>();
    if (auto h = header.find("height"); h != header.end() && h->is_number_unsigned()) r.rows = h->get<unsigned>();
    if (auto t = header.find("timestamp"); t != header.end() && t->is_number()) r.start = t->get<double>();
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Json event = Json::parse(line, nullptr, false);
    if (!event.is_discarded()) r.events.push_back(std::move(event));
  }
  // The length is the time of the last event kept, its first element in seconds: 12.5 gives 12500
  // ms. A last event of another shape, or a negative time, gives 0.
  if (!r.events.empty() && r.events.back().is_array() && !r.events.back().empty() &&
      r.events.back()[0].is_number()) {
    double ms = r.events.back()[0].get<double>() * 1000.0;
    r.duration_ms = ms > 0 && std::isfinite(ms) ? static_cast<std::uint64_t>(ms) : 0;
  }
  return r;
}

std::string changes_text(const Moment& m) {
  std::string what = m.restore ? tr("Restored %{n} file(s)", {{"n", m.files}}) : tr("Changed %{n} file(s)", {{"n", m.files}});
  return what + " · +" + std::to_string(m.added) + " \u2212" + std::to_string(m.removed);
}

// Escapes both parts itself, so callers pass plain text and the result goes into the page as it
// is.
std::string stat_box(const std::string& value, const std::string& label) {
  return "<div><b>" + escape_html(value) + "</b><span>" + escape_html(label) + "</span></div>";
}

// Fills each {{NAME}} of the template once, in one pass, so that a value
// holding a placeholder's name is never filled in turn.
std::string fill_template(std::string_view tpl, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  std::size_t at = 0;
  while (at < tpl.size()) {
    std::size_t open = tpl.find("{{", at);
    // An opening mark without a closing one ends the loop, and the rest of the template is copied
    // unchanged below.
    if (open == std::string_view::npos) break;
    std::size_t close = tpl.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view name = tpl.substr(open + 2, close - open - 2);
    out.append(tpl.substr(at, open - at));
    bool filled = false;
    for (const auto& [key, value] : values) {
      if (key == name) {
        out += value;
        filled = true;
        break;
      }
    }
    // A name with no value stays in the page with its braces, which makes a missing entry visible.
    if (!filled) out.append(tpl.substr(open, close + 2 - open));
    at = close + 2;
  }
  out.append(tpl.substr(at));
  return out;
}

std::string local_stamp(std::uint64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d-%H%M", &tm);
  return buf;
}

// Each piece ends in a line feed and the next begins with one, which leaves the blank line
// Markdown needs between blocks.
void blank_then(std::string& out, const std::string& piece) { out += "\n" + piece + "\n"; }

}  // namespace

std::optional<Mark> mark_of(const Moment& m, double start, Totals& totals) {
  Mark mark;
  // Unix milliseconds become seconds into the recording: 1700000012500 with a start of 1700000000
  // gives 12.5. A moment from before the start is placed at 0.
  double t = static_cast<double>(m.at) / 1000.0 - start;
  mark.t = std::isfinite(t) ? std::max(t, 0.0) : t;
  mark.clock = times::clock(m.at);
  switch (m.kind) {
    case Moment::Kind::Prompt: mark.kind = "prompt"; mark.text = proto::first_line(m.text, 140); break;
    case Moment::Kind::Tool: mark.kind = "tool"; mark.text = m.tool + " " + proto::first_line(m.text, 100); break;
    case Moment::Kind::NeedsInput: mark.kind = "ask"; mark.text = proto::first_line(m.text, 140); break;
    case Moment::Kind::TurnDone:
      mark.kind = "done";
      // A reply keeps its later lines through preview, while prompts, tool details and errors show
      // their first line only.
      mark.text = m.message ? preview(*m.message, 140) : tr("Finished the turn");
      break;
    case Moment::Kind::Error: mark.kind = "error"; mark.text = proto::first_line(m.text, 140); break;
    case Moment::Kind::Changes:
      mark.kind = "changes";
      mark.text = changes_text(m);
      if (!m.restore) {
        totals.files += m.files;
        totals.added += m.added;
        totals.removed += m.removed;
      }
      break;
    case Moment::Kind::Asked:
      mark.kind = "ask";
      mark.text = proto::first_line(m.text, 100) + " → " + proto::first_line(m.answer, 60);
      break;
    case Moment::Kind::Other: return std::nullopt;
  }
  return mark;
}

std::string script_json(const std::vector<Json>& values) {
  std::string text;
  try {
    // Invalid UTF-8, which terminal output can hold, is replaced instead of throwing. Other
    // non-ASCII characters are written raw, so the two line separators have to be escaped below.
    text = Json(values).dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception&) {
    return "null";
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In JSON this pair can occur only inside a string, where \/ still means /, so the data is
    // unchanged but can't close the script element early.
    if (text.compare(i, 2, "</") == 0) {
      out += "<\\/";
      // Each separator is three bytes in UTF-8, so two are skipped here and the loop skips the
      // third.
      ++i;
    } else if (text.compare(i, 3, "\u2028") == 0 || text.compare(i, 3, "\u2029") == 0) {
      out += text.compare(i, 3, "\u2028") == 0 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string export_html(const SessionView& s, const std::string& recording, const std::vector<Moment>& moments) {
  Recording rec = read_recording(recording);
  Totals totals;
  std::vector<Json> marks;
  // Has to run before the stat boxes are built, since mark_of fills the totals they show.
  for (const Moment& m : moments) {
    std::optional<Mark> mark = mark_of(m, rec.start, totals);
    if (!mark) continue;
    // JSON has no infinity or NaN, so a time that is not finite is written as null.
    Json t = std::isfinite(mark->t) ? Json(mark->t) : Json(nullptr);
    marks.push_back(Json{{"t", t}, {"kind", mark->kind}, {"text", mark->text}, {"clock", mark->clock}});
  }
  std::uint64_t start_ms = rec.start > 0 ? static_cast<std::uint64_t>(rec.start * 1000.0) : 0;
  std::string subtitle = s.agent_label + " · " + paths::tildify(s.project) + " · " + times::clock(start_ms);
  std::string task = s.prompt ? "<p class=\"task\">" + escape_html(*s.prompt) + "</p>" : "";
  std::string stats = stat_box(times::duration_short(rec.duration_ms), tr("recording")) +
                      stat_box(std::to_string(s.turns), tr("turns")) +
                      stat_box(std::to_string(s.tool_calls), tr("tools")) +
                      stat_box("+" + std::to_string(totals.added) + " \u2212" + std::to_string(totals.removed),
                               tr("%{n} file(s)", {{"n", totals.files}}));
  // TASK and STATS are finished HTML whose text was escaped above; escaping them again would show
  // their tags as text.
  return fill_template(kPageTemplate,
                       {{"LANG", std::string(i18n::code(i18n::current()))},
                        {"TITLE", escape_html(s.display_name)},
                        {"SUBTITLE", escape_html(subtitle)},
                        {"TASK", task},
                        {"STATS", stats},
                        {"SPACE", escape_html(tr("space"))},
                        {"SKIP", escape_html(tr("skip silences"))},
                        {"FOOTER", escape_html(tr("Recorded with Voro: coding agents that keep working when you close the app."))},
                        {"COLS", std::to_string(rec.cols)},
                        {"ROWS", std::to_string(rec.rows)},
                        {"EVENTS", script_json(rec.events)},
                        {"MARKS", script_json(marks)}});
}

Status export_page(const SessionView& s, const std::vector<Moment>& moments, const fs::path& out) {
  fs::path cast = paths::session_dir(s.id) / "session.cast";
  Result<std::optional<std::string>> recording = versioned::read_bytes(cast);
  // A read that succeeds without content to give is reported with the system's "no such file"
  // text; a failed read gives its own error.
  if (!recording || !*recording) {
    return Error(tr("this agent has no recording (%{e})",
                    {{"e", recording ? std::string(std::strerror(ENOENT)) : recording.error().text()}}));
  }
  // The page is complete before `out` is opened, because opening empties an existing file. A
  // missing recording therefore leaves an earlier export untouched.
  std::string page = export_html(s, **recording, moments);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) return Error(std::strerror(errno));
  file << page;
  // Closed before the check because buffered bytes may reach the disk only now, and a full disk
  // would otherwise go unreported.
  file.close();
  if (!file) return Error(std::strerror(errno));
  return {};
}

fs::path default_export_path(const SessionView& s) {
  fs::path downloads = paths::home_dir() / "Downloads";
  std::error_code ec;
  // With the error code given, a folder that is missing or can't be examined counts as false
  // instead of throwing, and the home folder is used.
  fs::path folder = fs::is_directory(downloads, ec) ? downloads : paths::home_dir();
  return folder / (text::slug(s.display_name) + "-" + local_stamp(times::now_ms()) + ".html");
}

std::string export_markdown(const SessionView& s, const std::vector<Moment>& moments) {
  std::string out = "# " + s.display_name + "\n";
  std::string project = s.project.filename().string();
  // A path ending in a slash has an empty filename: /src/app/ gives "", and its parent /src/app
  // gives "app".
  if (project.empty()) project = s.project.parent_path().filename().string();
  std::string summary = s.agent_label + " · " + project;
  if (s.branch) summary += " · " + tr("branch %{name}", {{"name", "`" + *s.branch + "`"}});
  summary += " · " + times::full_date(s.created_at);
  blank_then(out, "_" + summary + "_");
  // Counts the tool calls since the last prompt; they appear as one number at the end of the turn,
  // not one by one.
  std::uint32_t tools = 0;
  for (const Moment& m : moments) {
    switch (m.kind) {
      case Moment::Kind::Prompt:
        blank_then(out, "## " + tr("You"));
        blank_then(out, trimmed(m.text));
        tools = 0;
        break;
      case Moment::Kind::Tool: ++tools; break;
      case Moment::Kind::TurnDone: {
        blank_then(out, "## " + s.agent_label);
        // A turn without a message still gets its heading and tool count.
        std::string message = trimmed(m.message.value_or(""));
        if (!message.empty()) blank_then(out, message);
        if (tools > 0) {
          blank_then(out, "_" + (tools == 1 ? tr("1 tool used") : tr("%{n} tools used", {{"n", tools}})) + "_");
        }
        break;
      }
      case Moment::Kind::Error: blank_then(out, "> ⚠️ " + trimmed(m.text)); break;
      case Moment::Kind::Changes:
        // Restores are left out here, though the page's timeline shows them.
        if (m.restore) break;
        blank_then(out, "_" + tr("Changed %{what}", {{"what", m.files == 1 ? tr("1 file") : tr("%{n} files", {{"n", m.files}})}}) +
                            " (+" + std::to_string(m.added) + " \u2212" + std::to_string(m.removed) + ")_");
        break;
      case Moment::Kind::Asked:
        // Only questions put to the user belong to this conversation; those with a named receiver
        // are skipped.
        if (m.to && !m.to->empty()) break;
        blank_then(out, "> **" + tr("Asked:") + "** " + trimmed(m.text));
        // Added without blank_then, as a blank line would split question and answer into two
        // quotes.
        out += "> **" + tr("Answer:") + "** " + trimmed(m.answer) + "\n";
        break;
      // NeedsInput and Other leave no trace in the Markdown.
      default: break;
    }
  }
  return out;
}

}  // namespace record
