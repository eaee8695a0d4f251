/*
 * Turns the lines added to a transcript into running token totals. read_new cuts the new bytes
 * into whole lines, take_line stores what each one tells in the caller's TranscriptTail, and
 * reading_of sums that state into the result. Everything kept between calls lives in the tail and
 * no lock is taken here, so two calls must not use one tail at once.
 */
#include "cli/daemon/chat/transcript_tail.h"
#include "core/versioned.h"

#include <string_view>

#include <nlohmann/json.hpp>

namespace transcript {
namespace {

using Json = nlohmann::json;

// A missing key, a fraction such as 12.0 or a string gives 0. The signed branch keeps a negative
// number from wrapping to a huge count: -5 gives 0.
std::uint64_t count_of(const Json& usage, const char* key) {
  auto it = usage.find(key);
  if (it == usage.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  std::int64_t v = it->get<std::int64_t>();
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

std::string trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

// Sums the whole map each time, so a message whose counts were replaced needs no correction of an
// older total. last_text stays unset for read_new to fill.
TailReading reading_of(const TranscriptTail& tail) {
  TailReading r;
  r.model = tail.model;
  r.context_tokens = tail.context;
  for (const auto& [id, c] : tail.messages) {
    r.input_tokens += c.input;
    r.output_tokens += c.output;
    r.cache_read_tokens += c.cache_read;
    r.cache_write_tokens += c.cache_creation;
  }
  return r;
}

// One transcript line; `last_text` is replaced when the line is a main reply
// with text.
void take_line(TranscriptTail& tail, std::string_view line, std::optional<std::string>& last_text) {
  // With exceptions off, a malformed line gives a discarded value, which is not an object, so the
  // line is skipped.
  Json entry = Json::parse(line, nullptr, false);
  if (!entry.is_object()) return;
  auto type = entry.find("type");
  auto message = entry.find("message");
  if (type == entry.end() || *type != "assistant" || message == entry.end() || !message->is_object()) return;
  auto side = entry.find("isSidechain");
  bool sidechain = side != entry.end() && side->is_boolean() && side->get<bool>();
  if (std::optional<Counts> counts = usage_of(*message)) {
    auto id = message->find("id");
    std::string key = id != message->end() && id->is_string() ? id->get<std::string>() : "";
    if (!sidechain) {
      // Output tokens are left out: input 10, cache read 200 and cache creation 30 give a context
      // of 240.
      tail.context = counts->input + counts->cache_read + counts->cache_creation;
      auto model = message->find("model");
      if (model != message->end() && model->is_string()) tail.model = model->get<std::string>();
    }
    // Assigned, not added: lines of one id with output 5, then 40, count 40. Messages without a
    // string id share the empty key, so the last of them wins.
    tail.messages[key] = *counts;
  }
  auto content = message->find("content");
  if (sidechain || content == message->end() || !content->is_array()) return;
  std::vector<std::string> blocks = text_blocks(*content);
  std::string joined;
  for (std::size_t i = 0; i < blocks.size(); ++i) joined += (i ? "\n" : "") + blocks[i];
  std::string text = trim(joined);
  // A reply of blanks only leaves an earlier text of the same read in place.
  if (!text.empty()) last_text = std::move(text);
}

}  // namespace

std::optional<Counts> usage_of(const Json& message) {
  auto usage = message.find("usage");
  if (usage == message.end()) return std::nullopt;
  const Json& u = *usage;
  // A "usage" that is not an object still yields a value, all zeros, so take_line records the
  // message.
  if (!u.is_object()) return Counts{};
  return Counts{count_of(u, "input_tokens"), count_of(u, "output_tokens"), count_of(u, "cache_read_input_tokens"),
                count_of(u, "cache_creation_input_tokens")};
}

std::vector<std::string> text_blocks(const Json& content) {
  std::vector<std::string> out;
  if (!content.is_array()) return out;
  for (const Json& block : content) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    auto text = block.find("text");
    if (type != block.end() && *type == "text" && text != block.end() && text->is_string()) {
      out.push_back(text->get<std::string>());
    }
  }
  return out;
}

TailReading read_new(TranscriptTail& tail) {
  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(tail.path, ec);
  if (ec) return reading_of(tail);  // gone, or no file: what was counted stays
  if (size < tail.offset) {
    // Rewritten: count only what it holds now.
    tail.offset = 0;
    // Ids of the old content would otherwise stay in the sums.
    tail.messages.clear();
  }
  std::optional<std::string> read = versioned::read_bytes_or_none(tail.path, tail.offset);
  if (!read) return reading_of(tail);
  const std::string& added = *read;
  // For "a\nbc" the break is at 1: two bytes are consumed and "bc" is read again next time. Since
  // the consumed part ends in a line feed, the find below always succeeds.
  std::size_t last_break = added.rfind('\n');
  std::optional<std::string> last_text;
  if (last_break != std::string::npos) {
    std::string_view consumed(added.data(), last_break + 1);
    std::size_t at = 0;
    while (at < consumed.size()) {
      std::size_t end = consumed.find('\n', at);
      std::string_view line = consumed.substr(at, end - at);
      if (!line.empty()) take_line(tail, line, last_text);
      at = end + 1;
    }
    tail.offset += consumed.size();
  }
  TailReading r = reading_of(tail);
  r.last_text = std::move(last_text);
  return r;
}

}  // namespace transcript
