// The stream masker and the screen search against a plain matcher that tries
// every value at every byte that begins one, on random and adversarial
// inputs: values that share their first bytes or hold noise bytes, values
// cut by noise and by the ends of reads, JSON-escaped forms.
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/vault/index.h"
#include "core/vault/terminal_mask.h"

namespace {

using vault::NoiseClass;
using vault::SecretIndex;

// The plain matcher: the first-byte table and every value in the index's
// order at each position, nothing skipped.
enum class Trial { Match, Short, Miss };

Trial plain_try(std::string_view value, std::string_view b, std::size_t at, std::size_t& end) {
  if (b[at] != value[0]) return Trial::Miss;
  std::size_t pos = at + 1;
  bool crossed = false;
  for (std::size_t j = 1; j < value.size();) {
    if (pos >= b.size()) return Trial::Short;
    if (b[pos] == value[j]) {
      ++pos;
      ++j;
      crossed = false;
      continue;
    }
    NoiseClass n = vault::screen_noise(b.substr(pos), crossed);
    if (n.kind == NoiseClass::Kind::NeedMore) return Trial::Short;
    if (n.kind == NoiseClass::Kind::NotNoise) return Trial::Miss;
    if (b[pos] == '\n' || b[pos] == '\r') crossed = true;
    pos += n.length;
  }
  end = pos;
  return Trial::Match;
}

void plain_write(std::string& out, std::string_view value, std::string_view stretch) {
  std::size_t from = 0;
  for (const auto& [start, end] : vault::exact_runs(value, stretch)) {
    out.append(stretch.substr(from, start - from));
    for (std::size_t i = start; i < end; ++i) {
      if ((static_cast<unsigned char>(stretch[i]) & 0xC0) != 0x80) out.append("\u2022");
    }
    from = end;
  }
  out.append(stretch.substr(from));
}

std::string plain_scan(vault::StreamMask& state, const SecretIndex& index, std::string_view b, bool had_tail,
                       bool may_hold) {
  std::string out;
  for (std::size_t p = 0; p < b.size();) {
    if (!index.first[static_cast<unsigned char>(b[p])]) {
      out.push_back(b[p++]);
      continue;
    }
    bool incomplete = false;
    std::size_t end = 0;
    const std::string* found = nullptr;
    for (const std::string& value : index.values) {
      Trial t = plain_try(value, b, p, end);
      if (t == Trial::Match) {
        found = &value;
        break;
      }
      if (t == Trial::Short) incomplete = true;
    }
    if (found) {
      plain_write(out, *found, b.substr(p, end - p));
      p = end;
    } else if (may_hold && incomplete && (p != 0 || had_tail || state.hold_short || b.size() > 3)) {
      state.tail.assign(b.substr(p));
      return out;
    } else {
      out.push_back(b[p++]);
    }
  }
  return out;
}

std::string plain_stream(vault::StreamMask& state, const SecretIndex& index, std::string_view c) {
  if (index.empty() && state.tail.empty()) return std::string(c);
  const bool had_tail = !state.tail.empty();
  std::string b = std::move(state.tail);
  state.tail.clear();
  b.append(c);
  if (index.empty()) return b;
  return plain_scan(state, index, b, had_tail, true);
}

std::string plain_release(vault::StreamMask& state, const SecretIndex& index) {
  std::string tail = std::move(state.tail);
  state.tail.clear();
  if (tail.empty() || index.empty()) return tail;
  std::string out = plain_scan(state, index, tail, true, false);
  std::optional<std::string> masked = vault::mask_bytes(index, out);
  return masked ? *masked : out;
}

std::vector<vault::Match> plain_find(const SecretIndex& index, std::string_view t) {
  std::vector<vault::Match> out;
  if (index.empty()) return out;
  for (std::size_t at = 0; at < t.size();) {
    std::size_t end = 0;
    const std::string* found = nullptr;
    if (index.first[static_cast<unsigned char>(t[at])]) {
      for (const std::string& value : index.values) {
        if (plain_try(value, t, at, end) == Trial::Match) {
          found = &value;
          break;
        }
      }
    }
    if (!found) {
      ++at;
      continue;
    }
    for (const auto& [start, stop] : vault::exact_runs(*found, t.substr(at, end - at))) {
      out.emplace_back(at + start, at + stop);
    }
    at = end;
  }
  return out;
}

// Noise and near-noise a value may meet in a terminal.
const std::vector<std::string> kNoise = {
    "\n",  "\r\n", "\r\n\u2502  ", "\n  ", "\n\t|", "\n\u23bf ", "\x1b[31m", "\x1b[0m", "\x1b[38;5;12m", "\x1b[",
    "\x1b", " ",   "|",           "\u2502", "\xe2\x94", "\u2022", "\x1b]0;t\x07", "\r",     "\n\u2551\u2503",
};

struct Case {
  std::vector<std::string> stored;
  std::string text;
};

class Inputs {
 public:
  explicit Inputs(std::uint32_t seed) : rng_(seed) {}

  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return between(0, 99) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(between(0, static_cast<int>(from.size()) - 1))];
  }

  // Values over a small alphabet, many of them sharing their first bytes
  // with another, some holding noise bytes, quotes or non-ASCII letters.
  // With `noise_free`, no byte of a value may be noise itself, and an "m"
  // (the last byte of a colour sequence) may begin one.
  std::vector<std::string> values(int count, bool noise_free = false) {
    static const std::vector<std::string> kNoisy = {"a", "b", "k", "s", "-", "1", "\"", "\\", "\n", "\x1b",
                                                    " ", "|", "\u00e9", "\u2502", "\u4e2d", "x", "\t"};
    static const std::vector<std::string> kPlain = {"m", "b", "k", "\"", "\u00e9", "\u4e2d", "1"};
    const std::vector<std::string>& kPieces = noise_free ? kPlain : kNoisy;
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      std::string v;
      if (!out.empty() && chance(60)) {
        const std::string& other = pick(out);
        v = other.substr(0, static_cast<std::size_t>(between(1, static_cast<int>(other.size()))));
      }
      const int length = between(6, 16);
      while (static_cast<int>(v.size()) < length) v += chance(70) ? std::string(1, "abks-1x"[between(0, 6)]) : pick(kPieces);
      out.push_back(v);
    }
    return out;
  }

  // A text of plain bytes, noise, and the stored values whole, cut short,
  // run together or with noise between their bytes.
  std::string text(const std::vector<std::string>& stored) {
    std::string out;
    for (int n = between(1, 40); n > 0; --n) {
      const std::string& v = pick(stored);
      switch (between(0, 6)) {
        case 0: out += v; break;
        case 1: out += v.substr(0, static_cast<std::size_t>(between(1, static_cast<int>(v.size())))); break;
        case 2:
        case 3:
          for (char c : v) {
            out += c;
            if (chance(25)) out += pick(kNoise);
          }
          break;
        case 4: out += pick(kNoise); break;
        default:
          for (int k = between(1, 8); k > 0; --k) out += "abks-1x \n\x1b"[between(0, 9)];
      }
    }
    return out;
  }

  // `text` cut into reads, short ones among them.
  std::vector<std::string> reads(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t size = static_cast<std::size_t>(chance(40) ? between(1, 3) : between(1, 40));
      out.push_back(text.substr(at, size));
      at += size;
    }
    return out;
  }

 private:
  std::mt19937 rng_;
};

// Feeds the reads to both and compares each result and the held bytes.
void compare_streams(const SecretIndex& index, const std::vector<std::string>& reads, bool hold_short,
                     const std::string& what) {
  vault::StreamMask fast, plain;
  fast.hold_short = plain.hold_short = hold_short;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const std::string got = vault::mask_stream(fast, index, reads[i]);
    const std::string want = plain_stream(plain, index, reads[i]);
    ASSERT_EQ(got, want) << what << " read " << i << ": " << testing::PrintToString(reads[i]);
    ASSERT_EQ(fast.tail, plain.tail) << what << " read " << i;
  }
  ASSERT_EQ(vault::release_tail(fast, index), plain_release(plain, index)) << what;
}

// Random values and texts for `seeds` seeds, each text whole and in reads;
// how many of the texts held something the plain matcher found.
int compare_random_texts(std::uint32_t seeds, bool noise_free) {
  int with_values = 0;
  for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
    Inputs in(seed);
    const std::vector<std::string> stored = in.values(in.between(1, 12), noise_free);
    const SecretIndex index = vault::index_values(stored);
    const std::string text = in.text(stored);
    const std::string what = "seed " + std::to_string(seed) + " text " + testing::PrintToString(text);
    compare_streams(index, {text}, false, what);
    compare_streams(index, in.reads(text), in.chance(50), what);
    const std::vector<vault::Match> found = plain_find(index, text);
    EXPECT_EQ(vault::find_on_screen(index, text), found) << what;
    if (testing::Test::HasFailure()) break;
    with_values += !found.empty();
  }
  return with_values;
}

TEST(VaultMaskDifferential, RandomValuesAndReads) {
  const int with_values = compare_random_texts(1500, false);
  // The inputs reach the matching, not only the skipping.
  EXPECT_GT(with_values, 750);
}

TEST(VaultMaskDifferential, RandomNoiseFreeValuesAndReads) {
  // Values no noise can stand in, so that the bytes after a break alone
  // can rule out a value cut there.
  EXPECT_GT(compare_random_texts(800, true), 400);
}

TEST(VaultMaskDifferential, AdversarialCases) {
  const std::string v = "sk-ABCDEF123";
  const std::vector<Case> cases = {
      // One the beginning of another, and many sharing four bytes.
      {{"sk-ABCDEF123", "sk-ABCDEF123456", "sk-ABCxyz99", "sk-AB\x1b[1mQ"}, "x sk-ABCDEF12345 sk-ABCDEF123456 sk-ABCxyz9"},
      {{"aaaaaaa", "aaaaaab", "aaaab!"}, "aaaaaaaaaaaaab aaaab! aaaa"},
      // Noise at every place, borders cut, escapes cut, a value that holds noise bytes.
      {{v}, "sk\r\n\u2502  -AB\x1b[31mCDEF\n|\t123 sk-ABC\xe2\x94"},
      {{v}, "sk-\x1b[" + std::string(40, '1') + "mABCDEF123"},
      {{"line1\nline2", "tab\there"}, "line1\nline2 line1\n  line2 tab\there tab\n\there"},
      {{"\x1b[31mredkey"}, "\x1b[31mredkey \x1b[31m\x1b[0mredkey"},
      // Encoded forms beside the raw ones.
      {{"pa\"ss\\wd1", "\u00e9t\u00e9\u00e9t\u00e9", "new\nline!"}, "{\"k\":\"pa\\\"ss\\\\wd1\"} pa\"ss\\wd1 \"new\\nline!\" \u00e9t\u00e9\u00e9t\u00e9"},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const SecretIndex index = vault::index_values(cases[c].stored);
    const std::string& text = cases[c].text;
    const std::string what = "case " + std::to_string(c);
    // Each case holds some value the matchers must find.
    ASSERT_FALSE(plain_find(index, text).empty()) << what;
    ASSERT_EQ(vault::find_on_screen(index, text), plain_find(index, text)) << what;
    // Every cut into two reads, and reads of one byte.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      compare_streams(index, {text.substr(0, cut), text.substr(cut)}, false, what + " cut " + std::to_string(cut));
    }
    std::vector<std::string> bytes;
    for (char ch : text) bytes.emplace_back(1, ch);
    compare_streams(index, bytes, false, what + " by bytes");
    compare_streams(index, bytes, true, what + " by bytes, held");
  }
}

TEST(VaultMaskDifferential, ValuesCutAtEveryPlaceOfTheirFirstBytes) {
  // Values of the shortest length and longer, one that begins like another
  // and one whose second byte may be noise, each cut after every one of its
  // first bytes by noise that ends in different ways: at a plain byte, at
  // another break soon after, across a line with a colour and a border;
  // some cut a second time one byte on.
  const std::vector<std::string> stored = {"k3yA9z", "k3yA9zQw7", "k3yB1x2c3v", "abcdefghijklmnopqrst", "x yzw12"};
  const SecretIndex index = vault::index_values(stored);
  const std::vector<std::string> cuts = {"\x1b[31m", "\x1b[0m\x1b[1;32m", "\r\n", "\r\n\x1b[2m  \u2502 ",
                                         "\x1b[38;5;200m", "\n\x1b[0m|\t"};
  std::size_t texts = 0;
  for (const std::string& v : stored) {
    for (std::size_t at = 1; at < std::min<std::size_t>(v.size(), 9); ++at) {
      for (const std::string& cut : cuts) {
        for (const std::string& after : {std::string(), std::string("\x1b[0m"), std::string(" z")}) {
          // Whole, cut again right after, cut short by the end, broken by a space.
          for (const std::string& rest : {v.substr(at), v.substr(at, 1) + "\x1b[0m" + v.substr(at + 1), v.substr(at, 1),
                                          " " + v.substr(at)}) {
            const std::string text = "> " + v.substr(0, at) + cut + rest + after + " <";
            const std::string what = testing::PrintToString(text);
            ASSERT_EQ(vault::find_on_screen(index, text), plain_find(index, text)) << what;
            compare_streams(index, {text}, false, what);
            compare_streams(index, {text.substr(0, text.size() / 2), text.substr(text.size() / 2)}, true, what);
            ++texts;
          }
        }
      }
    }
  }
  EXPECT_GT(texts, 500u);
}

TEST(VaultMaskDifferential, ManyValuesOnTerminalText) {
  // As many values as a full vault, their first bytes covering the letters,
  // over text of words, colours and wrapped lines that holds some of them.
  Inputs in(99);
  std::vector<std::string> stored;
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  for (int i = 0; i < 500; ++i) {
    std::string value(1, alphabet[static_cast<std::size_t>(i) % alphabet.size()]);
    if (i % 7 == 0) value = stored.empty() ? value : stored.back().substr(0, 5);
    while (value.size() < static_cast<std::size_t>(in.between(8, 40))) {
      value += alphabet[static_cast<std::size_t>(in.between(0, static_cast<int>(alphabet.size()) - 1))];
    }
    stored.push_back(value);
  }
  const SecretIndex index = vault::index_values(stored);
  std::string text;
  static const std::vector<std::string> kWords = {"the", "build", "passed", "\x1b[32mok\x1b[0m", "src/main.cpp",
                                                  "\r\n", "\r\n\u2502 ", "error:", "42", "Done."};
  for (int i = 0; i < 20000; ++i) {
    if (in.chance(2)) {
      text += in.pick(stored).substr(0, static_cast<std::size_t>(in.between(3, 40)));
    } else if (in.chance(1)) {
      const std::string& v = in.pick(stored);
      text += v.substr(0, 4) + "\x1b[1m" + v.substr(4) + "\r\n  ";
    } else {
      text += in.pick(kWords) + " ";
    }
  }
  ASSERT_EQ(vault::find_on_screen(index, text), plain_find(index, text));
  std::vector<std::string> reads;
  for (std::size_t at = 0; at < text.size(); at += 4096) reads.push_back(text.substr(at, 4096));
  compare_streams(index, reads, false, "4 KiB reads");
  compare_streams(index, in.reads(text), false, "short reads");
}

}  // namespace
