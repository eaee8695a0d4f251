#include "core/cdp/frames.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace cdp {
namespace {

using Json = nlohmann::ordered_json;

// The value of the four hex digits at `at`, or -1.
long hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return -1;
  }
  return v;
}

bool high_surrogate(long v) { return v >= 0xD800 && v <= 0xDBFF; }
bool low_surrogate(long v) { return v >= 0xDC00 && v <= 0xDFFF; }

// `text` with every \u escape of an unpaired surrogate made \ufffd. Escapes
// only occur inside strings, where a backslash always starts one, so walking
// escape by escape never mistakes an escaped backslash for the start of one.
std::string pair_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    const long v = hex4(text, i + 2);
    if (high_surrogate(v) && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
        low_surrogate(hex4(text, i + 8))) {
      out.append(text.substr(i, 12));
      i += 12;
    } else if (high_surrogate(v) || low_surrogate(v)) {
      out.append("\\ufffd");
      i += 6;
    } else {
      out.append(text.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> FrameBuffer::next() {
  if (start_ == data_.size() && start_ > 0) {
    data_.clear();
    start_ = 0;
    scanned_ = 0;
  }
  const void* nul = std::memchr(data_.data() + start_ + scanned_, '\0', data_.size() - start_ - scanned_);
  if (!nul) {
    scanned_ = data_.size() - start_;
    return std::nullopt;
  }
  const std::size_t end = static_cast<const char*>(nul) - data_.data();
  std::string message = data_.substr(start_, end - start_);
  start_ = end + 1;
  scanned_ = 0;
  // Drop what was handed out once it is most of the buffer, so that a long
  // stream of messages costs no more than its largest one.
  if (start_ > 65536 && start_ * 2 > data_.size()) {
    data_.erase(0, start_);
    start_ = 0;
  }
  return message;
}

std::string frame(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text);
  out.push_back('\0');
  return out;
}

std::optional<Json> parse_message(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded() && text.find("\\u") != std::string_view::npos) {
    const std::string repaired = pair_surrogates(text);
    value = Json::parse(repaired.begin(), repaired.end(), nullptr, false);
  }
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace cdp
