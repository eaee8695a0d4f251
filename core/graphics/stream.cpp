// The image stream on the client's side: image sequences taken out of a
// session's output, even when a read cuts them anywhere.
#include <cstring>

#include "core/graphics/graphics.h"
#include "core/utf8.h"

namespace graphics {
namespace {

constexpr std::string_view kPrefix = "\x1b_Voro;";
constexpr std::string_view kEnd = "\x1b\\";
// Upper bound on the bytes held for one unfinished sequence; split_stream checks it after each
// read that still brings no terminator.
constexpr std::size_t kMaxCarry = 64u * 1024 * 1024;

// With `decode` off the body is dropped here, yet the caller still steps over the sequence, so it
// stays out of the text either way. A body that does not parse vanishes the same way.
void take_body(StreamCarry& carry, std::string_view body, StreamSplit& out) {
  if (!carry.decode) return;
  if (std::optional<StreamItem> item = parse_stream_sequence(body)) out.items.push_back(std::move(*item));
}

// Leaves carry.bytes in one of three states that split_stream tells apart by length: empty, a
// possible start of kPrefix (at most 7 bytes), or the whole prefix with some body after it. `in`
// must not view carry.bytes, which is assigned here.
void process(StreamCarry& carry, std::string_view in, StreamSplit& out) {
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
    // A bare, complete prefix is held back here too, so a carry longer than the prefix is certain
    // to be inside a sequence.
    if (rest.size() <= kPrefix.size() && kPrefix.starts_with(rest)) {
      carry.bytes.assign(rest);
      return;
    }
    if (rest.starts_with(kPrefix)) {
      const std::size_t end = rest.find(kEnd, kPrefix.size());
      if (end == std::string_view::npos) {
        carry.bytes.assign(rest);
        return;
      }
      take_body(carry, rest.substr(kPrefix.size(), end - kPrefix.size()), out);
      // `end` counts from the ESC, not from the start of `in`, hence the added `esc`.
      at = esc + end + kEnd.size();
      continue;
    }
    // Only the ESC itself is passed on, so a sequence that starts on the very next byte is still
    // found.
    out.text += '\x1b';
    at = esc + 1;
  }
}

}  // namespace

StreamSplit split_stream(StreamCarry& carry, std::string_view bytes) {
  StreamSplit out;
  if (carry.bytes.size() > kPrefix.size()) {
    const std::size_t old = carry.bytes.size();
    carry.bytes.append(bytes);
    // The earlier bytes were already searched, so only the new ones are scanned, plus the last old
    // byte: it may be the ESC of a terminator cut in two. As `old` is at least 8 here, the search
    // cannot start inside the prefix.
    const std::size_t end = carry.bytes.find(kEnd, old - 1);
    if (end == std::string::npos) {
      if (carry.bytes.size() > kMaxCarry) std::string().swap(carry.bytes);
      return out;
    }
    // Moved out first because process may assign to carry.bytes while it still reads views of this
    // string.
    std::string whole = std::move(carry.bytes);
    carry.bytes.clear();
    take_body(carry, std::string_view(whole).substr(kPrefix.size(), end - kPrefix.size()), out);
    process(carry, std::string_view(whole).substr(end + kEnd.size()), out);
    return out;
  }
  // A short carry may turn out to be plain text, so it is joined with the new bytes and scanned
  // from its start: ESC "_Vo" followed by "ro;" becomes a prefix, followed by "x" it becomes text.
  std::string in = std::move(carry.bytes);
  carry.bytes.clear();
  in.append(bytes);
  process(carry, in, out);
  return out;
}

// Reads the part between prefix and terminator. "img=k;f=png;QUJD" gives key "k", encoding png and
// data "QUJD", which is kept as Base64 text and not checked here.
std::optional<StreamItem> parse_stream_sequence(std::string_view body) {
  if (body.size() < 4) return std::nullopt;
  if (body.starts_with("del=")) {
    const std::string_view rest = body.substr(4);
    if (!utf8::valid(rest)) return std::nullopt;
    StreamDelete out;
    std::size_t at = 0;
    // Empty keys are kept: "a,,b" gives three keys and an empty list gives one empty key.
    for (;;) {
      const std::size_t comma = rest.find(',', at);
      out.keys.emplace_back(rest.substr(at, comma == std::string_view::npos ? comma : comma - at));
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
    return out;
  }
  if (!body.starts_with("img=")) return std::nullopt;
  const std::string_view rest = body.substr(4);
  const std::size_t semi = rest.find(';');
  if (semi == std::string_view::npos || semi + 1 >= rest.size()) return std::nullopt;
  const std::string_view key = rest.substr(0, semi);
  if (!utf8::valid(key)) return std::nullopt;
  const std::string_view format = rest.substr(semi + 1);
  if (!format.starts_with("f=")) return std::nullopt;
  const std::size_t end = format.find(';', 2);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view name = format.substr(2, end - 2);
  if (!utf8::valid(name)) return std::nullopt;
  std::optional<ImageEncoding> encoding = parse_encoding(name);
  if (!encoding) return std::nullopt;
  return StreamImage{std::string(key), std::string(format.substr(end + 1)), *encoding};
}

}  // namespace graphics
