/*
 * Turns what a tab has recorded, its console entries and network requests, into short text for an
 * agent or the user's app. Each reader takes the registry's lock, copies or formats what it needs
 * from the tab's record, and lets the lock go before DevTools calls, source map lookups or reading
 * the server log. An entry belongs to the current page when its navigation equals the tab's
 * generation. The newest lines are kept when a console or request list is too long, with a count
 * of what was left out at its head.
 */
#include "cli/daemon/browser/tools/page_reading.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/devtools/locations.h"
#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/services/log_view.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/central/unicode.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/browser_guard/url.h"

namespace tools {
namespace {

using browser::ConsoleLevel;

// A copy of one console entry, so that source maps can be asked and lines built after the
// registry's lock is gone.
struct Item {
  std::string text;
  std::optional<std::string> location;
  std::vector<browser::StackFrame> stack;
  // True when the entry shown before this one came from another navigation; read_console then puts
  // a marker line between the two.
  bool new_page = false;
  ConsoleLevel level = ConsoleLevel::Other;
};

// The caller holds reg.mu, and the pointer is good only while it does. Null means that the agent
// has no entry or the tab is not found.
const browser::TabRecord* tab_of(browser::Registry& reg, const browser::AgentPage& page) {
  auto it = reg.agents.find(page.agent);
  return it == reg.agents.end() ? nullptr : browser::find_tab(it->second, page.tab);
}

// Whether what the tab recorded during `navigation` may be shown.
bool shown(const browser::TabRecord& tab, std::uint32_t navigation, const std::vector<std::string>& hidden) {
  if (hidden.empty()) return true;
  // Searched from the newest navigation back. The first record with this generation decides, by
  // whether its origin is among the hidden ones.
  for (auto it = tab.navigations.rbegin(); it != tab.navigations.rend(); ++it) {
    if (it->generation == navigation) return std::find(hidden.begin(), hidden.end(), it->origin) == hidden.end();
  }
  // A navigation the tab no longer lists has no origin to compare, so its entries are withheld
  // rather than shown.
  return false;
}

std::string earlier_line(std::size_t n) { return "(+" + std::to_string(n) + " earlier)"; }

}  // namespace

// With lines {"a", 1}, {"b", 3} and skip 1 the result is the one line "b (×3)". A skip at or past
// the end gives an empty list.
std::vector<std::string> with_repeats(const std::vector<std::pair<std::string, std::uint32_t>>& lines,
                                      std::size_t skip) {
  std::vector<std::string> out;
  for (std::size_t i = skip; i < lines.size(); ++i) {
    const auto& [line, count] = lines[i];
    out.push_back(count < 2 ? line : line + " (\u00d7" + std::to_string(count) + ")");
  }
  return out;
}

std::string read_console(const browser::AgentPage& page, bool all, bool errors_only,
                         const std::optional<std::string>& filter, const std::vector<std::string>& hidden) {
  // An empty filter acts like none. Both sides are lowered, so the search ignores case.
  const std::string wanted = filter ? central::uc::lower(*filter) : "";
  std::vector<Item> items;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (const browser::TabRecord* tab = tab_of(reg, page)) {
      std::optional<std::uint32_t> previous;
      for (const browser::ConsoleEntry& e : tab->console) {
        if (!all && e.navigation != tab->generation) continue;
        if (errors_only && e.level != ConsoleLevel::Error) continue;
        if (!shown(*tab, e.navigation, hidden)) continue;
        // The whole text is searched, before the cut to 600 bytes below, so an entry can match by
        // words that its line no longer shows.
        if (!wanted.empty() && central::uc::lower(e.text).find(wanted) == std::string::npos) continue;
        Item item;
        item.text = cdp::cut_bytes(e.text, 600);
        item.location = e.location;
        item.stack = e.stack;
        item.level = e.level;
        // `previous` follows the entries that passed the filters, not all recorded ones. The first
        // shown entry therefore never gets a marker, and without `all` there are none, since one
        // navigation is shown.
        item.new_page = all && previous && *previous != e.navigation;
        previous = e.navigation;
        items.push_back(std::move(item));
      }
    }
  }
  // Capped before the source maps are asked, so at most 60 entries are looked up. With 75 entries,
  // 15 are skipped.
  const std::size_t skipped = items.size() > 60 ? items.size() - 60 : 0;
  // The place in the app's own sources, through the page's source maps.
  for (std::size_t i = skipped; i < items.size(); ++i) {
    // A mapped place replaces the recorded location; without one the recorded location stays.
    if (std::optional<std::string> mapped = error_location(page, items[i].stack)) items[i].location = std::move(mapped);
  }
  std::vector<std::pair<std::string, std::uint32_t>> lines;
  for (std::size_t i = skipped; i < items.size(); ++i) {
    const Item& item = items[i];
    // As a line of its own the marker also ends a run: the same message before and after a
    // navigation is not folded into one.
    if (item.new_page) lines.emplace_back("\u2014 new page \u2014", 1);
    const char* prefix = item.level == ConsoleLevel::Error     ? "error: "
                         : item.level == ConsoleLevel::Warning ? "warning: "
                                                               : "";
    const std::string suffix = item.location ? " (" + *item.location + ")" : "";
    const std::string line = prefix + item.text + suffix;
    // Only neighbours fold, and the place is part of the comparison. Entries A, A, B, A give three
    // lines: A twice, B, A.
    if (!lines.empty() && lines.back().first == line) {
      ++lines.back().second;
    } else {
      lines.emplace_back(line, 1);
    }
  }
  if (lines.empty()) return all ? "nothing in the console" : "nothing in the console since the last navigation";
  const std::size_t dropped = lines.size() > 30 ? lines.size() - 30 : 0;
  // Entries skipped before folding and lines dropped after it go into one number: 15 skipped
  // entries and 40 folded lines give "(+25 earlier)" above the last 30 lines.
  std::string out = skipped + dropped > 0 ? earlier_line(skipped + dropped) : "";
  for (const std::string& line : with_repeats(lines, dropped)) out += (out.empty() ? "" : "\n") + line;
  return out;
}

std::string relative_url(const std::string& url, const std::string& base) {
  const std::string origin = browser::origin(url);
  // Without an origin, or with another one than the base, the address is given in full through
  // without_user, and the 120 character cut does not apply.
  if (origin.empty() || origin != browser::origin(base)) return without_user(url);
  // Cutting by length relies on the origin standing at the head of `url` exactly as
  // browser::origin spells it.
  std::string path = url.substr(origin.size());
  if (path.empty()) path = "/";
  // Counted in characters and not bytes, so the cut cannot fall inside a multi-byte character.
  if (utf8::count(path) <= 120) return path;
  return std::string(utf8::prefix(path, 120));
}

// A dash stands in for the status while there is none. Duration and error text are added only when
// known, so a line may end after the address.
std::string request_line(const browser::RequestRecord& r, const std::string& address) {
  std::string line = "#" + std::to_string(r.number) + " " + r.method + " " +
                     (r.status ? std::to_string(*r.status) : std::string("\u2014")) + " " + relative_url(r.url, address);
  if (r.duration_ms) line += " " + std::to_string(*r.duration_ms) + " ms";
  if (r.error_text) line += " " + *r.error_text;
  return line;
}

// With `body_of` set, `filter`, `failed` and `all` play no part: the request is sought by number
// through every navigation the tab has recorded. `hidden` still applies.
Result<std::string> read_network(const browser::AgentPage& page, const std::optional<std::string>& filter,
                                 bool failed, bool all, std::optional<std::uint32_t> body_of,
                                 const std::vector<std::string>& hidden) {
  browser::Registry& reg = browser::registry();
  if (body_of) {
    std::string request_id, line, mime;
    {
      std::lock_guard<std::mutex> lock(reg.mu);
      const browser::TabRecord* tab = tab_of(reg, page);
      const browser::RequestRecord* found = nullptr;
      if (tab) {
        for (const browser::RequestRecord& r : tab->requests) {
          // A hidden request gets the same answer as a number that does not exist, so the reply
          // does not tell the two apart.
          if (r.number == *body_of && shown(*tab, r.navigation, hidden)) {
            found = &r;
            break;
          }
        }
      }
      if (!found) return Error("there is no request #" + std::to_string(*body_of));
      // `found` points into the tab's own list, so what is needed later is copied before the lock
      // goes; the DevTools call below can take up to 30 seconds.
      request_id = found->request_id;
      line = request_line(*found, tab->url);
      mime = found->mime_type;
    }
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    params["requestId"] = request_id;
    Result<nlohmann::ordered_json> reply =
        cdp::cdp_request(page.connection, page.session, "Network.getResponseBody", params, std::chrono::seconds(30));
    if (!reply) return Error("the body of #" + std::to_string(*body_of) + " is no longer available");
    const auto body = reply->find("body");
    // A reply without a text body counts as an empty one, and the request's line is still given.
    const std::string text = body != reply->end() && body->is_string() ? body->get<std::string>() : "";
    const auto encoded = reply->find("base64Encoded");
    if (encoded != reply->end() && encoded->is_boolean() && encoded->get<bool>()) {
      // The size is that of the base64 text, not of the decoded data: 3 bytes of data count as 4.
      return line + "\n(binary, " + mime + ", " + std::to_string(text.size()) + " encoded bytes)";
    }
    std::string out = line + " " + mime + "\n" + cdp::cut_bytes(text, 16384);
    if (text.size() > 16384) out += "\n(cut at 16 KB of " + proto::format_bytes(text.size()) + ")";
    return out;
  }
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    if (const browser::TabRecord* tab = tab_of(reg, page)) {
      for (const browser::RequestRecord& r : tab->requests) {
        if (!all && r.navigation != tab->generation) continue;
        // Failed means a status of 400 or more, or an error text. A request that has neither yet
        // is not listed.
        if (failed && !((r.status && *r.status >= 400) || r.error_text)) continue;
        // Unlike the console's filter, this one is case-sensitive.
        if (filter && r.url.find(*filter) == std::string::npos) continue;
        if (!shown(*tab, r.navigation, hidden)) continue;
        lines.push_back(request_line(r, tab->url));
      }
    }
  }
  if (lines.empty()) return std::string(failed ? "no request failed" : "no requests");
  // With 45 lines, 15 are counted as earlier and the last 30 are shown.
  const std::size_t earlier = lines.size() > 30 ? lines.size() - 30 : 0;
  std::string out = earlier ? earlier_line(earlier) : "";
  for (std::size_t i = earlier; i < lines.size(); ++i) out += (out.empty() ? "" : "\n") + lines[i];
  return out;
}

// Each group is moved into one of the two lists, and both keep the order in which the groups came.
std::pair<std::vector<ConsoleGroup>, std::vector<ConsoleGroup>> split_hydration(std::vector<ConsoleGroup> groups) {
  std::vector<ConsoleGroup> hydration, others;
  for (ConsoleGroup& g : groups) {
    (central::uc::lower(g.first_line).find("hydrat") != std::string::npos ? hydration : others).push_back(std::move(g));
  }
  return {std::move(hydration), std::move(others)};
}

// A status of 400 or more wins over an error text, and an error text over a lower status: 200 with
// "net::ERR_ABORTED" reads "ERR_ABORTED". "failed" is left for a request with neither.
std::string request_summary(const browser::RequestRecord& r, const std::string& address) {
  std::string status;
  if (r.status && *r.status >= 400) {
    status = std::to_string(*r.status);
  } else if (r.error_text) {
    status = *r.error_text;
    while (status.starts_with("net::")) status.erase(0, 5);
  } else if (r.status) {
    status = std::to_string(*r.status);
  } else {
    status = "failed";
  }
  return r.method + " " + relative_url(r.url, address) + " " + status;
}

// For a heading followed by "12:00:01 GET /x broke" the result is "GET /x broke".
std::vector<std::string> server_lines(std::string_view log) {
  std::vector<std::string> out;
  bool heading = true;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t nl = log.find('\n', at);
    std::string_view line = log.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    // A last line without a newline still counts; `at` then moves to the end and stops the loop.
    at = nl == std::string_view::npos ? log.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (std::exchange(heading, false)) continue;
    // These are notes of the log view and not entries. They must go before the time is stripped,
    // or the first would come out as "errors in the log".
    if (line == "no errors in the log" || line.starts_with("(+")) continue;
    // Only up to the first blank is removed, so blanks in the text stay; a line without a blank is
    // kept whole.
    if (const std::size_t blank = line.find(' '); blank != std::string_view::npos) line.remove_prefix(blank + 1);
    out.push_back(cdp::cut_bytes(std::string(line), 200));
  }
  return out;
}

// Works in two steps: under the lock it gathers groups and failed requests, then without it asks
// for places, bodies and the server log. The sections come as console, network, server, hydration,
// so hydration is the first to be lost when the report grows too long.
Result<std::string> page_errors(const browser::AgentPage& page) {
  struct Failed {
    std::string text;
    std::string request_id;
    bool fetch_body = false;
  };
  std::vector<ConsoleGroup> groups;
  std::vector<Failed> failed;
  std::string address;
  std::uint64_t started = 0;
  std::filesystem::path project;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (auto agent = reg.agents.find(page.agent); agent != reg.agents.end()) project = agent->second.project;
    const browser::TabRecord* tab = tab_of(reg, page);
    if (!tab) return Error("the tab closed");
    for (const browser::ConsoleEntry& e : tab->console) {
      if (e.navigation != tab->generation || e.level != ConsoleLevel::Error) continue;
      std::string first = e.text.substr(0, e.text.find('\n'));
      if (first.ends_with('\r')) first.pop_back();
      // Errors with the same first line and location share a group even when others came between
      // them, unlike read_console. The group keeps the stack of its first entry.
      auto same = std::find_if(groups.begin(), groups.end(), [&](const ConsoleGroup& g) {
        return g.first_line == first && g.location == e.location;
      });
      if (same != groups.end()) {
        ++same->count;
      } else {
        groups.push_back({first, e.location, 1, e.stack});
      }
    }
    for (const browser::RequestRecord& r : tab->requests) {
      if (r.navigation != tab->generation || !r.relevant_type) continue;
      if (!((r.status && *r.status >= 400) || r.error_text)) continue;
      std::string text = request_summary(r, tab->url);
      if (r.duration_ms) text += " in " + std::to_string(*r.duration_ms) + " ms";
      text += " #" + std::to_string(r.number);
      // The body is fetched later only for a status of 400 or more with a JSON type;
      // "application/problem+json" counts too.
      failed.push_back({std::move(text), r.request_id,
                        r.status && *r.status >= 400 && r.mime_type.find("json") != std::string::npos});
    }
    address = tab->url;
    started = tab->navigation_started_ms;
  }
  const std::string path = relative_url(address, address);
  const std::uint64_t now = times::now_ms();
  // The numbers are unsigned, so a clock that stepped back must give 0 here and not a huge age.
  const std::uint64_t elapsed = now > started ? now - started : 0;
  const std::uint64_t seconds = std::max<std::uint64_t>(elapsed / 1000, 1);
  // 500 ms reads "1 s ago", 119999 ms "119 s ago" and 120000 ms "2 min ago".
  const std::string age = elapsed < 120000 ? std::to_string(seconds) + " s ago"
                                           : std::to_string(seconds / 60) + " min ago";
  auto [hydration, console] = split_hydration(std::move(groups));
  // The place in the app's own sources, through the page's source maps.
  const auto place = [&](const ConsoleGroup& g) {
    const std::optional<std::string> where = error_location(page, g.stack);
    return where ? " — " + *where : g.location ? " — " + *g.location : std::string();
  };
  std::vector<std::string> lines;
  for (const ConsoleGroup& g : console) {
    lines.push_back("console · " + (g.count >= 2 ? std::to_string(g.count) + "× " : std::string()) +
                    cdp::cut_bytes(g.first_line, 200) + place(g));
  }
  for (const Failed& f : failed) {
    std::string note;
    if (f.fetch_body) {
      Result<nlohmann::ordered_json> reply = cdp::cdp_request(page.connection, page.session, "Network.getResponseBody",
                                                              nlohmann::ordered_json{{"requestId", f.request_id}},
                                                              std::chrono::seconds(30));
      // With a failed reply the iterator is only a placeholder; the test of `reply` below comes
      // first and keeps it from being compared.
      const auto body = reply ? reply->find("body") : nlohmann::ordered_json::iterator();
      const bool encoded = reply && reply->value("base64Encoded", false) == true;
      if (reply && body != reply->end() && body->is_string() && !encoded) {
        // Runs of white space, line breaks included, become single blanks, so an indented JSON
        // body fits on the report's one line.
        std::string joined;
        std::size_t at = 0;
        const std::string text = body->get<std::string>();
        while (at < text.size()) {
          const std::size_t start = text.find_first_not_of(" \t\r\n\f\v", at);
          if (start == std::string::npos) break;
          const std::size_t end = std::min(text.find_first_of(" \t\r\n\f\v", start), text.size());
          joined += (joined.empty() ? "" : " ") + text.substr(start, end - start);
          at = end;
        }
        note = " — " + cdp::cut_bytes(joined, 160);
      }
    }
    lines.push_back("network · " + f.text + note);
  }
  // The project's web server's errors since the navigation.
  if (!project.empty()) {
    Result<std::string> log = services::log_view(
        services::LogQuery{services::ServiceNamed{project, "web"}, started, std::nullopt, true, 5});
    // A log that cannot be read adds no lines and does not fail the report.
    if (log) {
      for (std::string& line : server_lines(*log)) lines.push_back("server · " + std::move(line));
    }
  }
  for (const ConsoleGroup& g : hydration) {
    lines.push_back("hydration · " + cdp::cut_bytes(g.first_line, 200) + place(g));
  }
  if (lines.empty()) return "nothing went wrong since " + path + " (clean console, no request failed, quiet server)";
  std::string out = "since " + path + " (" + age + ")";
  for (const std::string& line : lines) {
    // The newline adds one byte, so the lines end at 1600 at most, and the ellipsis line comes on
    // top. The first line that does not fit ends the report, even if a later one would.
    if (out.size() + line.size() > 1599) {
      out += "\n…";
      break;
    }
    out += "\n" + line;
  }
  return out;
}

Result<proto::BrowserOutput> peek_call(const vorod::StateHandle& state, const proto::SessionId& agent,
                                       const proto::BrowserCall& call) {
  const auto* console = call.get_if<proto::BrowserCall::Console>();
  const auto* network = call.get_if<proto::BrowserCall::Network>();
  // Only the two reading calls are answered here, and only they need a page already open.
  if (!console && !network) return browser::run_browser_actions(state, agent, call);
  std::optional<browser::AgentPage> page = browser::active_page_locked(agent);
  if (!page) return Error("nothing open in the browser");
  if (console) {
    return proto::BrowserOutput{proto::BrowserOutput::Text{
        read_console(*page, console->all, console->errors_only, console->filter, {})}};
  }
  std::optional<std::uint32_t> body_of;
  if (network->body_of) body_of = *network->body_of;
  Result<std::string> text = read_network(*page, network->filter, network->failed, network->all, body_of, {});
  if (!text) return text.error();
  return proto::BrowserOutput{proto::BrowserOutput::Text{std::move(*text)}};
}

std::vector<std::string> sealed_sites(const proto::SessionId& agent) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(agent);
  // Returned as a copy, so the caller can use the list without the lock.
  return it == reg.agents.end() ? std::vector<std::string>{} : it->second.sealed;
}

}  // namespace tools
