// core/show/store.cpp: picture headers, the card file and card masking.
#include "core/show/store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "core/central/unicode.h"
#include "core/paths.h"
#include "core/pixels/pixels.h"
#include "core/proto/codec.h"
#include "core/vault/index.h"
#include "core/versioned.h"

namespace show {
namespace {

namespace fs = std::filesystem;

// Bounds the ids accepted by both save_card and load_card, since an id becomes a file name.
constexpr std::size_t kMaxIdChars = 40;

// Reads a big-endian number; the caller has checked that four bytes exist at `at`. Each byte goes
// through uint8_t first, because a signed char of 0x80 or more would otherwise spread its sign
// into the higher bits.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
// Low byte first: 0x20 0x03 reads as 800.
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | (std::uint32_t(std::uint8_t(b[at + 2])) << 16); }

// Every reader below checks the length it needs first, so no header, however
// cut short, is read past its end.
std::optional<ImageSize> webp_size(std::string_view b) {
  // The length test also covers b[15], the fourth character of the chunk name, which tells the
  // three WebP layouts apart.
  if (b.size() < 16 || b.substr(12, 3) != "VP8") return std::nullopt;
  switch (b[15]) {
    case 'X':
      if (b.size() < 30) return std::nullopt;
      // The extended header stores each side less one in 24 bits, so 799 means 800 pixels.
      return ImageSize{"webp", le24(b, 24) + 1, le24(b, 27) + 1};
    case 'L': {
      if (b.size() < 25) return std::nullopt;
      // The lossless header packs both sides, each less one, into 14 bits apiece after its
      // signature byte. For 800 by 600 the low 28 bits hold 799 + (599 << 14) = 9814815.
      const std::uint32_t bits = le16(b, 21) | (le16(b, 23) << 16);
      return ImageSize{"webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    case ' ':
      if (b.size() < 30) return std::nullopt;
      // In the lossy header the top two bits of each field are a scaling hint, so they are masked
      // off the size.
      return ImageSize{"webp", le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    default:
      return std::nullopt;
  }
}

std::optional<ImageSize> jpeg_size(std::string_view b) {
  const std::optional<pixels::Size> size = pixels::jpeg_size(b);
  if (!size) return std::nullopt;
  return ImageSize{"jpg", size->width, size->height};
}

// A stored card, or none when the file is missing, unreadable or not a card.
std::optional<Show> read_card(const fs::path& file) {
  Result<std::optional<std::string>> text = versioned::read_file(file);
  // Two failures are folded here: an error while reading, and a read that succeeded but found no
  // text.
  if (!text || !*text) return std::nullopt;
  Result<Show> card = proto::from_json_text<Show>(**text);
  if (!card) return std::nullopt;
  return std::move(*card);
}

// Ids are limited to ASCII letters and digits because they are joined into a path; this keeps
// separators and dots out of it.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdChars) return false;
  for (char c : id)
    if (!central::uc::ascii_alnum(c)) return false;
  return true;
}

}  // namespace

std::optional<ImageSize> image_size(std::string_view b) {
  if (b.size() < 4) return std::nullopt;
  if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n") {
    // PNG keeps width and height big-endian at bytes 16 and 20, hence the 24 bytes needed.
    if (b.size() < 24) return std::nullopt;
    return ImageSize{"png", be32(b, 16), be32(b, 20)};
  }
  if (b.size() >= 6 && b.substr(0, 4) == "GIF8" && (b.substr(4, 2) == "7a" || b.substr(4, 2) == "9a")) {
    if (b.size() < 10) return std::nullopt;
    // GIF stores its screen size low byte first, right after the six-byte signature.
    return ImageSize{"gif", le16(b, 6), le16(b, 8)};
  }
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return webp_size(b);
  if (b.size() >= 12 && std::uint8_t(b[0]) == 0xFF && std::uint8_t(b[1]) == 0xD8) return jpeg_size(b);
  return std::nullopt;
}

paths::path shows_dir(std::string_view session_id) { return paths::session_dir(session_id) / "shows"; }

std::optional<paths::path> file_path(std::string_view session_id, std::string_view name) {
  // Refusing a leading dot also rules out "." and "..", and refusing a slash keeps the name to a
  // single path component. Whether the file exists is not checked.
  if (name.empty() || name.find('/') != std::string_view::npos || name.front() == '.') return std::nullopt;
  return shows_dir(session_id) / std::string(name);
}

Status save_card(std::string_view session_id, const Show& card) {
  if (!valid_id(card.id)) return Error("invalid card id");
  auto text = proto::to_json_text(card, json::Layout::Compact);
  if (!text) return text.error();
  const paths::path dir = shows_dir(session_id);
  // The text goes to a temporary file first and is renamed to its final name only once written, so
  // a failed write leaves any earlier card with this id in place.
  auto temp = versioned::write_atomic_mode(dir, card.id + ".json", *text);
  if (!temp) return temp.error();
  return paths::rename_file(*temp, dir / (card.id + ".json"));
}

std::optional<Show> load_card(std::string_view session_id, std::string_view card_id) {
  if (!valid_id(card_id)) return std::nullopt;
  return read_card(shows_dir(session_id) / (std::string(card_id) + ".json"));
}

std::vector<Show> list_cards(std::string_view session_id) {
  std::vector<Show> cards;
  std::error_code err;
  // The error-code forms are used so that a missing directory gives an empty list instead of an
  // exception. An error midway ends the loop and returns the cards read so far.
  for (fs::directory_iterator it(shows_dir(session_id), err), end; !err && it != end; it.increment(err)) {
    const std::string name = it->path().filename().string();
    // The directory is not assumed to hold only cards: hidden files and other extensions are
    // passed over, and so are cards that cannot be read.
    if (name.starts_with(".") || !name.ends_with(".json")) continue;
    if (std::optional<Show> card = read_card(it->path())) cards.push_back(std::move(*card));
  }
  // Directory order is unspecified, so the cards are sorted oldest first by `at`.
  std::stable_sort(cards.begin(), cards.end(), [](const Show& a, const Show& b) { return a.at < b.at; });
  return cards;
}

// Masks by a round trip through JSON, so no list of text fields has to be kept here. The card is
// replaced only after the masked value decodes; on an error it is left as it was, unmasked, so the
// caller must check the status before using it.
Status mask_card(const vault::SecretIndex& index, Show& card) {
  nlohmann::ordered_json value;
  VORO_TRY_STATUS(proto::to_json(card, value));
  vault::mask_json(index, value);
  auto masked = proto::from_json<Show>(value);
  if (!masked) return masked.error().context("masking the card");
  card = std::move(*masked);
  return {};
}

}  // namespace show
