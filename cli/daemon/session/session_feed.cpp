// Session::feed and the screen products: what turns an agent's output into
// the session's state, and the screen's text and snapshot.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "cli/daemon/journal/journal.h"
#include "cli/daemon/recording/secret_mask.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_files.h"
#include "cli/daemon/session/session_notice.h"
#include "cli/daemon/term/allocator.h"
#include "cli/daemon/term/palette.h"
#include "cli/daemon/term/snapshot.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/vault/index.h"

namespace vorod {
namespace {

using proto::AgentKind;
using SessionStatus = proto::Status;

// Sustained output makes a screen-followed agent Working: output for this
// long, and no keystroke of the user for that long (its echo is not work).
constexpr std::uint64_t kWorkingOutput = 1501;
constexpr std::uint64_t kEchoPause = 401;
// A desktop notification while working waits this long for the turn to end.
constexpr std::uint64_t kNoticeDelay = 900;
// Cell size reported to programs that ask for the text area in pixels.
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 17;

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Whether screen.bin is the file just written (a failed write leaves an
// older one, which the journal's last mark does not describe).
bool screen_file_holds(const proto::SessionId& id, std::size_t size) {
  std::error_code ec;
  std::uintmax_t found = std::filesystem::file_size(paths::session_dir(id.text()) / "screen.bin", ec);
  return !ec && found == size;
}

term::Theme theme_of(DaemonState& state) {
  term::Theme out;
  std::shared_lock<std::shared_mutex> lock(state.theme_mu);
  if (!state.theme) return out;
  auto rgb = [](const proto::Rgb& c) { return term::Rgb{c.r, c.g, c.b}; };
  for (const proto::Rgb& c : state.theme->palette) {
    if (out.colours.size() == 16) break;
    out.colours.push_back(rgb(c));
  }
  out.foreground = rgb(state.theme->foreground);
  out.background = rgb(state.theme->background);
  out.cursor = rgb(state.theme->cursor);
  return out;
}

void to_program(SessionCore& core, std::string bytes) {
  if (core.link && !bytes.empty()) core.link->send({holder::TerminalInput::Kind::Bytes, std::move(bytes)});
}

// An image of the program's output: kept for the session, sent to the
// viewers, and when shown, a block of cells linked to it drawn at the cursor.
void show_image(SessionCore& core, const graphics::ImageEvent& image, std::string& shown) {
  core.images[image.key] = InlineImage{image.encoding, image.data};
  graphics::append_image_sequence(shown, image.key, image.encoding, *image.data);
  if (!image.placement.show) return;
  const term::Cursor cursor = core.terminal.cursor();
  const int columns = core.terminal.columns();
  const int rows = core.terminal.rows();
  const auto left = static_cast<std::uint32_t>(std::max(columns - cursor.x, 1));
  const auto [cols, lines] =
      graphics::cell_block(image.width, image.height, image.placement, left, static_cast<std::uint32_t>(rows));
  const auto room = static_cast<std::uint16_t>(std::clamp(rows - cursor.y, 1, 0xFFFF));
  const std::string cells =
      graphics::placeholder(image.key, ++core.images_drawn, cols, lines,
                            static_cast<std::uint16_t>(std::clamp(cursor.x, 0, 0xFFFF)), image.placement.move_cursor, room);
  core.terminal.feed(cells);
  shown += cells;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Holds the feed's work on one chunk, under the session's lock.
class Feed {
 public:
  Feed(SessionCore& core, DaemonState& state, std::uint64_t now) : core_(core), state_(state), now_(now) {}

  void handle_events() {
    std::vector<term::Event> events;
    events.swap(core_.events);
    term::Theme theme;
    bool theme_read = false;
    for (term::Event& e : events) {
      switch (e.kind) {
        case term::EventKind::Title:
          set_title(e.text);
          break;
        case term::EventKind::TitleReset:
          if (core_.info.title) {
            core_.info.title.reset();
            changed_ = true;
          }
          break;
        case term::EventKind::ClipboardStore:
          broadcast(state_, proto::ServerMsg::Clipboard{e.text}, false);
          break;
        case term::EventKind::ColourRequest:
          if (!theme_read) {
            theme = theme_of(state_);
            theme_read = true;
          }
          to_program(core_, term::colour_reply(e, term::answer_colour(core_.terminal, theme, e.index)));
          break;
        case term::EventKind::Reply:
          to_program(core_, std::move(e.text));
          break;
        case term::EventKind::SizeRequest:
          to_program(core_, term::size_reply(e, core_.terminal.columns(), core_.terminal.rows(), kCellWidth,
                                             kCellHeight));
          break;
        case term::EventKind::Bell:
          bell();
          break;
        case term::EventKind::ClipboardLoad:
        case term::EventKind::CursorBlinking:
        case term::EventKind::MouseCursor:
          break;
      }
    }
  }

  void scan_notices(std::string_view out) {
    core_.osc_scan.feed(out, [this](std::string_view sequence) {
      std::optional<term::OscNotice> notice = term::parse_osc_notice(sequence);
      if (!notice || notice->kind != term::OscNotice::Kind::Notify) return;
      if (core_.hooks == launch::HookStyle::Claude) return;
      std::string text = proto::first_line(notice->body.empty() ? notice->title : notice->body, 160);
      desktop_notice(std::move(text));
    });
  }

  // Screen-followed agents turn Working on output that goes on by itself.
  // A permission asked through the hook waits for its answer: output while
  // it waits (a slow tool call's result) answers nothing.
  void derive_working() {
    const SessionStatus s = core_.info.status;
    const bool ask_waits = s == SessionStatus::NeedsInput && core_.pending_hook;
    bool can_move = core_.hooks == launch::HookStyle::None && core_.info.agent.kind != AgentKind::Shell && !ask_waits &&
                    (s == SessionStatus::Starting || s == SessionStatus::NeedsInput || s == SessionStatus::Idle);
    if (can_move && since(now_, core_.last_input_at) >= kEchoPause && core_.output_since &&
        since(now_, *core_.output_since) >= kWorkingOutput) {
      core_.set_status(SessionStatus::Working, now_);
      changed_ = true;
    }
  }

  bool changed() const { return changed_; }

  // Notices go out after the lock is released.
  std::vector<SessionNotice> notices;

 private:
  void set_title(std::string_view raw) {
    if (core_.info.agent.kind == AgentKind::Shell) return;
    std::optional<std::string> title = clean_title(raw);
    if (title != core_.info.title) {
      core_.info.title = std::move(title);
      changed_ = true;
    }
  }

  void bell() {
    if (core_.hooks != launch::HookStyle::None) return;
    core_.info.unread = true;
    changed_ = true;
    const SessionStatus s = core_.info.status;
    if (core_.info.agent.kind == AgentKind::Shell || s == SessionStatus::Exited || s == SessionStatus::Lost) return;
    core_.set_status(SessionStatus::NeedsInput, now_);
    core_.info.attention = i18n::translate_in(i18n::cli_table, "Bell");
    notices.push_back({proto::NoticeKind::NeedsInput, core_.info.display_name(),
                       i18n::translate_in(i18n::cli_table, "The agent asked for your attention")});
  }

  void desktop_notice(std::string text) {
    if (core_.info.status == SessionStatus::Working) {
      core_.pending_notice = PendingNotice{now_ + kNoticeDelay, std::move(text)};
      return;
    }
    core_.info.unread = true;
    changed_ = true;
    notices.push_back({proto::NoticeKind::Done, core_.info.display_name(), std::move(text)});
  }

  SessionCore& core_;
  DaemonState& state_;
  std::uint64_t now_;
  bool changed_ = false;
};

}  // namespace

std::string strip_title_glyphs(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    utf8::Decoded d = utf8::decode(text.substr(at));
    char32_t c = d.value;
    bool ascii_punct = c < 0x80 && std::ispunct(static_cast<int>(c));
    bool keep = (u_isalnum(static_cast<UChar32>(c)) || ascii_punct) && c != U'*';
    if (keep) break;
    at += d.size;
  }
  return std::string(text.substr(at));
}

std::optional<std::string> clean_title(std::string_view raw) {
  std::string text(proto::trim(strip_title_glyphs(proto::trim(raw))));
  for (std::string_view suffix : {std::string_view(" \u2014 Claude Code"), std::string_view(" - Claude Code")}) {
    while (ends_with(text, suffix)) text.resize(text.size() - suffix.size());
  }
  static constexpr std::array<std::string_view, 8> kShells = {"zsh",   "bash", "fish",   "-zsh",
                                                              "codex", "-bash", "claude", "claude code"};
  std::string lower = lower_ascii(text);
  if (text.empty() || std::find(kShells.begin(), kShells.end(), lower) != kShells.end() || text[0] == '/' ||
      text[0] == '~') {
    return std::nullopt;
  }
  return proto::truncate(text, 120);
}

bool Session::feed(DaemonState& state, std::string_view bytes) {
  PreparedOutput prepared = prepare_output(bytes);
  const bool held = prepared.held;
  apply_output(state, std::move(prepared));
  return held;
}

PreparedOutput Session::prepare_output(std::string_view bytes) {
  PreparedOutput out;
  out.mask = current_mask();
  const record::NoMasking no_mask;
  const record::StreamMasker& masker = out.mask ? static_cast<const record::StreamMasker&>(*out.mask) : no_mask;
  std::lock_guard<std::mutex> lock(prep_mu_);
  // Image sequences come out first, on the bytes as read: their payloads
  // skip the masker, the journal and the recording. The text around them
  // is masked once and goes to the journal, the recording, the screen and
  // the viewers alike. `taken`: the bytes as read that are out (the masker
  // may keep the end of the text back for the next chunk).
  const std::size_t kept_back = mask_state_.tail.size();
  auto add_text = [&](std::string masked) {
    if (!masked.empty()) out.pieces.emplace_back(std::move(masked));
  };
  auto release_masker = [&] { add_text(masker.release(mask_state_)); };
  for (graphics::GraphicsEvent& event : graphics::feed(graphics_, bytes)) {
    if (auto* text = std::get_if<graphics::TextEvent>(&event)) {
      add_text(masker.mask(mask_state_, text->bytes()));
    } else if (auto* image = std::get_if<graphics::ImageEvent>(&event)) {
      release_masker();
      out.pieces.emplace_back(std::move(*image));
    } else if (auto* reply = std::get_if<graphics::ReplyEvent>(&event)) {
      out.pieces.emplace_back(std::move(*reply));
    } else if (auto* gone = std::get_if<graphics::DeleteEvent>(&event)) {
      release_masker();
      out.pieces.emplace_back(std::move(*gone));
    }
  }
  // The stream went quiet or ended: what may have begun a secret is
  // released, with the secrets wholly inside it masked.
  if (bytes.empty()) release_masker();
  out.taken = kept_back + bytes.size() - mask_state_.tail.size();
  out.held = !mask_state_.tail.empty();
  return out;
}

void Session::restart_graphics() {
  std::lock_guard<std::mutex> lock(prep_mu_);
  graphics_ = graphics::new_state();
}

void Session::apply_output(DaemonState& state, PreparedOutput prepared) {
  const std::uint64_t now = times::now_ms();
  std::vector<SessionNotice> notices;
  proto::SessionInfo snapshot;
  bool changed = false;
  std::shared_ptr<journal::Journal> journal;
  {
    std::lock_guard<std::mutex> lock(mu_);
    SessionCore& core = core_;
    journal = core.journal;
    // `shown` is what the viewers get, images included; `out` the text.
    std::string out;
    std::string shown;
    for (PreparedOutput::Piece& piece : prepared.pieces) {
      if (auto* text = std::get_if<std::string>(&piece)) {
        core.terminal.feed(*text);
        shown += *text;
        out += *text;
      } else if (auto* image = std::get_if<graphics::ImageEvent>(&piece)) {
        show_image(core, *image, shown);
      } else if (auto* reply = std::get_if<graphics::ReplyEvent>(&piece)) {
        to_program(core, std::move(reply->bytes));
      } else if (auto* gone = std::get_if<graphics::DeleteEvent>(&piece)) {
        for (const std::string& key : gone->keys) core.images.erase(key);
        shown += graphics::delete_sequence(gone->keys);
      }
    }
    core.journal_fed += out.size();
    if (core.journal) core.journal->append(out, prepared.taken);
    if (core.recording && !out.empty()) core.recording->output_masked(out, core.journal_fed, {});
    if (shown.empty()) return;

    term::note_output();
    core.screen_masked_with.reset();
    core.screen_dirty = true;
    core.info.last_output_at = now;
    core.last_output = now;
    if (!core.output_since) core.output_since = now;
    if (!core.viewers.empty()) {
      send_to_viewers(core, proto::ServerMsg::Output{id_, wire::Bytes(shown.begin(), shown.end())});
    }

    Feed feed(core, state, now);
    feed.handle_events();
    feed.scan_notices(out);
    feed.derive_working();
    changed = feed.changed();
    notices = std::move(feed.notices);
    if (changed) {
      snapshot = core.info;
      broadcast_session(state, snapshot);
    }
  }
  if (changed) save_soon(state);
  for (SessionNotice& n : notices) notify_session(state, id_, n);
  // A flood of output saves the screen often enough to keep the journal short.
  if (journal && journal->save_due()) save_in_background(std::move(prepared.mask));
}

void send_to_viewers(SessionCore& core, const proto::ServerMsg& msg) {
  std::optional<SharedFrame> frame = encode_shared(msg);
  if (!frame) return;
  std::erase_if(core.viewers, [&](const Viewer& v) { return !v.queue.send(*frame); });
}

namespace {

// The scrollback as the last search of it left it with `mask`'s secrets:
// whether only lines were pushed since, and how many.
struct HistorySearched {
  bool goes_on = false;
  std::size_t pushed = 0;
};

HistorySearched history_searched(const SessionCore& core, const SecretMask& mask) {
  const term::History::Change now = core.terminal.history_change();
  const term::History::Change& then = core.history_masked_at;
  // The mask held keeps its index alive, so the same address is the same secrets.
  if (!core.history_masked_with || &core.history_masked_with->index() != &mask.index() ||
      now.instance != then.instance || now.reshaped != then.reshaped || now.pushed < then.pushed) {
    return {};
  }
  return {true, static_cast<std::size_t>(now.pushed - then.pushed)};
}

// A value cut by line breaks puts at least one of its bytes on each line
// but the blank ones between: twice its length in lines reaches its start.
std::size_t value_reach(const SecretMask& mask) {
  const std::vector<std::string>& values = mask.index().values;
  return 2 * (values.empty() ? 0 : values.front().size()) + 2;
}

// How many of the newest scrollback lines a search of the scrollback with
// `mask` goes through.
std::size_t history_to_search(const SessionCore& core, const SecretMask& mask) {
  const HistorySearched searched = history_searched(core, mask);
  const std::size_t held = core.terminal.history_size();
  return searched.goes_on ? std::min(searched.pushed + value_reach(mask), held) : held;
}

// At most this many lines of the scrollback are searched under the
// session's lock by a save that a flood makes due.
constexpr std::size_t kScrollbackSearchedLocked = 1000;

}  // namespace

// The mask is the vault's: the state is kept in the signature for callers.
void Session::save_screen(DaemonState&, bool flush_recording) {
  std::shared_ptr<const SecretMask> mask = current_mask();
  save_screen_masked(mask, flush_recording);
}

void Session::save_in_background(std::shared_ptr<const SecretMask> mask) {
  if (background_save_.exchange(true)) return;
  std::shared_ptr<Session> self = weak_from_this().lock();
  auto save = [this, self, mask] {
    save_screen_masked(mask, false);
    background_save_ = false;
  };
  if (!self || !start_detached("save-" + id_.short_id(), save)) save();
}

void Session::save_screen_masked(const std::shared_ptr<const SecretMask>& mask, bool flush_recording) {
  // Two saves at once would share screen.bin.tmp and mark the journal out of
  // order; taking the copy inside this lock keeps each save's screen newer
  // than the one before.
  std::lock_guard<std::mutex> saving(save_mu_);
  std::optional<term::Terminal> screen;
  std::shared_ptr<journal::Journal> journal;
  std::uint64_t shown = 0;
  bool search_copy = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    core_.terminal.end_synchronized_update();
    if (core_.recording && flush_recording) core_.recording->flush();
    core_.screen_dirty = false;
    core_.last_screen_save = times::now_ms();
    // A flood pushes more lines between two of its saves than the scrollback
    // keeps: their search waits for the copy, and the feed goes on.
    search_copy = mask && !flush_recording && history_to_search(core_, *mask) > kScrollbackSearchedLocked;
    mask_screen(core_, mask, !search_copy);
    // A snapshot of a full scrollback takes milliseconds, a copy a few
    // dozen microseconds: the feed and the clients wait for the copy alone.
    screen.emplace(core_.terminal.copy());
    journal = core_.journal;
    // The journal's positions count the masked output, all of which the
    // screen took (what the masker holds back is in neither).
    shown = core_.journal_fed;
  }
  if (search_copy) term::mask_secrets(*screen, [&mask](std::string_view text) { return mask->find(text); });
  const std::string bytes = term::terminal_snapshot(*screen);
  screen.reset();
  // The mark goes first: until screen.bin is replaced, the journal keeps
  // what the older screen lacks, and the mark that matches tells which.
  if (journal) journal->mark_screen(journal::screen_mark(shown, bytes));
  session_files::write_screen(id_, bytes);
  if (journal && screen_file_holds(id_, bytes.size())) journal->trim();
}

std::string Session::screen_lines(DaemonState&, bool with_scrollback) {
  std::shared_ptr<const SecretMask> mask = current_mask();
  std::lock_guard<std::mutex> lock(mu_);
  mask_screen(core_, mask, with_scrollback);
  return term::screen_lines(core_.terminal, with_scrollback);
}

bool mask_screen(SessionCore& core, const std::shared_ptr<const SecretMask>& mask, bool with_history) {
  if (!mask) return false;
  const HistorySearched searched = history_searched(core, *mask);
  const bool rows_searched = core.screen_masked_with && &core.screen_masked_with->index() == &mask->index();
  if (rows_searched && (!with_history || (searched.goes_on && searched.pushed == 0))) return false;
  const std::size_t reach = value_reach(*mask);
  std::size_t lines = searched.goes_on ? searched.pushed + reach : SIZE_MAX;
  // Without the scrollback only what may reach the screen counts: the lines
  // a value on the screen can start on, and as many again for a value that
  // overlaps one of those and comes first. The rest waits for a full view,
  // which searches only what the scrollback still holds.
  if (!with_history) lines = std::min(lines, 2 * reach);
  const bool found =
      term::mask_secrets(core.terminal, [&mask](std::string_view text) { return mask->find(text); }, lines);
  core.screen_masked_with = mask;
  if (with_history) {
    // Read after masking: the lines it rewrote count as a reshape.
    core.history_masked_with = mask;
    core.history_masked_at = core.terminal.history_change();
  }
  return found;
}

}  // namespace vorod
