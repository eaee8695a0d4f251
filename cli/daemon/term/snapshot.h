// cli/daemon/term/snapshot.h: what leaves the screen model. Plain text of the
// screen (for reading it, captures, prompt checks), the masking of secrets
// shown on it, and the snapshot: escape sequences that, fed into a fresh
// Terminal of the same size, rebuild the screen with its scrollback, colours,
// cursor and modes. The snapshot is what an attaching client receives and
// what a session's screen.bin holds.
//
// Rebuilt exactly: cells (characters, zero-width characters, wide
// characters, pens and hyperlinks), wrapped lines, the scrollback (none when
// the alternate screen is shown), palette changes, the cursor with its
// pending wrap and style, the modes listed at terminal_snapshot, and the
// current pen. Not carried: the scroll region, origin mode, saved cursors,
// character sets, tab stops, the title and, under the alternate screen, the
// primary screen. A never written cell comes back as a space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/daemon/term/cell.h"

namespace term {

class Terminal;

// The screen as text: from the top of the scrollback (with_scrollback, and
// not on the alternate screen) or of the screen, to its last line. Each line
// is its characters with trailing white space removed and a line feed; a
// wrapped line joins the next one without a line feed. Line feeds at the very
// end become exactly one.
std::string screen_lines(const Terminal& terminal, bool with_scrollback);

// The byte stream that rebuilds the terminal (see the top of this file). Ends
// no synchronized update: the caller does that first when it wants to.
std::string terminal_snapshot(const Terminal& terminal);

// Byte ranges [first, second) of secret values found in a text.
using SecretFinder = std::function<std::vector<std::pair<std::size_t, std::size_t>>(std::string_view text)>;

// Overwrites with "•" every character of the scrollback and screen that falls
// in a range `find` reports in their text (built as screen_lines does, with
// trailing blank cells dropped). Only the newest `history_lines` lines of the
// scrollback are searched (all of them by default). True when some range was
// found.
bool mask_secrets(Terminal& terminal, const SecretFinder& find, std::size_t history_lines = SIZE_MAX);

// True when some line of `text`, leading white space removed, starts with
// "❯ " and a letter or digit, and the line after it starts with two spaces
// and then, after its white space, a letter or digit: a choice on screen.
// Lines drawn inside a box are read from after the box's left border.
bool has_reply_marker(std::string_view text);

// The SGR parameters that select `pen` from a reset: "0", then ";1" bold,
// ";2" dim, ";3" italic, the underline (";4", ";4:2" ... ";4:5"), ";7"
// inverse, ";8" hidden, ";9" struck, then foreground, background and
// underline colours.
void append_sgr_params(std::string& out, const Pen& pen);

}  // namespace term
