// Sending a pointed instruction: the stored notes of the chosen chips, the
// agent they go to, and the one block typed (or queued) into its terminal.
#include <algorithm>
#include <mutex>

#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/point/point.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/daemon/conflicts/forecast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"
#include "core/proto/text.h"

namespace point {
namespace {

namespace fs = std::filesystem;

// Trims first, since a leading blank would hide the "./", then removes it as often as it stands
// there: " ././src/a.ts" gives "src/a.ts".
std::string without_dot_slash(std::string_view s) {
  s = proto::trim(s);
  while (s.starts_with("./")) s.remove_prefix(2);
  return std::string(s);
}

// The file of a note's place: without its ":line", trimmed, without "./".
std::optional<std::string> pointed_file(const ElementNote& note) {
  if (!note.place) return std::nullopt;
  std::string_view p = *note.place;
  const std::size_t colon = p.rfind(':');
  // Cuts only when nothing but digits follow the last colon: "src/Counter.tsx:7" gives
  // "src/Counter.tsx", while "a:b.ts" and "a.ts:" stay whole.
  if (colon != std::string_view::npos && colon + 1 < p.size() &&
      p.substr(colon + 1).find_first_not_of("0123456789") == std::string_view::npos) {
    p = p.substr(0, colon);
  }
  std::string file = without_dot_slash(p);
  if (file.empty()) return std::nullopt;
  return file;
}

// Compares the text of the paths only and resolves no links. Dropping empty and "." parts makes
// "/w/app/", "/w/./app" and "/w/x/../app" all equal to "/w/app".
bool same_project(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const fs::path& part : p.lexically_normal()) {
      if (!part.empty() && part != ".") out.push_back(part.string());
    }
    return out;
  };
  return parts(a) == parts(b);
}

// Line feeds go as well, so text from the page cannot start a line of its own within the block
// that request_text lays out.
ElementNote cleaned(ElementNote note) {
  note.label = strip_controls(note.label);
  note.selector = strip_controls(note.selector);
  note.style = strip_controls(note.style);
  if (note.css) note.css = strip_controls(*note.css);
  if (note.component) note.component = strip_controls(*note.component);
  if (note.place) note.place = strip_controls(*note.place);
  return note;
}

}  // namespace

std::string strip_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The bytes of a multi-byte UTF-8 character are all 0x80 or above, so this cannot split one.
    // Of a colour sequence only the escape byte goes; its "[31m" stays as plain text.
    if (c < 0x20 || c == 0x7F) continue;
    // U+0080 … U+009F, written C2 80 … C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // Skips the second byte too, which would otherwise be left alone as broken UTF-8. A
        // character such as C2 A9 falls outside the range and is kept.
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Only the list side is normalised here; `file` must already be in the form that pointed_file
// gives, as "./a.ts" would match nothing.
bool any_file_matches(const std::vector<std::string>& files, const std::string& file) {
  return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return without_dot_slash(f) == file; });
}

std::optional<std::pair<proto::SessionId, std::string>> pick_route(
    const std::vector<std::string>& pointed,
    const std::vector<std::pair<proto::SessionId, std::vector<std::string>>>& candidates,
    const proto::SessionId& owner) {
  std::optional<std::pair<proto::SessionId, std::string>> best;
  // Tuples compare from left to right and false sorts below true: an agent with 2 matches beats
  // the owner with 1, even if the owner also holds the first file.
  std::tuple<std::size_t, bool, bool> best_score{0, false, false};
  for (const auto& [agent, files] : candidates) {
    std::vector<std::string> matches;
    // Two elements from the same file count as two matches, because `pointed` may name a file more
    // than once.
    for (const std::string& p : pointed) {
      if (any_file_matches(files, p)) matches.push_back(p);
    }
    // An agent without a match is never picked, not even the owner; with none at all the result is
    // empty and send_point keeps the owner.
    if (matches.empty()) continue;
    const std::tuple<std::size_t, bool, bool> score{matches.size(), !pointed.empty() && any_file_matches(files, pointed.front()),
                                                   agent == owner};
    // Strictly greater, so of two equal agents the earlier candidate stays.
    if (!best || score > best_score) {
      best = std::pair{agent, matches.front()};
      best_score = score;
    }
  }
  return best;
}

// Puts the notes in as they are, so the caller must have cleaned them and the address. An
// element's first line looks like: 1. button “Save” · <Counter> src/Counter.tsx:7
std::string request_text(std::string_view instruction, std::string_view url, const std::vector<ElementNote>& notes) {
  std::string out = std::string(proto::trim(instruction)) + "\n\nElements pointed at on " + std::string(url) + ":";
  std::size_t n = 0;
  for (const ElementNote& note : notes) {
    out += "\n" + std::to_string(++n) + ". " + note.label;
    if (note.component && note.place) {
      out += " \u00b7 <" + *note.component + "> " + *note.place;
    } else if (note.component) {
      out += " \u00b7 <" + *note.component + ">";
    } else if (note.place) {
      out += " \u00b7 " + *note.place;
    }
    out += "\n   selector: " + note.selector + (note.css ? " \u00b7 css: " + *note.css : std::string());
    if (!note.style.empty()) out += "\n   style: " + note.style;
    if (note.crop) out += "\n   crop: " + *note.crop;
  }
  return out;
}

Result<Route> send_point(vorod::DaemonState& state, const proto::SessionId& owner, const std::vector<std::uint64_t>& ids,
                         const std::string& text, const std::optional<proto::SessionId>& to) {
  const std::string instruction(proto::trim(text));
  if (instruction.empty()) return Error(i18n::tr("Write what to do with what you pointed at."));
  // Chips already dropped from the ring are left out silently; the request fails only when none of
  // them is left.
  const std::vector<PointedEntry> entries = recall(ids, owner);
  if (entries.empty()) return Error(i18n::tr("The pointed elements are no longer here: point again."));
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // Tested again here because the user may have sealed the site after pointing.
    if (auto it = reg.agents.find(owner); it != reg.agents.end()) {
      for (const PointedEntry& e : entries) {
        if (!e.url.starts_with("http")) continue;
        const std::vector<std::string>& sealed = it->second.sealed;
        if (std::find(sealed.begin(), sealed.end(), browser::origin(e.url)) != sealed.end()) {
          return Error(i18n::tr("This site is sealed: what is on it does not go to the agents."));
        }
      }
    }
  }
  Result<fs::path> project = tools::agent_session(state, owner);
  if (!project) return project.error();

  std::vector<ElementNote> notes;
  for (const PointedEntry& e : entries) notes.push_back(cleaned(e.note));
  proto::SessionId target = owner;
  std::optional<std::string> routed;
  // A target named by the user skips the routing, and `routed` stays empty, so the answer names no
  // matching file.
  if (to) {
    target = *to;
  } else {
    std::vector<std::string> files;
    for (const ElementNote& note : notes) {
      if (std::optional<std::string> f = pointed_file(note)) files.push_back(*f);
    }
    if (!files.empty()) {
      // When no agent's changes touch the pointed files, the request stays with the owner set
      // above.
      if (auto route = pick_route(files, vorod::conflicts::branch_changes(state, *project), owner)) {
        target = route->first;
        routed = route->second;
      }
    }
  }
  vorod::SessionHandle session = vorod::session(state, target);
  if (!session) return Error(i18n::tr("That agent is not running."));
  const proto::SessionInfo info = session->info();
  // A session can still be found after its agent has ended, so its status is tested as well.
  if (info.status == proto::Status::Exited || info.status == proto::Status::Lost) {
    return Error(i18n::tr("That agent is not running."));
  }
  // A session without a project is judged by its working folder. The test covers a named target
  // and a routed one alike.
  const fs::path their = info.project.empty() ? fs::path(info.cwd) : info.project;
  if (!same_project(their, *project)) return Error(i18n::tr("That agent belongs to another project."));

  const std::string block = request_text(instruction, strip_controls(entries.front().url), notes);
  bool queued = false;
  {
    // Trying to type and queueing happen under one session lock, so the agent cannot become free
    // in between and leave the block waiting behind its back.
    vorod::Session::Guard core = session->lock();
    if (!core->send_input(block)) {
      core->info.queue.push_back(block);
      vorod::broadcast_session(state, core->info);
      queued = true;
    }
  }
  // Only a queued block changes what has to be saved; this runs after the session lock is
  // released.
  if (queued) vorod::save_soon(state);
  vorod::log("point: request with " + std::to_string(entries.size()) + " element(s) for " + target.short_id());
  return Route{target, routed};
}

}  // namespace point
