/*
 * Turns a day's activity of the sessions into one self-contained HTML page, and names the default
 * place to save it. day_summaries boils each session's entries down to counts, prompts and a last
 * answer; day_report groups these summaries by project, adds up the totals and fills the marks of
 * a fixed template. The summaries point back into the caller's SessionDay list, so that list must
 * stay in place while they are in use. Texts from sessions are escaped at the point where they are
 * joined to markup, while the pieces built here go in as they are. Wording follows the language in
 * force on the calling thread.
 */
#include "cli/daemon/report/report.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <system_error>

#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/session_parts.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace report {
namespace {

using proto::ActivityKind;

// Splits at white space and joins the words with single spaces, so a gap of several leaves no
// trace: "fix   the bug" becomes "fix the bug". Leading and trailing space goes too, as empty
// words are passed over.
std::string collapsed(std::string_view text) {
  std::string out;
  for (std::string_view word : proto::split_on_space(text)) {
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The answer without its code blocks, each other line as its preview.
std::optional<std::string> cleaned_answer(std::string_view answer) {
  std::string kept;
  bool in_code = false;
  std::size_t start = 0;
  // The bound includes answer.size(), where substr still gives an empty last line; size() + 1
  // marks the end. For "a\nb" (size 3) start goes 0, 2, 4 and the loop stops.
  while (start <= answer.size()) {
    const std::size_t nl = answer.find('\n', start);
    std::string_view line = answer.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? answer.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trimmed first, so an indented fence counts, and a language name after the backticks does not
    // matter. Each fence flips the state and is itself dropped; with a fence left open, the rest
    // of the answer is left out.
    if (proto::trim(line).starts_with("```")) {
      in_code = !in_code;
      continue;
    }
    if (in_code) continue;
    std::string shown = proto::preview(line, 300);
    if (shown.empty()) continue;
    if (!kept.empty()) kept += '\n';
    kept += shown;
  }
  // The limit above holds for one line, this one for the whole: two kept lines of 200 characters
  // pass the first and are cut here. An answer that was all code ends up empty and gives no value,
  // so the page shows no heading for it.
  std::string out = proto::truncate(kept, 300);
  if (out.empty()) return std::nullopt;
  return out;
}

// Gives the translated word without the number, which callers put in front themselves. Zero takes
// the plural, as in "0 turns completed".
std::string one_or_many(std::uint64_t n, std::string_view one, std::string_view many) {
  return i18n::tr(n == 1 ? one : many);
}

// The marks in double braces are filled by day_report. TITLE stands twice, in the head and in the
// heading, so it needs replace_all; BODY must stay in the text exactly once, because its position
// is looked up without a check.
constexpr std::string_view kTemplate =
    "<!doctype html>\n"
    "<html lang=\"{{LANG}}\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>{{TITLE}}</title>\n"
    "<style>\n"
    ":root{--bg:#17171b;--panel:#1f1f24;--line:rgba(255,255,255,.08);--text:rgba(255,255,255,.92);"
    "--dim:rgba(235,235,245,.6);--faint:rgba(235,235,245,.38);--green:#30D158;--red:#FF453A}\n"
    "*{box-sizing:border-box}\n"
    "body{margin:0;background:var(--bg);color:var(--text);"
    "font:14px/1.45 -apple-system,BlinkMacSystemFont,\"SF Pro Text\",system-ui,sans-serif}\n"
    "main{max-width:920px;margin:0 auto;padding:32px 20px 48px}\n"
    "h1{margin:0;font-size:26px;letter-spacing:-.01em}\n"
    ".sub{color:var(--dim);margin-top:4px}\n"
    ".stats{display:grid;grid-template-columns:repeat(auto-fit,minmax(150px,1fr));gap:10px;margin:20px 0 6px}\n"
    ".stats div{background:var(--panel);border:1px solid var(--line);border-radius:12px;padding:10px 14px}\n"
    ".stats b{display:block;font-size:17px}\n"
    ".stats span{color:var(--faint);font-size:11.5px}\n"
    "h2{margin:28px 0 10px;font-size:13px;font-weight:600;color:var(--dim);"
    "font-family:ui-monospace,\"SF Mono\",Menlo,monospace}\n"
    "article{background:var(--panel);border:1px solid var(--line);border-radius:14px;padding:14px 16px;"
    "margin-bottom:10px}\n"
    ".top{display:flex;align-items:baseline;gap:10px;flex-wrap:wrap}\n"
    "h3{margin:0;font-size:16px}\n"
    ".who{color:var(--faint);font-size:12.5px}\n"
    ".nums{display:flex;flex-wrap:wrap;gap:6px;margin-top:8px}\n"
    ".nums span{color:var(--dim);font-size:12px;border:1px solid var(--line);border-radius:999px;padding:2px 9px}\n"
    "em{font-style:normal}\n"
    ".add{color:var(--green)}\n"
    ".del{color:var(--red)}\n"
    "h4{margin:14px 0 4px;color:var(--faint);font-size:11px;font-weight:600;letter-spacing:.06em;"
    "text-transform:uppercase}\n"
    "ol{margin:0;padding-left:20px}\n"
    "li{margin:2px 0}\n"
    ".answer{margin:0;color:var(--dim);white-space:pre-line}\n"
    ".empty{color:var(--dim);margin-top:28px}\n"
    "footer{margin-top:28px;color:var(--faint);font-size:12px}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<main>\n"
    "<header>\n"
    "<h1>{{TITLE}}</h1>\n"
    "<div class=\"sub\">{{SUBTITLE}}</div>\n"
    "</header>\n"
    "<div class=\"stats\">{{STATS}}</div>\n"
    "{{BODY}}<footer>{{FOOTER}}</footer>\n"
    "</main>\n"
    "</body>\n"
    "</html>\n";

// The search goes on behind the text just put in, so a value that contains its own mark is not
// expanded again and the loop ends.
void replace_all(std::string& page, std::string_view mark, std::string_view with) {
  for (std::size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + with.size())) {
    page.replace(at, mark.size(), with);
  }
}

// Both parts go in as HTML without escaping: callers pass numbers, durations and translated
// labels, not text from a session.
std::string card(const std::string& value, const std::string& label) {
  return "<div><b>" + value + "</b><span>" + label + "</span></div>";
}

void write_article(std::string& out, const DaySummary& s) {
  using proto::escape_html;
  const proto::SessionInfo& info = s.session->info;
  out += "<article>\n<div class=\"top\"><h3>" + escape_html(info.display_name()) + "</h3><span class=\"who\">" +
         escape_html(proto::label(info.agent.kind)) + "</span></div>\n";
  // Chips are pieces of HTML, since the one for files carries its own colour markup; a session's
  // own text would have to be escaped before it joined them.
  std::vector<std::string> chips;
  // Less than a full second gets no chip: 999 ms shows nothing, 1000 ms does.
  if (s.working_ms >= 1000) chips.push_back(i18n::tr("%{d} working", {{"d", times::duration_short(s.working_ms)}}));
  if (s.tool_calls > 0) chips.push_back(std::to_string(s.tool_calls) + " " + one_or_many(s.tool_calls, "tool", "tools"));
  // The line counts hang on the file count, so with no files they are not shown either.
  if (s.files > 0) {
    chips.push_back(std::to_string(s.files) + " " + one_or_many(s.files, "file changed", "files changed") +
                    " · <em class=\"add\">+" + std::to_string(s.added) + "</em> <em class=\"del\">−" +
                    std::to_string(s.removed) + "</em>");
  }
  if (!chips.empty()) {
    out += "<div class=\"nums\"><span>";
    // The separator closes one span and opens the next, while the first opening and the last
    // closing come from the lines around the loop. An empty list would leave an empty span, hence
    // the check before it.
    for (std::size_t i = 0; i < chips.size(); ++i) out += (i == 0 ? "" : "</span><span>") + chips[i];
    out += "</span></div>\n";
  }
  if (!s.requests.empty()) {
    out += "<h4>" + i18n::tr("Requests") + "</h4>\n<ol>\n";
    for (const std::string& r : s.requests) out += "<li>" + escape_html(r) + "</li>\n";
    out += "</ol>\n";
  }
  if (s.last_answer) {
    // The style of this paragraph keeps line breaks, so the newlines that cleaned_answer puts
    // between lines show without further markup.
    out += "<h4>" + i18n::tr("Last answer") + "</h4>\n<p class=\"answer\">" + escape_html(*s.last_answer) + "</p>\n";
  }
  if (!s.showed.empty()) {
    out += "<h4>" + i18n::tr("Showed") + "</h4>\n<ul>\n";
    for (const std::string& t : s.showed) out += "<li>" + escape_html(t) + "</li>\n";
    out += "</ul>\n";
  }
  out += "</article>\n";
}

// Pads to two digits for the file name: 7 gives "07", 12 stays "12".
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

// Gives one summary for each day, in the same order, even when it has no entries. Each keeps a
// pointer to its SessionDay, so the vector passed in must outlive the result and not be resized
// meanwhile.
std::vector<DaySummary> day_summaries(const std::vector<SessionDay>& days) {
  std::vector<DaySummary> out;
  out.reserve(days.size());
  for (const SessionDay& day : days) {
    DaySummary s;
    s.session = &day;
    s.working_ms = day.working_ms;
    // Points into the entries rather than copying, so that just the winning message is cleaned
    // after the loop.
    const std::string* answer = nullptr;
    for (const proto::ActivityEntry& e : day.entries) {
      if (auto* p = e.kind.get_if<ActivityKind::Prompt>()) {
        s.requests.push_back(proto::truncate(collapsed(p->text), 280));
      } else if (e.kind.is<ActivityKind::Tool>() || e.kind.is<ActivityKind::ToolRun>()) {
        ++s.tool_calls;
      } else if (auto* t = e.kind.get_if<ActivityKind::TurnDone>()) {
        ++s.turns;
        // A later turn replaces the answer if its message has a letter or digit; after "Done" a
        // closing "..." leaves "Done" in place.
        if (t->message && proto::has_alphanumeric(*t->message)) answer = &*t->message;
      } else if (auto* c = e.kind.get_if<ActivityKind::Changes>()) {
        // Entries marked as a restore are left out of the file and line counts.
        if (c->restore) continue;
        // Counts are added up per entry: entries of 3 and 2 files give 5, with no check whether
        // they name the same file.
        s.files += c->files;
        s.added += c->added;
        s.removed += c->removed;
      } else if (auto* shown = e.kind.get_if<ActivityKind::Show>()) {
        s.showed.push_back(shown->title);
      }
    }
    if (answer != nullptr) s.last_answer = cleaned_answer(*answer);
    out.push_back(std::move(s));
  }
  return out;
}

std::string day_report(std::uint64_t since, const std::vector<SessionDay>& days, std::uint64_t now) {
  const std::vector<DaySummary> summaries = day_summaries(days);

  // Groups by project folder as shown, in byte order; then by work, largest first.
  std::map<std::string, std::vector<const DaySummary*>> by_project;
  // Pointers into summaries are safe to keep because that vector is const and does not move.
  // Projects whose shown paths are equal fall into one group.
  for (const DaySummary& s : summaries) by_project[paths::tildify(s.session->info.project)].push_back(&s);
  struct Group {
    // Points at the key inside by_project, so the map must live as long as the groups; moving the
    // members out leaves the keys untouched.
    const std::string* name;
    std::vector<const DaySummary*> members;
    std::uint64_t working = 0;
  };
  std::vector<Group> groups;
  for (auto& [name, members] : by_project) {
    Group g{&name, std::move(members), 0};
    std::stable_sort(g.members.begin(), g.members.end(),
                     [](const DaySummary* a, const DaySummary* b) { return a->working_ms > b->working_ms; });
    for (const DaySummary* s : g.members) g.working += s->working_ms;
    groups.push_back(std::move(g));
  }
  // Stable, so groups with equal work keep the map's byte order: ~/a with 5 minutes, ~/b with 20
  // and ~/c with 5 come out as b, a, c.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.working > b.working; });

  std::uint64_t turns = 0, files = 0, added = 0, removed = 0, working = 0;
  for (const DaySummary& s : summaries) {
    turns += s.turns;
    files += s.files;
    added += s.added;
    removed += s.removed;
    working += s.working_ms;
  }
  // Counts every session passed in, including those without work or entries.
  const std::uint64_t n = summaries.size();
  std::string stats = card(std::to_string(n), one_or_many(n, "agent", "agents"));
  stats += card(std::to_string(turns), one_or_many(turns, "turn completed", "turns completed"));
  stats += card("+" + std::to_string(added) + " −" + std::to_string(removed),
                std::to_string(files) + " " + one_or_many(files, "file changed", "files changed"));
  stats += card(times::duration_short(working), i18n::tr("of work"));

  std::string body;
  // Empty just when no session was passed in, since each summary lands in some group.
  if (groups.empty()) {
    body = "<p class=\"empty\">" + i18n::tr("No agent worked today.") + "</p>\n";
  } else {
    for (const Group& g : groups) {
      body += "<section>\n<h2>" + proto::escape_html(*g.name) + "</h2>\n";
      for (const DaySummary* s : g.members) write_article(body, *s);
      body += "</section>\n";
    }
  }

  const std::string title = i18n::tr("What my agents did · %{date}", {{"date", times::full_date(since)}});
  const std::string subtitle = i18n::tr("from %{a} to %{b}", {{"a", times::clock(since)}, {"b", times::clock(now)}});
  const std::string footer = i18n::tr("Made with Voro: coding agents that keep working when you close the app.");

  // A fresh copy for each report; the template itself stays unchanged.
  std::string page(kTemplate);
  replace_all(page, "{{LANG}}", i18n::code(i18n::current()));
  replace_all(page, "{{TITLE}}", proto::escape_html(title));
  replace_all(page, "{{SUBTITLE}}", proto::escape_html(subtitle));
  replace_all(page, "{{FOOTER}}", proto::escape_html(footer));
  replace_all(page, "{{STATS}}", stats);
  // Last, and only once: the body holds the sessions' own texts.
  page.replace(page.find("{{BODY}}"), 8, body);
  return page;
}

std::string day_report(std::uint64_t since, const std::vector<SessionDay>& days) {
  return day_report(since, days, times::now_ms());
}

// Builds the path without creating or checking the file. The time is in milliseconds and the stamp
// in local time, to the minute, so two calls within one minute give the same name.
std::filesystem::path digest_default_path(std::uint64_t now) {
  const std::filesystem::path home = paths::home_dir();
  std::error_code ec;
  const std::filesystem::path downloads = home / "Downloads";
  // With the error code passed in, a failed lookup counts as no folder instead of throwing, and
  // the home folder is taken.
  const std::filesystem::path folder = std::filesystem::is_directory(downloads, ec) ? downloads : home;
  const std::time_t seconds = static_cast<std::time_t>(now / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: 7 March 2025, 09:05 gives
  // 2025-03-07-0905.
  const std::string stamp = std::to_string(local.tm_year + 1900) + "-" + two(local.tm_mon + 1) + "-" +
                            two(local.tm_mday) + "-" + two(local.tm_hour) + two(local.tm_min);
  return folder / i18n::tr("voro-summary-%{stamp}.html", {{"stamp", stamp}});
}

std::filesystem::path digest_default_path() { return digest_default_path(times::now_ms()); }

}  // namespace report
