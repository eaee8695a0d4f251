/*
 * Judges a shell line by walking its commands from left to right. split_line cuts the line,
 * wrappers are stripped, and a `carried` flag tells each command whether the pipe into it holds a
 * secret. secret_use_at first asks shows_secret about the whole line, then goes over the commands
 * again for inline code and for programs that talk to other computers. Inline code goes back
 * through the same function, one nesting level deeper.
 */
#include "core/permission/secrets.h"

#include <algorithm>
#include <initializer_list>

#include "core/i18n.h"
#include "core/permission/line.h"
#include "core/permission/split.h"
#include "core/permission/words.h"
#include "core/permission/workspace.h"
#include "core/risk/risk.h"
#include "core/vault/store.h"

namespace permission {

namespace {

using Words = std::span<const std::string>;

bool mentions_any(std::string_view text, Words names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return vault::mentions(text, n); });
}

bool some_word_mentions(Words words, Words names) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return mentions_any(w, names); });
}

// The three tables together decide which programs count as talking to another computer; which
// table a program is in decides how destination finds the host.
constexpr std::string_view kByAddress[] = {"ssh", "scp", "sftp", "rsync"};
constexpr std::string_view kBySocket[] = {"nc", "ncat", "netcat", "socat", "telnet"};
constexpr std::string_view kByUrl[] = {"xh", "curl", "wget", "http", "https"};

// The first fitting word wins. With scp and "me@box:/tmp", the text after the last "@" is
// "box:/tmp" and the cut at ":" leaves "box". When no word fits, or the host comes out empty, the
// translated fallback is returned.
std::string destination(std::string_view program, Words words) {
  std::string found;
  // The min keeps subspan in range when `words` is empty.
  const Words after = words.subspan(std::min<std::size_t>(1, words.size()));
  if (one_of(program, kByAddress)) {
    for (const auto& w : after)
      if (w.find_first_of("@:") != std::string::npos) {
        std::string_view d = w;
        if (const auto at = d.rfind('@'); at != std::string_view::npos) d = d.substr(at + 1);
        found = std::string(d.substr(0, std::min(d.size(), d.find(':'))));
        break;
      }
  } else if (one_of(program, kBySocket)) {
    if (!after.empty()) found = after.front();
  } else {
    // A bare host needs no scheme, but a dotted word with a space in it is taken for prose: "see
    // a.b" is passed over, "example.org/x" gives "example.org".
    for (const auto& w : after)
      if (w.find("://") != std::string::npos || (w.find('.') != std::string::npos && w.find(' ') == std::string::npos)) {
        found = url_host(w);
        break;
      }
  }
  return found.empty() ? i18n::translate("another computer") : found;
}

}  // namespace

std::optional<std::string> inline_code(std::span<const std::string> words, CodeMode mode) {
  if (words.size() < 2) return std::nullopt;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A shell takes clustered short options, so the c may sit anywhere in the word: for bash -lc
    // "echo hi" the word "-lc" matches and "echo hi" is returned. Interpreter options must match
    // whole.
    const bool option = mode == CodeMode::Shell
                            ? w.starts_with("-") && !w.starts_with("--") && w.find('c') != std::string::npos
                            : one_of(w, {"-c", "-e", "-E", "-p", "-r", "--eval", "--print"});
    if (option) return i + 1 < words.size() ? words[i + 1] : std::string();
  }
  return std::nullopt;
}

bool reveals_secret(std::string_view program, std::span<const std::string> words, std::span<const std::string> names,
                    bool input_holds_secret) {
  const bool mentions = some_word_mentions(words, names);
  // True when only options follow the program. A bare env or printenv prints the whole
  // environment, so it reveals a secret without naming one.
  const bool bare = std::all_of(words.begin() + std::min<std::size_t>(1, words.size()), words.end(),
                                [](const std::string& w) { return w.starts_with("-"); });
  if (one_of(program, {"echo", "printf"})) return mentions;
  if (one_of(program, {"env", "set", "export", "declare"})) return bare;
  if (program == "printenv") return mentions || bare;
  // These pass on what they read, so a secret arriving by pipe counts as much as one named in the
  // arguments.
  if (one_of(program, {"od", "tr", "xxd", "rev", "sed", "awk", "cut", "tee", "cat", "fold", "head", "tail", "gzip", "sort",
                       "base64", "hexdump", "openssl"}))
    return mentions || input_holds_secret;
  return false;
}

bool shows_secret(std::string_view line, std::span<const std::string> names) {
  bool carried = false;
  for (const auto& c : split_line(line)) {
    // A copy, because strip_wrappers edits the words in place and `c` is const.
    auto words = c.args;
    strip_wrappers(words);
    if (words.empty()) continue;
    if (reveals_secret(risk::basename(words.front()), words, names, carried)) {
      // Output reaches the screen only when it is neither piped on nor written to a file. In a
      // line such as echo SECRET | base64, echo is piped and sets `carried`; base64 then reveals
      // its input with nowhere else to go, so the answer is true.
      if (!c.piped && c.writes.empty()) return true;
      carried = c.piped;
    } else {
      carried = false;
    }
  }
  return false;
}

namespace {

// Code nested deeper than this is not read further: each level needs another
// layer of quoting, so real lines never come near it.
constexpr int kMaxNesting = 8;

SecretUse secret_use_at(std::string_view line, std::span<const std::string> names, int nesting) {
  if (shows_secret(line, names)) return {SecretUse::Kind::Shows, {}};
  bool carried = false;
  for (const auto& c : split_line(line)) {
    auto words = c.args;
    strip_wrappers(words);
    if (words.empty()) continue;
    const auto program = risk::basename(words.front());
    if (one_of(program, {"sh", "bash", "zsh", "fish"})) {
      if (const auto code = inline_code(words, CodeMode::Shell)) {
        // At the nesting limit the inner code counts as Fine and the walk goes on, which bounds
        // the recursion.
        auto inner = nesting < kMaxNesting ? secret_use_at(*code, names, nesting + 1) : SecretUse{};
        if (inner.kind != SecretUse::Kind::Fine) return inner;
      }
    } else if (one_of(program, {"php", "bun", "tsx", "node", "ruby", "perl", "deno", "swift", "python", "python3", "ts-node"})) {
      if (const auto code = inline_code(words, CodeMode::Interpreter)) {
        auto inner = nesting < kMaxNesting ? secret_use_at(*code, names, nesting + 1) : SecretUse{};
        if (inner.kind != SecretUse::Kind::Fine) return inner;
        // Checked after the inner reading, so a more exact Shows or Sends is reported before the
        // general Code.
        if (mentions_any(*code, names)) return {SecretUse::Kind::Code, {}};
      }
    }
    const bool talks = one_of(program, kByAddress) || one_of(program, kBySocket) || one_of(program, kByUrl);
    // Uses `carried` as the previous command left it, so it must run before the update below. In
    // echo SECRET | nc host 80 the echo sets it, and nc gives Sends with "host".
    if (talks && (carried || some_word_mentions(words, names))) return {SecretUse::Kind::Sends, destination(program, words)};
    carried = c.piped && reveals_secret(program, words, names, carried);
  }
  return {};
}

}  // namespace

SecretUse secret_use(std::string_view line, std::span<const std::string> names) {
  return secret_use_at(line, names, 0);
}

}  // namespace permission
