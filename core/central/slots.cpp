/*
 * Replaces the secrets of a text by a mask and later puts the real values back into an edited
 * copy. locate finds the hits, by path in JSON and TOML and by shape in other text, and mask_with
 * writes a mask over each. put_back locates the secrets in the stored text afresh and pairs them
 * with the masks left in the edit, by exact path in structured files and by line and surroundings
 * elsewhere. A mask that cannot be paired fails the whole call, so no mask is saved in place of a
 * value. Spans are byte offsets into the text they were found in.
 */
#include "core/central/slots.h"

#include <algorithm>

#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace secret {
namespace {

enum class Mode { Json, Toml, Text };

// JSON with comments shares the JSON mode because json_strings skips comments. Whatever is neither
// JSON nor TOML is handled as plain text.
Mode mode_of(const central::Format& format) {
  if (format.is<central::Format::Json>() || format.is<central::Format::Jsonc>()) return Mode::Json;
  if (format.is<central::Format::Toml>()) return Mode::Toml;
  return Mode::Text;
}

// In JSON and TOML files a secret is a whole string literal, and so is its mask.
std::string mask_for(Mode mode) {
  if (mode == Mode::Text) return std::string(kMask);
  return "\"" + std::string(kMask) + "\"";
}

// For error messages only: a key that itself holds a dot cannot be told apart in the result, so
// paths are compared as lists.
std::string join_path(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& p : path) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

Error no_secret_here(std::string_view place) {
  return Error(i18n::translate(
      "A %{secret} is in a place where there was no secret (%{place}). Voro does not know its value: write the "
      "real value in the file or undo that change.",
      {{"secret", kMask}, {"place", place}}));
}

// `text` points at the raw value inside a hit, so the list of hits must outlive the replacement.
struct Replacement {
  std::size_t start;
  std::size_t end;
  const std::string* text;
};

// All offsets refer to the text as given, so one replacement does not shift the next. The ranges
// must not overlap: r.start - p would wrap round.
std::string apply(std::string_view text, std::vector<Replacement> reps) {
  std::stable_sort(reps.begin(), reps.end(), [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  for (const auto& r : reps) {
    out.append(text.substr(p, r.start - p));
    out += *r.text;
    p = r.end;
  }
  out.append(text.substr(p));
  return out;
}

const std::vector<std::string>* path_of(const central::Ptr& ptr, Mode mode) {
  if (mode == Mode::Json) {
    if (const auto* j = ptr.get_if<central::Ptr::Json>()) return &j->path;
  } else if (const auto* t = ptr.get_if<central::Ptr::Toml>()) {
    return &t->path;
  }
  // A hit of another kind has no path in this mode, such as the shape hits locate returns for TOML
  // that does not parse.
  return nullptr;
}

// Structured modes: each mask string takes the first free hit with its exact path.
Result<std::string> put_back_by_path(std::string_view edited, const std::vector<SecretHit>& hits, Mode mode,
                                     const std::vector<std::pair<std::vector<std::string>, Span>>& masks) {
  std::vector<bool> used(hits.size(), false);
  std::vector<Replacement> reps;
  for (const auto& [path, span] : masks) {
    bool found = false;
    for (std::size_t h = 0; h < hits.size() && !found; ++h) {
      const auto* hit_path = path_of(hits[h].ptr, mode);
      // Each hit serves one mask. Where a path occurs twice, as with a repeated JSON key, the
      // first mask gets the first value and the second mask the second.
      if (used[h] || hit_path == nullptr || *hit_path != path) continue;
      used[h] = true;
      reps.push_back({span.start, span.end, &hits[h].raw});
      found = true;
    }
    // The error leaves before anything is applied, so the caller gets either a full text or none.
    // Hits without a mask are no error: their secrets were removed in the edit.
    if (!found) return no_secret_here(join_path(path));
  }
  return apply(edited, std::move(reps));
}

std::size_t common_suffix(std::string_view a, std::string_view b) {
  // UTF-8 is decoded forwards, so both texts are decoded in full before being compared from the
  // end. Counting characters, not bytes, keeps the result on the same scale as common_prefix.
  std::u32string x, y;
  utf8::for_each(a, [&](const utf8::Decoded& d, std::size_t) { x += d.value; });
  utf8::for_each(b, [&](const utf8::Decoded& d, std::size_t) { y += d.value; });
  std::size_t n = 0;
  while (n < x.size() && n < y.size() && x[x.size() - 1 - n] == y[y.size() - 1 - n]) ++n;
  return n;
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < a.size() && i < b.size()) {
    const utf8::Decoded da = utf8::decode(a.substr(i));
    const utf8::Decoded db = utf8::decode(b.substr(i));
    if (da.size != db.size || a.substr(i, da.size) != b.substr(i, db.size)) break;
    // One index serves both texts, since everything before it was equal.
    i += da.size;
    ++n;
  }
  return n;
}

Result<std::string> put_back_text(std::string_view edited, std::string_view stored, const std::vector<SecretHit>& hits,
                                  const central::Format& format) {
  // Rebuilds the masked text from the stored one, to have the lines as they looked before the
  // edit.
  const std::string masked = mask_with(stored, hits, format);
  const std::vector<MaskMark> theirs = mask_marks(masked);
  // Below, the mark with index i stands for hits[i]. That holds only when each hit gave one mark
  // and nothing else did; a mask already written in the stored text would shift the numbering.
  if (theirs.size() != hits.size()) {
    return Error(i18n::translate(
        "The file already has the text %{secret} written in it: edit it outside the Central.", {{"secret", kMask}}));
  }
  const std::vector<MaskMark> ours = mask_marks(edited);
  std::vector<bool> used(hits.size(), false);
  std::vector<Replacement> reps;
  std::vector<const MaskMark*> waiting;
  for (const auto& m : ours) {
    bool found = false;
    for (const auto& t : theirs) {
      // An unchanged line matches by its full masked text and the place of the mask within it.
      // Equal lines are used up in order.
      if (used[t.index] || t.line != m.line || t.ordinal != m.ordinal) continue;
      used[t.index] = true;
      reps.push_back({m.start, m.end, &hits[t.index].raw});
      found = true;
      break;
    }
    // Set aside until every exact match is made, so that a changed line cannot take the secret of
    // an untouched one.
    if (!found) waiting.push_back(&m);
  }
  // A mask whose line was edited around it goes to the free secret whose
  // surroundings it still matches best, when that match is clear.
  for (const MaskMark* m : waiting) {
    std::vector<std::pair<std::size_t, std::size_t>> scored;  // (score, index)
    for (const auto& t : theirs) {
      if (used[t.index]) continue;
      // If "password: MASK # db" became "passwd: MASK # db", the texts before share "d: ", 3
      // characters, and those after share " # db", 5, which scores 8.
      scored.push_back({common_suffix(m->before, t.before) + common_prefix(m->after, t.after), t.index});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Clear means at least 4 and strictly above the runner-up. Scores of 12 and 5 settle it; 7 and
    // 7, or a single 3, end in the error, since a guess could write one secret in another's place.
    const bool clear = !scored.empty() && scored[0].first >= 4 && (scored.size() == 1 || scored[1].first < scored[0].first);
    if (!clear) return no_secret_here(central::uc::trim(m->line));
    used[scored[0].second] = true;
    reps.push_back({m->start, m->end, &hits[scored[0].second].raw});
  }
  return apply(edited, std::move(reps));
}

// Appends the character that the escape stands for and moves `i` past it. The caller must make
// sure that `i` is inside the text.
void append_escape(std::string& out, std::string_view text, std::size_t& i) {
  // `i` is at the character after the backslash.
  const char c = text[i];
  switch (c) {
    case 'b': out += '\b'; ++i; return;
    case 'f': out += '\f'; ++i; return;
    case 'n': out += '\n'; ++i; return;
    case 'r': out += '\r'; ++i; return;
    case 't': out += '\t'; ++i; return;
    case 'u': {
      // With fewer than four characters left there is no code to read, so the "u" is kept as a
      // letter. Since `i` is inside the text, the subtraction cannot wrap.
      if (text.size() - i - 1 < 4) {
        out += 'u';
        ++i;
        return;
      }
      const std::string_view hex = text.substr(i + 1, 4);
      char32_t cp = 0;
      bool ok = true;
      for (const char h : hex) {
        cp <<= 4;
        if (h >= '0' && h <= '9') cp |= static_cast<char32_t>(h - '0');
        else if (h >= 'a' && h <= 'f') cp |= static_cast<char32_t>(h - 'a' + 10);
        else if (h >= 'A' && h <= 'F') cp |= static_cast<char32_t>(h - 'A' + 10);
        else ok = false;
      }
      // Surrogate code points cannot be encoded in UTF-8, so such an escape, like one with a bad
      // digit, becomes the replacement character.
      if (!ok || (cp >= 0xD800 && cp <= 0xDFFF)) cp = utf8::kReplacement;
      utf8::append(out, cp);
      i += 5;
      // Four bytes can end inside a character: go on at the next boundary.
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      return;
    }
    default: {
      // Covers the escaped quote, backslash and slash, and unknown escapes too: the character is
      // copied whole and only the backslash is lost.
      const std::size_t n = utf8::decode(text.substr(i)).size;
      out.append(text.substr(i, n));
      i += n;
    }
  }
}

}  // namespace

// A tolerant scan, not a validating parser: it follows brackets, colons and commas just far enough
// to know the path of each string. Values that are not strings are passed over.
std::vector<JsonString> json_strings(std::string_view text) {
  std::vector<JsonString> out;
  struct Frame {
    Level level;
    // True in an object from "{" or "," until the ":", which is how a key is told from a value.
    bool expect_key = false;
  };
  std::vector<Frame> frames;
  auto path = [&] {
    std::vector<std::string> p;
    for (const auto& f : frames) {
      if (auto s = segment_text(f.level)) p.push_back(std::move(*s));
    }
    return p;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{') {
      frames.push_back({Level{}, true});
    } else if (c == '[') {
      frames.push_back({Level{true, std::nullopt, 0}, false});
    } else if (c == '}' || c == ']') {
      // The kind of bracket is not compared, and a surplus one is ignored, so broken text cannot
      // empty the stack twice.
      if (!frames.empty()) frames.pop_back();
    } else if (c == ':') {
      if (!frames.empty() && !frames.back().level.array) frames.back().expect_key = false;
    } else if (c == ',') {
      if (!frames.empty()) {
        Frame& f = frames.back();
        if (f.level.array) {
          ++f.level.position;
        } else {
          // The old key must go, or the next key would get its sibling's name in its path.
          f.level.key.reset();
          f.expect_key = true;
        }
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      // Only reached outside strings, which are consumed whole further down, so the "//" of a
      // quoted URL starts no comment.
      const std::size_t nl = text.find('\n', i);
      i = nl == std::string_view::npos ? text.size() : nl;
      continue;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
      continue;
    } else if (c == '"') {
      JsonString s;
      s.start = i;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < text.size()) {
        if (text[j] == '"') {
          closed = true;
          break;
        }
        if (text[j] == '\\' && j + 1 < text.size()) {
          ++j;
          // Escapes are consumed here, so an escaped quote does not end the string.
          append_escape(s.value, text, j);
          continue;
        }
        s.value += text[j];
        ++j;
      }
      // An unclosed string ends the scan; the strings found before it are still returned.
      if (!closed) break;
      s.end = j + 1;
      const bool key = !frames.empty() && !frames.back().level.array && frames.back().expect_key;
      // Taken before the key is stored in its frame, so a key's path is that of its object plus
      // itself. In {"db":{"pass":"x"}} the value "x" then gets its path from the stored "db" and
      // "pass".
      s.path = path();
      if (key) {
        s.key = true;
        s.path.push_back(s.value);
        frames.back().level.key = s.value;
      }
      out.push_back(std::move(s));
      i = j + 1;
      continue;
    }
    ++i;
  }
  return out;
}

// Goes line by line and leaves line endings out of the texts, so an edit that only turns "\r\n"
// into "\n" still matches. `index` counts through the whole text, `ordinal` starts again on each
// line.
std::vector<MaskMark> mask_marks(std::string_view text) {
  std::vector<MaskMark> marks;
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t next = text.find('\n', line);
    const std::size_t full_end = next == std::string_view::npos ? text.size() : next + 1;
    std::size_t end = next == std::string_view::npos ? text.size() : next;
    while (end > line && text[end - 1] == '\r') --end;
    const std::string_view l = text.substr(line, end - line);
    std::size_t ordinal = 0;
    // The search resumes after the mask just found, so marks never overlap.
    for (std::size_t at = l.find(kMask); at != std::string_view::npos; at = l.find(kMask, at + kMask.size())) {
      MaskMark m;
      m.line = std::string(l);
      m.before = std::string(l.substr(0, at));
      m.after = std::string(l.substr(at + kMask.size()));
      m.index = marks.size();
      m.start = line + at;
      m.end = m.start + kMask.size();
      m.ordinal = ordinal++;
      marks.push_back(std::move(m));
    }
    line = full_end;
  }
  return marks;
}

std::vector<SecretHit> locate(std::string_view text, const central::Format& format) {
  std::vector<SecretHit> hits;
  const Mode mode = mode_of(format);
  if (mode == Mode::Json) {
    for (const auto& s : json_strings(text)) {
      if (s.key) continue;
      if (auto hit = json_hit(text, s.path, s.value, s.start, s.end)) hits.push_back(std::move(*hit));
    }
  } else if (mode == Mode::Toml) {
    auto strings = toml_strings(text);
    // TOML that does not parse has no paths, so its secrets are looked for by shape as in plain
    // text.
    if (!strings) return find_shapes(text);
    for (const auto& s : *strings) {
      if (auto hit = toml_hit(text, s.path, s.value, s.start, s.end)) hits.push_back(std::move(*hit));
    }
  } else {
    hits = find_shapes(text);
  }
  // mask_with walks the hits once from front to back and relies on this order.
  std::stable_sort(hits.begin(), hits.end(), [](const SecretHit& a, const SecretHit& b) { return a.start < b.start; });
  return hits;
}

std::string mask_with(std::string_view text, const std::vector<SecretHit>& hits, const central::Format& format) {
  const std::string m = mask_for(mode_of(format));
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  for (const auto& hit : hits) {
    // A hit that begins inside one already masked is skipped, and so is a repeat of the same span.
    // The text then has fewer masks than there are hits.
    if (hit.start < p) continue;
    out.append(text.substr(p, hit.start - p));
    out += m;
    p = hit.end;
  }
  out.append(text.substr(p));
  return out;
}

// The offsets in the hits refer to the original text, not to the masked one returned with them.
std::pair<std::string, std::vector<SecretHit>> mask(std::string_view text, const central::Format& format) {
  std::vector<SecretHit> hits = locate(text, format);
  std::string masked = mask_with(text, hits, format);
  return {std::move(masked), std::move(hits)};
}

std::string mask_text(std::string_view text) {
  const central::Format opaque = central::Format::Opaque{};
  return mask_with(text, locate(text, opaque), opaque);
}

Result<std::string> put_back(std::string_view edited, std::string_view stored, const central::Format& format) {
  const Mode mode = mode_of(format);
  // A JSON string may spell the mask with \u escapes; it still counts.
  const std::string_view sign = mode == Mode::Json ? std::string_view("segredo") : kMask;
  // Without a mask there is nothing to restore, and the stored text is not even searched. For JSON
  // this is only a quick filter: the decoded strings are compared with the full mask below.
  if (edited.find(sign) == std::string_view::npos) return std::string(edited);
  const std::vector<SecretHit> hits = locate(stored, format);
  if (mode == Mode::Text) return put_back_text(edited, stored, hits, format);
  std::vector<std::pair<std::vector<std::string>, Span>> masks;
  if (mode == Mode::Json) {
    for (auto& s : json_strings(edited)) {
      // The decoded value must equal the mask exactly; a string that merely contains it is left as
      // typed. Keys do not count, as locate takes no secret from them either.
      if (!s.key && s.value == kMask) masks.push_back({std::move(s.path), {s.start, s.end}});
    }
  } else {
    auto strings = toml_strings(edited);
    // The edited text has to parse, for without paths its masks could not be paired.
    if (!strings) return Error(i18n::translate("Invalid TOML: %{msg}", {{"msg", strings.error().message()}}));
    for (auto& s : *strings) {
      if (s.value == kMask) masks.push_back({std::move(s.path), {s.start, s.end}});
    }
    // A stored text that does not parse has no TOML places, only plain-text
    // hits: a mask that is no string of the edited text (inside a comment,
    // say) would otherwise stay as typed and the secret be lost unnoticed.
    const auto marks = mask_marks(edited);
    if (masks.empty() && !marks.empty() && !toml_strings(stored)) {
      return no_secret_here(central::uc::trim(marks.front().line));
    }
  }
  return put_back_by_path(edited, hits, mode, masks);
}

std::string mask_known_values(std::string_view text, const std::vector<SecretHit>& hits) {
  std::vector<const SecretHit*> order;
  for (const auto& h : hits) {
    // An empty value would be found at every position, and since each replacement makes the text
    // longer, the loop below would never end.
    if (!h.raw.empty()) order.push_back(&h);
  }
  // Longer values first, so a value inside another is not masked half.
  std::stable_sort(order.begin(), order.end(), [](const SecretHit* a, const SecretHit* b) { return a->raw.size() > b->raw.size(); });
  std::string out(text);
  for (const SecretHit* h : order) {
    // A Section hit is replaced by the bare mask and others by the quoted one, as their raw text
    // is a whole literal with its quotes.
    const std::string m = mask_for(h->ptr.is<central::Ptr::Section>() ? Mode::Text : Mode::Json);
    // The search goes on after the inserted mask, so a value that also occurs inside the mask is
    // not replaced there again.
    for (std::size_t at = out.find(h->raw); at != std::string::npos; at = out.find(h->raw, at + m.size())) {
      out.replace(at, h->raw.size(), m);
    }
  }
  return out;
}

}  // namespace secret
