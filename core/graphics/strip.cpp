// Inline pictures taken out of a terminal's output for a text-only reader.
#include "core/graphics/strip.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace graphics {
namespace {

struct Form {
  std::string_view prefix;
  std::size_t body_from;  // where the body begins, after the introducer
  bool bell_ends;         // OSC: BEL ends it as well as ST
};

// The daemon's picture sequence comes before kitty's "G", which it does not
// start with; the OSC forms are iTerm2's single and multipart files.
constexpr std::array<Form, 6> kForms = {{
    {"\x1b_Voro;", 7, false},
    {"\x1b_G", 2, false},
    {"\x1b]1337;File=", 7, true},
    {"\x1b]1337;MultipartFile=", 7, true},
    {"\x1b]1337;FilePart=", 7, true},
    {"\x1b]1337;FileEnd", 7, true},
}};

enum class Match { None, Partial, Whole };

// How `rest` (starting at an ESC) begins: with one of the forms, with the
// start of one that the next piece may finish, or with neither.
Match match(std::string_view rest, const Form*& form) {
  // Every form is an APC or an OSC: the common CSI and the rest of a
  // terminal's escapes are told apart by their second byte alone.
  if (rest.size() >= 2 && rest[1] != '_' && rest[1] != ']') return Match::None;
  bool partial = false;
  for (const Form& f : kForms) {
    if (rest.starts_with(f.prefix)) {
      form = &f;
      return Match::Whole;
    }
    if (rest.size() < f.prefix.size() && f.prefix.starts_with(rest)) partial = true;
  }
  return partial ? Match::Partial : Match::None;
}

// Where the sequence's terminator begins at or after `from`, and its size.
std::pair<std::size_t, std::size_t> terminator(std::string_view in, std::size_t from, const Form& form) {
  for (std::size_t i = from; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '\a' && form.bell_ends) return {i, 1};
    if (c == '\x1b' && i + 1 < in.size() && in[i + 1] == '\\') return {i, 2};
  }
  return {std::string_view::npos, 0};
}

// What an unfinished sequence leaves for the next piece: all of it, or past
// kMaxBody its introducer and a last ESC that may begin the terminator.
void keep(StreamCarry& carry, std::string_view rest, const Form& form) {
  if (rest.size() <= kMaxBody) {
    carry.bytes.assign(rest);
    return;
  }
  carry.bytes.assign(form.prefix);
  if (rest.back() == '\x1b') carry.bytes.push_back('\x1b');
}

void take(StreamCarry& carry, std::string_view body, Stripped& out) {
  if (carry.decode) out.images.emplace_back(body);
}

void process(StreamCarry& carry, std::string_view in, Stripped& out) {
  std::size_t at = 0;
  while (at < in.size()) {
    const void* found = std::memchr(in.data() + at, '\x1b', in.size() - at);
    if (found == nullptr) {
      out.text.append(in.data() + at, in.size() - at);
      return;
    }
    const auto esc = static_cast<std::size_t>(static_cast<const char*>(found) - in.data());
    out.text.append(in.data() + at, esc - at);
    const std::string_view rest = in.substr(esc);
    const Form* form = nullptr;
    const Match m = match(rest, form);
    if (m == Match::Partial) {
      carry.bytes.assign(rest);
      return;
    }
    if (m == Match::None) {
      out.text += '\x1b';
      at = esc + 1;
      continue;
    }
    const auto [end, size] = terminator(rest, form->prefix.size(), *form);
    if (end == std::string_view::npos) {
      keep(carry, rest, *form);
      return;
    }
    take(carry, rest.substr(form->body_from, end - form->body_from), out);
    at = esc + end + size;
  }
}

}  // namespace

Stripped strip_inline_images(StreamCarry& carry, std::string_view bytes) {
  Stripped out;
  out.text.reserve(carry.bytes.size() + bytes.size());
  if (carry.bytes.empty()) {
    process(carry, bytes, out);
    return out;
  }
  const std::size_t old = carry.bytes.size();
  std::string in = std::move(carry.bytes);
  carry.bytes.clear();
  in.append(bytes);
  const Form* form = nullptr;
  if (match(in, form) != Match::Whole) {
    process(carry, in, out);
    return out;
  }
  // A sequence begun in an earlier piece: its terminator can only lie in
  // the new bytes, or start on the last byte kept.
  const auto [end, size] = terminator(in, std::max(form->prefix.size(), old - 1), *form);
  if (end == std::string::npos) {
    keep(carry, in, *form);
    return out;
  }
  take(carry, std::string_view(in).substr(form->body_from, end - form->body_from), out);
  process(carry, std::string_view(in).substr(end + size), out);
  return out;
}

}  // namespace graphics
