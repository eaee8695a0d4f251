/*
 * Turns JSON values into text and puts that text on standard output. Building and writing are
 * separate: the emit family assembles a whole line as a string through the recursive encoder, then
 * hands it to a single writer that holds the process-wide lock until the last byte is out.
 * Decoding goes the other way and reports bad input as an empty optional instead of an exception.
 * Debug text bypasses the writer and goes to standard error.
 */
#include "desktop-helper/out.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace helper {

namespace json_text {
namespace {

// The sign is ignored when choosing the form, so -0.5 and 0.5 are both plain. 3.0 comes out of
// to_chars as "3" and gains ".0", while 1e16 becomes "1e+16" and is left alone because it has an
// "e".
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Plain decimals in the everyday range, exponents outside it (the way the
  // Mac's own number descriptions switch).
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  // Far more room than either form needs within these limits, which is why the result's error code
  // is not looked at.
  char buf[400];
  std::to_chars_result r = plain ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                                 : std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, std::size_t(r.ptr - buf));
  out += text;
  if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

void append_quoted(std::string& out, std::string_view given) {
  // A line must stay valid JSON: stray bytes become U+FFFD.
  std::string clean;
  std::string_view text = given;
  if (!utf8::valid(given)) {
    clean = utf8::sanitize(given);
    text = clean;
  }
  out += '"';
  static const char hex[] = "0123456789abcdef";
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the
    // control-character test and index hex out of range.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; break;
    case Json::value_t::string: append_quoted(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    // Kept apart from the signed case so that values above the int64 maximum do not turn negative.
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: append_double(out, value.get<double>()); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      // nlohmann::json keeps its members in ascending key order already.
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, it.key());
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      break;
    }
    case Json::value_t::binary: append_quoted(out, "binary"); break;
  }
}

}  // namespace

std::string encode(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::optional<Json> object(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value, which the next line tests.
  Json value = Json::parse(text, nullptr, false, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> data(const Json& object) {
  try {
    // Strict handling throws on invalid UTF-8, unlike encode, which replaces the bad bytes and
    // always yields text.
    return object.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace json_text

namespace out {

// Pairs are appended one by one rather than through a Json object, which would sort the keys and
// could move "t" from the front. A repeated key is written twice.
std::string line(std::string_view kind, const Pairs& pairs) {
  std::string text = "{\"t\":" + json_text::quote(kind);
  for (const auto& [key, value] : pairs) {
    text += ',';
    text += json_text::quote(key);
    text += ':';
    text += json_text::encode(value);
  }
  text += '}';
  return text;
}

void emit(std::string_view kind, const Pairs& pairs) { write(line(kind, pairs) + "\n"); }

void error(std::string_view message) { emit("error", {{"message", std::string(message)}}); }

void coded_error(std::string_view code, std::string_view message) {
  emit("error", {{"code", std::string(code)}, {"message", std::string(message)}});
}

void raw(std::string_view text) {
  std::string all(text);
  // The newline joins the copy so both go out under one hold of the lock; a separate write could
  // let another thread's line in between.
  all += '\n';
  write(all);
}

void bytes(std::string_view data) { write(data); }

bool debug_enabled() {
  // Read once, on the first call; a variable set to an empty string still counts as enabled.
  static const bool enabled = std::getenv("VORO_AI_DEBUG") != nullptr;
  return enabled;
}

void debug(const std::function<std::string()>& text) {
  if (!debug_enabled()) return;
  std::fprintf(stderr, "voro-ai: %s\n", text().c_str());
}

void write(std::string_view data) {
  // Allocated and never freed, so the lock stays usable by threads still running during static
  // destruction.
  static std::mutex* lock = new std::mutex();
  lock->lock();
  std::size_t done = 0;
  // One call may accept only part of the data: if 60 of 100 bytes go out, the next pass starts at
  // byte 60, still under the lock.
  while (done < data.size()) {
    ssize_t n = ::write(1, data.data() + done, data.size() - done);
    if (n < 0) {
      // A signal arrived before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      // Nobody reads any more: end quietly, the lock kept.
      std::_Exit(0);
    }
    done += std::size_t(n);
  }
  lock->unlock();
}

}  // namespace out

void finish(int code) {
  // _Exit does not promise to flush stdio and runs no destructors or atexit handlers, so pending
  // debug text is pushed out first.
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace helper
