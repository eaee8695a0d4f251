// Plan limits, keeping the computer awake and images in the terminal.
#include "cli/grammar/tree_entries.h"

namespace cmd::tree {

// The two flags are independent: `now` asks for a new read and `json` only picks the output form,
// so the grammar accepts them together.
TopEntry limits_entry() {
  return {
      Command{
          .name = "limits",
          .about = "Plan limits for Claude Code, Codex and Antigravity: how much is used and when it resets",
          .args = {Arg::flag("json").help_text("JSON output"),
                   Arg::flag("now").help_text(
                       "Read again now, even if the last read is recent or failed a moment ago")}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Limits{r.flag("json"), r.flag("now")}));
      }};
}

// The words stay an unparsed list, since their number and meaning depend on the first one: `voro
// awake battery 20` gives {"battery", "20"}. The list is not required, and an empty one is the
// request for the state.
TopEntry awake_entry() {
  return {
      Command{.name = "awake",
              .about = "Keep the Mac awake: with no argument, shows the state; `always`, `agents`, `never`, "
                       "`for 2h`, `until 8h`, `until queue`, `until orchestrator`, `off`, `battery "
                       "20|10|plugged`, `screen on|off`, `routines yes|no`",
              .args = {Arg::positional_arg("args").many(), Arg::flag("json").help_text("JSON output")}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Awake{r.texts("args"), r.flag("json")}));
      }};
}

TopEntry show_entry() {
  return {Command{.name = "show",
                  .about = "Show images in this terminal: in Voro, kitty, iTerm2, WezTerm and Ghostty",
                  .args = {Arg::positional_arg("files").required_arg().many().path().help_text(
                               "PNG, JPEG, GIF, WebP ou BMP"),
                           Arg::option("width").int_range(0, 65535).help_text(
                               "Width in columns (default: the image size, up to the terminal width)")}},
          [](const Matches& m) {
            Reader r(m);
            // The accepted range ends at 65535, the largest std::uint16_t, so no accepted width is
            // cut down here. There is no default, so a missing width stays distinct from a given
            // 0.
            return r.done(Commands(Show{r.paths("files"), r.optional_number<std::uint16_t>("width")}));
          }};
}

}  // namespace cmd::tree
