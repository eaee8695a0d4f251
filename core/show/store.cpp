// core/show/store.cpp: picture headers, the card file and card masking.
#include "core/show/store.h"

#include <nlohmann/json.hpp>

#include "core/central/unicode.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/vault/index.h"
#include "core/versioned.h"

namespace show {
namespace {

constexpr std::size_t kMaxIdChars = 40;

std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint32_t(std::uint8_t(b[at + 1]));
}
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | (std::uint32_t(std::uint8_t(b[at + 2])) << 16); }

std::optional<ImageSize> webp_size(std::string_view b) {
  if (b.size() < 16 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 " && b.size() >= 30)
    return ImageSize{"webp", le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  if (chunk == "VP8L" && b.size() >= 25) {
    const std::uint32_t bits = le16(b, 21) | (le16(b, 23) << 16);
    return ImageSize{"webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8X" && b.size() >= 30) return ImageSize{"webp", le24(b, 24) + 1, le24(b, 27) + 1};
  return std::nullopt;
}

std::optional<ImageSize> jpeg_size(std::string_view b) {
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (std::uint8_t(b[at]) != 0xFF) return std::nullopt;
    const std::uint8_t marker = std::uint8_t(b[at + 1]);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const std::uint32_t length = be16(b, at + 2);
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (at + 9 > b.size()) return std::nullopt;
      return ImageSize{"jpg", be16(b, at + 7), be16(b, at + 5)};
    }
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdChars) return false;
  for (char c : id)
    if (!central::uc::ascii_alnum(c)) return false;
  return true;
}

}  // namespace

std::optional<ImageSize> image_size(std::string_view b) {
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n") return ImageSize{"png", be32(b, 16), be32(b, 20)};
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return ImageSize{"gif", le16(b, 6), le16(b, 8)};
  if (auto webp = webp_size(b)) return webp;
  if (b.size() >= 2 && std::uint8_t(b[0]) == 0xFF && std::uint8_t(b[1]) == 0xD8) return jpeg_size(b);
  return std::nullopt;
}

Status save_card(std::string_view session_id, const Show& card) {
  if (!valid_id(card.id)) return Error("invalid card id");
  auto text = proto::to_json_text(card, json::Layout::Compact);
  if (!text) return text.error();
  const paths::path dir = paths::session_dir(session_id) / "shows";
  auto temp = versioned::write_atomic_mode(dir, card.id + ".json", *text);
  if (!temp) return temp.error();
  return paths::rename_file(*temp, dir / (card.id + ".json"));
}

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
