/*
 * Writes nested values as text in one forward pass, with a stack of open brackets as the only
 * state besides the output. A begin call pushes a level, each entry call writes the opening
 * bracket or a separator, and the end call pops the level. Calls must nest properly, since entries
 * and closings act on the innermost level.
 */
#include "core/proto/debug.h"

#include <cstdio>

#include <unicode/uchar.h>

#include "core/utf8.h"

namespace proto {
namespace {

// Characters shown as \u{hex}: controls, formats, surrogates, private use,
// unassigned, separators other than the plain space, and combining marks
// (which would otherwise fuse with the quote or the character before them).
bool printable(char32_t c) {
  // The plain space is itself U_SPACE_SEPARATOR, so it has to be accepted before the switch.
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
  }
}

}  // namespace

std::string debug_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    switch (d.value) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\t': out += "\\t"; return;
      case '\r': out += "\\r"; return;
      case '\n': out += "\\n"; return;
      case '\0': out += "\\0"; return;
      default: break;
    }
    if (d.value < 0x80 && d.value >= 0x20 && d.value < 0x7F) {
      out += static_cast<char>(d.value);
    } else if (printable(d.value)) {
      if (d.valid) {
        out.append(text.substr(at, d.size));
      } else {
        // The input bytes are malformed here, so the decoded value is encoded afresh instead of
        // copying them.
        utf8::append(out, d.value);
      }
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(d.value));
      out += buf;
    }
  });
  return out;
}

void DebugWriter::quoted(std::string_view text) {
  out_ += '"';
  out_ += debug_escape(text);
  out_ += '"';
}

void DebugWriter::newline() {
  out_ += '\n';
  // Depth is the current stack size: with two levels open the next line starts with 8 blanks.
  out_.append(4 * open_.size(), ' ');
}

// The opening bracket waits for the first entry, which lets an empty struct stay a bare name.
void DebugWriter::entry(const char* first_open) {
  Open& o = open_.back();
  if (o.entries == 0) {
    out_ += first_open;
    if (pretty_) {
      newline();
    } else if (o.kind == Kind::Struct) {
      out_ += ' ';
    }
  } else if (pretty_) {
    out_ += ',';
    newline();
  } else {
    out_ += ", ";
  }
  ++o.entries;
}

void DebugWriter::close(const char* one_line_close, const char* close) {
  const Open o = open_.back();
  // Popped before newline() runs, so the closing bracket lines up with the line that opened it.
  open_.pop_back();
  if (o.entries == 0) {
    if (o.kind == Kind::List) out_ += "[]";
    if (o.kind == Kind::Map) out_ += "{}";
    return;
  }
  if (pretty_) {
    out_ += ',';
    newline();
    out_ += close;
  } else {
    out_ += one_line_close;
  }
}

void DebugWriter::begin_struct(std::string_view name) {
  out_ += name;
  open_.push_back({Kind::Struct});
}

void DebugWriter::field(std::string_view name) {
  entry(" {");
  out_ += name;
  out_ += ": ";
}

void DebugWriter::end_struct() { close(" }", "}"); }

void DebugWriter::begin_tuple(std::string_view name) {
  out_ += name;
  open_.push_back({Kind::Tuple});
}

void DebugWriter::element() { entry("("); }

void DebugWriter::end_tuple() {
  if (open_.back().entries == 0) {
    open_.pop_back();
    return;
  }
  close(")", ")");
}

void DebugWriter::begin_list() { open_.push_back({Kind::List}); }
void DebugWriter::item() { entry("["); }
void DebugWriter::end_list() { close("]", "]"); }

void DebugWriter::begin_map() { open_.push_back({Kind::Map}); }
void DebugWriter::key() { entry("{"); }
// Goes through no entry(), so a key and its value count as one entry and no comma falls between
// them.
void DebugWriter::value() { out_ += ": "; }
void DebugWriter::end_map() { close("}", "}"); }

}  // namespace proto
